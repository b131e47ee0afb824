// The control side of the fake target API library. The fake (libzelapi.so)
// exports every entry of api/zelapi_entries.def and these functions; a test
// that links it shares one instance with the gateway's later dlopen of the same
// file, so what the test scripts here is what the gateway's calls meet.
//
// Every entry call, in order: the scripted result, or else the default
// (below), gives the result; the scripted last error is set, the scripted
// bytes are written, the hook runs, and the call is recorded.
//
// Defaults: numbers 0, records zero-filled; ZelRegisterTarget gives ports 1,
// 2, 3... to its calls without a scripted result; ZelGetLastError and
// ZelSetLastError read and write the last error; ZelErrorMsg writes
// "zelapi error <code>" (or the text set with setErrorText) into its buffer
// and returns the buffer; ZelFSGetError writes "zelapi file error <code>" (or
// setFileErrorText's); the other text entries write "" into their buffer and
// return it. Nothing else touches the last error or the buffers.
//
// Script faults (an unknown entry, a value that does not fit) throw
// std::invalid_argument when scripted. A fault found during an entry call (a
// hook's result of the wrong kind, a write through NULL, a throwing hook)
// cannot unwind through the gateway: the fake prints it and aborts.
//
// Single-threaded, like the gateway.
#ifndef ZEL_TESTS_FAKE_ZELAPI_FAKE_CONTROL_H
#define ZEL_TESTS_FAKE_ZELAPI_FAKE_CONTROL_H

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/zelapi.h"

#if !defined(_WIN32)
#define ZELFAKE_API __attribute__((visibility("default")))
#elif defined(ZELFAKE_BUILD)
#define ZELFAKE_API __declspec(dllexport)
#else
#define ZELFAKE_API __declspec(dllimport)
#endif

namespace zelfake {

// A text argument or result; nullopt stands for a NULL pointer.
using Text = std::optional<std::string>;

// One argument or result. Pointers other than texts (out-buffers, input
// arrays) are kept as their address; a void result is monostate. A text
// result is either a Text, returned as a pointer to the fake's own copy
// (valid until the entry's next call or reset), or an address returned as it
// is (the defaults return the caller's buffer this way).
using Value = std::variant<std::monostate, int, unsigned, double, Text, void *, LogMode, ScopeRecord>;

// The most parameters an entry has (ZelScGetWindow); the fake checks it.
inline constexpr std::size_t kMaxArgs = 8;

// One entry call. Arguments are copies taken at the call (texts included), so
// they outlive it; what an address points to is valid only during the call.
struct Call {
    std::string_view entry;  // the entry's name
    Value result;            // what the entry gives; a hook may replace it
    std::size_t argCount = 0;
    std::array<Value, kMaxArgs> argValues;  // the first argCount are the arguments

    std::span<const Value> args() const { return {argValues.data(), argCount}; }

    // Argument k as type T (int, unsigned, double, Text, void *, LogMode,
    // ScopeRecord); throws when there is no argument k or it has another type.
    template <class T>
    const T &arg(std::size_t k) const {
        if (k >= argCount) throw std::out_of_range("zelfake: no such argument");
        return std::get<T>(argValues[k]);
    }
    // Pointer argument k as a T*, for a hook that reads or fills it.
    template <class T>
    T *pointer(std::size_t k) const {
        return static_cast<T *>(arg<void *>(k));
    }
};

using Hook = std::function<void(Call &)>;
enum class Times { once, always };      // once: queued, consumed in order before any "always"
enum class Filter { all, skipLastError };  // skipLastError leaves out ZelGetLastError/ZelSetLastError

// Forget calls, scripts, hooks and texts; last error 0, ports from 1 again,
// recording on.
ZELFAKE_API void reset();
// Off: calls are not recorded (scripts still apply); for benchmarks, where
// the records (about 1 KB a call) would cost more than the call.
ZELFAKE_API void setRecording(bool on);

// The recorded calls, in the order they were made (copies).
ZELFAKE_API std::vector<Call> calls();
ZELFAKE_API std::vector<std::string> names(Filter filter = Filter::all);
ZELFAKE_API std::vector<Call> callsTo(std::string_view entry);
ZELFAKE_API std::size_t count(std::string_view entry);

// The library's last error, without a recorded call.
ZELFAKE_API int lastError();
ZELFAKE_API void setLastError(int code);

// The result of an entry. An int also serves an unsigned or double result;
// a text result takes a Text or an address.
ZELFAKE_API void setResult(std::string_view entry, Value value, Times times = Times::always);
// The last error that the entry sets when called.
ZELFAKE_API void setError(std::string_view entry, int code, Times times = Times::always);
// Bytes written, exactly as given, into the memory at pointer parameter k
// (0-based) of the entry; the test sees to it that they fit.
ZELFAKE_API void setWrite(std::string_view entry, std::size_t k, std::vector<unsigned char> bytes,
                          Times times = Times::always);
// Runs at every call of the entry, last; replaces the entry's previous hook
// (an empty one removes it). It must not throw.
ZELFAKE_API void setHook(std::string_view entry, Hook hook);
// The texts that ZelErrorMsg and ZelFSGetError give for a code.
ZELFAKE_API void setErrorText(int code, std::string text);
ZELFAKE_API void setFileErrorText(int code, std::string text);

// The text and its terminating NUL.
inline void setWriteText(std::string_view entry, std::size_t k, std::string_view text,
                         Times times = Times::always) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.push_back(0);
    setWrite(entry, k, std::move(bytes), times);
}

// The values' bytes, one after the other (ints, doubles, ...).
template <class T>
void setWriteValues(std::string_view entry, std::size_t k, std::span<const T> values,
                    Times times = Times::always) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto *first = reinterpret_cast<const unsigned char *>(values.data());
    setWrite(entry, k, std::vector<unsigned char>(first, first + values.size_bytes()), times);
}
template <class T>
void setWriteValues(std::string_view entry, std::size_t k, std::initializer_list<T> values,
                    Times times = Times::always) {
    setWriteValues(entry, k, std::span<const T>(values.begin(), values.size()), times);
}

}  // namespace zelfake

#endif
