/*
 * Makes text printable and writes it to a descriptor from a thread of its own. say copies an
 * escaped line into a ring buffer under the mutex; run takes chunks out under the same mutex but
 * releases it before writeAll waits for the output, so a stalled output holds up only the writer.
 * Lines that find no room are counted, and run reports them when the ring is empty. The destructor
 * wakes the writer through both the condition variable and the pipe, then joins it.
 */
#include "zeltarget/core/echo.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zeltarget {
namespace {

constexpr char kPrefix[] = "zeltarget: ";
// At most this much is written at once after the output said it takes more:
// a pipe takes that much whole without blocking.
constexpr std::size_t kChunk = PIPE_BUF;

void hex(std::string &out, unsigned char c) {
    constexpr char digits[] = "0123456789abcdef";
    out.append("\\x").push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
}

// The length of the well-formed UTF-8 sequence at the start of `s` (no
// overlong forms, no surrogates, nothing above U+10FFFF) and its code point;
// 0 when there is none.
std::size_t utf8(std::string_view s, char32_t &code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t n = 0;
    char32_t least = 0;
    // C0 and C1 could start only overlong forms, and leads above F4 only code points over
    // U+10FFFF. For E2 82 AC the lead gives 2, the next byte 0x82, the last 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) n = 2, least = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3, least = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4, least = 0x10000, code = lead & 0x07;
    else return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // least is the smallest code point that needs n bytes: E0 80 80 decodes to 0, below 0x800, and
    // is refused.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Doubled so that a backslash in the text cannot be mistaken for the start of an escape
        // written here.
        if (c == '\\') {
            out.append("\\\\");
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            hex(out, c);
            ++i;
        } else if (c < 0x80) {
            out.push_back(char(c));
            ++i;
        } else {
            char32_t code = 0;
            const std::size_t n = utf8(text.substr(i), code);
            // C2 85 is well formed but a C1 control, so both bytes are escaped. A lone 85 gives n
            // = 0; one byte is escaped and the scan resumes at the next.
            if (n == 0 || code <= 0x9F) {  // not UTF-8, or a C1 control
                for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k)
                    hex(out, static_cast<unsigned char>(text[i + k]));
                i += std::max<std::size_t>(n, 1);
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
        }
    }
    return out;
}

Echo::Echo(int fd) : fd_(fd), ring_(kQueueBytes) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "echo pipe");
    thread_ = std::thread([this] { run(); });
}

Echo::~Echo() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    const char stop = 1;
    // The byte is never read back, so every later poll sees it too. The pipe is closed only after
    // the join, when the writer no longer polls it.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Echo::say(std::string_view line) {
    const std::string text = kPrefix + printable(line) + '\n';
    {
        std::lock_guard lock(mutex_);
        // A line goes in whole or not at all. used_ never exceeds the ring's size, so the
        // subtraction cannot wrap.
        if (gone_ || text.size() > ring_.size() - used_) {
            ++dropped_;
            ++unsaid_;
            return;
        }
        for (std::size_t i = 0; i < text.size(); ++i) ring_[(first_ + used_ + i) % ring_.size()] = text[i];
        used_ += text.size();
    }
    ready_.notify_one();
}

std::uint64_t Echo::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void Echo::run() {
    std::array<char, kChunk> chunk{};
    for (;;) {
        std::size_t size = 0;
        {
            std::unique_lock lock(mutex_);
            // Once the output is gone, unsaid drops no longer count as work; the thread would
            // otherwise loop on a notice it cannot deliver.
            ready_.wait(lock, [&] { return stopping_ || used_ > 0 || (unsaid_ > 0 && !gone_); });
            if (stopping_ && used_ == 0) return;
            if (used_ > 0) {
                // A chunk stops at the ring's end: with first_ 65000 and used_ 1000 it takes 536
                // bytes, first_ becomes 0 and the other 464 follow next round.
                size = std::min({used_, chunk.size(), ring_.size() - first_});
                std::copy_n(ring_.begin() + std::ptrdiff_t(first_), size, chunk.begin());
                first_ = (first_ + size) % ring_.size();
                used_ -= size;
            } else {
                const int n = std::snprintf(chunk.data(), chunk.size(),
                                            "%s%llu lines of echo dropped: the output was not taking them\n",
                                            kPrefix, static_cast<unsigned long long>(unsaid_));
                size = std::size_t(std::max(n, 0));
                unsaid_ = 0;
            }
        }
        if (!writeAll(chunk.data(), size)) return;
    }
}

bool Echo::writeAll(const char *data, std::size_t size) {
    while (size > 0) {
        pollfd waits[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Once stopping, only what the output takes without waiting.
        if (waits[1].revents && !(waits[0].revents & POLLOUT)) return false;
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        data += n;
        size -= std::size_t(n);
    }
    if (size == 0) return true;
    // The output is gone (closed, or failing): drop from now on.
    std::lock_guard lock(mutex_);
    // say drops and counts every line from here on, while the true returned below keeps run
    // waiting until the destructor stops it.
    gone_ = true;
    used_ = 0;
    return true;
}

}  // namespace zeltarget
