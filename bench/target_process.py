"""What the end-to-end benchmarks share: a zeltarget started for them, the
gateway on the build's library, a proxy that counts the frames of a link,
and the figures printed as rows of the README's table."""

import argparse
import json
import socket
import statistics
import struct
import subprocess
import sys
import threading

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


class FrameCounter:
    """A loopback proxy in front of a target, in a process of its own (so
    that the process timed runs nothing else), that
    records the frames of one link through it: ``port`` is where it
    listens; once the link closes, ``frames()`` gives every frame after the
    hello as (direction, type, bytes)."""

    HEADER = struct.Struct("<2sHII")
    HELLO = 0x0101

    def __init__(self, port):
        self._process = subprocess.Popen([sys.executable, __file__, str(port)], stdout=subprocess.PIPE, text=True)
        self.port = int(self._process.stdout.readline())

    def frames(self):
        out, _ = self._process.communicate(timeout=10)
        return [tuple(f) for f in json.loads(out) if f[1] & 0x7FFF != self.HELLO]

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


def alternate(rounds, *measures):
    """Runs the measures in turn, rounds times, so that all see the same
    machine; gives the median of each one's rounds."""
    results = [[] for _ in measures]
    for _ in range(rounds):
        for result, measure in zip(results, measures):
            result.append(measure())
    return [statistics.median(r) for r in results]


def row(measure, figure, reference, ratio, goal, met):
    """One row of the README's table of figures."""
    print(f"| {measure} | {figure} | {reference} | {ratio} | {goal} | {'met' if met else 'missed'} |")


if __name__ == "__main__":
    FrameCounter.serve(int(sys.argv[1]))


def throughput_options(doc):
    """The flags of a throughput benchmark: the zeltarget it starts, the raw
    ping-pong it measures against, and its rounds."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--ping-pong", required=True)
    parser.add_argument("--rounds", type=int, default=5, help="rounds; the median counts")
    return parser.parse_args()
