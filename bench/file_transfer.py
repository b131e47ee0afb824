"""What moving a large file costs: zelgate(h, 'ftpget', handle, host file) of
a 100 MB file that lies in the target's file system (made directly on disk in
<root>/fs) into a host file, which ftpget flushes to disk before it takes its
name, and zelgate(h, 'ftpput', handle, host file) of a 100 MB host file into
a target file opened with "w"; each from Python through the module and our
library to a zeltarget, and each command timed whole (it closes the target's
handle too), not the fsopenfile before it. Against them in the same run: the
bytes of the chunks (counted on the wire through a proxy: the fsRead replies,
the fsWrite requests) streamed one way between two blocking C++ sockets on
loopback (bench/tcp_stream.cpp). Goals: at least 0.8 times the stream's
throughput; and ftpget at least 0.9 times the floor of that stream (its
fastest round) followed by the same file's write and flush to disk, measured
beside it. The disk's flush may be slower than the stream: ftpget is also
measured into a host file on a file system in memory (a tmpfs, /dev/shm),
whose flush costs nothing, against the same stream. What bounds both: the
receiving side's write of a new file, timed alone (the same bytes written
from memory in chunks of the transfer's size into a new file, not flushed:
the target's file system for ftpput, the host folders for ftpget). Measured
unpinned and
pinned (the host, the target and the reference on one processor), each as
min/median/max over its rounds.

    python3 bench/file_transfer.py --zeltarget <build>/bin/zeltarget \\
        --stream <build>/bin/tcp_stream
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from target_process import FrameCounter, Target, alternate, connect, placements, ratios, row, span, spread, throughput_options

GOAL = 0.8
FLUSHED_GOAL = 0.9
SIZE = 100_000_000
NAME = "big.dat"
PUT_NAME = "put.dat"
FS_READ, FS_WRITE = 0x0802, 0x0803
CHUNK = 4_190_208  # the bytes of a full fsRead or fsWrite
MEMORY_FOLDER = "/dev/shm"


def memory_folder():
    """A folder on a tmpfs with room for the copy, or None and why not."""
    with open("/proc/mounts") as mounts:
        kinds = {fields[1]: fields[2] for fields in (line.split() for line in mounts) if len(fields) > 2}
    if kinds.get(MEMORY_FOLDER) != "tmpfs":
        return None, f"{MEMORY_FOLDER} is not a tmpfs here"
    if shutil.disk_usage(MEMORY_FOLDER).free < 2 * SIZE:
        return None, f"{MEMORY_FOLDER} has no room for {SIZE / 1e6:.0f} MB"
    return tempfile.mkdtemp(dir=MEMORY_FOLDER), None


def timed(zelgate, h, command, name, mode, path):
    handle = zelgate(h, "fsopenfile", name, mode)
    begin = time.perf_counter_ns()
    zelgate(h, command, handle, path)
    return time.perf_counter_ns() - begin


def main():
    options = throughput_options(__doc__)

    from zel import zelgate
    content = os.urandom(SIZE)
    with tempfile.TemporaryDirectory() as folder, Target(options.zeltarget, "--simulation") as target:
        with open(os.path.join(target.root, "fs", NAME), "wb") as f:
            f.write(content)
        copy, source = os.path.join(folder, NAME), os.path.join(folder, PUT_NAME)
        with open(source, "wb") as f:
            f.write(content)

        with FrameCounter(target.port) as counter:
            counted = connect(zelgate, "127.0.0.1", counter.port)
            timed(zelgate, counted, "ftpget", NAME, "r", copy)
            timed(zelgate, counted, "ftpput", PUT_NAME, "w", source)
            zelgate(counted, "resetconn")
            frames = counter.frames()
        with open(copy, "rb") as f:
            if f.read() != content:
                raise RuntimeError("the host file is not the target's")
        with open(os.path.join(target.root, "fs", PUT_NAME), "rb") as f:
            if f.read() != content:
                raise RuntimeError("the target file is not the host's")
        os.remove(copy)
        get_chunks = [size for direction, kind, size in frames if direction == "reply" and kind & 0x7FFF == FS_READ]
        put_chunks = [size for direction, kind, size in frames if direction == "request" and kind == FS_WRITE]

        h = connect(zelgate, target.address, target.port)
        in_memory, no_memory = memory_folder()
        memory_copy = os.path.join(in_memory, NAME) if in_memory else None

        def fetch():
            took = timed(zelgate, h, "ftpget", NAME, "r", copy)
            os.remove(copy)
            return took

        def fetch_into_memory():
            took = timed(zelgate, h, "ftpget", NAME, "r", memory_copy)
            os.remove(memory_copy)
            return took

        def put():
            return timed(zelgate, h, "ftpput", PUT_NAME, "w", source)

        def stream(chunks):
            def measure():
                out = subprocess.run(placement.command([options.stream, 1, 1, sum(chunks)]),
                                     check=True, capture_output=True, text=True)
                return float(out.stdout.split()[0])
            return measure

        def write_and_flush():  # the ftpget's host file alone: written from memory and flushed
            begin = time.perf_counter_ns()
            with open(copy, "wb") as f:
                f.write(content)
                f.flush()
                os.fsync(f.fileno())
            took = time.perf_counter_ns() - begin
            os.remove(copy)
            return took

        def write_new(folder):  # a new file's write alone, as the receiving side does it
            def measure():
                path = os.path.join(folder, "new.dat")
                view = memoryview(content)
                begin = time.perf_counter_ns()
                with open(path, "wb", buffering=0) as f:
                    for at in range(0, SIZE, CHUNK):
                        f.write(view[at:at + CHUNK])
                took = time.perf_counter_ns() - begin
                os.remove(path)
                return took
            return measure

        results = []
        measures = [fetch, stream(get_chunks), write_and_flush, put, stream(put_chunks),
                    write_new(os.path.join(target.root, "fs")), write_new(folder)]
        if in_memory:
            measures += [fetch_into_memory, write_new(in_memory)]
        try:
            for placement in placements(options.cpu):
                placement.apply(target.process.pid)
                fetch()  # warm up
                put()
                measured = alternate(options.rounds, *measures) + [None, None]
                results.append((placement, *measured[:9]))
        finally:
            if in_memory:
                shutil.rmtree(in_memory, ignore_errors=True)

    def rate(ns):
        return SIZE / ns * 1e3  # MB/s

    def rates(ns):
        return span(spread([rate(n) for n in ns]), digits=0)

    get_shape = f"{sum(get_chunks):,} B, as {len(get_chunks)} replies"
    put_shape = f"{sum(put_chunks):,} B, as {len(put_chunks)} requests"
    for (placement, get_ns, get_stream_ns, flush_ns, put_ns, put_stream_ns, target_write_ns, host_write_ns, memory_ns,
         memory_write_ns) in results:
        floor = min(get_stream_ns)
        sequential_ns = [floor + f for f in flush_ns]
        get_ratio = ratios(get_ns, get_stream_ns, lambda f, r: r / f)
        put_ratio = ratios(put_ns, put_stream_ns, lambda f, r: r / f)
        flushed_ratio = ratios(get_ns, sequential_ns, lambda f, r: r / f)
        print(f"{placement.name}: ftpget of {SIZE / 1e6:.0f} MB into a flushed host file: {rates(get_ns)} MB/s")
        print(f"{placement.name}: raw loopback TCP stream, C++, the same bytes ({get_shape}): "
              f"{rates(get_stream_ns)} MB/s; ratio {span(get_ratio, digits=2)} (goal: at least {GOAL:g})")
        print(f"{placement.name}: that stream's floor, then the file written from Python and flushed: "
              f"{rates(sequential_ns)} MB/s (the write and flush alone: {rates(flush_ns)} MB/s); "
              f"ratio {span(flushed_ratio, digits=2)} (goal: at least {FLUSHED_GOAL:g})")
        if memory_ns:
            memory_ratio = ratios(memory_ns, get_stream_ns, lambda f, r: r / f)
            print(f"{placement.name}: ftpget of {SIZE / 1e6:.0f} MB into a host file in memory ({MEMORY_FOLDER}, "
                  f"a tmpfs): {rates(memory_ns)} MB/s; against the stream: ratio {span(memory_ratio, digits=2)} "
                  f"(goal: at least {GOAL:g})")
            print(f"{placement.name}: a new file's write alone in {MEMORY_FOLDER}: {rates(memory_write_ns)} MB/s")
        else:
            print(f"{placement.name}: ftpget into a host file in memory not measured: {no_memory}")
        print(f"{placement.name}: a new file's write alone, not flushed, in the host's folder: "
              f"{rates(host_write_ns)} MB/s; in the target's file system: {rates(target_write_ns)} MB/s")
        print(f"{placement.name}: ftpput of {SIZE / 1e6:.0f} MB: {rates(put_ns)} MB/s")
        print(f"{placement.name}: raw loopback TCP stream, C++, the same bytes ({put_shape}): "
              f"{rates(put_stream_ns)} MB/s; ratio {span(put_ratio, digits=2)} (goal: at least {GOAL:g})")
        row(f"`ftpget` of {SIZE / 1e6:.0f} MB into a flushed host file, {placement.name}", f"{rates(get_ns)} MB/s",
            f"{rates(get_stream_ns)} MB/s raw TCP one-way stream of the same bytes ({get_shape})",
            f"{span(get_ratio, digits=2)}×", f"≥ {GOAL:g}×", get_ratio[1] >= GOAL)
        row(f"`ftpget` of {SIZE / 1e6:.0f} MB into a flushed host file, {placement.name}", f"{rates(get_ns)} MB/s",
            f"{rates(sequential_ns)} MB/s that stream's floor, then the same file's write and flush "
            f"({rates(flush_ns)} MB/s alone)", f"{span(flushed_ratio, digits=2)}×", f"≥ {FLUSHED_GOAL:g}×",
            flushed_ratio[1] >= FLUSHED_GOAL)
        if memory_ns:
            row(f"`ftpget` of {SIZE / 1e6:.0f} MB into a host file in memory ({MEMORY_FOLDER}, a tmpfs), "
                f"{placement.name}", f"{rates(memory_ns)} MB/s",
                f"{rates(get_stream_ns)} MB/s the same stream", f"{span(memory_ratio, digits=2)}×", f"≥ {GOAL:g}×",
                memory_ratio[1] >= GOAL)
        row(f"`ftpput` of {SIZE / 1e6:.0f} MB, {placement.name}", f"{rates(put_ns)} MB/s",
            f"{rates(put_stream_ns)} MB/s raw TCP one-way stream of the same bytes ({put_shape})",
            f"{span(put_ratio, digits=2)}×", f"≥ {GOAL:g}×", put_ratio[1] >= GOAL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
