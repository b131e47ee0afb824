// The floor under a request to a target: the same bytes exchanged on a raw
// loopback TCP connection, blocking sockets, no framing and no work. A server
// thread answers each request of REQUEST bytes with REPLY bytes; the client
// times SEQUENCES runs of the exchanges given and prints the nanoseconds one
// run takes, once per round. An exchange is at most a whole frame a side
// (header and the largest payload), so that bulk transfers are measured in
// the same chunks as the frames that carry them.
//
//     tcp_ping_pong [--cold MS] SEQUENCES ROUNDS REQUEST:REPLY [REQUEST:REPLY ...]
//
// --cold: each run follows a pause of MS milliseconds (not timed) and reads
// its replies into a buffer of its own, fresh from the system, as a host that
// fetches after a wait into a new matrix does; without it the runs follow
// each other into one warm buffer.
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

// A frame's 12-byte header and the 4 MiB payload bound.
constexpr std::size_t kLargest = 12 + (std::size_t(4) << 20);

struct Exchange {
    std::size_t request = 0, reply = 0;
};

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

std::size_t largest(const std::vector<Exchange> &exchanges) {
    std::size_t size = 0;
    for (const Exchange &e : exchanges) size = std::max({size, e.request, e.reply});
    return size;
}

void serve(int listener, std::vector<Exchange> exchanges) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    noDelay(fd);
    std::vector<char> buffer(largest(exchanges));
    for (bool on = true; on;)
        for (const Exchange &e : exchanges)
            if (!(on = receiveAll(fd, buffer.data(), e.request) && sendAll(fd, buffer.data(), e.reply))) break;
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
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--cold MS] SEQUENCES ROUNDS REQUEST:REPLY [REQUEST:REPLY ...]\n", argv[0]);
        return 2;
    }
    const long sequences = std::atol(argv[1]), rounds = std::atol(argv[2]);
    std::vector<Exchange> exchanges;
    for (int i = 3; i < argc; ++i) {
        Exchange e;
        check(std::sscanf(argv[i], "%zu:%zu", &e.request, &e.reply) == 2 && e.request > 0 && e.reply > 0 &&
                  e.request <= kLargest && e.reply <= kLargest,
              "an exchange is REQUEST:REPLY, 1 byte to a whole frame each");
        exchanges.push_back(e);
    }

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0,
          "listen on loopback");
    std::thread server(serve, listener, exchanges);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    check(fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "connect");
    noDelay(fd);
    std::vector<char> buffer(largest(exchanges), 'x');
    std::size_t replies = 0;
    for (const Exchange &e : exchanges) replies += e.reply;
    using Clock = std::chrono::steady_clock;
    // One run's time; a cold one after its pause, into fresh memory.
    const auto run = [&]() -> Clock::duration {
        std::unique_ptr<char[]> fresh;
        if (pauseMs >= 0.0) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pauseMs));
            fresh.reset(new char[replies]);
        }
        const auto begin = Clock::now();
        std::size_t at = 0;
        for (const Exchange &e : exchanges) {
            char *into = fresh ? fresh.get() + at : buffer.data();
            check(sendAll(fd, buffer.data(), e.request) && receiveAll(fd, into, e.reply), "exchange");
            at += e.reply;
        }
        return Clock::now() - begin;
    };
    for (long i = 0; i < sequences / 10 + 1; ++i) run();  // warm up
    for (long r = 0; r < rounds; ++r) {
        Clock::duration took{};
        for (long i = 0; i < sequences; ++i) took += run();
        std::printf("%.1f\n", std::chrono::duration<double, std::nano>(took).count() / double(sequences));
        std::fflush(stdout);
    }
    close(fd);
    server.join();
    close(listener);
    return 0;
}
