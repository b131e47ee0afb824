// The library's entries as a program that links against it declares them.
#ifndef ZEL_TESTS_ZELAPI_API_H
#define ZEL_TESTS_ZELAPI_API_H

#include "api/zelapi.h"

#define ZEL_ENTRY(name, ret, params, args) extern "C" ret name params;
#include "api/zelapi_entries.def"

#endif
