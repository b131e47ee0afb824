"""How late a step begins after its deadline: zeltarget running the sine
application in real time at 1 kHz and at 10 kHz, its lateness as the target
records it itself (the message "1070;": every step's wake-up against its
absolute deadline, in whole microseconds; the steps that began without a
wake-up, after a step that ended past their deadline, counted apart as caught
up), against cyclictest of Debian's rt-tests with the same interval, priority
(SCHED_FIFO 80), memory locking, 1 us histogram, idle-state limit
(/dev/cpu_dma_latency at 0) and duration. Five pairs of runs, the target's
and cyclictest's in turn, unpinned and then pinned (each run on the same one
processor); p50, p99 and max as min/median/max over the pairs. Goal:
zeltarget's p99 at most 1.1 times cyclictest's.

    python3 bench/period_lateness.py --zeltarget <build>/bin/zeltarget --apps apps
"""

import argparse
import shutil
import struct
import subprocess
import sys
import time

from target_process import Target, connect, placements, ratios, row, span, spread

GOAL = 1.1
BINS = 2000  # as the target's record: 1 us bins up to 2 ms
PRIORITY = 80


def percentile(histogram, overflows, most, share):
    """The least bin below which at least that share of the wake-ups fell
    (the greatest lateness when only the overflow reaches it)."""
    total = sum(histogram) + overflows
    below = 0
    for latency, count in enumerate(histogram):
        below += count
        if below >= share * total:
            return float(latency)
    return float(most)


def cyclictest(placement, interval_us, seconds):
    """cyclictest's p50, p99 and max in microseconds, and its cycles."""
    out = subprocess.run(placement.command(["cyclictest", "-q", "-m", "-t", "1", "-p", PRIORITY, "-i", interval_us,
                                            "-D", f"{seconds}s", "-h", BINS]),
                         check=True, capture_output=True, text=True).stdout
    histogram, overflows, most = [0] * BINS, 0, 0
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].isdigit() and fields[1].isdigit():
            if int(fields[0]) < BINS:
                histogram[int(fields[0])] = int(fields[1])
        elif line.startswith("# Histogram Overflows:"):
            overflows = int(line.split(":")[1])
        elif line.startswith("# Max Latencies:"):
            most = int(line.split(":")[1])
    return {"cycles": sum(histogram) + overflows, "p50": percentile(histogram, overflows, most, 0.5),
            "p99": percentile(histogram, overflows, most, 0.99), "max": float(most)}


class NoDeepIdle:
    """Holds the processors out of deep idle states while it is open, as
    cyclictest does for its own run (/dev/cpu_dma_latency at 0 us), so that
    both runs wake from the same states. Without the device (or the right to
    write it) it does nothing and says so."""

    def __enter__(self):
        try:
            self._device = open("/dev/cpu_dma_latency", "wb", buffering=0)
            self._device.write(struct.pack("<i", 0))
        except OSError as e:
            print(f"/dev/cpu_dma_latency not held ({e.strerror}): the target may wake from deeper idle states")
            self._device = None
        return self

    def __exit__(self, *exc):
        if self._device:
            self._device.close()


def zeltarget(zelgate, h, sample_time, seconds):
    """The target's own record of a real-time run: steps, mean, p50, p99, p999, max, skipped, caught up."""
    zelgate(h, "setts", sample_time)
    zelgate(h, "settfin", seconds)
    zelgate(h, "rlstart")
    time.sleep(seconds)
    while zelgate(h, "isrun"):
        time.sleep(0.05)
    fields = map(float, zelgate(h, "sendmsg", "1070;", 60).split(","))
    steps, mean, p50, p99, p999, most, skipped, caught_up = fields
    return {"cycles": int(steps), "p50": p50, "p99": p99, "max": most, "skipped": int(skipped),
            "caught_up": int(caught_up), "overloaded": zelgate(h, "isoverl")}


def report(rate, interval_us, placement, ours, theirs):
    figures = {side: {key: spread([run[key] for run in runs]) for key in ("p50", "p99", "max")}
               for side, runs in (("ours", ours), ("theirs", theirs))}
    ratio = ratios([run["p99"] for run in ours], [max(run["p99"], 1.0) for run in theirs])
    where = f"{rate}, {placement.name}"
    print(f"{where}: zeltarget  p50 {span(figures['ours']['p50'], digits=0)} us, "
          f"p99 {span(figures['ours']['p99'], digits=0)} us, max {span(figures['ours']['max'], digits=0)} us; "
          f"{sum(r['cycles'] for r in ours)} steps, {sum(r['caught_up'] for r in ours)} caught up, "
          f"{sum(r['skipped'] for r in ours)} deadlines skipped, "
          f"{sum(bool(r['overloaded']) for r in ours)} runs overloaded")
    print(f"{where}: cyclictest p50 {span(figures['theirs']['p50'], digits=0)} us, "
          f"p99 {span(figures['theirs']['p99'], digits=0)} us, max {span(figures['theirs']['max'], digits=0)} us; "
          f"{sum(r['cycles'] for r in theirs)} cycles")
    row(f"period lateness, {where}: p50 / p99 / max",
        " / ".join(f"{span(figures['ours'][k], digits=0)}" for k in ("p50", "p99", "max")) + " µs",
        " / ".join(f"{span(figures['theirs'][k], digits=0)}" for k in ("p50", "p99", "max")) +
        f" µs cyclictest -i {interval_us}", f"{span(ratio, digits=2)}× (p99)", f"≤ {GOAL:g}× (p99)",
        ratio[1] <= GOAL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--apps", required=True)
    parser.add_argument("--seconds", type=float, default=5, help="duration of each run")
    parser.add_argument("--pairs", type=int, default=5, help="pairs of runs of each placement")
    parser.add_argument("--cpu", type=int, help="the processor of the pinned runs (default: the last)")
    options = parser.parse_args()
    if not shutil.which("cyclictest"):
        print("cyclictest is missing: apt-get install rt-tests")
        return 1

    from zel import zelgate
    with Target(options.zeltarget, "--priority", str(PRIORITY)) as target:
        h = connect(zelgate, target.address, target.port)
        zelgate(h, "rlload", f"{options.apps}/sine")
        for rate, interval_us in (("1 kHz", 1000), ("10 kHz", 100)):
            for placement in placements(options.cpu):
                placement.apply(target.process.pid)
                ours, theirs = [], []
                for _ in range(options.pairs):
                    with NoDeepIdle():
                        ours.append(zeltarget(zelgate, h, interval_us * 1e-6, options.seconds))
                    theirs.append(cyclictest(placement, interval_us, options.seconds))
                report(rate, interval_us, placement, ours, theirs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
