// The entries of the library, declared from the one entry list with the
// types api/zelapi.h gives; exports.cpp makes the exported C entries of them.
#ifndef ZEL_ZELAPI_ENTRIES_H
#define ZEL_ZELAPI_ENTRIES_H

#include "api/zelapi.h"

namespace zelapi::entries {

#define ZEL_ENTRY(name, ret, params, args) ret name params;
#include "api/zelapi_entries.def"

}  // namespace zelapi::entries

#endif
