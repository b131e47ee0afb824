// The library's exports: one C entry for each row of the entry list, of
// exactly the type the gateway binds, calling the served entry or answering
// "not supported yet". Nothing else has default visibility.
#include <type_traits>

#include "zelapi/entries.h"

#define ZELAPI_EXPORT __attribute__((visibility("default")))

#define ZELAPI_CALL_0(name, ret, params, args) zelapi::entries::name args
#define ZELAPI_CALL_1(name, ret, params, args) zelapi::Unserved<name##_fn>::answer args

#define ZEL_ENTRY(name, ret, params, args)                                                  \
    extern "C" ZELAPI_EXPORT ret name params {                                              \
        return ZELAPI_CAT(ZELAPI_CALL_, ZELAPI_UNSERVED(name))(name, ret, params, args);     \
    }                                                                                       \
    static_assert(std::is_same_v<decltype(&name), name##_fn>);
#include "link/zelapi_entries.def"
