#include "module/dispatch/host_calls.h"

#include <cstdio>

#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"

namespace zelgate {

void callHost(const char *name, int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    for (int i = 0; i < nlhs; ++i) plhs[i] = nullptr;
    kexCallTAVRIN(nlhs, plhs, nrhs, prhs, name);
    for (int i = 0; i < nlhs; ++i) {
        if (plhs[i] == nullptr) {
            std::snprintf(messageBuffer, sizeof messageBuffer, msg::kHostFunctionNoOutput, name);
            kexErrMsgTxt(messageBuffer);
        }
    }
}

kxArray *callHostForValue(const char *name, int nrhs, const kxArray *prhs[]) {
    kxArray *output[1];
    callHost(name, 1, output, nrhs, prhs);
    return output[0];
}

}  // namespace zelgate
