// The library's exports: one C entry for each row of the entry list, of
// exactly the type the gateway binds, calling the library's own entry.
// Nothing else has default visibility.
#include <type_traits>

#include "zelapi/entries.h"

#define ZELAPI_EXPORT __attribute__((visibility("default")))

#define ZEL_ENTRY(name, ret, params, args)                                                  \
    extern "C" ZELAPI_EXPORT ret name params { return zelapi::entries::name args; }         \
    static_assert(std::is_same_v<decltype(&name), name##_fn>);
#include "api/zelapi_entries.def"
