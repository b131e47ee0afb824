"""Timing and execution status: stop time, sample time, execution time,
TET, session time and simulation mode, the echo, output and state counts."""

import math

import pytest

import zel

SAMPLE_TIME = 0.001


def test_a_run_to_its_stop_time(sine, gate):
    assert (gate(sine, 'getnumop'), gate(sine, 'getnumst')) == (2, 1)
    assert gate(sine, 'getts') == SAMPLE_TIME
    gate.run(sine, 0.25)
    assert gate(sine, 'gettfin') == 0.25
    assert gate(sine, 'getsimtime') == pytest.approx(0.25, abs=SAMPLE_TIME / 2)
    low, at_low = gate(sine, 'mintet', nargout=2)
    high, at_high = gate(sine, 'maxtet', nargout=2)
    average = gate(sine, 'avgtet')
    assert 0 < low <= average <= high
    assert 0 <= at_low <= 0.25 and 0 <= at_high <= 0.25
    assert gate(sine, 'mintet') == low
    tet = gate(sine, 'gettet')
    assert (tet.min(), tet.max()) == (low, high)
    assert tet.mean() == pytest.approx(average)


@pytest.mark.parametrize('given, reads', [
    (math.inf, -1), (math.nan, -1), (0.5, 0.5), (0, 0), (-3, -1),
])
def test_settfin_and_what_gettfin_reads_back(sine, gate, given, reads):
    gate(sine, 'settfin', given)
    assert gate(sine, 'gettfin') == reads


def test_settfin_without_argument_restores_the_models_stop_time(sine, gate):
    gate(sine, 'settfin', 2)
    gate(sine, 'settfin')
    assert gate(sine, 'gettfin') == -1


def test_a_new_sample_time_sets_the_step_of_the_logged_times(sine, gate):
    gate(sine, 'setts', 0.01)
    assert gate(sine, 'getts') == 0.01
    gate.run(sine, 0.1)
    assert gate(sine, 'numsamp') == 11
    assert gate(sine, 'gettime', 0, 2).ravel().tolist() == [0, 0.01]
    gate(sine, 'settfin', math.inf)
    gate(sine, 'rlstart')
    with pytest.raises(zel.ZelError, match='^The application must be stopped first'):
        gate(sine, 'setts', 0.002)
    gate(sine, 'rlstop')
    with pytest.raises(zel.ZelError, match='^Value refused by the target'):
        gate(sine, 'setts', 0)


def test_session_time_simulation_mode_and_the_echo(targets, gate):
    real_time, simulating = targets.start(), targets.start(simulation=True)
    for target, mode in ((real_time, 0), (simulating, 1)):
        h = gate.connect(target)
        assert gate(h, 'getsimmode') == mode
        first = gate(h, 'getsessiontime')
        assert gate(h, 'getsessiontime') > first > 0
    assert gate(h, 'getdisp') == 0
    gate(h, 'setdisp', 0)  # the flag is inverted on its way: 0 turns the echo on
    assert gate(h, 'getdisp') == 1
    gate(h, 'setdisp', 0.9)
    assert gate(h, 'getdisp') == 1
    gate(h, 'setdisp', -3)
    assert gate(h, 'getdisp') == 0


def test_a_real_time_run_keeps_its_time_and_records_its_lateness(targets, gate):
    h = gate.connect(targets.start())
    gate.load(h)
    assert gate(h, 'sendmsg', '1070;', 60) == '0,0.0,0,0,0,0.0,0,0'
    gate.run(h, 0.05)
    # A step that a loaded machine holds past its sample time ends the run
    # early as an overload; the steps it made are recorded all the same.
    ran = gate(h, 'getsimtime')
    if not gate(h, 'isoverl'):
        assert ran == pytest.approx(0.05)
    steps, mean, p50, p99, p999, most, skipped, caught_up = map(float, gate(h, 'sendmsg', '1070;', 60).split(','))
    assert steps == round(ran / SAMPLE_TIME) + 1 and 0 <= caught_up < steps
    assert 0 <= p50 <= p99 <= p999 <= most and mean <= most
