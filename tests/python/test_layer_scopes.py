"""zel.Scope and zel.Capture: defining, configuring, running and fetching a
scope over the fake library, and a capture's files."""

import csv
import doctest

import numpy as np
import pytest

import fake_control
import zel
import zel.capture
import zel.target
from zel._fields import fields_of
from fake_scripts import answer, answers, c_text, doubles, ints, writes
from layer_fixtures import Case, cases, recorder, run_case, target

SINE = (answer("ZelGetSignalIdx", 3),)

SCOPES = [
    Case("least free number", lambda t: t.new_scope().number, (writes("ZelGetScopes", 1, ints(1, 2, 4, -1)),),
         [("defscope", "host")], 3),
    Case("given number, signals and settings",
         lambda t: t.new_scope("target", ["Sine", 7], number=5, samples=500, trigger_signal="Sine").number, SINE,
         [("defscope", "target", [5.0]), ("getsigindex", "Sine"), ("addsig", 5.0, [3.0, 7.0]),
          ("setscnosamples", 5.0, 500.0), ("getsigindex", "Sine"), ("setsctriggersignal", 5.0, 3.0)], 5),
    Case("the target's scopes", lambda t: [s.number for s in t.scopes("host")],
         (writes("ZelGetScopes", 1, ints(1, 2, -1)), answer("ZelScGetType", 1)), [("getscopes", "host")], [1, 2]),
    Case("one scope", lambda t: [s.number for s in t.scopes()], (writes("ZelGetScopes", 1, ints(4, -1)),),
         [("getscopes", "all")], [4]),
    Case("add by name", lambda t: t.scope(2).add("Sine", 5), SINE, [("getsigindex", "Sine"), ("addsig", 2.0, [3.0, 5.0])]),
    Case("remove some", lambda t: t.scope(2).remove(5), (), [("remsignal", 2.0, [5.0])]),
    Case("remove all", lambda t: t.scope(2).remove(), (), [("remsignal", 2.0)]),
    Case("start", lambda t: t.scope(2).start(), (), [("scstart", 2.0)]),
    Case("stop", lambda t: t.scope(2).stop(), (), [("scstop", 2.0)]),
    Case("software trigger", lambda t: t.scope(2).trigger(), (), [("softtrig", 2.0)]),
    Case("delete", lambda t: t.scope(2).delete(), (), [("delscope", 2.0)]),
    Case("data of signals by name", lambda t: t.scope(1).data(["Sine"]), SINE,
         [("getsigindex", "Sine"), ("getscdata", 1.0, [3.0])], np.zeros((0, 1))),
    Case("kind", lambda t: t.scope(2).kind, (answer("ZelScGetType", 3),), [("getsctype", 2.0)], zel.ScopeKind.FILE),
    Case("signals", lambda t: t.scope(2).signals, (writes("ZelScGetSignals", 2, ints(3, 4, -1)),),
         [("getscsignals", 2.0)], [3, 4]),
    Case("one signal", lambda t: t.scope(2).signals, (writes("ZelScGetSignals", 2, ints(7, -1)),),
         [("getscsignals", 2.0)], [7]),
    Case("no signals", lambda t: t.scope(2).signals, (writes("ZelScGetSignals", 2, ints(-1)),),
         [("getscsignals", 2.0)], []),
    Case("signal names", lambda t: t.scope(2).signal_names,
         (writes("ZelScGetSignals", 2, ints(3, 4, -1)), answers("ZelGetSignalName", "Sine", "Cos")),
         [("getscsignals", 2.0), ("getsignalname", 3), ("getsignalname", 4)], ["Sine", "Cos"]),
    Case("trigger signal by name", lambda t: setattr(t.scope(2), "trigger_signal", "Sine"), SINE,
         [("getsigindex", "Sine"), ("setsctriggersignal", 2.0, 3.0)]),
    Case("triggered by another scope", lambda t: setattr(t.scope(2), "trigger_scope", t.scope(1)), (),
         [("setsctriggerscope", 2.0, 1.0)]),
    Case("trigger level", lambda t: t.scope(2).trigger_level, (answer("ZelScGetTriggerLevel", 0.25),),
         [("getsctriggerlevel", 2.0)], 0.25),
    Case("file name", lambda t: t.scope(2).filename, (writes("ZelFSScGetFilename", 2, b"scope2.dat\0"),),
         [("fsscgetfilename", 2.0)], "scope2.dat"),
    Case("write size past 2^31", lambda t: setattr(t.scope(2), "write_size", 3_000_000_000), (),
         [("fsscsetwritesize", 2.0, 3e9)]),
    Case("y-limits on the display", lambda t: t.scope(3).ylimits, (writes("ZelTgScGetYLimits", 2, doubles(-4, 4)),),
         [("gettgscylimits", 3.0)], (-4.0, 4.0)),
]


