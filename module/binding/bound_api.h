// The entries of the target API library as bound at run time. The module calls
// the library only through these pointers; they are null until binding.
#ifndef ZEL_MODULE_BINDING_BOUND_API_H
#define ZEL_MODULE_BINDING_BOUND_API_H

#include "api/zelapi.h"

namespace zelgate::api {

#define ZEL_ENTRY(name, ret, params, args) extern name##_fn name;
#include "api/zelapi_entries.def"

}  // namespace zelgate::api

#endif
