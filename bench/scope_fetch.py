"""What fetching scope data costs: 1,000,000 samples of each of 10 signals
from a host scope, as 10 acquisitions of 100,000 samples (the most one
acquisition holds), each fetched with one zelgate(h, 'getscdata', scope)
from Python through the module and our library to a zeltarget (simulation
mode); only the fetches are timed, while the run goes on and with the run
stopped once each acquisition is in. Against it in the same run: the bytes of
the fetch's replies (counted on the wire through a proxy) streamed one way
between two blocking C++ sockets on loopback (bench/tcp_stream.cpp), each
acquisition's cold as a fetch is: after a pause as long as an acquisition
takes and into memory fresh from the system. Throughput counts the samples'
bytes for both. Goal: at least 0.8 times the stream's throughput. Measured unpinned and pinned (the host, the target and the
reference on one processor), each as min/median/max over its rounds.

    python3 bench/scope_fetch.py --zeltarget <build>/bin/zeltarget \\
        --stream <build>/bin/tcp_stream
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from target_process import FrameCounter, Target, alternate, connect, placements, ratios, row, span, spread, throughput_options

GOAL = 0.8
SIGNALS = 10
SAMPLES = 100_000  # an acquisition's most
ACQUISITIONS = 10
SCOPE = 1.0
SAMPLE_BYTES = SIGNALS * SAMPLES * ACQUISITIONS * 8
SCOPE_SHAPE = 0x060E  # the message kind of a scope's signals and sample count

# Signal j is a 1 Hz sine of amplitude j + 1: a fetched column shows whose it is.
MODEL = {"description": f"{SIGNALS} sines", "sampleTime": 0.001, "stopTime": -1,
         "blocks": [{"name": f"wave{j}", "type": "sine", "params": {"amplitude": j + 1, "frequency": 1}}
                    for j in range(SIGNALS)]}


def acquire(zelgate, h, stop=False):
    """Starts the scope and waits for its acquisition; gives the seconds it took.
    With `stop`, the run is started first and stopped once the acquisition is
    in: the simulation steps as fast as it can, so while it runs it takes a
    third of a processor that the fetch's two ends share when pinned."""
    begin = time.perf_counter()
    if stop:
        zelgate(h, "rlstart")
    zelgate(h, "scstart", SCOPE)
    deadline = time.monotonic() + 30
    while not zelgate(h, "isscfinished", SCOPE):
        if time.monotonic() > deadline:
            raise TimeoutError("the scope did not finish")
        time.sleep(0.001)
    if stop:
        zelgate(h, "rlstop")
    return time.perf_counter() - begin


def check(data):
    if data.shape != (SAMPLES, SIGNALS) or not np.allclose(abs(data).max(axis=0), np.arange(1, SIGNALS + 1)):
        raise RuntimeError(f"the scope's data are not the signals': {data.shape}")


def main():
    options = throughput_options(__doc__)

    from zel import zelgate
    with tempfile.TemporaryDirectory() as folder, Target(options.zeltarget, "--simulation") as target:
        path = os.path.join(folder, "sines.zelapp")
        with open(path, "w") as f:
            json.dump(MODEL, f)
        h = connect(zelgate, target.address, target.port)
        zelgate(h, "rlload", path)
        zelgate(h, "defscope", "host", np.array([[SCOPE]]))
        zelgate(h, "addsig", SCOPE, np.arange(float(SIGNALS)).reshape(1, -1))
        zelgate(h, "setscnosamples", SCOPE, float(SAMPLES))
        zelgate(h, "rlstart")
        acquire(zelgate, h)

        with FrameCounter(target.port) as counter:
            counted = connect(zelgate, "127.0.0.1", counter.port)
            check(zelgate(counted, "getscdata", SCOPE))
            zelgate(counted, "resetconn")
            # The first fetch of a link asks the scope's shape, which the timed
            # fetches (the scope unchanged between them) find kept: not counted.
            frames = [f for f in counter.frames() if f[1] & 0x7FFF != SCOPE_SHAPE]
        zelgate(h, "closecom")  # the counted link took the target over: connect again
        requests = [size for direction, _, size in frames if direction == "request"]
        replies = [size for direction, _, size in frames if direction == "reply"]

        pauses = []

        def scope_fetch(stop=False):
            took = 0
            for _ in range(ACQUISITIONS):
                pauses.append(acquire(zelgate, h, stop))
                begin = time.perf_counter_ns()
                data = zelgate(h, "getscdata", SCOPE)
                took += time.perf_counter_ns() - begin
                # Given back after the clock, as the stream's buffer is.
                del data
            return took

        def scope_fetch_stopped():
            took = scope_fetch(stop=True)
            zelgate(h, "rlstart")  # as scope_fetch finds it
            return took

        def stream():
            pause_ms = statistics.median(pauses) * 1e3
            out = subprocess.run(placement.command([options.stream, "--cold", f"{pause_ms:.1f}", ACQUISITIONS, 1,
                                                    sum(replies)]),
                                 check=True, capture_output=True, text=True)
            return float(out.stdout.split()[0]) * ACQUISITIONS

        results = []
        for placement in placements(options.cpu):
            placement.apply(target.process.pid)
            scope_fetch()  # warm up
            results.append((placement, *alternate(options.rounds, scope_fetch, scope_fetch_stopped, stream)))

    def rate(ns):
        return SAMPLE_BYTES / ns * 1e3  # MB/s

    shape = f"{sum(replies):,} B an acquisition; the fetch: {len(requests)} exchange(s), replies up to {max(replies):,} B"
    print(f"the pause before each fetch, an acquisition: {statistics.median(pauses) * 1e3:.1f} ms (median)")
    for placement, running_ns, stopped_ns, floor_ns in results:
        floor_rate = spread([rate(ns) for ns in floor_ns])
        print(f"{placement.name}: raw loopback TCP stream, C++, the same bytes, cold ({shape}): "
              f"{span(floor_rate, digits=0)} MB/s")
        for run, fetch_ns in (("while the run goes on", running_ns), ("the run stopped before each fetch", stopped_ns)):
            ratio = ratios(fetch_ns, floor_ns, lambda f, r: r / f)
            fetch_rate = spread([rate(ns) for ns in fetch_ns])
            print(f"{placement.name}: getscdata of {ACQUISITIONS} x {SAMPLES} samples x {SIGNALS} signals "
                  f"({SAMPLE_BYTES / 1e6:.0f} MB), {run}: {span(fetch_rate, digits=0)} MB/s, "
                  f"ratio {span(ratio, digits=2)} (goal: at least {GOAL:g})")
            row(f"`getscdata`, {ACQUISITIONS} × {SAMPLES:,} samples × {SIGNALS} signals ({SAMPLE_BYTES / 1e6:.0f} MB), "
                f"{run}, {placement.name}", f"{span(fetch_rate, digits=0)} MB/s",
                f"{span(floor_rate, digits=0)} MB/s raw TCP one-way stream of the same bytes, cold ({shape})",
                f"{span(ratio, digits=2)}×", f"≥ {GOAL:g}×", ratio[1] >= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
