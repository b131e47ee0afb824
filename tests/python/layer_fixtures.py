"""Fixtures of the tests of the objects over zelgate (zel.Target and its
parts): a target on the fake library whose zelgate calls are recorded, and
a table row that scripts the fake, acts and checks the calls and the result."""

from typing import Callable, NamedTuple

import numpy as np
import pytest

import zel
from conftest import assert_same


def plain(value):
    """An argument as the tables write it: arrays as (nested) lists."""
    return value.tolist() if isinstance(value, np.ndarray) else value


class Recorder:
    """zelgate, recording every call as (command, *args), the handle left out."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, nargout=None):
        lead = 1 if isinstance(args[0], float) else 0
        self.calls.append(tuple(plain(arg) for arg in args[lead:]))
        return zel.zelgate(*args, nargout=nargout)


@pytest.fixture
def recorder(gateway):
    return Recorder()


@pytest.fixture
def target(recorder):
    """A target on the fake library; its registration is not recorded."""
    t = zel.Target("127.0.0.1:22222", gateway=recorder)
    recorder.calls.clear()
    return t


class Case(NamedTuple):
    """One row: ``act(target)`` after the fake's scripts; the zelgate calls
    it makes and what it gives."""

    id: str
    act: Callable
    fake: tuple = ()
    calls: list | None = None
    result: object = None


def run_case(target, recorder, case):
    for script in case.fake:
        script()
    result = case.act(target)
    if case.calls is not None:
        assert recorder.calls == case.calls
    assert_same(result, case.result)


def cases(rows):
    return pytest.mark.parametrize("case", rows, ids=[row.id for row in rows])
