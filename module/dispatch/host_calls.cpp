/*
 * Keeps the out-of-line part of the checked host calls; the error text is formatted in the shared
 * messageBuffer, replacing its contents and cutting an overlong name.
 */
#include "module/dispatch/host_calls.h"

#include <cstdio>

#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"

namespace zelgate {

void raiseNoOutput(const char *name) {
    std::snprintf(messageBuffer, sizeof messageBuffer, msg::kHostFunctionNoOutput, name);
    kexErrMsgTxt(messageBuffer);
}

kxArray *callHostForValue(const char *name, int nrhs, const kxArray *prhs[]) {
    kxArray *output[1];
    callHost(name, 1, output, nrhs, prhs);
    return output[0];
}

}  // namespace zelgate
