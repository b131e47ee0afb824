// What the raw loopback references (tcp_ping_pong, tcp_stream) share: a
// connection to a server thread of their own on loopback, whole-buffer sends
// and receives, and the timing of runs in rounds. Blocking sockets, no
// framing, no work: the floor under what the link does with the same bytes.
#ifndef ZEL_BENCH_RAW_LOOPBACK_H
#define ZEL_BENCH_RAW_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "proto/wire.h"

namespace zelbench {

// A frame's header and the largest payload: the most one send or one
// receive of the references moves, as one frame carries it.
inline constexpr std::size_t kLargestPiece = zelwire::kHeaderSize + zelwire::kMaxPayload;

inline void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

inline void noDelay(int fd) {
    const int on = 1;
    check(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0, "TCP_NODELAY");
}

// Whole buffers or false once the peer has gone.
inline bool sendAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
inline bool receiveAll(int fd, char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// "--cold MS" in front of the arguments: the pause before each run, in
// milliseconds, taken off argc and argv; -1 without it (warm runs).
inline double coldPause(int &argc, char **&argv) {
    if (argc > 2 && std::string(argv[1]) == "--cold") {
        const double pauseMs = std::atof(argv[2]);
        argc -= 2;
        argv += 2;
        return pauseMs;
    }
    return -1.0;
}

inline void pauseFor(double pauseMs) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pauseMs));
}

// A client connected on loopback to a server thread that runs serve(fd) on
// the one connection it accepts; both ends have Nagle's delay off. The
// client's end is closed (after a shutdown that tells the server) and the
// server joined when it goes.
class Loopback {
public:
    template <class Serve>
    explicit Loopback(Serve serve) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        check(listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                  listen(listener_, 1) == 0 &&
                  getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) == 0,
              "listen on loopback");
        server_ = std::thread([listener = listener_, serve = std::move(serve)] {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            noDelay(fd);
            serve(fd);
            close(fd);
        });
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        check(fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "connect");
        noDelay(fd_);
    }
    Loopback(const Loopback &) = delete;
    Loopback &operator=(const Loopback &) = delete;
    ~Loopback() {
        shutdown(fd_, SHUT_WR);
        close(fd_);
        server_.join();
        close(listener_);
    }
    int fd() const { return fd_; }

private:
    int listener_ = -1, fd_ = -1;
    std::thread server_;
};

// Times RUNS calls of run() (which gives its own time) ROUNDS times, after a
// tenth as many to warm up, and prints the nanoseconds one run takes, once
// a round.
template <class Run>
void timeRounds(long runs, long rounds, Run run) {
    for (long i = 0; i < runs / 10 + 1; ++i) run();
    for (long r = 0; r < rounds; ++r) {
        std::chrono::steady_clock::duration took{};
        for (long i = 0; i < runs; ++i) took += run();
        std::printf("%.1f\n", std::chrono::duration<double, std::nano>(took).count() / double(runs));
        std::fflush(stdout);
    }
}

}  // namespace zelbench

#endif
