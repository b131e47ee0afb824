"""The host functions the module calls by name, called through the host as the
module calls them (the echo module's "call")."""

import os

import numpy as np
import pytest

import fake_control
import zel
from conftest import bits_of, double_of_bits

HANDLE_BITS = 0xFFF8_0000_0000_0001  # a NaN pattern, as a handle's bits may be


@pytest.mark.parametrize("first, port_bits, flag", [
    (double_of_bits(HANDLE_BITS), HANDLE_BITS, 1.0),
    (2.5, bits_of(2.5), 1.0),
    (np.array(7.0), bits_of(7.0), 1.0),
    ("targetping", 0, 0.0),
    (np.array([[1.0, 2.0]]), 0, 0.0),
    (1 + 1j, 0, 0.0),
    (np.int32(5), 0, 0.0),
    (np.float32(5), 0, 0.0),
])
def test_getportfunc(echo, first, port_bits, flag):
    port, is_handle = echo("call", "getportfunc", first, "targetping", nargout=2)
    assert (bits_of(port), is_handle) == (port_bits, flag)


def test_getportfunc_without_inputs(echo):
    assert echo("call", "getportfunc", nargout=2) == (0.0, 0.0)


@pytest.mark.parametrize("reply, outputs", [
    ("12,abc,-3.5e2;", (12.0, "abc", -350.0)),
    ("7;", (7.0, "", "")),
    ("", ("", "", "")),
    ("1;;", ("1;", "", "")),
    ("a;b", ("a;b", "", "")),
    (" 1 , 2x,.5", (1.0, " 2x", 0.5)),
    ("nan,inf,0x10", ("nan", "inf", "0x10")),
    ("1,2,3,4;", (1.0, 2.0, 3.0)),
])
def test_zelstrtok1_splits_a_reply(reply, outputs):
    # Three outputs asked; the splitting does not depend on the host.
    from zel._host_scripts import zelstrtok1
    assert zelstrtok1(reply, nargout=3) == outputs


def test_zelstrtok1_through_the_host(echo):
    assert echo("call", "zelstrtok1", "5,x;", nargout=2) == (5.0, "x")
    # The first output also when none is asked for.
    assert echo("call", "zelstrtok1", "5,x;", nargout=0) == 5.0
    with pytest.raises(zel.ZelError, match="reply must be text"):
        echo("call", "zelstrtok1", 5.0)


def test_zelroot_and_isguiopen(echo, root, monkeypatch):
    assert echo("call", "zelroot") == str(root)
    assert echo("call", "isguiopen") == 0.0
    monkeypatch.delenv("ZEL_ROOT")
    installed = echo("call", "zelroot")
    assert installed == zel._config.INSTALLED_ROOT
    assert os.path.isdir(os.path.join(installed, "zel", "private"))


def test_exist(echo, root):
    private = root / "zel" / "private"
    (private / "script.py").write_text("")
    (private / "plain").write_text("")
    (private / "folder").mkdir()
    answers = {name: echo("call", "exist", str(private / name)) for name in ("script", "plain", "folder", "none")}
    assert answers == {"script": 2.0, "plain": 2.0, "folder": 7.0, "none": 0.0}
    assert echo("call", "exist", "zelroot") == 5.0
    assert echo("call", "exist", "zelgate") == 5.0


@pytest.mark.parametrize("setting, registered", [
    ("127.0.0.1:22222", (2, "127.0.0.1", "22222", 0, 115200)),
    (" target.lab:5000 ", (2, "target.lab", "5000", 0, 115200)),
    ("[::1]:22222", (2, "::1", "22222", 0, 115200)),
    ("COM1", (1, "", "", 0, 115200)),
    ("com3:9600", (1, "", "", 2, 9600)),
])
def test_default_target_from_zel_target(gateway, monkeypatch, setting, registered):
    monkeypatch.setenv("ZEL_TARGET", setting)
    fake_control.set_result("ZelTargetPing", 1)
    assert gateway("targetping") == "success"
    assert fake_control.calls_to("ZelRegisterTarget") == [registered]
    # The default handle is kept: no second registration.
    gateway("targetping")
    assert fake_control.count("ZelRegisterTarget") == 1


@pytest.mark.parametrize("setting", ["", "localhost", "host:", ":22222", "host:70000", "host:port",
                                     "COM0", "COM2:fast", "COM", "1.2.3.4:1:2"])
def test_default_target_needs_a_valid_setting(gateway, monkeypatch, setting):
    monkeypatch.setenv("ZEL_TARGET", setting)
    with pytest.raises(zel.ZelError, match="ZEL_TARGET") as raised:
        gateway("targetping")
    assert "HOST:PORT" in raised.value.message and "COMn" in raised.value.message
    assert fake_control.count("ZelRegisterTarget") == 0
