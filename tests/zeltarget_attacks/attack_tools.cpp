/*
 * Drives a running target over loopback and reads its state from /proc. A RawConnection connects
 * blocking, then turns non-blocking, so that poll does the waiting against a deadline fixed once
 * at the start of each call. getStatus opens such a connection for each request. The /proc readers
 * keep no state: tests compare one reading with another.
 */
#include "tests/zeltarget_attacks/attack_tools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zeltest {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as a wait without end.
int msLeft(Clock::time_point by) {
    return int(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count()));
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("can't connect to port " + std::to_string(port));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

// The source's descriptor becomes -1, so just one destructor closes it, also when a vector of
// connections grows.
RawConnection::RawConnection(RawConnection &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes, std::chrono::milliseconds within) {
    const auto by = Clock::now() + within;
    while (!bytes.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, msLeft(by)) <= 0) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the
        // test program. A partial send goes round again: of 1000 bytes with 600 taken, 400 remain.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

std::optional<std::string> RawConnection::readToEnd(std::chrono::milliseconds within) {
    const auto by = Clock::now() + within;
    std::string got;
    char chunk[4096];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // Running out of time drops what was read so far.
        if (::poll(&p, 1, msLeft(by)) <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return got;  // closed (or reset) by the peer
        got.append(chunk, std::size_t(n));
    }
}

std::uint16_t displayPort(const std::string &url) {
    std::smatch m;
    if (!std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/)")))
        throw std::runtime_error("not a loopback display: " + url);
    return std::uint16_t(std::stoi(m[1].str()));
}

int getStatus(std::uint16_t port, const std::string &path, std::chrono::milliseconds within) {
    try {
        RawConnection c(port);
        // The request asks for a close because readToEnd gives an answer only once the peer ends
        // the connection. Sending and reading each get the full `within`, so a call can take about
        // twice that.
        if (!c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", within)) return 0;
        const auto answer = c.readToEnd(within);
        std::smatch m;
        if (!answer || !std::regex_search(*answer, m, std::regex("^HTTP/1\\.1 ([0-9]{3}) "))) return 0;
        return std::stoi(m[1].str());
    } catch (const std::runtime_error &) {
        return 0;
    }
}

std::size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The value is in kB: "VmRSS: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

std::size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    // With the error code, a process that has gone counts as 0 and doesn't throw.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields 14 and 15 (user, system), counted after the command's closing parenthesis.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    // The stream starts at field 3, so eleven reads skip fields 3 to 13.
    for (int i = 3; i < 14; ++i) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    // Clock ticks to seconds: 30 user and 20 system at 100 ticks a second give 0.5.
    return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace zeltest
