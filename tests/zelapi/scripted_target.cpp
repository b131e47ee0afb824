#include "scripted_target.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace zelapitest {
namespace {

constexpr int kPollMs = 20;

}  // namespace

std::vector<std::uint8_t> okFrame(const Request &request, const zelwire::Writer &fields, bool serial) {
    zelwire::Writer payload;
    payload.i32(0).raw(fields.data());
    return zelwire::encodeFrame(static_cast<std::uint16_t>(request.header.type | zelwire::kReplyBit),
                                request.header.id, payload.data(), serial);
}

std::vector<std::uint8_t> errorFrame(const Request &request, std::int32_t status, const std::string &detail,
                                     bool serial) {
    zelwire::Writer payload;
    payload.i32(status).text(detail);
    return zelwire::encodeFrame(static_cast<std::uint16_t>(request.header.type | zelwire::kReplyBit),
                                request.header.id, payload.data(), serial);
}

ScriptedTarget::ScriptedTarget(Script script, Line line) : script_(std::move(script)), line_(line) {
    if (line_ == Line::tcp) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("no loopback socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serveTcp(); });
    } else {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        device_ = ::ptsname(master_);
        // Our own hold on the line keeps the master readable while the
        // library closes and reopens its side.
        slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        thread_ = std::thread([this] {
            // A hang-up or a bad frame ends one link; the line stays.
            while (!stop_) {
                serveLine(master_);
                ::tcflush(master_, TCIFLUSH);
            }
        });
    }
}

ScriptedTarget::~ScriptedTarget() {
    stop_ = true;
    thread_.join();
    for (int fd : {listener_, master_, slave_})
        if (fd >= 0) ::close(fd);
}

std::vector<Request> ScriptedTarget::requests() {
    std::lock_guard lock(mutex_);
    return seen_;
}


std::optional<Answer> ScriptedTarget::ordinary(const Request &request) const {
    const bool serial = line_ == Line::pty;
    zelwire::Writer fields;
    switch (request.type()) {
        case zelwire::Msg::hello:
            fields.u32(zelwire::kProtocolVersion).text("scripted target");
            return Answer{okFrame(request, fields, serial)};
        case zelwire::Msg::ping:
            return Answer{okFrame(request, fields, serial)};
        default:
            return Answer{errorFrame(request, 1, "", serial)};
    }
}

bool ScriptedTarget::readExact(int fd, std::uint8_t *into, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        if (stop_) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t got = ::read(fd, into + have, n - have);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) {
            if (errno == EIO) ::usleep(kPollMs * 1000);
            continue;
        }
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

bool ScriptedTarget::writeAll(int fd, const std::vector<std::uint8_t> &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Frames in, answers out, until the peer goes, the script hangs up or the
// target stops. A pseudo-terminal's line outlives its peers.
void ScriptedTarget::serveLine(int fd) {
    const bool checksummed = line_ == Line::pty;
    while (!stop_) {
        std::uint8_t head[zelwire::kHeaderSize];
        if (!readExact(fd, head, sizeof head)) return;
        Request request;
        if (zelwire::decodeHeader(head, request.header) != zelwire::HeaderCheck::ok) return;
        request.payload.resize(request.header.length);
        if (!readExact(fd, request.payload.data(), request.payload.size())) return;
        if (checksummed) {
            std::uint8_t crc[zelwire::kChecksumSize];
            if (!readExact(fd, crc, sizeof crc)) return;
        }
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        std::optional<Answer> answer = script_ ? script_(request) : std::nullopt;
        if (!answer) answer = ordinary(request);
        if (!answer->bytes.empty() && !writeAll(fd, answer->bytes)) return;
        if (answer->hangUp) return;
    }
}

void ScriptedTarget::serveTcp() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        serveLine(connection);
        ::close(connection);
    }
}

}  // namespace zelapitest
