"""Starts a zeltarget and reads the one line it prints once it listens
(zeltarget/README.md):

    zeltarget listening tcp ADDRESS:PORT[ serial PATH][ display URL]

The Python side's one launcher: the end-to-end tests, the benchmarks, the soak
and ./zel (the demo, the Windows tests) start their targets with it. The
target's stdout and stderr go to files of a work folder of its own, never to
a pipe that nobody reads: a target whose output pipe fills stops at its next
write. The target is stopped on every way out: stop() or close(), the end of
a with block, and the end of the thread that started it (the kernel kills it
then, so a crashed launcher leaves none behind).

As a program it runs a command beside a target, names the target to the
command in environment variables, and stops the target when the command ends
or the launcher is interrupted; its exit code is the command's:

    python3 -m zeltarget_launch [--set NAME=FIELD]... ZELTARGET [FLAGS...] -- COMMAND...

FIELD is one of endpoint (ADDRESS:PORT as printed), display, serial, root.
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

LISTENING = "zeltarget listening tcp "
SERIAL = " serial "
DISPLAY = " display "
SECRET_VARIABLE = "ZELTARGET_SECRET"
START_DEADLINE = 10.0
STOP_DEADLINE = 5.0
_PR_SET_PDEATHSIG = 1


@dataclass(frozen=True)
class Listening:
    """Where a target listens: `endpoint` as printed (an IPv6 address in
    brackets), `address` without brackets, the pseudo-terminal's path (or
    None), the display's page (or "")."""
    endpoint: str
    address: str
    port: int
    serial: str | None
    display: str


def parse_listening(line):
    """The Listening of a listening line, or None for any other line."""
    if not line.startswith(LISTENING):
        return None
    where, _, display = line[len(LISTENING):].partition(DISPLAY)
    endpoint, _, serial = where.partition(SERIAL)
    address, colon, port = endpoint.rpartition(":")
    if not colon or not port.isdigit() or " " in endpoint:
        return None
    return Listening(endpoint, address.strip("[]"), int(port), serial or None, display)


_prctl = ctypes.CDLL(None, use_errno=True).prctl  # found before any fork: the child only calls it


def _end_with_parent(parent):
    def prepare():
        _prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # the launcher ended before the line above
            os._exit(127)
    return prepare


