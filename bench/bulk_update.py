"""What a bulk update of 10,000 values costs: setdtparam of one record of
9,998 values (a constant's parameter of that size, so 10,000 integers in
all), against one getpar of a 1x1 parameter measured in the same run, both
through Python, the module and our library to a zeltarget (simulation mode). The messages are
counted on the wire through a proxy: start, 10 chunks of at most 1024
values, end. Goal: at most 15 times one getpar.

    python3 bench/bulk_update.py --zeltarget <build>/bin/zeltarget
"""

import argparse
import json
import os
import sys
import tempfile
import time

import numpy as np

from target_process import FrameCounter, Target, alternate, connect, row

GOAL = 15
VALUES = 10_000
SEND_MESSAGE = 0x0501


def update(values):
    """The setdtparam argument: unused, N, then the record (index 0, count, values)."""
    return np.array([0, len(values) + 2, 0, len(values), *values], dtype=np.float64)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--calls", type=int, default=40, help="calls per round")
    parser.add_argument("--rounds", type=int, default=9, help="rounds; the median counts")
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

        counter = FrameCounter(target.port)
        counted = connect(zelgate, "127.0.0.1", counter.port)
        zelgate(counted, "setdtparam", updates[0])
        zelgate(counted, "resetconn")
        requests = [t for direction, t, _ in counter.frames() if direction == "request"]
        zelgate(h, "closecom")  # the counted link took the target over: connect again
        messages = sum(t == SEND_MESSAGE for t in requests)

        def timed(command, argument, calls):
            def measure():
                begin = time.perf_counter_ns()
                for i in range(calls):
                    zelgate(h, command, argument[i % 2] if isinstance(argument, list) else argument)
                return (time.perf_counter_ns() - begin) / calls
            return measure

        bulk_ns, getpar_ns = alternate(options.rounds, timed("setdtparam", updates, options.calls),
                                       timed("getpar", 1.0, options.calls))

    ratio = bulk_ns / getpar_ns
    print(f"setdtparam of {VALUES} values: {bulk_ns / 1e6:.2f} ms, {messages} messages "
          f"({len(requests)} requests on the wire)")
    print(f"getpar of a 1x1 parameter: {getpar_ns / 1e3:.1f} us")
    print(f"ratio {ratio:.1f} getpar round trips (goal: at most {GOAL})")
    row(f"`setdtparam` of {VALUES:,} values", f"{bulk_ns / 1e6:.2f} ms, {messages} messages",
        f"{getpar_ns / 1e3:.1f} µs one `getpar` (1x1)", f"{ratio:.1f} round trips", f"≤ {GOAL} round trips",
        ratio <= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
