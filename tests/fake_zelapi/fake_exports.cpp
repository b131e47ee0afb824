// The entries of the fake, one per row of the entry list, each of exactly the
// type the gateway binds and each done by the one recorder template.
//
// A variant leaves one entry out: it is built with ZELFAKE_LEAVE_OUT_<entry>
// defined (to 1), and ZELFAKE_LEFT_OUT(name) is then 1 for that entry and 0
// for every other: only the defined name expands to 1, ZELFAKE_PROBE_1 turns
// that into a second macro argument, and ZELFAKE_SECOND picks it.
#include <type_traits>

#include "fake_recorder.h"

#define ZELFAKE_CAT_(a, b) a##b
#define ZELFAKE_CAT(a, b) ZELFAKE_CAT_(a, b)
#define ZELFAKE_SECOND_(a, b, ...) b
#define ZELFAKE_SECOND(...) ZELFAKE_SECOND_(__VA_ARGS__)
#define ZELFAKE_PROBE_1 ~, 1
#define ZELFAKE_LEFT_OUT(name) ZELFAKE_SECOND(ZELFAKE_CAT(ZELFAKE_PROBE_, ZELFAKE_LEAVE_OUT_##name), 0, ~)

#define ZELFAKE_DEFINE_0(name, ret, params, args)                                          \
    extern "C" ZELFAKE_API ret name params { return zelfake::record<zelfake::entry::name, ret> args; } \
    static_assert(std::is_same_v<decltype(&name), name##_fn>);
#define ZELFAKE_DEFINE_1(name, ret, params, args)

#define ZEL_ENTRY(name, ret, params, args) \
    ZELFAKE_CAT(ZELFAKE_DEFINE_, ZELFAKE_LEFT_OUT(name))(name, ret, params, args)
#include "api/zelapi_entries.def"
