// The work of one entry call: the scripted result or else the natural
// default, then the other scripts, the hook and the record, in the order
// fake_control.h gives.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fake_recorder.h"
#include "fake_state.h"
#include "api/zelapi_buffers.h"

namespace zelfake {
namespace {

// The caller's buffer sizes, shared with the gateway.
constexpr std::size_t kErrorTextSize = zelbuf::kErrorText;
constexpr std::size_t kFileErrorTextSize = zelbuf::kFileErrorText;

template <class... T>
bool holdsAny(const Value &value) {
    return (std::holds_alternative<T>(value) || ...);
}

Value zeroOf(Kind kind) {
    switch (kind) {
        case Kind::integer: return 0;
        case Kind::unsignedInt: return 0u;
        case Kind::real: return 0.0;
        case Kind::logMode: return LogMode{};
        case Kind::scope: return ScopeRecord{};
        default: return {};  // void, or a text entry: set by its default
    }
}

std::string textFor(const std::map<int, std::string> &texts, const char *prefix, int code) {
    const auto found = texts.find(code);
    return found != texts.end() ? found->second : prefix + std::to_string(code);
}

// Argument k of an entry whose parameters are known.
template <class T>
const T &argument(Arguments args, std::size_t k) {
    return std::get<T>(args[k]);
}

// Writes the text, cut to fit `size` bytes with its NUL, into the text area
// at parameter k. Gives that area, or the text itself when the area is NULL.
Value writeText(Arguments args, std::size_t k, const std::string &text, std::size_t size) {
    char *area = static_cast<char *>(argument<void *>(args, k));
    if (!area) return Text{text};
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(area, text.data(), n);
    area[n] = '\0';
    return area;
}

std::size_t firstTextBuffer(const EntryInfo &info) {
    const auto *found = std::find(info.params.begin(), info.params.begin() + info.arity, Kind::textBuffer);
    return static_cast<std::size_t>(found - info.params.begin());
}

}  // namespace

Value defaultResult(std::size_t id, Arguments args) {
    State &st = state();
    const EntryInfo &info = kEntries[id];
    switch (id) {
        case entry::ZelRegisterTarget:
            return st.nextPort++;
        case entry::ZelGetLastError:
            return st.lastError;
        case entry::ZelSetLastError:
            st.lastError = argument<int>(args, 0);
            return zeroOf(info.result);
        case entry::ZelErrorMsg:
            return writeText(args, 1, textFor(st.errorTexts, "zelapi error ", argument<int>(args, 0)),
                             kErrorTextSize);
        case entry::ZelScGetWindow: {
            // As a library that fetches signal by signal: each signal's
            // ZelScGetData (recorded, scripted and hooked as any call) into
            // its column, up to the first that fails.
            const int count = argument<int>(args, 5);
            const auto *signals = static_cast<const int *>(argument<void *>(args, 3));
            auto *out = static_cast<double *>(argument<void *>(args, 7));
            for (int j = 0; j < argument<int>(args, 2) && st.lastError == 0; ++j)
                record<entry::ZelScGetData, void>(argument<int>(args, 0), argument<int>(args, 1), signals[j],
                                                   argument<int>(args, 4), count, argument<int>(args, 6),
                                                   out + std::size_t(j) * std::size_t(count));
            return zeroOf(info.result);
        }
        case entry::ZelFSGetError:
            writeText(args, 2, textFor(st.fileErrorTexts, "zelapi file error ", argument<int>(args, 1)),
                      kFileErrorTextSize);
            return zeroOf(info.result);
        default:
            if (info.result == Kind::text) {
                const std::size_t k = firstTextBuffer(info);
                return k < info.arity ? writeText(args, k, "", 1) : Value{Text{""}};
            }
            return zeroOf(info.result);
    }
}

bool quiet(std::size_t id) {
    const State &st = state();
    return !st.recording && !st.scripts[id].scripted;
}

namespace {

void writeBytes(const Call &call, std::size_t k, const Bytes &bytes) {
    void *area = call.arg<void *>(k);
    if (!area) fault(call.entry, "a write is scripted into a NULL pointer argument");
    std::memcpy(area, bytes.data(), bytes.size());
}

void runHook(const Hook &hook, Call &call) {
    try {
        hook(call);
    } catch (const std::exception &e) {
        fault(call.entry, std::string("the hook threw: ") + e.what());
    } catch (...) {
        fault(call.entry, "the hook threw");
    }
}

}  // namespace

State &state() {
    static State instance;
    return instance;
}

bool fits(const Value &value, Kind kind) {
    switch (kind) {
        case Kind::none: return holdsAny<std::monostate>(value);
        case Kind::integer: return holdsAny<int>(value);
        case Kind::unsignedInt: return holdsAny<unsigned, int>(value);
        case Kind::real: return holdsAny<double, int>(value);
        case Kind::text: return holdsAny<Text, void *>(value);
        case Kind::logMode: return holdsAny<LogMode>(value);
        case Kind::scope: return holdsAny<ScopeRecord>(value);
        default: return false;  // parameter kinds are never results
    }
}

void fault(std::string_view entry, std::string_view what) {
    std::fprintf(stderr, "zelfake: %.*s: %.*s\n", static_cast<int>(entry.size()), entry.data(),
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

void runCall(std::size_t id, Call &call) {
    State &st = state();
    EntryScript &script = st.scripts[id];
    bool scripted = false;
    script.result.take([&](const Value &v) {
        call.result = v;
        scripted = true;
    });
    if (!scripted) call.result = defaultResult(id, call.args());
    script.error.take([&](int code) { st.lastError = code; });
    for (std::size_t k = 0; k < call.argCount; ++k)
        script.writes[k].take([&](const Bytes &bytes) { writeBytes(call, k, bytes); });

    // The slot is taken before the hook, so that a call the hook makes is
    // recorded after this one.
    const bool recorded = st.recording;
    const std::size_t slot = st.log.size();
    if (recorded) st.log.emplace_back();
    if (script.hook) {
        runHook(script.hook, call);
        if (!fits(call.result, kEntries[id].result)) fault(call.entry, "the hook's result does not fit the entry");
    }
    if (recorded && slot < st.log.size()) st.log[slot] = call;
}

const char *textPointer(std::size_t id, const Value &result) {
    if (const auto *address = std::get_if<void *>(&result)) return static_cast<const char *>(*address);
    const Text &text = std::get<Text>(result);
    if (!text) return nullptr;
    std::string &kept = state().scripts[id].returnedText;
    kept = *text;
    return kept.c_str();
}

}  // namespace zelfake
