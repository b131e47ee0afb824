// The control API of fake_control.h over the fake's one state.
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fake_control.h"
#include "fake_entries.h"
#include "fake_state.h"

namespace zelfake {
namespace {

// An unknown name "ZelX" gives "zelfake: ZelX: no such entry".
[[noreturn]] void refuse(std::string_view entry, const char *what) {
    throw std::invalid_argument("zelfake: " + std::string(entry) + ": " + what);
}

std::size_t idOf(std::string_view entry) {
    const auto *found = std::find_if(kEntries.begin(), kEntries.end(),
                                     [entry](const EntryInfo &info) { return info.name == entry; });
    if (found == kEntries.end()) refuse(entry, "no such entry");
    // The position in kEntries is also the entry's enum value and its index into the scripts,
    // since the table and the enum come from the same list in the same order.
    return static_cast<std::size_t>(found - kEntries.begin());
}

bool isLastErrorEntry(std::string_view entry) {
    return entry == kEntries[entry::ZelGetLastError].name || entry == kEntries[entry::ZelSetLastError].name;
}

}  // namespace

void reset() {
    State &st = state();
    // A fresh script drops results, errors, writes and the hook together, including queued ones
    // that no call has used up.
    for (EntryScript &script : st.scripts) script = EntryScript{};
    st.log.clear();
    st.recording = true;
    st.lastError = 0;
    st.nextPort = 1;
    st.errorTexts.clear();
    st.fileErrorTexts.clear();
}

void setRecording(bool on) { state().recording = on; }

std::vector<Call> calls() { return state().log; }

std::vector<std::string> names(Filter filter) {
    std::vector<std::string> out;
    for (const Call &call : state().log)
        if (filter == Filter::all || !isLastErrorEntry(call.entry)) out.emplace_back(call.entry);
    return out;
}

std::vector<Call> callsTo(std::string_view entry) {
    // Going through idOf makes a misspelt name throw instead of giving an empty list.
    const std::string_view name = kEntries[idOf(entry)].name;
    std::vector<Call> out;
    std::copy_if(state().log.begin(), state().log.end(), std::back_inserter(out),
                 [name](const Call &call) { return call.entry == name; });
    return out;
}

std::size_t count(std::string_view entry) {
    // A misspelt name throws here too. A silent 0 would let a check that an entry was not called
    // pass for the wrong reason.
    const std::string_view name = kEntries[idOf(entry)].name;
    return static_cast<std::size_t>(
        std::count_if(state().log.begin(), state().log.end(), [name](const Call &call) { return call.entry == name; }));
}

int lastError() { return state().lastError; }

void setLastError(int code) { state().lastError = code; }

void setResult(std::string_view entry, Value value, Times times) {
    const std::size_t id = idOf(entry);
    // Both checks come before the script is touched, so a refused value leaves the earlier script
    // as it was.
    if (kEntries[id].result == Kind::none) refuse(entry, "the entry has no result");
    if (!fits(value, kEntries[id].result)) refuse(entry, "the value does not fit the entry's result");
    EntryScript &script = state().scripts[id];
    // With 5 added once and 7 added always, the first call gives 5 and later ones 7.
    script.result.add(std::move(value), times);
    script.scripted = true;
}

void setError(std::string_view entry, int code, Times times) {
    // No kind is checked, as an entry without a result can set the last error too.
    EntryScript &script = state().scripts[idOf(entry)];
    script.error.add(code, times);
    script.scripted = true;
}

void setWrite(std::string_view entry, std::size_t k, std::vector<unsigned char> bytes, Times times) {
    const std::size_t id = idOf(entry);
    const EntryInfo &info = kEntries[id];
    // The index is checked before params is read, because params has kMaxArgs places whatever the
    // arity: an entry with two parameters takes k 0 or 1. Const pointers are refused, being areas
    // the entry only reads.
    if (k >= info.arity || (info.params[k] != Kind::buffer && info.params[k] != Kind::textBuffer))
        refuse(entry, "the parameter is not an area the entry writes");
    EntryScript &script = state().scripts[id];
    // Each parameter has its own queue, so writes to two buffers of one entry are scripted
    // separately.
    script.writes[k].add(std::move(bytes), times);
    script.scripted = true;
}

void setHook(std::string_view entry, Hook hook) {
    EntryScript &script = state().scripts[idOf(entry)];
    // Only the hook is replaced; results, errors and writes scripted for the entry stay in force.
    script.hook = std::move(hook);
    script.scripted = true;
}

// A second text for the same code replaces the first, and reset forgets it.
void setErrorText(int code, std::string text) { state().errorTexts[code] = std::move(text); }

void setFileErrorText(int code, std::string text) { state().fileErrorTexts[code] = std::move(text); }

}  // namespace zelfake
