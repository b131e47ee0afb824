/*
 * Relays bytes both ways between the target's serial line and a pseudo-terminal made here,
 * flipping bits and dropping bytes on the way. The constructor opens and sets up both ends, then
 * starts one thread that polls them. Each chunk read goes through its lane's flips and losses, and
 * what survives waits in that lane's queue until the other end can take it. Both lanes draw from
 * one generator that only the thread uses, while the counters are atomic because callers read them
 * as it runs. The destructor ends the thread through a pipe.
 */
#include "noisy_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <system_error>
#include <vector>

namespace noisyline {
namespace {

[[noreturn]] void failed(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

// Without raw mode the terminal layer would echo, translate or act on some byte values, which
// would be damage beyond the noise asked for.
void makeRaw(int fd) {
    termios raw{};
    if (::tcgetattr(fd, &raw) != 0) failed("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) failed("tcsetattr");
}

// Where the next damage falls: the count of units (bits or bytes) before it,
// each hit with chance p.
class Gaps {
public:
    Gaps(double p, std::mt19937_64 &random) : random_(random), p_(p) { draw(); }
    // Takes n units; gives the offsets within them that are hit.
    template <class Hit>
    void take(std::uint64_t n, Hit &&hit) {
        // The gap carries over between calls. With next_ 3 and n 10, offset 3 is hit; a drawn gap
        // of 2 hits offset 6; a gap of 5 does not fit in the 3 units left, so next_ becomes 2 for
        // the next call.
        std::uint64_t at = 0;
        while (p_ > 0 && next_ < n - at) {
            at += next_;
            hit(at);
            ++at;
            draw();
            if (at >= n) return;
        }
        if (p_ > 0) next_ -= n - at;
    }

private:
    void draw() {
        if (p_ > 0) next_ = std::geometric_distribution<std::uint64_t>(p_)(random_);
    }
    std::mt19937_64 &random_;
    double p_;
    std::uint64_t next_ = 0;
};

// One direction: what was read and not yet written, and its noise.
struct Lane {
    Lane(const Noise &noise, std::mt19937_64 &random) : flips(noise.bitErrorRate, random), losses(noise.byteLossRate, random) {}
    std::deque<std::uint8_t> pending;
    Gaps flips, losses;
};

}  // namespace

NoisyRelay::NoisyRelay(const std::string &targetPath, Noise noise) : noise_(noise) {
    target_ = ::open(targetPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (target_ < 0) failed("open the target's line");
    makeRaw(target_);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) failed("posix_openpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) failed("ptsname");
    hostPath_ = name;
    // Held open, so that a host closing its end leaves the line as it is.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) failed("open the host's line");
    makeRaw(slave_);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) failed("pipe2");
    // Started last, since run() uses the descriptors set above.
    thread_ = std::thread([this] { run(); });
}

NoisyRelay::~NoisyRelay() {
    // Any event on the pipe ends run(), so the byte's value does not matter. The join comes before
    // the closes, so the thread never polls a closed descriptor.
    const char stop = 0;
    [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
    thread_.join();
    for (int fd : {target_, master_, slave_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void NoisyRelay::run() {
    std::mt19937_64 random(noise_.seed);
    // To the target (from the host's master), and to the host.
    Lane toTarget(noise_, random), toHost(noise_, random);
    const auto readInto = [&](int fd, Lane &lane) {
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        const auto count = static_cast<std::uint64_t>(n);
        relayed_ += count;
        // Bit 13 of the chunk is bit 5 of buffer[1]. Flips come before losses, so a flip in a byte
        // that is then lost still counts.
        lane.flips.take(count * 8, [&](std::uint64_t bit) {
            buffer[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ++flipped_;
        });
        std::vector<bool> gone(count);
        lane.losses.take(count, [&](std::uint64_t at) {
            gone[at] = true;
            ++lost_;
        });
        for (std::uint64_t k = 0; k < count; ++k)
            if (!gone[k]) lane.pending.push_back(buffer[k]);
    };
    const auto writeFrom = [](int fd, Lane &lane) {
        std::uint8_t buffer[4096];
        const std::size_t n = std::min(lane.pending.size(), sizeof buffer);
        std::copy_n(lane.pending.begin(), n, buffer);
        const ssize_t written = ::write(fd, buffer, n);
        // A short write leaves the rest queued in order for the next round.
        if (written > 0) lane.pending.erase(lane.pending.begin(), lane.pending.begin() + written);
    };
    for (;;) {
        // POLLOUT is asked for only while bytes wait; otherwise a writable end would wake poll at
        // once, over and over.
        pollfd fds[3] = {{wake_[0], POLLIN, 0},
                         {master_, short(POLLIN | (toHost.pending.empty() ? 0 : POLLOUT)), 0},
                         {target_, short(POLLIN | (toTarget.pending.empty() ? 0 : POLLOUT)), 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLIN) readInto(master_, toTarget);
        if (fds[2].revents & POLLIN) readInto(target_, toHost);
        if (fds[1].revents & POLLOUT) writeFrom(master_, toHost);
        if (fds[2].revents & POLLOUT) writeFrom(target_, toTarget);
    }
}

}  // namespace noisyline
