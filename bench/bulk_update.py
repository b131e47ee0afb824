"""What a bulk update of 10,000 values costs: setdtparam of one record of
9,998 values (a constant's parameter of that size, so 10,000 integers in
all), against one getpar of a 1x1 parameter measured in the same run, both
through Python, the module and our library to a zeltarget (simulation mode). The messages are
counted on the wire through a proxy: start, 10 chunks of at most 1024
values, end. Goal: at most 15 times one getpar. Beside it, its own floor:
the same exchanges of the same sizes on a raw loopback TCP connection between
two blocking C++ sockets (bench/tcp_ping_pong.cpp). Measured unpinned and
pinned (the host, the target and the reference on one processor), each as
min/median/max over its rounds.

    python3 bench/bulk_update.py --zeltarget <build>/bin/zeltarget --ping-pong <build>/bin/tcp_ping_pong
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

from target_process import FrameCounter, Target, alternate, connect, placements, ratios, row, span, spread

GOAL = 15
VALUES = 10_000
SEND_MESSAGE = 0x0501


def update(values):
    """The setdtparam argument: unused, N, then the record (index 0, count, values)."""
    return np.array([0, len(values) + 2, 0, len(values), *values], dtype=np.float64)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--ping-pong", required=True)
    parser.add_argument("--calls", type=int, default=40, help="calls per round")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of each placement")
    parser.add_argument("--cpu", type=int, help="the processor of the pinned runs (default: the last)")
    options = parser.parse_args()

    from zel import zelgate
    count = VALUES - 2
    model = {"description": "a constant of 9,998 values and one of 1", "sampleTime": 0.001,
             "blocks": [{"name": "table", "type": "constant", "params": {"value": [0] * count}},
                        {"name": "one", "type": "constant", "params": {"value": 1}}]}
    values = [[(i * 7 + shift) % 1000 for i in range(count)] for shift in range(2)]
    with tempfile.TemporaryDirectory() as folder, Target(options.zeltarget, "--simulation") as target:
        path = os.path.join(folder, "table.zelapp")
        with open(path, "w") as f:
            json.dump(model, f)
        h = connect(zelgate, target.address, target.port)
        zelgate(h, "rlload", path)
        updates = [update(v) for v in values]
        zelgate(h, "setdtparam", updates[1])
        assert np.array_equal(zelgate(h, "getpar", 0).ravel(), values[1]), "the update did not arrive"

        with FrameCounter(target.port) as counter:
            counted = connect(zelgate, "127.0.0.1", counter.port)
            zelgate(counted, "setdtparam", updates[0])
            zelgate(counted, "resetconn")
            frames = counter.frames()
        requests = [t for direction, t, _ in frames if direction == "request"]
        exchanges = list(zip([size for direction, _, size in frames if direction == "request"],
                             [size for direction, _, size in frames if direction == "reply"]))
        zelgate(h, "closecom")  # the counted link took the target over: connect again
        messages = sum(t == SEND_MESSAGE for t in requests)

        def timed(command, argument, calls):
            def measure():
                begin = time.perf_counter_ns()
                for i in range(calls):
                    zelgate(h, command, argument[i % 2] if isinstance(argument, list) else argument)
                return (time.perf_counter_ns() - begin) / calls
            return measure

        def ping_pong():
            out = subprocess.run(placement.command([options.ping_pong, options.calls, 1,
                                                    *(f"{q}:{r}" for q, r in exchanges)]),
                                 check=True, capture_output=True, text=True)
            return float(out.stdout.split()[0])

        results = []
        for placement in placements(options.cpu):
            placement.apply(target.process.pid)
            results.append((placement, *alternate(options.rounds, timed("setdtparam", updates, options.calls),
                                                  timed("getpar", 1.0, options.calls), ping_pong)))

    for placement, bulk_ns, getpar_ns, floor_ns in results:
        trips, floor = ratios(bulk_ns, getpar_ns), ratios(bulk_ns, floor_ns)
        print(f"{placement.name}: setdtparam of {VALUES} values: {span(spread(bulk_ns), 1e-6, 2)} ms, "
              f"{messages} messages ({len(exchanges)} exchanges on the wire)")
        print(f"{placement.name}: getpar of a 1x1 parameter: {span(spread(getpar_ns), 1e-3)} us")
        print(f"{placement.name}: raw loopback TCP, C++, the same exchanges: {span(spread(floor_ns), 1e-6, 2)} ms")
        print(f"{placement.name}: {span(trips)} getpar round trips (goal: at most {GOAL}); "
              f"{span(floor, digits=2)} times its own exchanges on raw TCP")
        row(f"`setdtparam` of {VALUES:,} values, {placement.name}", f"{span(spread(bulk_ns), 1e-6, 2)} ms, {messages} messages",
            f"{span(spread(getpar_ns), 1e-3)} µs one `getpar` (1x1)", f"{span(trips)} round trips",
            f"≤ {GOAL} round trips", trips[1] <= GOAL)
        row(f"`setdtparam` of {VALUES:,} values, {placement.name}", f"{span(spread(bulk_ns), 1e-6, 2)} ms",
            f"{span(spread(floor_ns), 1e-6, 2)} ms raw TCP ping-pong of its {len(exchanges)} exchanges",
            f"{span(floor, digits=2)}×", "—", None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
