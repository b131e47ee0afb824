"""What fetching a large file costs: zelgate(h, 'ftpget', handle, host file)
of a 100 MB file that lies in the target's file system (made directly on
disk in <root>/fs), from Python through the module and our library to a
zeltarget and into a host file, against the same exchanges of the same sizes
(a frame each way, counted on the wire through a proxy) between two blocking
C++ sockets on loopback (bench/tcp_ping_pong.cpp), in the same run. Only the
ftpget is timed, not the fsopenfile before it. Goal: at least 0.8 times the
loopback throughput. For the record, writing the host file alone, and with
its flush to disk (which ftpget does before the file takes its name).
Measured unpinned and pinned (the host, the target and the reference on one
processor), each as min/median/max over its rounds.

    python3 bench/ftpget_throughput.py --zeltarget <build>/bin/zeltarget \\
        --ping-pong <build>/bin/tcp_ping_pong
"""

import os
import subprocess
import sys
import tempfile
import time

from target_process import FrameCounter, Target, alternate, connect, placements, ratios, row, span, spread, throughput_options

GOAL = 0.8
SIZE = 100_000_000
NAME = "big.dat"


def ftpget(zelgate, h, path):
    handle = zelgate(h, "fsopenfile", NAME, "r")
    begin = time.perf_counter_ns()
    zelgate(h, "ftpget", handle, path)
    took = time.perf_counter_ns() - begin
    return took


def main():
    options = throughput_options(__doc__)

    from zel import zelgate
    content = os.urandom(SIZE)
    with tempfile.TemporaryDirectory() as folder, Target(options.zeltarget, "--simulation") as target:
        with open(os.path.join(target.root, "fs", NAME), "wb") as f:
            f.write(content)
        copy = os.path.join(folder, NAME)

        counter = FrameCounter(target.port)
        counted = connect(zelgate, "127.0.0.1", counter.port)
        ftpget(zelgate, counted, copy)
        zelgate(counted, "resetconn")
        frames = counter.frames()
        with open(copy, "rb") as f:
            if f.read() != content:
                raise RuntimeError("the host file is not the target's")
        os.remove(copy)
        # The exchanges of the ftpget alone: its fsopenfile is not timed.
        requests = [size for direction, _, size in frames if direction == "request"][1:]
        replies = [size for direction, _, size in frames if direction == "reply"][1:]
        exchanges = list(zip(requests, replies))

        h = connect(zelgate, target.address, target.port)

        def fetch():
            took = ftpget(zelgate, h, copy)
            os.remove(copy)
            return took

        def ping_pong():
            out = subprocess.run(placement.command([options.ping_pong, 1, 1, *(f"{q}:{r}" for q, r in exchanges)]),
                                 check=True, capture_output=True, text=True)
            return float(out.stdout.split()[0])

        def host_write(flushed):  # what writing the host file alone takes, for the record
            begin = time.perf_counter_ns()
            with open(copy, "wb") as f:
                f.write(content)
                if flushed:  # as ftpget does before its rename: the disk's own rate
                    f.flush()
                    os.fsync(f.fileno())
            took = time.perf_counter_ns() - begin
            os.remove(copy)
            return took

        results = []
        for placement in placements(options.cpu):
            placement.apply(target.process.pid)
            fetch()  # warm up
            results.append((placement, *alternate(options.rounds, fetch, ping_pong,
                                                  lambda: host_write(False), lambda: host_write(True))))

    def rate(ns):
        return SIZE / ns * 1e3  # MB/s

    shape = f"{len(exchanges)} exchanges, replies up to {max(replies):,} B"
    for placement, fetch_ns, floor_ns, write_ns, flushed_ns in results:
        ratio = ratios(fetch_ns, floor_ns, lambda f, r: r / f)
        rates = [spread([rate(ns) for ns in figure]) for figure in (fetch_ns, floor_ns, write_ns, flushed_ns)]
        print(f"{placement.name}: ftpget of {SIZE / 1e6:.0f} MB into a host file: {span(rates[0], digits=0)} MB/s")
        print(f"{placement.name}: raw loopback TCP, C++, same exchanges ({shape}): {span(rates[1], digits=0)} MB/s")
        print(f"{placement.name}: (writing the host file alone from Python: {span(rates[2], digits=0)} MB/s; "
              f"and flushing it to disk: {span(rates[3], digits=0)} MB/s)")
        print(f"{placement.name}: ratio {span(ratio, digits=2)} (goal: at least {GOAL:g})")
        row(f"`ftpget` of {SIZE / 1e6:.0f} MB, {placement.name}", f"{span(rates[0], digits=0)} MB/s",
            f"{span(rates[1], digits=0)} MB/s raw TCP ping-pong ({shape})", f"{span(ratio, digits=2)}×",
            f"≥ {GOAL:g}×", ratio[1] >= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
