/*
 * Moves values between host arrays and the plain C types that command handlers and the library
 * use. The readers check class, complexity and shape before they touch the data, and raise through
 * the host on a mismatch, so handlers need no error paths for them. Number lists pass through
 * doubleMatrixArg and toInt32 and end with -1; when a scope list is not given, the library or the
 * host supplies it.
 */
#include "module/dispatch/convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "module/dispatch/errors.h"
#include "module/dispatch/host_calls.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/binding/bound_api.h"

namespace zelgate {

// The count test also refuses an empty array, which has no value to read.
double scalarArg(const kxArray *value) {
    if (kxGetNumberOfElements(value) != 1) kexErrMsgTxt(msg::kArrayMustBeScalar);
    if (kxIsComplex(value)) raiseLocal(kErrComplex);
    return kxGetScalar(value);
}

// The result points into the host's array rather than to a copy, so it must not outlive value.
DoubleMatrix doubleMatrixArg(const kxArray *value) {
    if (kxGetClassID(value) != kxDOUBLE_CLASS) raiseLocal(kErrNotDouble);
    if (kxIsComplex(value)) raiseLocal(kErrComplex);
    if (kxGetNumberOfDimensions(value) > 2) raiseLocal(kErrTooManyDimensions);
    const kxSize *dims = kxGetDimensions(value);
    return {kxGetPr(value), dims[0], dims[1]};
}

char *textArg(const kxArray *value, TextKind kind) {
    // The host's conversion gives NULL both for a value that is not char and
    // for a lack of memory; the class tells the two apart.
    if (kxGetClassID(value) != kxCHAR_CLASS) raiseLocal(kErrNotChar);
    const kxSize length = kxGetNumberOfElements(value);
    // Searched in the host's own characters, since in the C string the first zero would pass for
    // the end.
    if (kind == TextKind::kName && std::memchr(kxGetData(value), '\0', length) != nullptr) {
        std::snprintf(messageBuffer, sizeof messageBuffer, msg::kNameHoldsZero, currentCommand);
        kexErrMsgTxt(messageBuffer);
    }
    char *text = kxArrayToString(value);
    if (text == nullptr) raiseLocal(kErrMemory);
    return text;
}

char *stringArg(const kxArray *value, TextKind kind) {
    if (kxGetClassID(value) != kxCHAR_CLASS) raiseLocal(kErrNotChar);
    if (kxGetNumberOfDimensions(value) > 2) raiseLocal(kErrTooManyDimensions);
    if (kxGetDimensions(value)[0] > 1) raiseLocal(kErrNotRowVector);
    return textArg(value, kind);
}

const kxArray *structField(const kxArray *structure, std::size_t index, const char *name) {
    const kxArray *field = kxGetField(structure, index, name);
    if (field == nullptr) kexErrMsgTxt(msg::kInvalidStructure);
    return field;
}

// The list needs room for capacity + 1 entries: [3 1] is stored as 3, 1, -1 and gives 2. The size
// is checked before anything is written.
int readIndexList(std::int32_t *list, const kxArray *value, int capacity) {
    const DoubleMatrix matrix = doubleMatrixArg(value);
    if (matrix.count() > static_cast<std::size_t>(capacity)) raiseLocal(kErrTooManyValues);
    const int count = static_cast<int>(matrix.count());
    doublesToInts(list, matrix.data, count);
    list[count] = -1;
    return count;
}

// With 30 entries and no -1, the scan stops at 30 and the end mark goes into items[30], the spare
// slot of IndexList.
int endList(std::int32_t *list, int capacity) {
    int count = 0;
    while (count < capacity && list[count] != -1) ++count;
    list[count] = -1;
    return count;
}

// An empty matrix counts as given and yields 0 scopes, not every scope.
int scopeListArg(IndexList &list, const Call &call, int position) {
    if (call.nrhs > position) return readIndexList(list.items, call.prhs[position], kListCapacity);
    // If the library writes nothing, the list then reads as empty.
    list.items[0] = -1;
    api::ZelGetScopes(call.port, list.items);
    raiseIfError();
    return endList(list.items, kListCapacity);
}

// Asking the host enters kexFunction again, which sets shared state such as errorState anew; call
// keeps this command's own port.
int targetScopeListArg(IndexList &list, const Call &call, int position) {
    if (call.nrhs > position) return readIndexList(list.items, call.prhs[position], kListCapacity);
    // Left to the host to reclaim: the two texts and the answer.
    const kxArray *inputs[2] = {kxCreateString("getscopes"), kxCreateString("target")};
    return readIndexList(list.items, callHostForValue(kexFunctionName(), 2, inputs), kListCapacity);
}

// The list must hold its -1, the only thing that stops the search; looking for -1 itself gives
// false.
bool inList(std::int32_t value, const std::int32_t *list) {
    for (; *list != -1; ++list)
        if (*list == value) return true;
    return false;
}

kxArray *scalarOut(double value) { return kxCreateDoubleScalar(value); }

kxArray *matrixOut(const double *values, std::size_t rows, std::size_t columns) {
    kxArray *matrix = kxCreateDoubleMatrix(rows, columns, kxREAL);
    // The copy is flat, so values must already be in the host's element order; they are not read
    // when the matrix is empty.
    if (rows * columns > 0) std::memcpy(kxGetPr(matrix), values, rows * columns * sizeof(double));
    return matrix;
}

void doublesToInts(std::int32_t *destination, const double *source, int count) {
    for (int i = 0; i < count; ++i) destination[i] = toInt32(source[i]);
}

void intsToDoubles(double *destination, const std::int32_t *source, int count) {
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}

}  // namespace zelgate
