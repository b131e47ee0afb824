"""A serial line at a baud rate between a host and a target's
pseudo-terminal. A pseudo-terminal moves bytes as fast as the processes
do, whatever baud rate is set on it; this relay, in a process of its own
(so that the host's CPU time is the host's alone), opens the target's
pseudo-terminal, makes one for the host and passes the bytes each way no
faster than a line of 8 data bits, a start and a stop bit carries them:
a byte arrives once its last bit is in.

    with PacedLine(target.pty, 115200) as line:
        ... the host opens line.path ...
"""

import os
import subprocess
import sys
import threading
import time
import tty

BITS_A_BYTE = 10  # a start bit, 8 data bits, a stop bit
TICK = 0.002  # the line time one read takes at most: bytes come in small steps, as on a wire


class PacedLine:
    """The relay's process; ``path`` is the pseudo-terminal the host opens."""

    def __init__(self, target_pty, baud):
        self._process = subprocess.Popen([sys.executable, __file__, target_pty, str(baud)], stdout=subprocess.PIPE,
                                         stdin=subprocess.PIPE, text=True)
        self.path = self._process.stdout.readline().strip()
        if not self.path:
            self.close()
            raise RuntimeError("the paced line did not start")

    def close(self):
        self._process.stdin.close()  # the relay ends when its stdin does
        try:
            self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def pace(source, sink, bytes_a_second):
    chunk = max(1, int(bytes_a_second * TICK))
    due = time.monotonic()
    while True:
        try:
            data = os.read(source, chunk)
        except OSError:
            return  # the other end went away
        if not data:
            return
        due = max(due, time.monotonic()) + len(data) / bytes_a_second
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        view = memoryview(data)
        while view:
            view = view[os.write(sink, view):]


def serve(target_pty, baud):
    target = os.open(target_pty, os.O_RDWR | os.O_NOCTTY)
    host, held = os.openpty()  # the host's side is held open here, so that its reads wait for the host
    for fd in (target, held):
        tty.setraw(fd)
    print(os.ttyname(held), flush=True)
    # The host reads that one line: nothing more may go to its pipe.
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    rate = baud / BITS_A_BYTE
    for source, sink in ((target, host), (host, target)):
        threading.Thread(target=pace, args=(source, sink, rate), daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]))
