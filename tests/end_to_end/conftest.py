"""Fixtures of the end-to-end suite: real zeltargets on free ports, driven
from Python through the gateway module and our target API library.

    def test_x(targets, gate):
        t = targets.start(simulation=True)
        h = gate.connect(t)
        assert gate(h, 'targetping') == 'success'

`targets.start(...)` starts a zeltarget and waits for its listening line; all
of them are stopped when the session ends. When a test fails, its report
shows what each target wrote on stderr during the test.
"""

import os
import select
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import zel

ZELTARGET = os.environ.get("ZEL_TEST_ZELTARGET", "")
APPS = Path(os.environ.get("ZEL_TEST_APPS", Path(__file__).resolve().parents[2] / "apps"))
LISTENING = "zeltarget listening tcp "
SERIAL = " serial "
DISPLAY = " display "  # followed by the page's address, with --display-port
START_DEADLINE = 10.0
STOP_DEADLINE = 5.0


class Target:
    """One zeltarget process: where it listens, its root, its stderr; `display`
    is the address of its display's page, empty without --display-port."""

    def __init__(self, workdir, *, port=0, simulation=False, serial=False, root=None, secret=None,
                 flags=()):
        self.root = Path(root) if root else Path(tempfile.mkdtemp(prefix="root-", dir=workdir))
        self._stderr_path = Path(tempfile.mkstemp(prefix="stderr-", dir=workdir)[1])
        command = [ZELTARGET, "--port", str(port), "--root", str(self.root)]
        if simulation:
            command.append("--simulation")
        if serial:
            command += ["--serial", "pty"]
        command += list(flags)
        env = dict(os.environ)
        env.pop("ZELTARGET_SECRET", None)
        if secret is not None:
            env["ZELTARGET_SECRET"] = secret
        self.command = command
        with open(self._stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=stderr, env=env)
        self.address, self.port, self.pty = self._read_listening_line()

    def _read_listening_line(self):
        line = b""
        until = time.monotonic() + START_DEADLINE
        out = self.process.stdout
        while not line.endswith(b"\n"):
            left = until - time.monotonic()
            ready = select.select([out], [], [], max(left, 0))[0] if left > 0 else []
            chunk = os.read(out.fileno(), 256) if ready else b""
            if not chunk:
                self.kill()
                raise RuntimeError(f"zeltarget gave no listening line: {line!r}\n{self.stderr()}")
            line += chunk
        text = line.decode().strip()
        if not text.startswith(LISTENING):
            self.kill()
            raise RuntimeError(f"zeltarget: unexpected line {text!r}\n{self.stderr()}")
        where, _, self.display = text[len(LISTENING):].partition(DISPLAY)
        where, _, pty = where.partition(SERIAL)
        address, _, port = where.rpartition(":")
        return address.strip("[]"), int(port), pty or None

    @property
    def link(self):
        """The address and the port text, as initconn takes them."""
        return self.address, str(self.port)

    def running(self):
        return self.process.poll() is None

    def stderr(self, start=0):
        with open(self._stderr_path, "rb") as f:
            f.seek(start)
            return f.read().decode(errors="replace")

    def stderr_size(self):
        return self._stderr_path.stat().st_size

    def stop(self, sig=signal.SIGTERM):
        """Ends it (SIGTERM, then SIGKILL after a deadline); gives its exit code."""
        if self.running():
            self.process.send_signal(sig)
            try:
                self.process.wait(STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def kill(self):
        """Ends it at once, as a target that loses power."""
        return self.stop(signal.SIGKILL)

    def freeze(self):
        """Stops every thread of it (SIGSTOP), waiting until they all are:
        a target that no longer answers."""
        self.process.send_signal(signal.SIGSTOP)
        tasks = Path(f"/proc/{self.process.pid}/task")

        def stopped(task):
            stat = (task / "stat").read_text()
            return stat[stat.rindex(")") + 2] == "T"
        assert eventually(lambda: all(stopped(task) for task in tasks.iterdir()))


class Targets:
    """The session's factory of targets."""

    def __init__(self, workdir):
        self._workdir = workdir
        self.started = []

    def start(self, **options):
        target = Target(self._workdir, **options)
        self.started.append(target)
        return target

    def stop_all(self):
        for target in self.started:
            target.stop()


@pytest.fixture(scope="session")
def targets(tmp_path_factory):
    if not ZELTARGET or not os.access(ZELTARGET, os.X_OK):
        pytest.skip("zeltarget is not built")
    factory = Targets(tmp_path_factory.mktemp("targets"))
    yield factory
    factory.stop_all()


_factory_key = pytest.StashKey()
_offsets_key = pytest.StashKey()


@pytest.fixture(autouse=True)
def _target_stderr(request, targets):
    """Notes where each target's stderr stood when the test began."""
    request.node.stash[_factory_key] = targets
    request.node.stash[_offsets_key] = {id(t): t.stderr_size() for t in targets.started}
    yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    factory = item.stash.get(_factory_key, None)
    if not report.failed or factory is None:
        return
    offsets = item.stash.get(_offsets_key, {})
    for target in factory.started:
        text = target.stderr(offsets.get(id(target), 0))
        if text:
            report.sections.append((f"zeltarget {target.port} stderr", text))


class Gate:
    """zelgate of the build's module and target API library, with helpers."""

    def __call__(self, *args, **kwargs):
        return zel.zelgate(*args, **kwargs)

    def connect(self, target, slot=2):
        """Registers the target over TCP in a slot; gives the handle."""
        address, port = target.link
        return zel.zelgate("initconn", slot, address, port, 0, 115200)

    @staticmethod
    def app(name):
        """The path of an application of apps/, without its extension."""
        return str(APPS / name)

    def load(self, handle, app="sine", *more):
        """Loads an application of apps/ from the host."""
        return zel.zelgate(handle, "rlload", self.app(app), *more)

    def run(self, handle, stop_time):
        """Runs the loaded application from its start to the stop time."""
        zel.zelgate(handle, "settfin", stop_time)
        zel.zelgate(handle, "rlstart")
        assert eventually(lambda: zel.zelgate(handle, "isrun") == 0)


def eventually(condition, timeout=10.0):
    """Whether the condition comes to hold within the timeout."""
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(0.002)
    return True


@pytest.fixture
def gate(monkeypatch):
    """The gateway freshly loaded, on the build's own root, no default target."""
    for name in ("ZEL_ROOT", "ZEL_TARGET", "ZEL_MODULE", "ZELAPI_SECRET", "ZELAPI_SECRET_FILE"):
        monkeypatch.delenv(name, raising=False)
    zel.unload(force=True)
    yield Gate()
    zel.unload(force=True)


@pytest.fixture
def sine(targets, gate):
    """A simulating target with the sine application loaded; its handle."""
    handle = gate.connect(targets.start(simulation=True))
    gate.load(handle)
    return handle
