"""`./zel demo` on the build under test: its quick form with the files it
writes, and the target it starts stopped on every way out (the session's
end, its failure, an interrupt)."""

import json
import os
import select
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

import zel
from conftest import runs_zel_script

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD = Path(zel.__file__).resolve().parents[2]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PRE_TRIGGER, LEVEL = 100, 1.0  # the demo's host scope

pytestmark = runs_zel_script


class Demo:
    """`./zel demo ARGS` in a process group of its own, reading its output."""

    def __init__(self, *args):
        env = dict(os.environ, ZEL_DEMO_BUILD=str(BUILD))
        self.process = subprocess.Popen([str(REPOSITORY / "zel"), "demo", *args], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                        start_new_session=True)
        self.output = ""
        try:
            line = self.read_until("zeltarget listening tcp ")
        except BaseException:
            self.close()
            raise
        where = line.split()
        self.ports = [int(where[3].rpartition(":")[2]), int(where[5].rstrip("/").rpartition(":")[2])]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """On a way out before finish(): the demo's group is ended and its
        output read to the end, so that it never waits on a full pipe."""
        if self.process.returncode is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.finish()

    def read_until(self, text, timeout=30.0):
        """The output up to the end of the first line that holds the text."""
        until = time.monotonic() + timeout
        while text not in self.output or not self.output.split(text, 1)[1].count("\n"):
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                pytest.fail(f"no {text!r} from the demo:\n{self.output}")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                pytest.fail(f"the demo ended before {text!r}:\n{self.output}")
            self.output += chunk.decode(errors="replace")
        before, after = self.output.split(text, 1)
        return before[before.rfind("\n") + 1:] + text + after.split("\n", 1)[0]

    def finish(self, timeout=60):
        rest, _ = self.process.communicate(timeout=timeout)
        self.output += rest.decode(errors="replace")
        return self.process.returncode

    def target_gone(self):
        """Whether nothing listens on the target's ports any more."""
        for port in self.ports:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    return False
        return True


def test_the_short_demo_writes_its_plots_and_files(tmp_path):
    with Demo("--short", "--output", str(tmp_path)) as demo:
        assert demo.finish() == 0, demo.output
    assert demo.target_gone()
    for name in ("scope.png", "logs.png", "display.png"):
        assert (tmp_path / name).read_bytes().startswith(PNG_SIGNATURE), name
        assert f"{tmp_path / name}" in demo.output
    capture = zel.Capture.from_npz(tmp_path / "scope.npz")
    assert capture.names == ["gain1", "filter"] and len(capture) == 500
    gain = capture["gain1"]
    assert gain[PRE_TRIGGER - 1] < LEVEL <= gain[PRE_TRIGGER]
    assert max(abs(gain)) == pytest.approx(3.0, abs=1e-3)  # after the tuning
    assert (tmp_path / "notes.txt").read_text() == "gain1/K = 3.0\nscope samples = 500\n"
    assert "the plots are PNG pictures" in demo.output


def test_a_failing_session_stops_the_target(tmp_path):
    with Demo("--short", "--output", str(tmp_path), "--app", str(tmp_path / "missing.zelapp")) as demo:
        assert demo.finish() != 0
    assert "Traceback" in demo.output
    assert demo.target_gone()


def test_an_application_that_always_overloads_is_started_again_a_few_times_then_named(tmp_path):
    # The demo's signals, and a step busy three times its sample time.
    app = json.loads((REPOSITORY / "apps" / "sine.zelapp").read_text())
    app["blocks"].insert(0, {"name": "busy", "type": "cpuLoad", "params": {"load": 0.003}})
    path = tmp_path / "busy.zelapp"
    path.write_text(json.dumps(app))
    with Demo("--short", "--output", str(tmp_path), "--app", str(path)) as demo:
        assert demo.finish() != 0
    assert demo.output.count("a CPU overload); starting it again") == 3, demo.output
    assert "the application stopped before the acquisition was in (a CPU overload)" in demo.output
    assert demo.target_gone()


@pytest.mark.parametrize("interrupt", ["interrupt of the group", "end of zel"])
def test_an_interrupted_session_stops_the_target(tmp_path, interrupt):
    with Demo("--output", str(tmp_path), "--watch", "60") as demo:
        demo.read_until("look at it in a browser")
        if interrupt == "end of zel":
            demo.process.send_signal(signal.SIGTERM)
        else:  # as ^C in a terminal does
            os.killpg(demo.process.pid, signal.SIGINT)
        assert demo.finish() == 130
    assert "the demo was interrupted" in demo.output
    assert demo.target_gone()
