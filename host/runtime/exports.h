// The runtime's exported interface. Every source file of the runtime includes
// this first: the library is built with hidden visibility, and the functions
// declared here are the ones modules and programs resolve against it.
#ifndef ZEL_HOST_RUNTIME_EXPORTS_H
#define ZEL_HOST_RUNTIME_EXPORTS_H

// The standard headers host.h uses are read before the push, so that it
// covers the runtime's own declarations only.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)
#include "module/kex/kex.h"
#include "host/runtime/host.h"
#pragma GCC visibility pop

#endif
