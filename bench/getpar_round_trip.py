"""What reading one parameter costs: zelgate(h, 'getpar', 4) from Python
through the module and our library to a zeltarget (simulation mode, the sine
application loaded), against the floor under it in the same run: the same
exchanges of the same sizes on a raw loopback TCP connection, between two
blocking C++ sockets (bench/tcp_ping_pong.cpp; the library and the target
are C++ too). A getpar asks the dimensions, then the values: two exchanges,
counted on the wire through a proxy. Goal: at most 1.2 times the floor.
Measured unpinned and pinned (the host, the target and the reference on one
processor), each as min/median/max over its rounds.

    python3 bench/getpar_round_trip.py --zeltarget <build>/bin/zeltarget \\
        --ping-pong <build>/bin/tcp_ping_pong --apps apps
"""

import argparse
import subprocess
import sys
import time

from target_process import FrameCounter, Target, alternate, connect, placements, ratios, row, span, spread

GOAL = 1.2
GAIN = 4  # sine.zelapp: gain1/K


def getpar_exchanges(zelgate, target):
    """The (request, reply) frame sizes of one getpar on a fresh link."""
    counter = FrameCounter(target.port)
    h = connect(zelgate, "127.0.0.1", counter.port)
    zelgate(h, "getpar", GAIN)
    zelgate(h, "resetconn")
    frames = counter.frames()
    requests = [size for direction, _, size in frames if direction == "request"]
    replies = [size for direction, _, size in frames if direction == "reply"]
    return list(zip(requests, replies))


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

        def ping_pong():
            out = subprocess.run(placement.command([options.ping_pong, options.calls, 1,
                                                    *(f"{q}:{r}" for q, r in exchanges)]),
                                 check=True, capture_output=True, text=True)
            return float(out.stdout.split()[0])

        results = []
        for placement in placements(options.cpu):
            placement.apply(target.process.pid)
            getpar()  # warm up
            results.append((placement, *alternate(options.rounds, getpar, ping_pong)))

    shapes = " + ".join(f"{q}/{r} B" for q, r in exchanges)
    for placement, getpar_ns, floor_ns in results:
        ratio = ratios(getpar_ns, floor_ns)
        print(f"{placement.name}: getpar through Python, module, zelapi, zeltarget: {span(spread(getpar_ns), 1e-3)} us")
        print(f"{placement.name}: raw loopback TCP, C++, same exchanges ({shapes}): {span(spread(floor_ns), 1e-3)} us")
        print(f"{placement.name}: ratio {span(ratio, digits=2)} (goal: at most {GOAL:g})")
        row(f"`getpar` round trip, {placement.name}", f"{span(spread(getpar_ns), 1e-3)} µs",
            f"{span(spread(floor_ns), 1e-3)} µs raw TCP ping-pong ({len(exchanges)} exchanges, {shapes})",
            f"{span(ratio, digits=2)}×", f"≤ {GOAL:g}×", ratio[1] <= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
