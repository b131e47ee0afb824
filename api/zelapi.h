// The target API as the gateway sees it: one function type per entry, made
// from the one entry list so that declarations and binding cannot drift.
#ifndef ZEL_API_ZELAPI_H
#define ZEL_API_ZELAPI_H

#include "api/zelapi_types.h"

// Function types: ZelGetNumParams_fn is `int (*)(int port)`, and so on.
#define ZEL_ENTRY(name, ret, params, args) using name##_fn = ret(*) params;
#include "api/zelapi_entries.def"

// Where the library is: the private directory, which follows the product
// root (13 characters on either system), and the library's file name there.
#if defined(_WIN32)
inline constexpr char kPrivateDirectory[] = "\\zel\\private\\";
inline constexpr char kZelApiFileName[] = "zelapi.dll";
#else
inline constexpr char kPrivateDirectory[] = "/zel/private/";
inline constexpr char kZelApiFileName[] = "libzelapi.so";
#endif
static_assert(sizeof kPrivateDirectory - 1 == 13);

#endif
