"""What a new user meets first, against a real target: errors that name the
fix, objects that show what they hold, the codes as enums, the outputs by
their names, and a failed transfer that leaves the target as it was."""

import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import zel
from conftest import APPS, ZELTARGET

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture
def t(targets, gate, monkeypatch):
    live = targets.start(simulation=True)
    monkeypatch.setenv("ZEL_TARGET", f"{live.address}:{live.port}")
    with zel.Target() as target:
        target.load(APPS / "sine.zelapp")
        yield target


def configure_misspelt(t):
    t.new_scope(samplse=10)


def set_misspelt(t):
    t.new_scope().trigger_leve = 1.0


# What was asked, the error, and what its text must say.
MISTAKES = [
    ("parameter in another case", lambda t: t.params["gain1/k"], KeyError,
     "no parameter 'gain1/k' in the application; did you mean 'gain1/K'?"),
    ("parameter as a pair", lambda t: t.params[("filter", "dem")], KeyError,
     "no parameter 'filter/dem' in the application; did you mean 'filter/den'"),
    ("signal", lambda t: t.signals["gian1"], KeyError, "no signal 'gian1' in the application; did you mean 'gain1'?"),
    ("nothing close", lambda t: t.signals["zzz"], KeyError, "no signal 'zzz' in the application"),
    ("scope setting in configure", configure_misspelt, AttributeError,
     "Scope has no setting 'samplse'; did you mean 'samples'"),
    ("scope setting set", set_misspelt, AttributeError, "Scope has no setting 'trigger_leve'; did you mean 'trigger_level'"),
    ("target setting", lambda t: setattr(t, "stoptime", 1.0), AttributeError,
     "Target has no setting 'stoptime'; did you mean 'stop_time'"),
    ("log output", lambda t: t.log["out1"], KeyError, "no output 'out1' in the application; did you mean 'Out1'"),
    ("output index", lambda t: t.log.outputs([5]), IndexError, "no output 5: the application's outputs are 0 to 1"),
    ("state index", lambda t: t.log.states([0, 1]), IndexError, "no state 1: the application's states are 0 to 0"),
    ("command", lambda t: t.call("getpaar", 4), zel.ZelError, "Unknown function 'getpaar'; did you mean 'getpar'"),
    ("shape", lambda t: t.params.__setitem__("filter/den", [[1.0], [-0.5]]), zel.ZelError,
     "Parameter size mismatch: 'filter/den' is 1 x 2 on the target; the value given is 2 x 1"),
    ("shape of a number", lambda t: t.params.__setitem__("filter/den", 3), zel.ZelError,
     "the value given is 1 x 1"),
    ("not an application", lambda t: t.load(REPOSITORY / "README.md"), ValueError,
     "README.md' is not an application: an application file's name ends in .zelapp"),
    ("scope kind", lambda t: t.new_scope("hots"), ValueError, "no scope kind 'hots': give one of 'host', 'target', 'file'"),
]


@pytest.mark.parametrize("act, error, text", [row[1:] for row in MISTAKES], ids=[row[0] for row in MISTAKES])
def test_an_error_names_the_fix(t, act, error, text):
    with pytest.raises(error) as raised:
        act(t)
    assert text in str(raised.value)


def test_a_rejected_shape_leaves_the_value(t):
    with pytest.raises(zel.ZelError):
        t.params["filter/den"] = [[1.0], [-0.5]]
    assert t.params["filter/den"].tolist() == [[1.0, -0.8]]


def test_a_closed_target_says_so(t):
    t.close()
    with pytest.raises(zel.ZelError, match=r"^This Target of '127\.0\.0\.1:\d+' is closed") as raised:
        t.name
    assert "make a new zel.Target" in str(raised.value)
    assert repr(t).endswith(", closed)")


def test_reprs_say_what_they_hold(t):
    address = f"Target('{t.address}')"
    assert re.fullmatch(r"Target\('127\.0\.0\.1:\d+'\)", repr(t))  # from ZEL_TARGET, as it named it
    assert repr(t.params) == (f"<Parameters of {address}: [wave/amplitude, wave/frequency, wave/phase, wave/bias, "
                              "gain1/K, filter/num, filter/den]>")
    assert repr(t.signals) == f"<Signals of {address}: [wave, gain1, filter]>"
    assert repr(t.log) == f"<Log of {address}: 0 of at most 10000 samples; outputs ['Out1', 'Out2']>"
    assert repr(t.fs) == f"<FileSystem of {address}: in '/'>"


def test_codes_as_enums_and_as_numbers(t):
    s = t.new_scope(zel.ScopeKind.TARGET, signals=["gain1"], trigger_mode=zel.Trigger.SIGNAL,
                    trigger_slope=2, display_mode=zel.DisplayMode.SLIDING)
    assert (s.kind, s.trigger_mode, s.trigger_slope, s.display_mode) == (
        zel.ScopeKind.TARGET, zel.Trigger.SIGNAL, zel.Slope.FALLING, zel.DisplayMode.SLIDING)
    assert s.kind == "target" and s.kind == 2 and s.kind != "host"
    assert [scope.number for scope in t.scopes(zel.ScopeKind.TARGET)] == [s.number]
    assert t.new_scope(3).kind == zel.ScopeKind.FILE


def test_outputs_by_the_names_of_the_models_output_blocks(t):
    t.stop_time = 0.01
    t.start()
    t.wait()
    assert t.log.output_names() == ["Out1", "Out2"]
    np.testing.assert_array_equal(t.log["Out2"], t.log.outputs()[:, 1])
    np.testing.assert_array_equal(t.log.outputs(["Out2", 0]), t.log.outputs()[:, ::-1])


def test_a_failed_put_leaves_the_target_file_system_as_it_was(t, tmp_path):
    t.fs.write("keep.txt", b"kept")
    before = t.fs.ls()
    for name in ("keep.txt", "new.txt"):
        with pytest.raises(FileNotFoundError, match="missing.txt"):
            t.fs.put(tmp_path / "missing.txt", name)
    assert t.fs.ls() == before
    assert t.fs.read("keep.txt") == b"kept"


def test_the_package_names_its_version_and_has_type_hints():
    cmake = (REPOSITORY / "CMakeLists.txt").read_text()
    assert zel.__version__ == re.search(r"project\(zelgate VERSION ([0-9.]+)", cmake)[1]
    assert (Path(zel.__file__).parent / "py.typed").exists()


def test_a_busy_port_is_named_with_the_way_out(targets, tmp_path):
    live = targets.start()
    result = subprocess.run([ZELTARGET, "--port", str(live.port), "--root", str(tmp_path)], capture_output=True,
                            text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == (f"zeltarget: cannot listen on tcp 127.0.0.1:{live.port}: Address already in use "
                             "(another program, perhaps another zeltarget, listens there): give another --port, "
                             "or --port 0 for a free one\n")
