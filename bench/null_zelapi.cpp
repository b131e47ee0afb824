// A target API library that does nothing: every entry returns at once with
// zero, an empty text or an empty record, and records, checks and scripts
// nothing. The benchmarks of a gateway call load it, so that what they
// measure is the host runtime, the module and the front end alone.
#include <tuple>
#include <type_traits>

#include "api/zelapi.h"

namespace {

template <class R>
R nothing() {
    if constexpr (std::is_same_v<R, const char *>)
        return "";
    else if constexpr (!std::is_void_v<R>)
        return R{};
}

}  // namespace

#define ZEL_ENTRY(name, ret, params, args)                                              \
    extern "C" __attribute__((visibility("default"))) ret name params {                \
        static_cast<void>(std::forward_as_tuple args);                                 \
        return nothing<ret>();                                                          \
    }                                                                                   \
    static_assert(std::is_same_v<decltype(&name), name##_fn>);
#include "api/zelapi_entries.def"
