// Calls of host functions by name whose outputs the module reads.
#ifndef ZEL_MODULE_DISPATCH_HOST_CALLS_H
#define ZEL_MODULE_DISPATCH_HOST_CALLS_H

#include "module/kex/kex.h"

namespace zelgate {

// Raises the error of a host function that left an output empty.
[[noreturn]] void raiseNoOutput(const char *name);

// Calls the host function with `nlhs` outputs (at least 1) and raises a clear
// error if it left any of them empty, so that no reader meets a missing value.
// Inline: every call of the module makes one ("getportfunc", two outputs), and
// with the count known the slots are cleared and checked without a loop.
inline void callHost(const char *name, int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    for (int i = 0; i < nlhs; ++i) plhs[i] = nullptr;
    kexCallTAVRIN(nlhs, plhs, nrhs, prhs, name);
    for (int i = 0; i < nlhs; ++i)
        if (plhs[i] == nullptr) raiseNoOutput(name);
}

// Same with one output, which it gives.
kxArray *callHostForValue(const char *name, int nrhs, const kxArray *prhs[]);

}  // namespace zelgate

#endif
