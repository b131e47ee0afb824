"""The first script's commands, from Python through the gateway to the fake
target API library."""

import pytest

import fake_control
import zel
from conftest import bits_of


def test_first_script(gateway, capsys):
    handle = gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)
    assert isinstance(handle, float)
    assert gateway(handle, "targetping") == "failed"
    fake_control.set_result("ZelTargetPing", 1)
    assert gateway(handle, "targetping") == "success"
    assert gateway("listallconn") is None
    printed = capsys.readouterr().out
    assert printed.startswith("port 1, ptr 0x")
    assert printed.endswith("Mode TCPIP, IPAdd 127.0.0.1 Port 22222\n")


def test_handle_is_the_gateways_bits(gateway):
    handle = gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)
    assert bits_of(gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)) == bits_of(handle)
    gateway(handle, "setdefaultgateid", handle)
    assert fake_control.count("ZelRegisterTarget") == 1


def test_root_without_the_library(gateway, root):
    (root / "zel" / "private" / "libzelapi.so").unlink()
    with pytest.raises(zel.ZelError) as raised:
        gateway("listallconn")
    assert raised.value.message == "Error loading zelapi.dll\n"