class Zeltarget:
    """One zeltarget process on `port` (0: a free one) in `root` (default: a
    fresh folder that goes with it), with `flags` after those two. Its work
    folder (under `workdir`, default the system's temporary folder) holds its
    stdout and stderr; close() removes it. Raises RuntimeError, the target
    stopped, when no listening line comes by the deadline."""

    def __init__(self, executable, *flags, port=0, root=None, workdir=None, env=None,
                 start_deadline=START_DEADLINE, stop_deadline=STOP_DEADLINE):
        self.workdir = Path(tempfile.mkdtemp(prefix="zeltarget-", dir=workdir))
        self.root = Path(root) if root else self.workdir / "root"
        self.root.mkdir(parents=True, exist_ok=True)
        self.stdout_path, self.stderr_path = self.workdir / "stdout", self.workdir / "stderr"
        self.command = [str(executable), "--port", str(port), "--root", str(self.root), *map(str, flags)]
        self._stop_deadline = stop_deadline
        self.line = ""
        try:
            with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
                self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                                env=env, preexec_fn=_end_with_parent(os.getpid()))
        except BaseException:
            shutil.rmtree(self.workdir, ignore_errors=True)
            raise
        try:
            self.listening = self._wait_for_listening(start_deadline)
        except BaseException:
            self.close(signal.SIGKILL)
            raise

    def _wait_for_listening(self, deadline):
        until = time.monotonic() + deadline
        while True:
            text = self.stdout_path.read_bytes()
            if b"\n" in text:
                self.line = text.split(b"\n", 1)[0].decode(errors="replace")
                listening = parse_listening(self.line)
                if listening is None:
                    raise RuntimeError(f"zeltarget: not a listening line: {self.line!r}\n{self.stderr()}")
                return listening
            if self.process.poll() is not None:
                raise RuntimeError(f"zeltarget ended ({self.process.returncode}) before it listened: "
                                   f"{text!r}\n{self.stderr()}")
            if time.monotonic() > until:
                raise RuntimeError(f"zeltarget gave no listening line in {deadline} s: {text!r}\n{self.stderr()}")
            time.sleep(0.005)

    @property
    def address(self):
        return self.listening.address

    @property
    def port(self):
        return self.listening.port

    @property
    def endpoint(self):
        return self.listening.endpoint

    @property
    def pty(self):
        return self.listening.serial

    @property
    def display(self):
        return self.listening.display

    @property
    def link(self):
        """The address and the port text, as initconn takes them."""
        return self.address, str(self.port)

    def running(self):
        return self.process.poll() is None

    def stderr(self, start=0):
        """What it wrote on stderr from byte `start` on."""
        with open(self.stderr_path, "rb") as f:
            f.seek(start)
            return f.read().decode(errors="replace")

    def stderr_size(self):
        return self.stderr_path.stat().st_size

    def stop(self, sig=signal.SIGTERM):
        """Ends it (`sig`, then SIGKILL after the stop deadline); gives its exit code."""
        if self.running():
            self.process.send_signal(sig)
            try:
                self.process.wait(self._stop_deadline)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def kill(self):
        """Ends it at once, as a target that loses power."""
        return self.stop(signal.SIGKILL)

    def close(self, sig=signal.SIGTERM):
        """Stops it and removes its work folder (and the root it made)."""
        code = self.stop(sig)
        shutil.rmtree(self.workdir, ignore_errors=True)
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


FIELDS = ("endpoint", "display", "serial", "root")


def _assignment(text):
    name, equals, field = text.partition("=")
    if not name or not equals or field not in FIELDS:
        raise argparse.ArgumentTypeError(f"NAME=FIELD with FIELD one of {', '.join(FIELDS)}: {text!r}")
    return name, field


def _interrupted(signum, frame):
    # Once: the stops that follow are not cut short by another signal.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)
    raise KeyboardInterrupt


def main(argv=None):
    parser = argparse.ArgumentParser(prog="zeltarget_launch", description="Runs a command beside a zeltarget.")
    parser.add_argument("--set", type=_assignment, action="append", default=[], metavar="NAME=FIELD",
                        help="names the target to the command in variable NAME")
    parser.add_argument("--workdir", help="where the target's work folder goes")
    parser.add_argument("zeltarget")
    parser.add_argument("rest", nargs=argparse.REMAINDER, metavar="FLAGS... -- COMMAND...")
    options = parser.parse_args(argv)
    if "--" not in options.rest or options.rest.index("--") == len(options.rest) - 1:
        parser.error("no command after --")
    cut = options.rest.index("--")
    flags, command = options.rest[:cut], options.rest[cut + 1:]

    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, _interrupted)
    try:
        try:
            target = Zeltarget(options.zeltarget, *flags, workdir=options.workdir)
        except RuntimeError as error:
            print(error, file=sys.stderr)
            return 1
        with target:
            print(target.line, flush=True)
            values = {"endpoint": target.endpoint, "display": target.display, "serial": target.pty or "",
                      "root": str(target.root)}
            env = dict(os.environ, **{name: values[field] for name, field in options.set})
            child = subprocess.Popen(command, env=env)
            try:
                return child.wait()
            finally:  # the command first, then the target it talks to
                if child.poll() is None:
                    child.terminate()
                    try:
                        child.wait(STOP_DEADLINE)
                    except subprocess.TimeoutExpired:
                        child.kill()
                        child.wait()
    except KeyboardInterrupt:
        print("zeltarget_launch: interrupted", file=sys.stderr)
        return 130

if __name__ == "__main__":
    sys.exit(main())