@cases(SCOPES)
def test_scopes(target, recorder, case):
    run_case(target, recorder, case)


FIELDS = fields_of(zel.Scope)
# A value to set and what the module is given, where 3 and 3.0 are not.
SET_VALUES = {"ylimits": ((-1, 1), [[-1.0, 1.0]])}


@pytest.mark.parametrize("name", FIELDS)
def test_every_setting_reads_and_sets_its_scope_through_the_module(target, recorder, name):
    """Each row of the table reaches the module in a form it takes, for this
    scope; a row without a set command refuses a value."""
    field = vars(zel.Scope)[name]
    scope = target.scope(2)
    getattr(scope, name)
    assert recorder.calls[-1] == (field.get, 2.0)
    value, given = SET_VALUES.get(name, ("f.dat", "f.dat") if field.read is str else (3, 3.0))
    if field.set is None:
        with pytest.raises(AttributeError):
            setattr(scope, name, value)
    else:
        setattr(scope, name, value)
        assert recorder.calls[-1] == (field.set, 2.0, given)


def test_configure_refuses_a_name_that_is_no_setting(target, recorder):
    with pytest.raises(AttributeError, match="no setting 'sample'"):
        target.scope(2).configure(samples=10, sample=20)
    assert recorder.calls == [("setscnosamples", 2.0, 10.0)]


def test_wait_asks_until_finished(target):
    fake_control.set_results("ZelIsScFinished", [0, 0])
    fake_control.set_result("ZelIsScFinished", 1)
    scope = target.scope(1)
    assert scope.wait(timeout=10, interval=0) is scope
    assert fake_control.count("ZelIsScFinished") == 3


def test_wait_times_out(target):
    with pytest.raises(TimeoutError, match="scope 1"):
        target.scope(1).wait(timeout=0.02, interval=0.005)


def acquired(sine, cos):
    """Scope 1 with signals 3 (Sine) and 5 (Cos), three samples configured,
    the given columns fetched; started at 10 s, sample time 0.01 s,
    decimation 2; 7 samples lost before it."""
    fake_control.set_write("ZelScGetSignals", 2, ints(3, 5, -1))
    fake_control.set_write("ZelSendMessage", 2, c_text("9,4,7"))
    fake_control.set_result("ZelScGetNumSamples", 3)
    fake_control.set_write("ZelScGetData", 6, doubles(*sine), True)
    fake_control.set_write("ZelScGetData", 6, doubles(*cos), True)
    fake_control.set_result("ZelScGetStartTime", 10.0)
    fake_control.set_result("ZelGetSampleTime", 0.01)
    fake_control.set_result("ZelScGetDecimation", 2)
    fake_control.set_results("ZelGetSignalName", ["Sine", "Cos"])


