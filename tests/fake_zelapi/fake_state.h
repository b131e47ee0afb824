// The fake's one instance: the scripts of every entry, the recorded calls and
// the library's own state. Shared by the entries and the control API.
#ifndef ZEL_TESTS_FAKE_ZELAPI_FAKE_STATE_H
#define ZEL_TESTS_FAKE_ZELAPI_FAKE_STATE_H

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_control.h"
#include "fake_entries.h"

namespace zelfake {

// What one script gives at each call: the queued values in order, then the
// "always" value, if any. Taking one copies nothing.
template <class T>
class Scripted {
public:
    void add(T value, Times times) {
        if (times == Times::once)
            queue_.push_back(std::move(value));
        else
            always_ = std::move(value);
    }

    // Calls use(value) with the value for this call, if there is one.
    template <class Use>
    void take(Use use) {
        if (next_ < queue_.size()) {
            use(queue_[next_]);
            if (++next_ == queue_.size()) {
                queue_.clear();
                next_ = 0;
            }
        } else if (always_) {
            use(*always_);
        }
    }

private:
    std::vector<T> queue_;
    std::size_t next_ = 0;
    std::optional<T> always_;
};

using Bytes = std::vector<unsigned char>;

struct EntryScript {
    Scripted<Value> result;
    Scripted<int> error;
    std::array<Scripted<Bytes>, kMaxArgs> writes;  // by parameter
    Hook hook;
    std::string returnedText;  // the storage behind a Text result
    bool scripted = false;     // a script or hook was set since the last reset
};

struct State {
    std::array<EntryScript, entry::count> scripts;
    std::vector<Call> log;
    bool recording = true;
    int lastError = 0;
    int nextPort = 1;
    std::map<int, std::string> errorTexts;
    std::map<int, std::string> fileErrorTexts;
};

State &state();

// Whether a value can be the result of an entry whose result is of that kind.
bool fits(const Value &value, Kind kind);

// A fault found inside an entry call: it cannot unwind through the gateway.
[[noreturn]] void fault(std::string_view entry, std::string_view what);

}  // namespace zelfake

#endif
