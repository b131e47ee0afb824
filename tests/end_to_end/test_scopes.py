"""The scope commands end to end: Python, the gateway module and our target
API library against a real zeltarget in simulation mode, with the sine
application (gain1 = 2 sin(2 pi 5 t), sample time 1 ms)."""

import math

import numpy as np
import pytest

import zel
from conftest import eventually

TS = 0.001
WAVE, GAIN = 0, 1


# numpy's sine and the target's (the C library's) agree to a few units in the
# last place, not bit for bit: numpy's vectorised one differs by up to 3 on
# processors with AVX-512.
SINE_ULPS = 4


def gain_at(steps):
    return 2 * np.sin(2 * np.pi * 5 * (np.asarray(steps, dtype=np.float64) * TS))


def assert_sine(values, steps, scale=1.0):
    """`values` are the gain's samples at `steps` (times `scale`)."""
    np.testing.assert_array_max_ulp(values, gain_at(steps) * scale, maxulp=SINE_ULPS)


@pytest.fixture
def sc(sine, gate):
    """zelgate on the handle of a simulating target with the sine application
    freshly loaded (which removes every scope)."""
    def call(*args, **kwargs):
        return gate(sine, *args, **kwargs)
    return call


def row(value):
    return [float(v) for v in np.ravel(value)]


def run(sc, steps):
    """The application from its start to a stop after `steps` steps."""
    sc("settfin", (steps - 1) * TS)
    sc("rlstart")
    assert eventually(lambda: sc("isrun") == 0)


def host_scope(sc, number, **settings):
    """A host scope of the gain and the wave with these settings (commands
    'set' + name)."""
    sc("defscope", "host", np.array([float(number)]))
    sc("addsig", float(number), np.array([float(GAIN), float(WAVE)]))
    for name, value in settings.items():
        sc("set" + name, np.array([float(number)]), value)


def test_definitions_lists_types_and_signals(sc):
    assert sc("defscope") == 1
    assert sc("defscope", "target") == 2
    assert row(sc("defscope", "file", np.array([5.0, 7.0]))) == [5, 7]
    assert row(sc("getscopes")) == [1, 2, 5, 7]
    assert row(sc("getscopes", "host")) == [1]
    assert row(sc("getscopes", "target")) == [2]
    assert row(sc("getsctype")) == [1, 2, 3, 3]
    sc("addsig", 1.0, np.array([1.0, 0.0, 2.0]))
    assert row(sc("getscsignals", 1.0)) == [1, 0, 2]
    assert [row(r) for r in sc("getscsignals", np.array([1.0, 2.0]))] == [[1, 0, 2], []]
    sc("remsignal", 1.0, np.array([0.0]))
    assert row(sc("getscsignals", 1.0)) == [1, 2]
    sc("remsignal", 1.0)
    assert row(sc("getscsignals", 1.0)) == []
    sc("delscope", np.array([5.0, 7.0]))
    assert row(sc("getscopes")) == [1, 2]
    # The target's refusals reach the host as the library's errors.
    with pytest.raises(zel.ZelError, match="Index out of range"):
        sc("addsig", 1.0, np.array([3.0]))
    with pytest.raises(zel.ZelError, match="Value refused"):
        sc("defscope", "host", np.array([1.0]))
    with pytest.raises(zel.ZelError, match="Too many signals specified"):
        sc("addsig", 1.0, np.arange(11.0))
    sc("defscope", "host", np.arange(3.0, 31.0))
    assert len(row(sc("getscopes"))) == 30
    with pytest.raises(zel.ZelError, match="Value refused"):
        sc("defscope")
    sc("delscope")
    assert row(sc("getscopes")) == []


# Each property: its getter, its setter and a value other than its default.
PROPERTIES = [
    ("getscnosamples", "setscnosamples", 250), ("getscnoprepostsamples", "setscnoprepostsamples", -20),
    ("getscinterleave", "setscinterleave", 4), ("getsctriggermode", "setsctriggermode", 2),
    ("getsctriggersignal", "setsctriggersignal", 2), ("getsctriggerscope", "setsctriggerscope", 2),
    ("getsctriggerscsample", "setsctriggerscsample", 17), ("getsctriggerslope", "setsctriggerslope", 2),
    ("getsctriggerlevel", "setsctriggerlevel", 0.25), ("getscautorestart", "setscautorestart", 1),
]


@pytest.mark.parametrize("get, set_, value", PROPERTIES, ids=[p[0][3:] for p in PROPERTIES])
def test_every_property_reads_back_per_scope(sc, get, set_, value):
    sc("defscope", "host", np.array([1.0, 2.0, 3.0]))
    before = row(sc(get, np.array([3.0])))
    sc(set_, np.array([1.0, 2.0]), value)
    assert row(sc(get, np.array([2.0, 1.0, 3.0]))) == [value, value] + before
    if set_ != "setscautorestart":
        # Values alone: every scope of the target.
        sc(set_, value)
        assert row(sc(get)) == [value] * 3


