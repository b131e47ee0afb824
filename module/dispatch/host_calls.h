// Calls of host functions by name whose outputs the module reads.
#ifndef ZEL_MODULE_DISPATCH_HOST_CALLS_H
#define ZEL_MODULE_DISPATCH_HOST_CALLS_H

#include "module/kex/kex.h"

namespace zelgate {

// Calls the host function with `nlhs` outputs (at least 1) and raises a clear
// error if it left any of them empty, so that no reader meets a missing value.
void callHost(const char *name, int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]);

// Same with one output, which it gives.
kxArray *callHostForValue(const char *name, int nrhs, const kxArray *prhs[]);

}  // namespace zelgate

#endif
