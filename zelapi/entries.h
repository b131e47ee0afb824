// The served entries of the library, declared from the one entry list with
// the types link/zelapi.h gives; exports.cpp makes the exported C entries of
// them. The unserved entries (unserved.h) have no declaration here.
#ifndef ZEL_ZELAPI_ENTRIES_H
#define ZEL_ZELAPI_ENTRIES_H

#include "link/zelapi.h"
#include "zelapi/unserved.h"

namespace zelapi::entries {

#define ZELAPI_DECLARE_0(name, ret, params, args) ret name params;
#define ZELAPI_DECLARE_1(name, ret, params, args)
#define ZEL_ENTRY(name, ret, params, args) ZELAPI_CAT(ZELAPI_DECLARE_, ZELAPI_UNSERVED(name))(name, ret, params, args)
#include "link/zelapi_entries.def"
#undef ZELAPI_DECLARE_0
#undef ZELAPI_DECLARE_1

}  // namespace zelapi::entries

#endif