def test_fetch_gives_samples_times_and_names(target, recorder):
    acquired([0.1, 0.2, 0.3], [1.0, 2.0, 3.0])
    capture = target.scope(1).fetch()
    assert ("getscdata", 1.0, [3.0, 5.0]) in recorder.calls
    assert capture.names == ["Sine", "Cos"]
    np.testing.assert_array_equal(capture.data, [[0.1, 1.0], [0.2, 2.0], [0.3, 3.0]])
    np.testing.assert_allclose(capture.time, [10.0, 10.02, 10.04])
    np.testing.assert_array_equal(capture["Cos"], [1.0, 2.0, 3.0])
    assert ("sendmsg", "1090,1;", 55) in recorder.calls and capture.lost == 7


def test_fetch_of_a_window(target, recorder):
    acquired([0.1, 0.3], [1.0, 3.0])
    capture = target.scope(1).fetch(step=2)
    assert ("getscnosamples", 1.0) in recorder.calls
    # Samples 0 and 2 of the three: a window that ends within them.
    assert ("getscdata", 1.0, [3.0, 5.0], 0, 2, 2) in recorder.calls
    np.testing.assert_allclose(capture.time, [10.0, 10.04])
    np.testing.assert_array_equal(capture.data, [[0.1, 1.0], [0.3, 3.0]])


def test_fetch_from_a_first_sample(target, recorder):
    acquired([0.2, 0.3], [2.0, 3.0])
    capture = target.scope(1).fetch(first=1)
    assert ("getscdata", 1.0, [3.0, 5.0], 1, 2, 1) in recorder.calls
    np.testing.assert_allclose(capture.time, [10.02, 10.04])


@pytest.mark.parametrize("written, shape", [(ints(-1), (3, 0)), (ints(4, -1), (3, 1))], ids=["none", "one"])
def test_data_keeps_its_shape_for_few_signals(target, written, shape):
    fake_control.set_write("ZelScGetSignals", 2, written)
    fake_control.set_result("ZelScGetNumSamples", 3)
    assert target.scope(1).data().shape == shape


def sample_capture():
    return zel.Capture([0.0, 0.001, 0.002], [[1.0, 1 / 3], [2.0, -1e-300], [3.0, 0.1]], ["Sine", "a, b"])


def test_capture_to_csv(tmp_path):
    path = tmp_path / "run.csv"
    sample_capture().to_csv(path)
    with open(path, newline="", encoding="utf-8") as file:
        header, *rows = list(csv.reader(file))
    assert header == ["time", "Sine", "a, b"]
    assert np.array_equal(np.array(rows, dtype=float), np.column_stack([sample_capture().time, sample_capture().data]))


def test_capture_to_npz(tmp_path):
    path = tmp_path / "run.npz"
    sample_capture().to_npz(path)
    with np.load(path) as saved:
        assert saved["names"].tolist() == ["Sine", "a, b"]
        assert np.array_equal(saved["data"], sample_capture().data)
    again = zel.Capture.from_npz(path)
    assert (again.names, again.time.tolist(), again.data.tolist()) == (
        sample_capture().names, sample_capture().time.tolist(), sample_capture().data.tolist())


def test_capture_refuses_data_that_do_not_fit_its_times_and_names():
    with pytest.raises(ValueError):
        zel.Capture([0.0, 1.0], [[1.0, 2.0]], ["Sine"])


# The examples that need no target; the end-to-end suite runs the others.
@pytest.mark.parametrize("name", ["zel.capture", "zel.target.initconn_args"])
def test_docstring_examples(name):
    module = zel.capture if name == "zel.capture" else zel.target
    [example] = [test for test in doctest.DocTestFinder().find(module) if test.name == name]
    runner = doctest.DocTestRunner()
    runner.run(example)
    assert (runner.failures, runner.tries > 0) == (0, True)


def test_a_capture_names_the_signals_close_to_one_it_lacks():
    with pytest.raises(KeyError) as raised:
        sample_capture()["sine"]
    assert str(raised.value) == "no signal 'sine' in the capture; did you mean 'Sine'?"
