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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/raw_loopback.h"

using namespace zelbench;

int main(int argc, char **argv) {
    const double pauseMs = coldPause(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s [--cold MS] RUNS ROUNDS BYTES\n", argv[0]);
        return 2;
    }
    const long runs = std::atol(argv[1]), rounds = std::atol(argv[2]);
    const long long given = std::atoll(argv[3]);
    check(runs > 0 && rounds > 0 && given > 0, "RUNS, ROUNDS and BYTES are positive");
    const auto bytes = std::size_t(given);

    // The server answers each start byte with BYTES until the client goes.
    Loopback link([bytes](int fd) {
        const std::vector<char> buffer(std::min(bytes, kLargestPiece), 's');
        char start = 0;
        for (bool on = true; on && receiveAll(fd, &start, 1);)
            for (std::size_t left = bytes; on && left > 0; left -= std::min(left, kLargestPiece))
                on = sendAll(fd, buffer.data(), std::min(left, kLargestPiece));
    });
    std::vector<char> warm(std::min(bytes, kLargestPiece));
    using Clock = std::chrono::steady_clock;
    // One run's time; a cold one after its pause, into fresh memory.
    timeRounds(runs, rounds, [&]() -> Clock::duration {
        std::unique_ptr<char[]> fresh;
        if (pauseMs >= 0.0) {
            pauseFor(pauseMs);
            fresh.reset(new char[bytes]);
        }
        const auto begin = Clock::now();
        const char start = 'g';
        check(sendAll(link.fd(), &start, 1), "start");
        for (std::size_t at = 0; at < bytes;) {
            const std::size_t n = std::min(bytes - at, kLargestPiece);
            check(receiveAll(link.fd(), fresh ? fresh.get() + at : warm.data(), n), "receive");
            at += n;
        }
        return Clock::now() - begin;
    });
    return 0;
}
