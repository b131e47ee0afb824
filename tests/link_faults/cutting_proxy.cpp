/*
 * Relays bytes between accepted connections and the target on one background thread, which starts
 * in the constructor and is joined in the destructor. The thread alone owns the connection pairs;
 * the test's thread reaches it through the target port and the pending cut, both under the mutex,
 * and through atomics. A cut is decided per received chunk, with no knowledge of message
 * boundaries, so it must be set before the exchange it is meant for.
 */
#include "cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace linkfaults {
namespace {

// Port 0 asks the system for a free port, which the constructor then reads back with getsockname.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One host connection and its own connection to the target.
struct Pair {
    int host = -1;
    int target = -1;
    // Both ends go together, and host = -1 marks the pair as dead until serve removes it.
    void close() {
        ::close(host);
        ::close(target);
        host = target = -1;
    }
};

// send may take only part of the bytes, so it is repeated. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the process.
bool passAll(int to, const char *bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(to, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

CuttingProxy::CuttingProxy(std::uint16_t targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the proxy cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

CuttingProxy::~CuttingProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void CuttingProxy::setTarget(std::uint16_t targetPort) {
    std::lock_guard lock(mutex_);
    targetPort_ = targetPort;
}

void CuttingProxy::cutNext(Cut where, std::size_t replyBytes) {
    std::lock_guard lock(mutex_);
    cut_ = where;
    replyBytes_ = replyBytes;
}

void CuttingProxy::serve() {
    std::vector<Pair> pairs;
    char buffer[65536];
    while (!stop_) {
        std::vector<pollfd> polled{{listener_, POLLIN, 0}};
        for (const Pair &p : pairs) {
            polled.push_back({p.host, POLLIN, 0});
            polled.push_back({p.target, POLLIN, 0});
        }
        // The 20 ms timeout bounds how long the destructor waits for the loop to see stop_.
        if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
        // A pair accepted in this round has no entries in polled, so only the earlier ones are
        // visited.
        const std::size_t polledPairs = pairs.size();
        if (polled[0].revents & POLLIN) {
            Pair p;
            p.host = ::accept(listener_, nullptr, nullptr);
            p.target = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to = loopback([this] {
                std::lock_guard lock(mutex_);
                return targetPort_;
            }());
            ++connections_;
            if (::connect(p.target, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) pairs.push_back(p);
            else p.close();
        }
        for (std::size_t i = 0; i < polledPairs; ++i) {
            Pair &p = pairs[i];
            for (const bool fromHost : {true, false}) {
                const short events = polled[1 + 2 * i + (fromHost ? 0 : 1)].revents;
                // The host check also skips the second direction when the first has just closed
                // the pair.
                if (p.host < 0 || !(events & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fromHost ? p.host : p.target, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    p.close();
                    continue;
                }
                std::size_t passed = static_cast<std::size_t>(n);
                bool cut = false;
                {
                    std::lock_guard lock(mutex_);
                    if ((fromHost && cut_ == Cut::beforeRequest) || (!fromHost && cut_ == Cut::afterRequest)) {
                        passed = 0;
                        cut = true;
                    } else if (!fromHost && cut_ == Cut::midReply) {
                        // The count runs across chunks: with 5 bytes to pass and chunks of 3 and
                        // 10, 3 pass, then 2, and then the link is cut.
                        passed = std::min(passed, replyBytes_);
                        replyBytes_ -= passed;
                        cut = replyBytes_ == 0;
                    }
                    // Cleared under the same lock, so one request cuts one link.
                    if (cut) cut_ = Cut::none;
                }
                if (!passAll(fromHost ? p.target : p.host, buffer, passed) || cut) p.close();
            }
        }
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair &p) { return p.host < 0; }), pairs.end());
    }
    for (Pair &p : pairs) p.close();
}

}  // namespace linkfaults
