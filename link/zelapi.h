// The target API as the gateway sees it: one function type per entry, made
// from the one entry list so that declarations and binding cannot drift.
#ifndef ZEL_LINK_ZELAPI_H
#define ZEL_LINK_ZELAPI_H

#include "link/zelapi_types.h"

// Function types: ZelGetNumParams_fn is `int (*)(int port)`, and so on.
#define ZEL_ENTRY(name, ret, params, args) using name##_fn = ret(*) params;
#include "link/zelapi_entries.def"

// The file name of the library inside the private directory.
#if defined(_WIN32)
inline constexpr char kZelApiFileName[] = "zelapi.dll";
#else
inline constexpr char kZelApiFileName[] = "libzelapi.so";
#endif

#endif
