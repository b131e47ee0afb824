// What the fake knows of each entry, made from the one entry list: an index
// per entry and the kinds of its result and parameters, by which scripts are
// checked when they are set and values are given back at a call.
#ifndef ZEL_TESTS_FAKE_ZELAPI_FAKE_ENTRIES_H
#define ZEL_TESTS_FAKE_ZELAPI_FAKE_ENTRIES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "fake_control.h"

namespace zelfake {

namespace entry {
// entry::ZelErrorMsg is 0, and so on in list order.
enum Id : std::size_t {
#define ZEL_ENTRY(name, ret, params, args) name,
#include "api/zelapi_entries.def"
    count
};
}  // namespace entry

enum class Kind : unsigned char {
    none,         // void result
    integer,      // int
    unsignedInt,  // unsigned int
    real,         // double
    text,         // const char *: a text in, a text out
    textBuffer,   // char *: a text area the entry writes
    buffer,       // int *, double *, unsigned char *: an area the entry writes
    input,        // const int *, const double *, ...: an array the entry reads
    logMode,
    scope,        // ScopeRecord
};

template <class T>
constexpr Kind kindOf() {
    if constexpr (std::is_void_v<T>) return Kind::none;
    else if constexpr (std::is_same_v<T, int>) return Kind::integer;
    else if constexpr (std::is_same_v<T, unsigned>) return Kind::unsignedInt;
    else if constexpr (std::is_same_v<T, double>) return Kind::real;
    else if constexpr (std::is_same_v<T, const char *>) return Kind::text;
    else if constexpr (std::is_same_v<T, char *>) return Kind::textBuffer;
    else if constexpr (std::is_pointer_v<T> && std::is_const_v<std::remove_pointer_t<T>>) return Kind::input;
    else if constexpr (std::is_pointer_v<T>) return Kind::buffer;
    else if constexpr (std::is_same_v<T, LogMode>) return Kind::logMode;
    else if constexpr (std::is_same_v<T, ScopeRecord>) return Kind::scope;
    else static_assert(!sizeof(T *), "an entry type the fake cannot record");
}

struct EntryInfo {
    std::string_view name;
    Kind result;
    std::size_t arity;
    std::array<Kind, kMaxArgs> params;
};

template <class R, class... A>
constexpr EntryInfo describe(std::string_view name, R (*)(A...)) {
    static_assert(sizeof...(A) <= kMaxArgs);
    return {name, kindOf<R>(), sizeof...(A), {kindOf<A>()...}};
}

inline constexpr std::array<EntryInfo, entry::count> kEntries{{
#define ZEL_ENTRY(name, ret, params, args) describe(#name, name##_fn{}),
#include "api/zelapi_entries.def"
}};

static_assert(std::ranges::max(kEntries, {}, &EntryInfo::arity).arity == kMaxArgs);

}  // namespace zelfake

#endif
