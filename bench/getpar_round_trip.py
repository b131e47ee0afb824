"""What reading one parameter costs: zelgate(h, 'getpar', 4) from Python
through the module and our library to a zeltarget (simulation mode, the sine
application loaded), against the floor under it in the same run: the same
exchanges of the same sizes on a raw loopback TCP connection, between two
blocking C++ sockets (bench/tcp_ping_pong.cpp; the library and the target
are C++ too). A getpar asks the dimensions, then the values: two exchanges,
counted on the wire through a proxy. Goal: at most 1.2 times the floor.

    python3 bench/getpar_round_trip.py --zeltarget <build>/bin/zeltarget \\
        --ping-pong <build>/bin/tcp_ping_pong --apps apps
"""

import argparse
import subprocess
import sys
import time

from target_process import FrameCounter, Target, alternate, connect, row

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
    parser.add_argument("--rounds", type=int, default=9, help="rounds; the median counts")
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
            out = subprocess.run([options.ping_pong, str(options.calls), "1",
                                  *(f"{q}:{r}" for q, r in exchanges)], check=True, capture_output=True, text=True)
            return float(out.stdout.split()[0])

        getpar()  # warm up
        getpar_ns, floor_ns = alternate(options.rounds, getpar, ping_pong)

    ratio = getpar_ns / floor_ns
    shapes = " + ".join(f"{q}/{r} B" for q, r in exchanges)
    print(f"getpar through Python, module, zelapi, zeltarget: {getpar_ns / 1000:7.1f} us")
    print(f"raw loopback TCP, C++, same exchanges ({shapes}): {floor_ns / 1000:7.1f} us")
    print(f"ratio {ratio:.2f} (goal: at most {GOAL:g})")
    row("`getpar` round trip", f"{getpar_ns / 1000:.1f} µs",
        f"{floor_ns / 1000:.1f} µs raw TCP ping-pong ({len(exchanges)} exchanges, {shapes})",
        f"{ratio:.2f}×", f"≤ {GOAL:g}×", ratio <= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
