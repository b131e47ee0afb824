"""Unloading the module runs its exit handler; locked, it stays loaded."""

import os
import subprocess
import sys
import textwrap

import pytest

import fake_control
import zel
from conftest import ECHO_MODULE


def test_unload_runs_the_exit_handler(echo, capsys):
    assert zel.unload() is False
    echo("echo", 1.0)
    assert zel.unload() is True
    assert capsys.readouterr().out == "echo: exit\n"
    assert zel.unload() is False
    # The next call loads it again.
    assert echo("echo", 2.0) == 2.0


def test_locked_module_is_unloaded_only_when_forced(echo, capsys):
    echo("lock")
    with pytest.raises(zel.ZelError, match=r"locked \(1 lock.*force=True"):
        zel.unload()
    assert zel._zel.is_loaded()
    assert zel.unload(force=True) is True
    assert capsys.readouterr().out == "echo: exit\n"


def test_unloading_releases_every_registered_target(gateway):
    gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)
    gateway("initconn", 1, "", "", 0, 115200)
    with pytest.raises(zel.ZelError, match="locked"):
        zel.unload()
    assert zel.unload(force=True) is True
    assert fake_control.calls_to("ZelDeRegisterTarget") == [(1,), (2,)]


def test_no_unloading_from_inside_a_call(echo, root):
    (root / "zel" / "private" / "unloads.py").write_text(textwrap.dedent("""
        import zel
        def unloads(*args, nargout):
            zel.unload(force=True)
    """))
    with pytest.raises(zel.ZelError, match="while one of its calls is running"):
        echo("call", "unloads")
    assert zel._zel.is_loaded()


def test_interpreter_exit_unloads_the_locked_module(root):
    script = "from zel import zelgate\nzelgate('lock')\nprint('script done')\n"
    environment = dict(os.environ, ZEL_MODULE=ECHO_MODULE, ZEL_ROOT=str(root))
    done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                          timeout=60, check=True)
    assert done.stdout == "script done\necho: exit\n"
    assert done.stderr == ""


def test_unloading_after_a_failed_call_gives_everything_back(gateway):
    assert zel.allocation() == (0, 0, 0)
    for _ in range(3):
        h = gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)
        gateway("initconn", 1, "", "", 0, 115200)
        with pytest.raises(zel.ZelError, match="not of type 'char'"):
            gateway(h, "fsremovefile", 1.0)
        assert zel.allocation().persistent_blocks == 1  # the root path
        assert zel.unload(force=True) is True
        assert zel.allocation() == zel.Allocation(values=0, blocks=0, persistent_blocks=0)
    assert len(fake_control.calls_to("ZelDeRegisterTarget")) == 6
