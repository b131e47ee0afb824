// The entries this library does not serve yet: the target's scope display.
// Each answers code 99 ("not supported yet") as its last error, ends every
// list it would fill with -1 and every text it would fill with NUL, so a
// caller never reads garbage.
//
// ZELAPI_UNSERVED(name) is 1 for the entries listed here and 0 for every
// other: only a listed name expands to 1, ZELAPI_PROBE_1 turns that into a
// second macro argument, and ZELAPI_SECOND picks it.
#ifndef ZEL_ZELAPI_UNSERVED_H
#define ZEL_ZELAPI_UNSERVED_H

#include <cstdint>

#include "link/zelapi.h"
#include "zelapi/errors.h"

#define ZELAPI_CAT_(a, b) a##b
#define ZELAPI_CAT(a, b) ZELAPI_CAT_(a, b)
#define ZELAPI_SECOND_(a, b, ...) b
#define ZELAPI_SECOND(...) ZELAPI_SECOND_(__VA_ARGS__)
#define ZELAPI_PROBE_1 ~, 1
#define ZELAPI_UNSERVED(name) ZELAPI_SECOND(ZELAPI_CAT(ZELAPI_PROBE_, ZELAPI_UNSERVED_##name), 0, ~)

// The target's scope display
#define ZELAPI_UNSERVED_ZelTgScSetYLimits 1
#define ZELAPI_UNSERVED_ZelTgScSetViewMode 1
#define ZELAPI_UNSERVED_ZelTgScSetMode 1
#define ZELAPI_UNSERVED_ZelTgScSetGrid 1
#define ZELAPI_UNSERVED_ZelTgScGetYLimits 1
#define ZELAPI_UNSERVED_ZelTgScGetViewMode 1
#define ZELAPI_UNSERVED_ZelTgScGetMode 1
#define ZELAPI_UNSERVED_ZelTgScGetGrid 1

namespace zelapi {

// What an unserved entry leaves in each of its arguments: lists it would fill
// end at once, texts it would fill are empty; everything else is untouched.
template <typename T>
void endOutput(T) {}
inline void endOutput(std::int32_t *list) {
    if (list != nullptr) list[0] = -1;
}
inline void endOutput(char *text) {
    if (text != nullptr) text[0] = '\0';
}

template <typename R>
R unservedResult() {
    return R{};
}
template <>
inline ScopeRecord unservedResult<ScopeRecord>() {
    ScopeRecord record{};
    record.signals[0] = -1;
    return record;
}

template <typename Fn>
struct Unserved;
template <typename R, typename... A>
struct Unserved<R (*)(A...)> {
    static R answer(A... args) {
        (endOutput(args), ...);
        fail(Code::notSupported);
        return unservedResult<R>();
    }
};

}  // namespace zelapi

#endif
