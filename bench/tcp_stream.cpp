// The floor under bulk data from or to a target: the same bytes sent one way
// on a raw loopback TCP connection, blocking sockets, no framing, no replies
// and no work. For each run the client sends one byte, and a server thread
// answers it with BYTES, in pieces of at most a whole frame from one buffer;
// the client times RUNS runs and prints the nanoseconds one run takes, once
// per round (the byte that starts a run is timed with it, as a request is).
//
//     tcp_stream [--cold MS] RUNS ROUNDS BYTES
//
// --cold: each run follows a pause of MS milliseconds (not timed) and reads
// its bytes into a buffer of its own, fresh from the system, as a host that
// fetches after a wait into a new matrix does; without it every run reads
// into one warm buffer of a frame's size, as a host writing a file does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A frame's 12-byte header and the 4 MiB payload bound: the most one send
// or one receive moves.
constexpr std::size_t kPiece = 12 + (std::size_t(4) << 20);

void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

void noDelay(int fd) {
    const int on = 1;
    check(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0, "TCP_NODELAY");
}

// Whole buffers or false once the peer has gone.
bool sendAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
bool receiveAll(int fd, char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void serve(int listener, std::size_t bytes) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    noDelay(fd);
    const std::vector<char> buffer(std::min(bytes, kPiece), 's');
    char start = 0;
    for (bool on = true; on && receiveAll(fd, &start, 1);)
        for (std::size_t left = bytes; on && left > 0; left -= std::min(left, kPiece))
            on = sendAll(fd, buffer.data(), std::min(left, kPiece));
    close(fd);
}

}  // namespace

int main(int argc, char **argv) {
    double pauseMs = -1.0;
    if (argc > 2 && std::string(argv[1]) == "--cold") {
        pauseMs = std::atof(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s [--cold MS] RUNS ROUNDS BYTES\n", argv[0]);
        return 2;
    }
    const long runs = std::atol(argv[1]), rounds = std::atol(argv[2]);
    const long long given = std::atoll(argv[3]);
    check(runs > 0 && rounds > 0 && given > 0, "RUNS, ROUNDS and BYTES are positive");
    const auto bytes = std::size_t(given);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0,
          "listen on loopback");
    std::thread server(serve, listener, bytes);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    check(fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "connect");
    noDelay(fd);
    std::vector<char> warm(std::min(bytes, kPiece));
    using Clock = std::chrono::steady_clock;
    // One run's time; a cold one after its pause, into fresh memory.
    const auto run = [&]() -> Clock::duration {
        std::unique_ptr<char[]> fresh;
        if (pauseMs >= 0.0) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pauseMs));
            fresh.reset(new char[bytes]);
        }
        const auto begin = Clock::now();
        const char start = 'g';
        check(sendAll(fd, &start, 1), "start");
        for (std::size_t at = 0; at < bytes;) {
            const std::size_t n = std::min(bytes - at, kPiece);
            check(receiveAll(fd, fresh ? fresh.get() + at : warm.data(), n), "receive");
            at += n;
        }
        return Clock::now() - begin;
    };
    for (long i = 0; i < runs / 10 + 1; ++i) run();  // warm up
    for (long r = 0; r < rounds; ++r) {
        Clock::duration took{};
        for (long i = 0; i < runs; ++i) took += run();
        std::printf("%.1f\n", std::chrono::duration<double, std::nano>(took).count() / double(runs));
        std::fflush(stdout);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
    server.join();
    close(listener);
    return 0;
}
