"""The scope commands end to end: Python, the gateway module and our target
API library against a real zeltarget in simulation mode, with the sine
application (gain1 = 2 sin(2 pi 5 t), sample time 1 ms)."""

import math
import os
import select
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest

import zel

BUILD = Path(zel.__file__).resolve().parents[2]
ZELTARGET = os.environ.get("ZEL_TEST_ZELTARGET") or str(BUILD / "bin" / "zeltarget")
APPS = Path(os.environ.get("ZEL_TEST_APPS") or Path(__file__).resolve().parents[2] / "apps")
SINE = str(APPS / "sine")
LISTENING = "zeltarget listening tcp "
TS = 0.001
WAVE, GAIN = 0, 1


def gain_at(steps):
    return 2 * np.sin(2 * np.pi * 5 * (np.asarray(steps, dtype=np.float64) * TS))


@pytest.fixture(scope="module")
def scope_target(tmp_path_factory):
    """A simulating zeltarget on a free port: its address and port."""
    if not os.access(ZELTARGET, os.X_OK):
        pytest.skip("zeltarget is not built")
    root = tmp_path_factory.mktemp("scopes-root")
    process = subprocess.Popen([ZELTARGET, "--port", "0", "--simulation", "--root", str(root)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    line, until = b"", time.monotonic() + 10
    while not line.endswith(b"\n") and time.monotonic() < until:
        if select.select([process.stdout], [], [], 0.1)[0]:
            chunk = os.read(process.stdout.fileno(), 256)
            if not chunk:
                break
            line += chunk
    text = line.decode().strip()
    if not text.startswith(LISTENING):
        process.kill()
        pytest.fail(f"zeltarget gave no listening line: {text!r}")
    address, _, port = text[len(LISTENING):].split()[0].rpartition(":")
    yield address.strip("[]"), port
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()


@pytest.fixture
def gate(scope_target, monkeypatch):
    """zelgate on a handle of the target, the sine application freshly loaded
    (which removes every scope)."""
    for name in ("ZEL_ROOT", "ZEL_TARGET", "ZEL_MODULE"):
        monkeypatch.delenv(name, raising=False)
    zel.unload(force=True)
    handle = zel.zelgate("initconn", 2, *scope_target, 0, 115200)
    zel.zelgate(handle, "rlload", SINE)

    def call(*args, **kwargs):
        return zel.zelgate(handle, *args, **kwargs)
    yield call
    zel.unload(force=True)


def row(value):
    return [float(v) for v in np.ravel(value)]


def eventually(condition, timeout=10.0):
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(0.002)
    return True


def run(gate, steps):
    """The application from its start to a stop after `steps` steps."""
    gate("settfin", (steps - 1) * TS)
    gate("rlstart")
    assert eventually(lambda: gate("isrun") == 0)


def host_scope(gate, number, **settings):
    """A host scope of the gain and the wave with these settings (commands
    'set' + name)."""
    gate("defscope", "host", np.array([float(number)]))
    gate("addsig", float(number), np.array([float(GAIN), float(WAVE)]))
    for name, value in settings.items():
        gate("set" + name, np.array([float(number)]), value)


def test_definitions_lists_types_and_signals(gate):
    assert gate("defscope") == 1
    assert gate("defscope", "target") == 2
    assert row(gate("defscope", "file", np.array([5.0, 7.0]))) == [5, 7]
    assert row(gate("getscopes")) == [1, 2, 5, 7]
    assert row(gate("getscopes", "host")) == [1]
    assert row(gate("getscopes", "target")) == [2]
    assert row(gate("getsctype")) == [1, 2, 3, 3]
    gate("addsig", 1.0, np.array([1.0, 0.0, 2.0]))
    assert row(gate("getscsignals", 1.0)) == [1, 0, 2]
    assert [row(r) for r in gate("getscsignals", np.array([1.0, 2.0]))] == [[1, 0, 2], []]
    gate("remsignal", 1.0, np.array([0.0]))
    assert row(gate("getscsignals", 1.0)) == [1, 2]
    gate("remsignal", 1.0)
    assert row(gate("getscsignals", 1.0)) == []
    gate("delscope", np.array([5.0, 7.0]))
    assert row(gate("getscopes")) == [1, 2]
    # The target's refusals reach the host as the library's errors.
    with pytest.raises(zel.ZelError, match="Index out of range"):
        gate("addsig", 1.0, np.array([3.0]))
    with pytest.raises(zel.ZelError, match="Value refused"):
        gate("defscope", "host", np.array([1.0]))
    with pytest.raises(zel.ZelError, match="Too many signals specified"):
        gate("addsig", 1.0, np.arange(11.0))
    gate("defscope", "host", np.arange(3.0, 31.0))
    assert len(row(gate("getscopes"))) == 30
    with pytest.raises(zel.ZelError, match="Value refused"):
        gate("defscope")
    gate("delscope")
    assert row(gate("getscopes")) == []


PROPERTIES = [
    ("scnosamples", 250), ("scnoprepostsamples", -20), ("scinterleave", 4), ("sctriggermode", 2),
    ("sctriggersignal", 2), ("sctriggerscope", 2), ("sctriggerscsample", 17), ("sctriggerslope", 2),
    ("sctriggerlevel", 0.25), ("scautorestart", 1),
]


@pytest.mark.parametrize("name, value", PROPERTIES, ids=[p[0] for p in PROPERTIES])
def test_every_property_reads_back_per_scope(gate, name, value):
    gate("defscope", "host", np.array([1.0, 2.0, 3.0]))
    before = row(gate("get" + name, np.array([3.0])))
    gate("set" + name, np.array([1.0, 2.0]), value)
    assert row(gate("get" + name, np.array([2.0, 1.0, 3.0]))) == [value, value] + before
    if name != "scautorestart":
        # Values alone: every scope of the target.
        gate("set" + name, value)
        assert row(gate("get" + name)) == [value] * 3


def test_a_record_round_trip(gate):
    host_scope(gate, 1, scnosamples=300)
    gate("defscope", "target", np.array([2.0]))
    records = gate("getscope")
    assert [r["scopeno"] for r in records] == [1, 2]
    first = records[0]
    assert list(first) == ["scopeno", "scopetype", "state", "signals", "nosamples", "noprepostsamples",
                           "interleave", "triggermode", "triggersignal", "triggerscope", "triggerlevel",
                           "triggerslope"]
    assert (first["scopetype"], first["state"], row(first["signals"]), first["nosamples"]) == (1, 0, [1, 0], 300)
    first.update(signals=np.array([2.0]), nosamples=123.0, interleave=3.0, noprepostsamples=-5.0, triggermode=2.0,
                 triggersignal=2.0, triggerscope=2.0, triggerlevel=0.25, triggerslope=1.0)
    gate("setscope", first)
    back = gate("getscope", 1.0)
    for field in first:
        assert row(back[field]) == row(first[field]), field
    with pytest.raises(zel.ZelError, match="Value refused"):
        gate("setscope", dict(first, scopetype=2.0))


def test_a_triggered_acquisition_of_the_sine(gate):
    host_scope(gate, 1, scnosamples=100, scnoprepostsamples=-10, sctriggermode=2, sctriggersignal=GAIN,
               sctriggerlevel=1.0, sctriggerslope=1)
    gate("scstart")
    assert row(gate("getscstate")) == [1]
    assert gate("isscfinished") == 0
    run(gate, 500)
    assert gate("isscfinished") == 1
    assert row(gate("getscstate")) == [3]
    first = round(gate("getscstarttime", 1.0) / TS)
    data = gate("getscdata", 1.0)
    assert data.shape == (100, 2)
    np.testing.assert_array_equal(data[:, 0], gain_at(first + np.arange(100)))
    np.testing.assert_array_equal(data[:, 1], gain_at(first + np.arange(100)) / 2)
    assert data[9, 0] < 1.0 <= data[10, 0]  # sample 10 is the trigger sample
    np.testing.assert_array_equal(np.ravel(gate("getscdata", 1.0, np.array([0.0]))), data[:, 1])
    assert gate("getscdata", 1.0, np.array([1.0]), 10.0) == data[10, 0]
    np.testing.assert_array_equal(np.ravel(gate("getscdata", 1.0, np.array([1.0]), 4.0, 4.0, 3.0)),
                                  data[4:14:3, 0])
    with pytest.raises(zel.ZelError, match="Index out of range"):
        gate("getscdata", 1.0, np.array([1.0]), 90.0, 11.0, 1.0)


def test_software_trigger_stop_and_interrupted(gate):
    host_scope(gate, 1, scnosamples=50, sctriggermode=1)
    gate("scstart", 1.0)
    gate("rlstart")
    time.sleep(0.02)
    assert row(gate("getscstate", 1.0)) == [1]
    gate("softtrig", 1.0)
    assert eventually(lambda: gate("isscfinished", 1.0) == 1)
    first = round(gate("getscstarttime", 1.0) / TS)
    assert first > 0
    np.testing.assert_array_equal(gate("getscdata", 1.0)[:, 0], gain_at(first + np.arange(50)))
    gate("scstop", 1.0)
    assert row(gate("getscstate", 1.0)) == [3]
    gate("scstart", 1.0)
    gate("scstop", 1.0)
    assert row(gate("getscstate", 1.0)) == [4]
    assert gate("isscfinished", 1.0) == 0
    gate("rlstop")


def test_a_scope_triggered_by_another_and_autorestart(gate):
    host_scope(gate, 1, scnosamples=40, sctriggermode=2, sctriggersignal=GAIN, sctriggerlevel=1.0,
               sctriggerslope=1)
    host_scope(gate, 2, scnosamples=40, sctriggermode=3, sctriggerscope=1, sctriggerscsample=5)
    host_scope(gate, 3, scnosamples=10)
    gate("setscautorestart", np.array([3.0]), 1)
    assert row(gate("getscautorestart", np.array([1.0, 3.0]))) == [0, 1]
    gate("scstart")
    run(gate, 1000)
    assert gate("isscfinished", np.array([1.0, 2.0])) == 1
    starts = row(gate("getscstarttime", np.array([1.0, 2.0])))
    assert round(starts[1] / TS) == round(starts[0] / TS) + 5
    # Scope 3 kept its first two acquisitions for the host, oldest first.
    for first in (0, 10):
        assert gate("isscfinished", 3.0) == 1
        assert round(gate("getscstarttime", 3.0) / TS) == first
        np.testing.assert_array_equal(gate("getscdata", 3.0)[:, 0], gain_at(first + np.arange(10)))
    assert gate("isscfinished", 3.0) == 0


def test_the_python_layer_fetches_times_that_fit_the_samples(gate, scope_target):
    t = zel.Target(*scope_target)
    s = t.new_scope(signals=["gain1"], samples=60, decimation=3, prepost_samples=-6, trigger_mode=2,
                    trigger_signal="gain1", trigger_level=0.5, trigger_slope=1)
    assert s.kind == "host" and s.signal_names == ["gain1"]
    s.start()
    t.stop_time = 0.999
    t.start()
    capture = s.wait().fetch()
    np.testing.assert_allclose(capture["gain1"], 2 * np.sin(2 * np.pi * 5 * capture.time), atol=1e-9)
    assert capture.time[1] - capture.time[0] == pytest.approx(3 * TS)
    stepped = s.fetch(first=1, step=4)
    assert len(stepped.time) == math.ceil(59 / 4)
    np.testing.assert_allclose(stepped.time, capture.time[1::4])
    np.testing.assert_array_equal(stepped.data, capture.data[1::4])
