"""Fixtures of the front end's tests: the echo module or the gateway with the
fake target API library, in a clean environment."""

import math
import os
import struct

import numpy as np
import pytest

import fake_control
import zel

ECHO_MODULE = os.environ["ZEL_TEST_ECHO_MODULE"]
FAKE_LIBRARY = os.environ["ZEL_TEST_FAKE_LIBRARY"]


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in ("ZEL_ROOT", "ZEL_TARGET", "ZEL_MODULE"):
        monkeypatch.delenv(name, raising=False)
    zel.unload(force=True)
    yield
    zel.unload(force=True)


@pytest.fixture
def root(tmp_path, monkeypatch):
    """A product root whose private directory holds the fake library."""
    private = tmp_path / "zel" / "private"
    private.mkdir(parents=True)
    (private / "libzelapi.so").symlink_to(FAKE_LIBRARY)
    monkeypatch.setenv("ZEL_ROOT", str(tmp_path))
    return tmp_path


@pytest.fixture
def gateway(root):
    """zelgate of the gateway module, against the fake library."""
    fake_control.reset()
    return zel.zelgate


@pytest.fixture
def echo(root, monkeypatch):
    """zelgate of the echo module (tests/python/echo_module.cpp)."""
    monkeypatch.setenv("ZEL_MODULE", ECHO_MODULE)
    return zel.zelgate


def double_of_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def bits_of(number):
    return struct.unpack("<Q", struct.pack("<d", number))[0]


def assert_same(got, expected):
    """Equal values of the same Python types (and numpy dtypes and shapes)."""
    assert type(got) is type(expected), (got, expected)
    if isinstance(expected, np.ndarray):
        assert (got.dtype, got.shape) == (expected.dtype, expected.shape), (got, expected)
        assert np.array_equal(got, expected), (got, expected)
    elif isinstance(expected, dict):
        assert list(got) == list(expected), (got, expected)
        for key in expected:
            assert_same(got[key], expected[key])
    elif isinstance(expected, (list, tuple)):
        assert len(got) == len(expected), (got, expected)
        for g, e in zip(got, expected):
            assert_same(g, e)
    elif isinstance(expected, float) and math.isnan(expected):
        assert bits_of(got) == bits_of(expected)
    else:
        assert got == expected
