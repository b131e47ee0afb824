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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/raw_loopback.h"

namespace {

using namespace zelbench;

struct Exchange {
    std::size_t request = 0, reply = 0;
};

std::size_t largest(const std::vector<Exchange> &exchanges) {
    std::size_t size = 0;
    for (const Exchange &e : exchanges) size = std::max({size, e.request, e.reply});
    return size;
}

}  // namespace

int main(int argc, char **argv) {
    const double pauseMs = coldPause(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--cold MS] SEQUENCES ROUNDS REQUEST:REPLY [REQUEST:REPLY ...]\n", argv[0]);
        return 2;
    }
    const long sequences = std::atol(argv[1]), rounds = std::atol(argv[2]);
    std::vector<Exchange> exchanges;
    for (int i = 3; i < argc; ++i) {
        Exchange e;
        check(std::sscanf(argv[i], "%zu:%zu", &e.request, &e.reply) == 2 && e.request > 0 && e.reply > 0 &&
                  e.request <= kLargestPiece && e.reply <= kLargestPiece,
              "an exchange is REQUEST:REPLY, 1 byte to a whole frame each");
        exchanges.push_back(e);
    }

    // The server answers each request with its reply until the client goes.
    Loopback link([exchanges](int fd) {
        std::vector<char> buffer(largest(exchanges));
        for (bool on = true; on;)
            for (const Exchange &e : exchanges)
                if (!(on = receiveAll(fd, buffer.data(), e.request) && sendAll(fd, buffer.data(), e.reply))) break;
    });
    std::vector<char> buffer(largest(exchanges), 'x');
    std::size_t replies = 0;
    for (const Exchange &e : exchanges) replies += e.reply;
    using Clock = std::chrono::steady_clock;
    // One run's time; a cold one after its pause, into fresh memory.
    timeRounds(sequences, rounds, [&]() -> Clock::duration {
        std::unique_ptr<char[]> fresh;
        if (pauseMs >= 0.0) {
            pauseFor(pauseMs);
            fresh.reset(new char[replies]);
        }
        const auto begin = Clock::now();
        std::size_t at = 0;
        for (const Exchange &e : exchanges) {
            char *into = fresh ? fresh.get() + at : buffer.data();
            check(sendAll(link.fd(), buffer.data(), e.request) && receiveAll(link.fd(), into, e.reply), "exchange");
            at += e.reply;
        }
        return Clock::now() - begin;
    });
    return 0;
}