def test_a_record_round_trip(sc):
    host_scope(sc, 1, scnosamples=300)
    sc("defscope", "target", np.array([2.0]))
    records = sc("getscope")
    assert [r["scopeno"] for r in records] == [1, 2]
    first = records[0]
    assert list(first) == ["scopeno", "scopetype", "state", "signals", "nosamples", "noprepostsamples",
                           "interleave", "triggermode", "triggersignal", "triggerscope", "triggerlevel",
                           "triggerslope"]
    assert (first["scopetype"], first["state"], row(first["signals"]), first["nosamples"]) == (1, 0, [1, 0], 300)
    first.update(signals=np.array([2.0]), nosamples=123.0, interleave=3.0, noprepostsamples=-5.0, triggermode=2.0,
                 triggersignal=2.0, triggerscope=2.0, triggerlevel=0.25, triggerslope=1.0)
    sc("setscope", first)
    back = sc("getscope", 1.0)
    for field in first:
        assert row(back[field]) == row(first[field]), field
    with pytest.raises(zel.ZelError, match="Value refused"):
        sc("setscope", dict(first, scopetype=2.0))


def test_a_triggered_acquisition_of_the_sine(sc):
    host_scope(sc, 1, scnosamples=100, scnoprepostsamples=-10, sctriggermode=2, sctriggersignal=GAIN,
               sctriggerlevel=1.0, sctriggerslope=1)
    sc("scstart")
    assert row(sc("getscstate")) == [1]
    assert sc("isscfinished") == 0
    run(sc, 500)
    assert sc("isscfinished") == 1
    assert row(sc("getscstate")) == [3]
    first = round(sc("getscstarttime", 1.0) / TS)
    data = sc("getscdata", 1.0)
    assert data.shape == (100, 2)
    assert_sine(data[:, 0], first + np.arange(100))
    assert_sine(data[:, 1], first + np.arange(100), scale=0.5)
    assert data[9, 0] < 1.0 <= data[10, 0]  # sample 10 is the trigger sample
    np.testing.assert_array_equal(np.ravel(sc("getscdata", 1.0, np.array([0.0]))), data[:, 1])
    assert sc("getscdata", 1.0, np.array([1.0]), 10.0) == data[10, 0]
    np.testing.assert_array_equal(np.ravel(sc("getscdata", 1.0, np.array([1.0]), 4.0, 4.0, 3.0)),
                                  data[4:14:3, 0])
    with pytest.raises(zel.ZelError, match="Index out of range"):
        sc("getscdata", 1.0, np.array([1.0]), 90.0, 11.0, 1.0)


def test_software_trigger_stop_and_interrupted(sc):
    host_scope(sc, 1, scnosamples=50, sctriggermode=1)
    sc("scstart", 1.0)
    sc("rlstart")
    assert eventually(lambda: sc("getsimtime") > 0.01)  # a trigger now comes after step 0
    assert row(sc("getscstate", 1.0)) == [1]
    sc("softtrig", 1.0)
    assert eventually(lambda: sc("isscfinished", 1.0) == 1)
    first = round(sc("getscstarttime", 1.0) / TS)
    assert first > 0
    assert_sine(sc("getscdata", 1.0)[:, 0], first + np.arange(50))
    sc("scstop", 1.0)
    assert row(sc("getscstate", 1.0)) == [3]
    sc("scstart", 1.0)
    sc("scstop", 1.0)
    assert row(sc("getscstate", 1.0)) == [4]
    assert sc("isscfinished", 1.0) == 0
    sc("rlstop")


def test_a_scope_triggered_by_another_and_autorestart(sc):
    host_scope(sc, 1, scnosamples=40, sctriggermode=2, sctriggersignal=GAIN, sctriggerlevel=1.0,
               sctriggerslope=1)
    host_scope(sc, 2, scnosamples=40, sctriggermode=3, sctriggerscope=1, sctriggerscsample=5)
    host_scope(sc, 3, scnosamples=10)
    sc("setscautorestart", np.array([3.0]), 1)
    assert row(sc("getscautorestart", np.array([1.0, 3.0]))) == [0, 1]
    sc("scstart")
    run(sc, 1000)
    assert sc("isscfinished", np.array([1.0, 2.0])) == 1
    starts = row(sc("getscstarttime", np.array([1.0, 2.0])))
    assert round(starts[1] / TS) == round(starts[0] / TS) + 5
    # Scope 3 kept its first two acquisitions for the host, oldest first.
    for first in (0, 10):
        assert sc("isscfinished", 3.0) == 1
        assert round(sc("getscstarttime", 3.0) / TS) == first
        assert_sine(sc("getscdata", 3.0)[:, 0], first + np.arange(10))
    assert sc("isscfinished", 3.0) == 0


@pytest.mark.parametrize("samples, slope", [(200, 1), (100, 0)], ids=["rising", "either"])
def test_autorestart_crosses_the_level_from_the_last_sample_before(sc, samples, slope):
    # Steps 17 to 16 + samples first; the gain rises through 1.0 between 216
    # and 217 and crosses nothing between 116 and 117.
    host_scope(sc, 1, scnosamples=samples, sctriggermode=2, sctriggersignal=GAIN, sctriggerlevel=1.0,
               sctriggerslope=slope)
    sc("setscautorestart", np.array([1.0]), 1)
    sc("scstart")
    run(sc, 1000)
    for first in (17, 217):
        assert sc("isscfinished", 1.0) == 1
        assert round(sc("getscstarttime", 1.0) / TS) == first
        assert_sine(sc("getscdata", 1.0)[:, 0], first + np.arange(samples))


def test_the_python_layer_fetches_times_that_fit_the_samples(targets, gate):
    target = targets.start(simulation=True)
    t = zel.Target(*target.link)
    t.load(gate.app("sine"))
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
