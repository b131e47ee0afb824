// Parameters and signals: the application's parameter and signal directories,
// reading and tuning parameters, parameter sets, reading signal values.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "module/commands/number_getter.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_buffers.h"

namespace zelgate {

namespace {

// The library writes parameter paths and names and signal names without
// being told the room it has: the buffers are far longer than any name an
// application carries, and a name is cut at the buffer's end all the same.
constexpr std::size_t kNameBufferSize = zelbuf::kName;

// The last errors by which the library says that no parameter (signal) has
// the names asked for: an ordinary answer here, not an error.
constexpr int kNoSuchParameter = 56;
constexpr int kNoSuchSignal = 57;

using ParameterSetEntry = void (*)(int port, const char *name);

struct ParameterDims {
    std::size_t rows;
    std::size_t columns;
};

// The dimensions of a parameter as the library gives them; a negative one
// fits no matrix and is refused.
ParameterDims parameterDims(int port, int index) {
    int dims[2] = {0, 0};
    api::ZelGetParamDims(port, index, dims);
    raiseIfError();
    if (dims[0] < 0 || dims[1] < 0) kexErrMsgTxt(msg::kNegativeParameterDimension);
    return {static_cast<std::size_t>(dims[0]), static_cast<std::size_t>(dims[1])};
}

void forgiveLastError(int code) {
    if (api::ZelGetLastError() == code) api::ZelSetLastError(0);
}

// Saves or loads the parameter set of the name given.
void parameterSetCommand(const Call &call, ParameterSetEntry entry) {
    char *name = stringArg(call.prhs[0], TextKind::kName);
    entry(call.port, name);
    raiseIfError();
    kxFree(name);
    raiseIfError();
}

// A host string of the text the library gave: the buffer's own text, cut at
// its last byte, or, when the library answered with a text from its own
// storage, that text whole (only what it writes into the buffer has the
// buffer's bound). No text at all gives the buffer's.
kxArray *nameOut(char (&buffer)[kNameBufferSize], const char *text) {
    buffer[kNameBufferSize - 1] = '\0';
    return kxCreateString(text != nullptr ? text : buffer);
}

}  // namespace

#define ZEL_COUNT_GETTER(command, entry) \
    void cmd_##command(const Call &call) { numberGetter(call, api::entry); }
ZEL_COUNT_GETTER(getnpar, ZelGetNumParams)
ZEL_COUNT_GETTER(getnsig, ZelGetNumSignals)
#undef ZEL_COUNT_GETTER

#define ZEL_PARAMETER_SET_COMMAND(command, entry) \
    void cmd_##command(const Call &call) { parameterSetCommand(call, api::entry); }
ZEL_PARAMETER_SET_COMMAND(saveparamset, ZelSaveParamSet)
ZEL_PARAMETER_SET_COMMAND(loadparamset, ZelLoadParamSet)
#undef ZEL_PARAMETER_SET_COMMAND

// The index comes from the first element of a double matrix (an empty one has
// none and is refused); the library fills a matrix of the parameter's own
// dimensions.
void cmd_getpar(const Call &call) {
    if (call.nlhs == 0) return;
    const DoubleMatrix indexArg = doubleMatrixArg(call.prhs[0]);
    if (indexArg.count() == 0) kexErrMsgTxt(msg::kEmptyParameterIndex);
    const int index = toInt32(indexArg.data[0]);
    const ParameterDims dims = parameterDims(call.port, index);
    call.plhs[0] = kxCreateDoubleMatrix(dims.rows, dims.columns, kxREAL);
    api::ZelGetParam(call.port, index, kxGetPr(call.plhs[0]));
    if (api::ZelGetLastError() != 0) {
        kxDestroyArray(call.plhs[0]);
        call.plhs[0] = nullptr;
    }
    raiseIfError();
}

// The value must have exactly the parameter's dimensions: nothing is reshaped.
void cmd_setpar(const Call &call) {
    const int index = toInt32(scalarArg(call.prhs[0]));
    const ParameterDims dims = parameterDims(call.port, index);
    const DoubleMatrix value = doubleMatrixArg(call.prhs[1]);
    if (value.rows != dims.rows || value.columns != dims.columns) kexErrMsgTxt(msg::kParameterSizeMismatch);
    api::ZelSetParam(call.port, index, value.data);
    raiseIfError();
}

// Path, then name (the name only when two outputs are requested).
void cmd_getparamname(const Call &call) {
    if (call.nlhs == 0) return;
    const int index = toInt32(scalarArg(call.prhs[0]));
    char path[kNameBufferSize] = "";
    char name[kNameBufferSize] = "";
    api::ZelGetParamName(call.port, index, path, name);
    call.plhs[0] = nameOut(path, path);
    if (call.nlhs > 1) call.plhs[1] = nameOut(name, name);
    raiseIfError();
}

// The parameter identifier text of a path and a name: "P<index>", or "P" for
// names the application does not have. The name is read before the path.
void cmd_getparindex(const Call &call) {
    if (call.nlhs == 0) return;
    char *name = stringArg(call.prhs[1]);
    char *path = stringArg(call.prhs[0]);
    const int index = api::ZelGetParamIdx(call.port, path, name);
    kxFree(name);
    kxFree(path);
    forgiveLastError(kNoSuchParameter);
    raiseIfError();
    if (index == -1)
        call.plhs[0] = kxCreateString(msg::kNoParameterId);
    else {
        std::snprintf(replyBuffer, sizeof replyBuffer, msg::kParameterId, index);
        call.plhs[0] = kxCreateString(replyBuffer);
    }
    raiseIfError();
}

// The index of a signal name as a number; a name the application does not
// have gives the empty matrix.
void cmd_getsigindex(const Call &call) {
    if (call.nlhs == 0) return;
    char *name = stringArg(call.prhs[0]);
    const int index = api::ZelGetSignalIdx(call.port, name);
    kxFree(name);
    forgiveLastError(kNoSuchSignal);
    raiseIfError();
    call.plhs[0] = index == -1 ? kxCreateDoubleMatrix(0, 0, kxREAL) : scalarOut(index);
    raiseIfError();
}

// The output is made before the library's error, if any, is raised.
void cmd_getsignalname(const Call &call) {
    if (call.nlhs == 0) return;
    const int index = toInt32(scalarArg(call.prhs[0]));
    char buffer[kNameBufferSize] = "";
    const char *name = api::ZelGetSignalName(call.port, index, buffer);
    call.plhs[0] = nameOut(buffer, name);
    raiseIfError();
}

// The values of a matrix of signal indices, in a matrix of the same shape:
// value k belongs to index k.
void cmd_getmonsignals(const Call &call) {
    if (call.nlhs == 0) return;
    const DoubleMatrix indices = doubleMatrixArg(call.prhs[0]);
    // No index, no question to the target (and no block of zero integers).
    if (indices.count() == 0) {
        call.plhs[0] = kxCreateDoubleMatrix(indices.rows, indices.columns, kxREAL);
        raiseIfError();
        return;
    }
    const int count = static_cast<int>(indices.count());
    auto *signals = static_cast<std::int32_t *>(kxCalloc(indices.count(), sizeof(std::int32_t)));
    if (signals == nullptr) raiseLocal(kErrMemory);
    doublesToInts(signals, indices.data, count);
    call.plhs[0] = kxCreateDoubleMatrix(indices.rows, indices.columns, kxREAL);
    api::ZelGetSignals(call.port, count, signals, kxGetPr(call.plhs[0]));
    kxFree(signals);
    raiseIfError();
}

}  // namespace zelgate
