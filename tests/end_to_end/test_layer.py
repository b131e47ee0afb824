"""The object layer (zel.Target) against a real target."""

import math

import numpy as np
import pytest

import zel
from conftest import eventually


@pytest.fixture
def target(targets, gate):
    t = targets.start(simulation=True)
    with zel.Target(t.address, t.port) as target:
        yield target


def test_run_control_parameters_and_signals_by_name(target, gate):
    assert target.ping()
    target.load(gate.app('sine') + '.zelapp', timeout=5)
    assert (target.name, target.running, target.stop_time, target.sample_time) == ('sine', False, math.inf, 0.001)
    assert list(target.params)[4] == 'gain1/K' and 'filter/den' in target.params
    assert 'gain1/nothing' not in target.params and 'nothing' not in target.signals
    target.params['gain1/K'] = 3
    target.params[('filter', 'den')] = [1, -0.5]
    assert target.params['gain1/K'] == 3.0
    assert target.params['filter/den'].tolist() == [[1, -0.5]]
    target.stop_time = 0.05
    target.start()
    assert eventually(lambda: not target.running)
    wave, gain = target.signals.read(['wave', 'gain1'])
    assert gain == 3 * wave != 0
    assert target.signals['gain1'] == gain
    assert target.exec_time == pytest.approx(0.05)
    assert 0 < target.min_tet <= target.avg_tet <= target.max_tet
    target.reboot()
    assert target.name == ''


def test_the_logs_in_every_window(target, gate):
    target.load(gate.app('sine'))
    target.stop_time = 0.03
    target.start()
    assert eventually(lambda: not target.running)
    log = target.log
    assert (log.samples, log.max_samples, log.wraps, log.mode) == (31, 10000, 0, (0, 0))
    times, outputs = log.time(), log.outputs()
    assert times.shape == (31,) and outputs.shape == (31, 2)
    # To the end of the log with every third sample: 0, 3, ..., 30.
    assert np.array_equal(log.tet(decimation=3), log.tet()[::3])
    assert np.array_equal(log.outputs([1], first=2, decimation=2), outputs[2::2, [1]])
    np.testing.assert_allclose(log.time(first=1, decimation=5), times[1::5], atol=1e-12)
    assert log.states(count=2).shape == (2, 1)
    log.set_mode(1, 0.25)
    assert log.mode == (1, 0.25)
