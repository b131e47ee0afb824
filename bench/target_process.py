"""What the end-to-end benchmarks share: a zeltarget started for them, the
gateway on the build's library, a proxy that counts the frames of a link,
and the figures printed as rows of the README's table."""

import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

from figures import ratios, spread  # noqa: F401 (the benchmarks take them from here too)
from zeltarget_launch import Zeltarget


class Target(Zeltarget):
    """A zeltarget on a free port in a fresh root (zeltarget_launch.Zeltarget);
    what it wrote on stderr is printed as it ends."""

    def __exit__(self, *exc):
        stderr = self.stderr()
        super().__exit__(*exc)
        if stderr:
            print(f"zeltarget's stderr: {stderr.strip()}")


def connect(zelgate, address, port):
    return zelgate("initconn", 2, address, str(port), 0, 115200)


def eventually(condition, timeout, every=0.01):
    """Whether the condition comes to hold within `timeout` seconds, asked
    again every `every` seconds."""
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(every)
    return True


class FrameCounter:
    """A loopback proxy in front of a target, in a process of its own (so
    that the process timed runs nothing else), that
    records the frames of one link through it: ``port`` is where it
    listens; once the link closes, ``frames()`` gives every frame after the
    handshake as (direction, type, bytes)."""

    HEADER = struct.Struct("<2sHII")
    HANDSHAKE = (0x0101, 0x0106)  # hello and proof

    def __init__(self, port):
        self._process = subprocess.Popen([sys.executable, __file__, str(port)], stdout=subprocess.PIPE, text=True)
        try:
            self.port = int(self._process.stdout.readline())
        except BaseException:
            self.__exit__()
            raise

    def frames(self):
        out, _ = self._process.communicate(timeout=10)
        return [tuple(f) for f in json.loads(out) if f[1] & 0x7FFF not in self.HANDSHAKE]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # On a way out before frames(), the proxy is stopped and what it
        # wrote read to the end, so that it never waits on a full pipe.
        if self._process.returncode is None:
            self._process.kill()
            self._process.communicate()

    @classmethod
    def serve(cls, upstream):
        listener = socket.create_server(("127.0.0.1", 0))
        print(listener.getsockname()[1], flush=True)
        host, _ = listener.accept()
        target = socket.create_connection(("127.0.0.1", upstream))
        for s in (host, target):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        frames = []
        replies = threading.Thread(target=cls._pump, args=(target, host, "reply", frames))
        replies.start()
        cls._pump(host, target, "request", frames)
        replies.join()
        print(json.dumps(frames))

    @classmethod
    def _pump(cls, source, sink, direction, frames):
        # Only headers are kept: a payload is counted off as it passes, so
        # that frames of megabytes cost no more than their copy through.
        header, skip = b"", 0
        try:
            while data := source.recv(1 << 20):
                sink.sendall(data)
                view = memoryview(data)
                while view:
                    if skip:
                        taken = min(skip, len(view))
                        skip -= taken
                        view = view[taken:]
                        continue
                    taken = min(cls.HEADER.size - len(header), len(view))
                    header += bytes(view[:taken])
                    view = view[taken:]
                    if len(header) == cls.HEADER.size:
                        _, type_, _, skip = cls.HEADER.unpack(header)
                        frames.append((direction, type_, cls.HEADER.size + skip))
                        header = b""
        except OSError:
            pass  # the other side closed first
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Placement:
    """Where an end-to-end figure runs: on every processor this process may
    use (unpinned), or with the host (this process), the target and the
    reference all on one processor (pinned), so that the figure shows the
    stack's own cost without the system's wake-up of a process on another
    processor. ``apply`` moves the threads of this process and of the given
    processes; ``command`` prefixes a reference's command line."""

    def __init__(self, name, cpus):
        self.name, self.cpus = name, sorted(cpus)

    def apply(self, *pids):
        self.apply_to(os.getpid(), *pids)

    def apply_to(self, *pids):
        """Moves the threads of the given processes only."""
        for pid in pids:
            for tid in os.listdir(f"/proc/{pid}/task"):
                try:
                    os.sched_setaffinity(int(tid), self.cpus)
                except ProcessLookupError:
                    pass  # a thread that ended meanwhile

    def command(self, args):
        return ["taskset", "-c", ",".join(map(str, self.cpus)), *map(str, args)]


def placements(cpu=None):
    """Unpinned, then pinned to `cpu` (default: the last processor allowed)."""
    every = sorted(os.sched_getaffinity(0))
    return [Placement("unpinned", every), Placement("pinned", [every[-1] if cpu is None else cpu])]


def alternate(rounds, *measures):
    """Runs the measures in turn, rounds times, so that all see the same
    machine; gives each one's list of rounds."""
    results = [[] for _ in measures]
    for _ in range(rounds):
        for result, measure in zip(results, measures):
            result.append(measure())
    return results


def span(values, scale=1.0, digits=1):
    """A spread as "median (min-max)" in the figure's unit."""
    low, mid, high = (v * scale for v in values)
    return f"{mid:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"


def row(measure, figure, reference, ratio, goal, met):
    """One row of the README's table of figures (met None: no goal)."""
    verdict = "" if met is None else "met" if met else "missed"
    print(f"| {measure} | {figure} | {reference} | {ratio} | {goal} | {verdict} |")


if __name__ == "__main__":
    FrameCounter.serve(int(sys.argv[1]))


def throughput_options(doc):
    """The flags of a throughput benchmark: the zeltarget it starts, the raw
    one-way stream it measures against (bench/tcp_stream.cpp), and its rounds."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--stream", required=True)
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each placement")
    parser.add_argument("--cpu", type=int, help="the processor of the pinned runs (default: the last)")
    return parser.parse_args()
