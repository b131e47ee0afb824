/*
 * Reads a request head byte by byte into fixed buffers. feed gathers a line until its line feed,
 * then endLine gives the first line with content to requestLine and the later ones to headerLine,
 * until an empty line ends the head. Once the state is done or failed, feed takes no more bytes
 * until clear. The views given out point into the object itself, so they must not outlive it or be
 * used across a clear.
 */
#include "zeltarget/display/request_head.h"

#include <algorithm>
#include <cctype>

namespace zeltarget {
namespace {

constexpr int kBadRequest = 400;
constexpr int kUriTooLong = 414;
constexpr int kHeadTooLarge = 431;
constexpr int kVersionNotSupported = 505;

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, hence the casts to
               // unsigned char.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Visible ASCII only: a target or Host with anything else is not one of ours.
bool visible(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

template <std::size_t N>
bool RequestHead::assign(Text<N> &t, std::string_view s) {
    if (s.size() > N) return false;
    std::copy(s.begin(), s.end(), t.bytes.begin());
    t.size = s.size();
    return true;
}

std::size_t RequestHead::feed(std::string_view bytes) {
    std::size_t used = 0;
    while (used < bytes.size() && state_ == State::reading) {
        const char c = bytes[used++];
        // Counts bytes that are not kept as well, so a long line that is passed over still uses up
        // the head's 65536 bytes.
        if (++total_ > kLongestHead) {
            fail(kHeadTooLarge);
            break;
        }
        if (c == '\n') {
            endLine();
        } else if (line_.size < line_.bytes.size()) {
            line_.bytes[line_.size++] = c;
        } else {
            lineCut_ = true;
        }
    }
    return used;
}

void RequestHead::fail(int status) {
    state_ = State::failed;
    failure_ = status;
}

void RequestHead::endLine() {
    std::string_view line = view(line_);
    // In a cut line the last byte kept is not the line's last, so a carriage return there is no
    // part of the line end.
    if (!line.empty() && line.back() == '\r' && !lineCut_) line.remove_suffix(1);
    const bool cut = lineCut_;
    // line still views these bytes; setting the size back leaves them in place until feed stores
    // the next one.
    line_.size = 0;
    lineCut_ = false;
    if (!sawRequestLine_) {
        if (line.empty() && !cut) return;  // blank lines before a request are passed over
        if (cut) return fail(kUriTooLong);
        sawRequestLine_ = true;
        return requestLine(line);
    }
    if (line.empty() && !cut) {
        if (!http10_ && !hasHost_) return fail(kBadRequest);  // HTTP/1.1 names its host
        state_ = State::done;
        return;
    }
    // Only the name matters of a line that is not kept whole: a Host that
    // long is none of ours.
    const std::size_t colon = line.find(':');
    // Without a colon in the part that was kept, the name cannot be told, so such a line is
    // refused too.
    if (cut && (colon == std::string_view::npos || sameName(line.substr(0, colon), "host")))
        return fail(kBadRequest);
    headerLine(line);
}

void RequestHead::requestLine(std::string_view line) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Exactly two spaces are accepted: "GET / HTTP/1.1" has them at 3 and 5.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return fail(kBadRequest);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (method.empty() || !visible(method) || !assign(method_, method)) return fail(kBadRequest);
    if (target.empty() || target.front() != '/' || !visible(target) || !assign(target_, target))
        return fail(kBadRequest);
    if (version.substr(0, 5) != "HTTP/") return fail(kBadRequest);
    // Another HTTP version, such as HTTP/2.0, gets 505; text that does not start with "HTTP/" has
    // already got 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(kVersionNotSupported);
    http10_ = version == "HTTP/1.0";
}

void RequestHead::headerLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    // No name, or a folded continuation line: neither is sent any more, and
    // both hide what a header says.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
        return fail(kBadRequest);
    const std::string_view name = line.substr(0, colon);
    if (!visible(name)) return fail(kBadRequest);
    if (!sameName(name, "host")) return;
    const std::string_view value = trimmed(line.substr(colon + 1));
    // A second Host is refused even if it repeats the first. An empty value passes, so hasHost can
    // be true with an empty host.
    if (hasHost_ || !visible(value) || !assign(host_, value)) return fail(kBadRequest);
    hasHost_ = true;
}

}  // namespace zeltarget
