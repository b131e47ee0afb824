// The one body of every entry: take the arguments as values, do the work of a
// call (fake_recorder.cpp) and give the result back as the entry's type.
#ifndef ZEL_TESTS_FAKE_ZELAPI_FAKE_RECORDER_H
#define ZEL_TESTS_FAKE_ZELAPI_FAKE_RECORDER_H

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <variant>

#include "fake_control.h"
#include "fake_entries.h"

namespace zelfake {

using Arguments = std::span<const Value>;

// Defaults, scripts, hook and recording for one call of entry `id`.
void runCall(std::size_t id, Call &call);
// True when a call of entry `id` would only give its default: recording is
// off and nothing was scripted or hooked for the entry since the last reset.
bool quiet(std::size_t id);
// The default result of a call with these arguments (and its effects on the
// library's state and the caller's buffers).
Value defaultResult(std::size_t id, Arguments args);
// A text result as the pointer the entry returns.
const char *textPointer(std::size_t id, const Value &result);

inline Value toValue(int v) { return v; }
inline Value toValue(unsigned v) { return v; }
inline Value toValue(double v) { return v; }
inline Value toValue(LogMode v) { return v; }
inline Value toValue(const ScopeRecord &v) { return v; }
inline Value toValue(const char *v) { return v ? Text{v} : Text{}; }
template <class T>
Value toValue(T *v) {
    return const_cast<void *>(static_cast<const void *>(v));
}

// runCall has checked that the result fits (an int may stand for an
// unsigned or a double).
template <class R>
R give(std::size_t id, const Value &result) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, const char *>) {
        return textPointer(id, result);
    } else if constexpr (std::is_arithmetic_v<R>) {
        if (const R *exact = std::get_if<R>(&result)) return *exact;
        return static_cast<R>(std::get<int>(result));
    } else {
        return std::get<R>(result);
    }
}

template <std::size_t Id, class R, class... A>
R record(A... args) {
    if (quiet(Id)) {
        // No Call is needed: the default reads the arguments only.
        const std::array<Value, sizeof...(A)> values{toValue(args)...};
        return give<R>(Id, defaultResult(Id, values));
    }
    // Filled in place: a value-initialised Call would zero all its slots.
    Call call;
    call.entry = kEntries[Id].name;
    call.argCount = sizeof...(A);
    [[maybe_unused]] std::size_t k = 0;
    ((call.argValues[k++] = toValue(args)), ...);
    runCall(Id, call);
    return give<R>(Id, call.result);
}

}  // namespace zelfake

#endif
