"""Parameters and signals by name and index, a tuned gain seen in the
outputs, parameter sets saved and loaded, bulk updates of many parameters."""

import math

import numpy as np
import pytest

import zel
from conftest import eventually

# sine.zelapp: wave (amplitude 0, frequency 1, phase 2, bias 3), gain1 (K 4),
# filter (num 5, den 6); signals wave, gain1, filter.
GAIN = 4
SIGNALS = ['wave', 'gain1', 'filter']


def sine_wave(amplitude, times):
    return amplitude * np.sin(2 * np.pi * 5 * times)


def test_parameters_by_index_and_by_name(sine, gate):
    assert gate(sine, 'getnpar') == 7
    assert gate(sine, 'getparamname', GAIN, nargout=2) == ('gain1', 'K')
    assert gate(sine, 'getparamname', 6) == 'filter'
    assert (gate(sine, 'getparindex', 'gain1', 'K'), gate(sine, 'getparindex', 'wave', 'amplitude')) == ('P4', 'P0')
    assert gate(sine, 'getparindex', 'gain1', 'nothing') == 'P'
    assert gate(sine, 'getpar', [GAIN + 0.9, 7]) == 2.0
    den = gate(sine, 'getpar', 6)
    assert (den.shape, den.ravel().tolist()) == ((1, 2), [1, -0.8])


@pytest.mark.parametrize('index, value, error', [
    (6, np.array([[1.0], [-0.5]]), 'Parameter size mismatch.\n'),
    (6, np.array([[0.0, 1.0]]), "Value refused by the target: block 'filter'"),
    (99, 1.0, 'Index out of range'),
], ids=['shape', 'block rule', 'index'])
def test_setpar_refusals_leave_the_value(sine, gate, index, value, error):
    before = gate(sine, 'getpar', 6)
    with pytest.raises(zel.ZelError) as refused:
        gate(sine, 'setpar', index, value)
    assert refused.value.message.startswith(error)
    assert np.array_equal(gate(sine, 'getpar', 6), before)


def test_a_tuned_gain_is_in_the_logged_outputs_and_the_signals(sine, gate):
    gate(sine, 'setpar', GAIN, 3.0)
    assert gate(sine, 'getpar', GAIN) == 3.0
    gate.run(sine, 0.1)
    times = gate(sine, 'gettime').ravel()
    out1 = gate(sine, 'getoutp', 0, len(times), 1, 0).ravel()
    np.testing.assert_allclose(out1, sine_wave(3, times), atol=1e-9)
    # While it runs, one step's signals: the gain's output is K times its input.
    gate(sine, 'settfin', math.inf)
    gate(sine, 'rlstart')
    assert eventually(lambda: gate(sine, 'getsimtime') > 0.01)
    gate(sine, 'setpar', GAIN, -1.5)
    assert eventually(lambda: (lambda v: v[0, 1] == -1.5 * v[0, 0] != 0)(gate(sine, 'getmonsignals', [0, 1])))


def test_signals_by_index_and_by_name(sine, gate):
    assert gate(sine, 'getnsig', 'ignored') == 3
    assert [gate(sine, 'getsignalname', i) for i in range(3)] == SIGNALS
    assert gate(sine, 'getsigindex', 'filter') == 2.0
    missing = gate(sine, 'getsigindex', 'nothing')
    assert missing.shape == (0, 0)
    gate.run(sine, 0.02)
    indices = np.array([[0, 1, 2], [2.7, 1, -0.2]])
    values = gate(sine, 'getmonsignals', indices)
    assert values.shape == (2, 3)
    assert values[1].tolist() == [values[0, 2], values[0, 1], values[0, 0]]
    assert values[0, 1] == pytest.approx(2 * values[0, 0])
    with pytest.raises(zel.ZelError, match='^Index out of range'):
        gate(sine, 'getmonsignals', [0, 3])


def test_parameter_sets_saved_and_loaded(sine, gate, targets):
    root = targets.started[-1].root
    gate(sine, 'setpar', GAIN, 5.0)
    gate(sine, 'saveparamset', 'five')
    assert (root / 'paramsets' / 'sine' / 'five.json').is_file()
    gate(sine, 'setpar', GAIN, 1.0)
    gate(sine, 'setpar', 6, np.array([[1.0, -0.5]]))
    gate(sine, 'loadparamset', 'five')
    assert gate(sine, 'getpar', GAIN) == 5.0
    assert gate(sine, 'getpar', 6).ravel().tolist() == [1, -0.8]
    with pytest.raises(zel.ZelError, match='^No parameter set of that name'):
        gate(sine, 'loadparamset', 'six')
    with pytest.raises(zel.ZelError, match='^Value refused by the target'):
        gate(sine, 'saveparamset', '../outside')
    assert not (root / 'paramsets' / 'outside.json').exists()


# large.zelapp: constant c<i> holds i (parameter 2i), its gain g<i> has K
# 1 + i % 7 (parameter 2i + 1); the sum s<g> of g<50g> to g<50g+49> is Out<g>.
def gain_index(i):
    return 2 * i + 1


def update(records):
    """The setdtparam argument for records (index, values)."""
    flat = [x for index, values in records for x in (index, len(values), *values)]
    return np.array([0, len(flat), *flat], dtype=np.float64)


def test_a_bulk_update_of_every_gain(targets, gate):
    h = gate.connect(targets.start(simulation=True))
    gate.load(h, 'large')
    gains = [(i * 37) % 1000 - 500 for i in range(1000)]
    gate(h, 'setdtparam', update([(gain_index(i), [k]) for i, k in enumerate(gains)]))  # 3000 values: 3 chunks
    assert [gate(h, 'getpar', gain_index(i)) for i in (0, 1, 499, 999)] == [gains[i] for i in (0, 1, 499, 999)]
    gate.run(h, 0)
    outputs = gate(h, 'getoutp', 0).ravel()
    expected = [sum(i * gains[i] for i in range(50 * g, 50 * g + 50)) for g in range(20)]
    assert outputs.tolist() == expected


def test_a_bulk_update_with_one_bad_record_changes_nothing(targets, gate):
    h = gate.connect(targets.start(simulation=True))
    gate.load(h, 'large')
    gate(h, 'setdtparam', update([(gain_index(0), [9]), (gain_index(1), [1, 2])]))  # K is 1x1
    gate(h, 'setdtparam', update([(gain_index(2), [9]), (99999, [1])]))  # no such parameter
    assert [gate(h, 'getpar', gain_index(i)) for i in range(3)] == [1, 2, 3]


def test_a_bulk_update_larger_than_the_parameters_is_refused_chunk_by_chunk(sine, gate):
    with pytest.raises(zel.ZelError) as refused:
        gate(sine, 'setdtparam', update([(GAIN, [1] * 40)]))
    assert refused.value.message == 'Communication error while updating parameters.\n'
    assert gate(sine, 'getpar', GAIN) == 2.0
    with pytest.raises(zel.ZelError, match='^Matrix size is too small'):
        gate(sine, 'setdtparam', np.array([0.0, 5, 1, 2]))
