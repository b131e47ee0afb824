// The floor under a request to a target: the same bytes exchanged on a raw
// loopback TCP connection, blocking sockets, no framing and no work. A server
// thread answers each request of REQUEST bytes with REPLY bytes; the client
// times SEQUENCES runs of the exchanges given and prints the nanoseconds one
// run takes, once per round. An exchange is at most a whole frame a side
// (header and the largest payload), so that bulk transfers are measured in
// the same chunks as the frames that carry them.
//
//     tcp_ping_pong SEQUENCES ROUNDS REQUEST:REPLY [REQUEST:REPLY ...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SEQUENCES ROUNDS REQUEST:REPLY [REQUEST:REPLY ...]\n", argv[0]);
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
    const auto run = [&] {
        for (const Exchange &e : exchanges)
            check(sendAll(fd, buffer.data(), e.request) && receiveAll(fd, buffer.data(), e.reply), "exchange");
    };
    for (long i = 0; i < sequences / 10 + 1; ++i) run();  // warm up
    for (long r = 0; r < rounds; ++r) {
        const auto begin = std::chrono::steady_clock::now();
        for (long i = 0; i < sequences; ++i) run();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - begin;
        std::printf("%.1f\n", took.count() / double(sequences));
        std::fflush(stdout);
    }
    close(fd);
    server.join();
    close(listener);
    return 0;
}
