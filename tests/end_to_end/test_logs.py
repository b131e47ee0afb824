"""The logs: windows of time, states, outputs and TET, the log modes, the
capacity, fill level and wrap-arounds."""

import json

import numpy as np
import pytest

import zel

STOP = 0.1
SAMPLES = 101


@pytest.fixture
def logged(sine, gate):
    """The sine run to its stop time: its handle and the whole logs."""
    gate.run(sine, STOP)
    assert gate(sine, 'numsamp') == SAMPLES
    whole = {c: gate(sine, c) for c in ('gettime', 'getoutp', 'getstate', 'gettet')}
    return sine, whole


def test_the_whole_logs_hold_the_sine_and_its_filter(logged):
    _, whole = logged
    times, outputs, states, tet = (whole[c] for c in ('gettime', 'getoutp', 'getstate', 'gettet'))
    assert (times.shape, outputs.shape, states.shape, tet.shape) == ((SAMPLES, 1), (SAMPLES, 2), (SAMPLES, 1),
                                                                   (SAMPLES, 1))
    np.testing.assert_allclose(times.ravel(), np.arange(SAMPLES) * 0.001, atol=1e-12)
    np.testing.assert_allclose(outputs[:, 0], 2 * np.sin(2 * np.pi * 5 * times.ravel()), atol=1e-9)
    filtered = np.zeros(SAMPLES)
    for k in range(SAMPLES):
        filtered[k] = 0.2 * outputs[k, 0] + 0.8 * (filtered[k - 1] if k else 0)
    np.testing.assert_allclose(outputs[:, 1], filtered, atol=1e-12)
    # The filter's state as a step begins is 0.8 times its output of the step before.
    assert states[0, 0] == 0
    np.testing.assert_allclose(states[1:, 0], 0.8 * outputs[:-1, 1], atol=1e-12)
    assert np.all(tet > 0)


@pytest.mark.parametrize('command, args, rows, columns', [
    ('gettime', (5,), [5], [0]),
    ('gettime', ([5, 6, 7],), [5], [0]),
    ('gettime', (10, 3, 2), [10, 12, 14], [0]),
    ('gettet', (98, 3), [98, 99, 100], [0]),
    ('getoutp', (10, 3, 2), [10, 12, 14], [0, 1]),
    ('getoutp', (0, SAMPLES, 1, [1, 0]), list(range(SAMPLES)), [1, 0]),
    ('getstate', (3, 2, 1, [0]), [3, 4], [0]),
])
def test_log_windows(logged, gate, command, args, rows, columns):
    handle, whole = logged
    window = np.atleast_2d(gate(handle, command, *args))
    # gettime builds the times of mode 0 by repeated addition from the first two.
    np.testing.assert_allclose(window, whole[command][np.ix_(rows, columns)], rtol=0, atol=1e-12)


def test_an_empty_index_list_fetches_no_columns(logged, gate):
    handle, _ = logged
    assert gate(handle, 'getoutp', 0, 4, 1, np.zeros((0, 0))).shape == (4, 0)


def test_a_window_past_the_samples_held_is_refused(logged, gate):
    handle, _ = logged
    with pytest.raises(zel.ZelError, match='^Index out of range'):
        gate(handle, 'gettet', 100, 2)


def test_log_mode_1_logs_only_changes_of_at_least_the_increment(sine, gate):
    assert gate(sine, 'getlgmod', nargout=2) == (0, 0)
    for args, message in (((1,), 'Increment value must be specified\n'),
                          ((0, -1), 'Increment value must be nonnegative\n')):
        with pytest.raises(zel.ZelError) as refused:
            gate(sine, 'setlgmod', *args)
        assert refused.value.message == message
    gate(sine, 'setlgmod', 1, 0.5)
    assert gate(sine, 'getlgmod', nargout=2) == (1, 0.5)
    assert gate(sine, 'getlgmod') == 1
    gate.run(sine, STOP)
    samples = int(gate(sine, 'numsamp'))
    assert 2 < samples < SAMPLES
    times = gate(sine, 'gettime').ravel()
    outputs = gate(sine, 'getoutp')
    assert np.all(np.diff(times) > 0.001 - 1e-12)
    assert np.all(np.abs(np.diff(outputs, axis=0)).max(axis=1) >= 0.5)
    gate(sine, 'setlgmod', 0)
    assert gate(sine, 'getlgmod', nargout=2) == (0, 0.05)


def test_a_small_log_wraps_around_and_holds_the_newest_samples(targets, gate, tmp_path):
    with open(gate.app('sine') + '.zelapp') as f:
        model = json.load(f)
    model['log'] = {'capacity': 50}
    (tmp_path / 'ring.zelapp').write_text(json.dumps(model))
    h = gate.connect(targets.start(simulation=True))
    gate(h, 'rlload', str(tmp_path / 'ring.zelapp'))
    gate.run(h, 0.2)
    assert (gate(h, 'maxsamp'), gate(h, 'numsamp'), gate(h, 'waround')) == (50, 50, 4)
    times = gate(h, 'gettime').ravel()
    np.testing.assert_allclose(times, 0.151 + np.arange(50) * 0.001, atol=1e-9)
    np.testing.assert_allclose(gate(h, 'getoutp', 0, 50, 1, 0).ravel(), 2 * np.sin(2 * np.pi * 5 * times),
                               atol=1e-9)
