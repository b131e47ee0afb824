#include "zelapi/errors.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "proto/fs_errors.h"
#include "proto/printable.h"

namespace zelapi {
namespace {

constexpr const char kUnknownCode[] = "Unknown error";
// What stands for the middle of a detail too long for the caller's area.
constexpr std::string_view kCut = "...";

std::atomic<int> gLastError{0};
std::mutex gDetailMutex;
int gDetailCode = 0;
std::string gDetail;

}  // namespace

void fail(int code, std::string_view detail) {
    {
        std::lock_guard lock(gDetailMutex);
        gDetailCode = code;
        // A detail comes from outside (a target, the system): no control
        // character reaches the caller's error text.
        gDetail = zelwire::printable(detail);
    }
    gLastError = code;
}

int lastError() { return gLastError; }

void setLastError(int code) {
    {
        std::lock_guard lock(gDetailMutex);
        gDetailCode = 0;
        gDetail.clear();
    }
    gLastError = code;
}

KeptError keepError() {
    std::lock_guard lock(gDetailMutex);
    const int code = gLastError;
    return {code, gDetailCode == code ? gDetail : std::string()};
}

void restoreError(const KeptError &kept) {
    if (kept.detail.empty()) {
        setLastError(kept.code);
        return;
    }
    fail(kept.code, kept.detail);
}

namespace {
// The words of a text, lower case, without its punctuation.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words(1);
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

// A detail made of the code's own words only says the code again ("No
// application is loaded: no application loaded"): the text leaves it out.
// The file system's details name paths, whose words may be any: they stay,
// as does a detail without a word ("../..").
bool restates(int code, std::string_view detail, std::string_view base) {
    if (zelwire::isFsError(code)) return false;
    const std::vector<std::string> own = wordsOf(base);
    const std::vector<std::string> said = wordsOf(detail);
    return !said.empty() && std::all_of(said.begin(), said.end(),
                       [&own](const std::string &word) { return std::find(own.begin(), own.end(), word) != own.end(); });
}

// "base: detail" in at most `room` characters: the base whole, a detail too
// long for the rest keeps its start and its end (a path's file name, the
// system's reason), its middle cut. A detail that names a peer is given as
// "base (detail)".
std::string withDetail(int code, const std::string &base, std::string_view detail, std::size_t room) {
    const bool peer = code == Code::takenOver;
    const std::string joined = base + (peer ? " (" : ": ");
    const std::string close = peer ? ")" : "";
    if (joined.size() + detail.size() + close.size() <= room) return joined + std::string(detail) + close;
    if (joined.size() + kCut.size() + close.size() >= room) return peer ? base : joined;
    const std::size_t keep = room - joined.size() - kCut.size() - close.size();
    const std::size_t head = keep / 2;
    return joined + std::string(detail.substr(0, head)) + std::string(kCut) +
           std::string(detail.substr(detail.size() - (keep - head))) + close;
}

const char *textOf(int code) {
    // The file system's codes have their texts in the table both sides share.
    if (zelwire::isFsError(code)) {
        const std::string_view text = zelwire::fsErrorText(code);
        return text.empty() ? nullptr : text.data();
    }
    const zelcode::CodeInfo *found = zelcode::find(code);
    return found != nullptr ? found->text.data() : nullptr;
}
}  // namespace

const char *baseText(int code) {
    const char *text = textOf(code);
    return text != nullptr ? text : kUnknownCode;
}

void errorText(int code, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const char *base = textOf(code);
    std::string text = base != nullptr ? base : std::string(kUnknownCode) + " " + std::to_string(code);
    {
        std::lock_guard lock(gDetailMutex);
        if (code != 0 && code == gDetailCode && !gDetail.empty() && !restates(code, gDetail, text))
            text = withDetail(code, text, gDetail, static_cast<std::size_t>(size) - 1);
    }
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace zelapi
