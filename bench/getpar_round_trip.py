"""What reading one parameter costs: zelgate(h, 'getpar', 4) from Python
through the module and our library to a zeltarget (simulation mode, the sine
application loaded), against the floor under it in the same run: the same
exchanges of the same sizes on a raw loopback TCP connection, between two
blocking C++ sockets (bench/tcp_ping_pong.cpp; the library and the target
are C++ too). A getpar once the application's parameter table is held is
one exchange, counted on the wire through a proxy; the reference is the two
exchanges a getpar took when it asked the dimensions every time (a paramDims
and a getParam of a 1x1 parameter). Goal: at most 0.65 times that; its own
exchange's raw ping-pong is shown beside it. Measured unpinned and pinned
(the host, the target and the reference on one processor), each as
min/median/max over its rounds.

    python3 bench/getpar_round_trip.py --zeltarget <build>/bin/zeltarget \\
        --ping-pong <build>/bin/tcp_ping_pong --apps apps
"""

import argparse
import subprocess
import sys
import time

from target_process import FrameCounter, Target, alternate, connect, placements, ratios, row, span, spread

GOAL = 0.65
GAIN = 4  # sine.zelapp: gain1/K
# A getpar that asked the dimensions first: paramDims (16 B out, 24 B back),
# then getParam (16 B out, 28 B back for one value).
TWO_EXCHANGES = [(16, 24), (16, 28)]


def exchanges_of(zelgate, target, getpars):
    """The (request, reply) frame sizes of `getpars` getpars on a fresh link."""
    with FrameCounter(target.port) as counter:
        h = connect(zelgate, "127.0.0.1", counter.port)
        for _ in range(getpars):
            zelgate(h, "getpar", GAIN)
        zelgate(h, "resetconn")
        frames = counter.frames()
    requests = [size for direction, _, size in frames if direction == "request"]
    replies = [size for direction, _, size in frames if direction == "reply"]
    return list(zip(requests, replies))


def getpar_exchanges(zelgate, target):
    """The exchanges of one getpar once the link holds the parameter table:
    what a second getpar adds to the first's."""
    first, both = exchanges_of(zelgate, target, 1), exchanges_of(zelgate, target, 2)
    return both[len(first):]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--ping-pong", required=True)
    parser.add_argument("--apps", required=True)
    parser.add_argument("--calls", type=int, default=5000, help="calls per round")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of each placement")
    parser.add_argument("--cpu", type=int, help="the processor of the pinned runs (default: the last)")
    options = parser.parse_args()

    from zel import zelgate
    with Target(options.zeltarget, "--simulation") as target:
        h = connect(zelgate, target.address, target.port)
        zelgate(h, "rlload", f"{options.apps}/sine")
        exchanges = getpar_exchanges(zelgate, target)
        zelgate(h, "closecom")  # the counted link took the target over: connect again

        def getpar():
            begin = time.perf_counter_ns()
            for _ in range(options.calls):
                zelgate(h, "getpar", GAIN)
            return (time.perf_counter_ns() - begin) / options.calls

        def ping_pong(shapes):
            def measure():
                out = subprocess.run(placement.command([options.ping_pong, options.calls, 1,
                                                        *(f"{q}:{r}" for q, r in shapes)]),
                                     check=True, capture_output=True, text=True)
                return float(out.stdout.split()[0])
            return measure

        results = []
        for placement in placements(options.cpu):
            placement.apply(target.process.pid)
            getpar()  # warm up
            results.append((placement, *alternate(options.rounds, getpar, ping_pong(TWO_EXCHANGES),
                                                  ping_pong(exchanges))))

    def shapes_of(shapes):
        return " + ".join(f"{q}/{r} B" for q, r in shapes)

    for placement, getpar_ns, two_ns, own_ns in results:
        ratio, own = ratios(getpar_ns, two_ns), ratios(getpar_ns, own_ns)
        print(f"{placement.name}: getpar through Python, module, zelapi, zeltarget: {span(spread(getpar_ns), 1e-3)} us, "
              f"{len(exchanges)} exchange(s) ({shapes_of(exchanges)})")
        print(f"{placement.name}: raw loopback TCP, C++, the 2 exchanges of a getpar that asks the dimensions "
              f"({shapes_of(TWO_EXCHANGES)}): {span(spread(two_ns), 1e-3)} us")
        print(f"{placement.name}: raw loopback TCP, C++, its own exchanges: {span(spread(own_ns), 1e-3)} us")
        print(f"{placement.name}: ratio {span(ratio, digits=2)} (goal: at most {GOAL:g}); "
              f"to its own exchanges {span(own, digits=2)}")
        row(f"`getpar` round trip, {placement.name}", f"{span(spread(getpar_ns), 1e-3)} µs, {len(exchanges)} exchange",
            f"{span(spread(two_ns), 1e-3)} µs raw TCP ping-pong of the 2 exchanges a getpar took before "
            f"({shapes_of(TWO_EXCHANGES)}); its own 1 ({shapes_of(exchanges)}): {span(spread(own_ns), 1e-3)} µs, "
            f"{span(own, digits=2)}×",
            f"{span(ratio, digits=2)}×", f"≤ {GOAL:g}×", ratio[1] <= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
