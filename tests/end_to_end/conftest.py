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
import signal
import time
from pathlib import Path

import pytest

import zel
from zeltarget_launch import SECRET_VARIABLE, Zeltarget

ZELTARGET = os.environ.get("ZEL_TEST_ZELTARGET", "")
ESTABLISHED = "01"  # a connection's state in /proc/net/tcp
APPS = Path(os.environ.get("ZEL_TEST_APPS", Path(__file__).resolve().parents[2] / "apps"))


class Target(Zeltarget):
    """One zeltarget process of the tests (zeltarget_launch.Zeltarget): where
    it listens, its root, its stderr; `display` is the address of its
    display's page, empty without --display-port."""

    def __init__(self, workdir, *, port=0, simulation=False, serial=False, root=None, secret=None,
                 flags=()):
        command = (["--simulation"] if simulation else []) + (["--serial", "pty"] if serial else []) + list(flags)
        env = dict(os.environ)
        env.pop(SECRET_VARIABLE, None)
        if secret is not None:
            env[SECRET_VARIABLE] = secret
        super().__init__(ZELTARGET, *command, port=port, root=root, workdir=workdir, env=env)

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

    def start_again(self, port, timeout=10.0, **options):
        """A target on the port an earlier one left. Another test's target
        asking for a free port may be given it meanwhile: the start is tried
        again until that one has let the port go."""
        started, busy = [], []

        def attempt():
            try:
                started.append(self.start(port=port, **options))
                return True
            except RuntimeError as error:
                if "Address already in use" not in str(error):
                    raise
                busy[:] = [error]
                return False

        # Each attempt starts a process: a tenth of a second between them.
        if not eventually(attempt, timeout, every=0.1):
            raise busy[0]
        return started[0]

    def stop_all(self):
        # The last first: a target restarted on the root of one before it
        # keeps that root until it ends.
        for target in reversed(self.started):
            target.close()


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


# The sanitized run preloads the sanitizer's runtime into every program it
# starts: the tests that run ./zel, the shell and its tools, whose own leaks
# it would report, run on the plain builds only.
runs_zel_script = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                     reason="the sanitizer's runtime is preloaded into every program")


def queued_at(target):
    """The bytes waiting unread in the receive queues of the target's
    connections: a request on its way that the target has not taken."""
    queued = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                local, state, queues = fields[1], fields[3], fields[4]
                if int(local.rpartition(":")[2], 16) == target.port and state == ESTABLISHED:
                    queued += int(queues.partition(":")[2], 16)
    return queued


def eventually(condition, timeout=10.0, every=0.002):
    """Whether the condition comes to hold within the timeout, asked again
    every `every` seconds."""
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(every)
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
