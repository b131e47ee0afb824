// The kx functions that make and read values.
#include "host/runtime/exports.h"

#include <cstring>
#include <limits>

#include "host/runtime/memory.h"
#include "host/runtime/value.h"

using namespace hostrt::detail;

namespace {

// The slot of a field, nullptr when there is none.
kxArray **fieldSlot(const kxArray *structure, kxSize index, const char *fieldName) {
    // Both kxSetField and kxGetField find their slot here, so a wrong class, a null name, an index
    // past the end and an unknown field all come back as the same nullptr; the setter throws on
    // it, the getter passes it on.
    if (structure == nullptr || structure->classId != kxSTRUCT_CLASS || fieldName == nullptr) return nullptr;
    if (index >= structure->count) return nullptr;
    const std::vector<std::string> &names = structure->fieldNames;
    // Slots lie element by element, the fields of one element together: with 3 fields, field 1 of
    // element 2 is child 2 * 3 + 1 = 7.
    for (std::size_t f = 0; f < names.size(); ++f)
        if (names[f] == fieldName)
            return const_cast<kxArray **>(&structure->children[index * names.size() + f]);
    return nullptr;
}

}  // namespace

extern "C" {

// Dims drops trailing ones beyond the second dimension, so 2 x 3 x 1 becomes 2 x 3; null dims give
// 1 x 1.
kxArray *kxCreateNumericArray(kxSize ndim, const kxSize *dims, kxClassID classId, kxComplexity complexity) {
    return makeData(classId, Dims(ndim, dims), complexity);
}

kxArray *kxCreateNumericMatrix(kxSize rows, kxSize columns, kxClassID classId, kxComplexity complexity) {
    return makeData(classId, Dims(rows, columns), complexity);
}

kxArray *kxCreateDoubleMatrix(kxSize rows, kxSize columns, kxComplexity complexity) {
    return makeData(kxDOUBLE_CLASS, Dims(rows, columns), complexity);
}

// Only data too large for the value's own bytes is left unset; smaller data is zeroed all the
// same.
kxArray *kxCreateUninitDoubleMatrix(kxSize rows, kxSize columns) {
    return makeData(kxDOUBLE_CLASS, Dims(rows, columns), kxREAL, false);
}

kxArray *kxCreateDoubleScalar(double value) { return makeDoubleScalar(value); }

kxArray *kxCreateCharArray(kxSize ndim, const kxSize *dims) {
    return makeData(kxCHAR_CLASS, Dims(ndim, dims), kxREAL);
}

// A null text gives the same 1 x 0 row as an empty one. The terminator is not stored: the count
// alone tells the length, and kxArrayToString puts a terminator back.
kxArray *kxCreateString(const char *text) {
    const kxSize length = text == nullptr ? 0 : std::strlen(text);
    kxArray *row = makeData(kxCHAR_CLASS, Dims(1, length), kxREAL);
    if (length != 0) std::memcpy(row->real, text, length);
    return row;
}

// The names are copied, so the caller's array need not outlive the call. They are checked before
// any value is made, and makeStruct refuses duplicates.
kxArray *kxCreateStructMatrix(kxSize rows, kxSize columns, int nfields, const char **fieldNames) {
    std::vector<std::string> names;
    for (int f = 0; f < nfields; ++f) {
        if (fieldNames == nullptr || fieldNames[f] == nullptr) throw hostrt::HostError("Missing field name\n");
        names.emplace_back(fieldNames[f]);
    }
    return makeStruct(Dims(rows, columns), std::move(names));
}

kxArray *kxCreateCellMatrix(kxSize rows, kxSize columns) { return makeCell(Dims(rows, columns)); }

void kxSetField(kxArray *structure, kxSize index, const char *fieldName, kxArray *value) {
    kxArray **slot = fieldSlot(structure, index, fieldName);
    if (slot == nullptr) {
        throw hostrt::HostError(std::string("Cannot set field '") + (fieldName ? fieldName : "") +
                                "': no such field or element\n");
    }
    // store takes over a value the current frame owns, unless that value holds this structure; any
    // other value is copied. What the slot held before is destroyed, so a handle to it from
    // kxGetField is then dead.
    store(*structure, *slot, value);
}

// The result is the held value itself, not a copy, and stays owned by the structure. An unset
// field also reads as nullptr.
kxArray *kxGetField(const kxArray *structure, kxSize index, const char *fieldName) {
    kxArray **slot = fieldSlot(structure, index, fieldName);
    return slot == nullptr ? nullptr : *slot;
}

int kxGetNumberOfFields(const kxArray *structure) {
    if (structure == nullptr || structure->classId != kxSTRUCT_CLASS) return 0;
    return static_cast<int>(structure->fieldNames.size());
}

const char *kxGetFieldNameByNumber(const kxArray *structure, int n) {
    // The count is 0 for null and for anything but a structure, so this test also guards the
    // access below.
    if (n < 0 || n >= kxGetNumberOfFields(structure)) return nullptr;
    return structure->fieldNames[static_cast<std::size_t>(n)].c_str();
}

kxArray *kxGetCell(const kxArray *cell, kxSize index) {
    if (cell == nullptr || cell->classId != kxCELL_CLASS || index >= cell->count) return nullptr;
    return cell->children[index];
}

void kxSetCell(kxArray *cell, kxSize index, kxArray *value) {
    if (cell == nullptr || cell->classId != kxCELL_CLASS || index >= cell->count)
        throw hostrt::HostError("Cannot set a cell: not a cell array, or no such element\n");
    // Ownership passes as in kxSetField: taken over or copied, and the old content destroyed.
    store(*cell, cell->children[index], value);
}

char *kxArrayToString(const kxArray *value) {
    if (value == nullptr || value->classId != kxCHAR_CLASS) return nullptr;
    // The block comes zero-filled, so the extra byte is the terminator: 5 characters take 6 bytes.
    // It belongs to the current frame.
    char *copy = static_cast<char *>(newBlock(value->count + 1));
    if (copy != nullptr) std::memcpy(copy, value->real, value->count);
    return copy;
}

double *kxGetPr(const kxArray *value) {
    return value == nullptr ? nullptr : reinterpret_cast<double *>(value->real);
}

void *kxGetData(const kxArray *value) {
    if (value == nullptr) return nullptr;
    if (value->real != nullptr) return value->real;
    // A structure or cell has no element data; its caller gets the array of slots instead.
    return const_cast<kxArray **>(value->children.data());
}

double *kxGetPi(const kxArray *value) {
    return value == nullptr ? nullptr : reinterpret_cast<double *>(value->imag);
}

// Reads the real part of the first element only; an empty value, a structure or a cell gives 0.
double kxGetScalar(const kxArray *value) {
    if (value == nullptr || value->count == 0) return 0.0;
    // The class read most, without the table.
    if (value->classId == kxDOUBLE_CLASS) {
        double number;
        std::memcpy(&number, value->real, sizeof number);
        return number;
    }
    const DataClass *data = dataClass(value->classId);
    return data == nullptr ? 0.0 : data->toDouble(value->real);
}

kxSize kxGetNumberOfElements(const kxArray *value) { return value == nullptr ? 0 : value->count; }

kxSize kxGetNumberOfDimensions(const kxArray *value) { return value == nullptr ? 0 : value->dims.size(); }

const kxSize *kxGetDimensions(const kxArray *value) { return value == nullptr ? nullptr : value->dims.data(); }

kxSize kxGetM(const kxArray *value) { return value == nullptr ? 0 : value->dims[0]; }

// All dimensions after the first are folded into one: 2 x 3 x 4 gives 12, so that M times N is the
// element count. The product cannot overflow, as elementCount refused such sizes when the value
// was made.
kxSize kxGetN(const kxArray *value) {
    if (value == nullptr) return 0;
    kxSize n = 1;
    for (std::size_t d = 1; d < value->dims.size(); ++d) n *= value->dims[d];
    return n;
}

kxClassID kxGetClassID(const kxArray *value) { return value == nullptr ? kxUNKNOWN_CLASS : value->classId; }

bool kxIsComplex(const kxArray *value) { return value != nullptr && value->imag != nullptr; }

kxArray *kxDuplicateArray(const kxArray *value) {
    return value == nullptr ? nullptr : duplicate(*value, currentFrame());
}

// Only what the current call owns is released: a caller's value (an input)
// and a value inside a structure or cell stay with their owners, which
// reclaim them, instead of being left with a dangling handle.
void kxDestroyArray(kxArray *value) {
    // Liveness is tested first: a destroyed value's memory is kept for reuse, so a second destroy
    // finds it dead and does nothing until it is reused.
    if (isLive(value) && value->frame == &currentFrame()) release(value);
}

double kxGetInf(void) { return std::numeric_limits<double>::infinity(); }

}  // extern "C"

// Gives up the buffer without a copy, which works only for a real value of the program with heap
// data of its own. Small and borrowed values give nullptr and stay as they were.
void *hostrt::takeData(kxArray *value) {
    if (!isLive(value) || value->frame != &runtime().program || value->imag != nullptr || !value->heap) return nullptr;
    // Detached before release, which would otherwise free the data along with the value.
    void *data = value->heap.release();
    value->real = value->small;  // nothing of the value points at what it gave away
    release(value);
    return data;
}

bool hostrt::outsideEveryCall() { return &currentFrame() == &runtime().program; }

kxArray *hostrt::borrowData(kxClassID id, kxSize ndim, const kxSize *dims, const void *elements) {
    if (!outsideEveryCall()) throw HostError("A value is borrowed only outside every call\n");
    // The elements are not copied: they must stay in place for as long as the value is read.
    return makeBorrowed(id, Dims(ndim, dims), elements);
}

namespace {

kxArray &keptValue(kxArray *value) {
    if (!isLive(value) || !value->kept) throw hostrt::HostError("Only a kept value is refilled\n");
    return *value;
}

}  // namespace

kxArray *hostrt::keepValue() { return makeKept(); }

void hostrt::refillDouble(kxArray *kept, double number) {
    kxArray &value = keptValue(kept);
    refillSmall(value, kxDOUBLE_CLASS, 1, 1);
    std::memcpy(value.small, &number, sizeof number);
}

bool hostrt::refillChars(kxArray *kept, const char *chars, std::size_t length) {
    kxArray &value = keptValue(kept);
    // Refused before anything changes, so the kept value still holds its former contents.
    if (length > sizeof value.small / sizeof(kxChar)) return false;
    refillSmall(value, kxCHAR_CLASS, 1, length);
    if (length != 0) std::memcpy(value.small, chars, length * sizeof(kxChar));
    return true;
}

void hostrt::refillBorrowed(kxArray *kept, kxClassID id, kxSize ndim, const kxSize *dims, const void *elements) {
    // Qualified in full, since the plain name would find this function itself. An unknown class or
    // an overflowing size throws before the kept value changes.
    hostrt::detail::refillBorrowed(keptValue(kept), id, ndim, dims, elements);
}
