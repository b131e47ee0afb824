"""Run control of the application: load, start, stop, unload, its name, a
stored application, a model the target refuses, an overload."""

import json
import shutil

import pytest

import zel
from conftest import eventually


def test_load_with_start_stop_start_again_and_unload(targets, gate):
    h = gate.connect(targets.start(simulation=True))
    gate.load(h, 'sine', 'start')
    assert gate(h, 'isrun') == 1
    gate(h, 'rlstart')  # already running: nothing
    assert gate(h, 'isrun') == 1
    assert eventually(lambda: gate(h, 'getsimtime') > 0)
    gate(h, 'rlstop')
    assert gate(h, 'isrun') == 0
    stopped_at = gate(h, 'getsimtime')
    assert stopped_at > 0
    gate(h, 'rlstop')  # not running: nothing
    assert gate(h, 'getsimtime') == stopped_at
    gate(h, 'rlstart')
    assert gate(h, 'isrun') == 1
    gate(h, 'stopsess')
    assert (gate(h, 'getname'), gate(h, 'isrun')) == ('', 0)
    with pytest.raises(zel.ZelError, match='^No application is loaded'):
        gate(h, 'rlstart')


def test_rlload_start_only_in_its_exact_spelling(sine, gate):
    with pytest.raises(zel.ZelError) as refused:
        gate(sine, 'rlload', gate.app('sine'), 'Start')
    assert refused.value.message == "The second argument can only be 'start'\n"
    assert gate(sine, 'isrun') == 0


def test_an_application_stored_on_the_target_loads_by_its_bare_name(targets, gate):
    t = targets.start(simulation=True)
    (t.root / 'apps').mkdir(exist_ok=True)
    shutil.copy(gate.app('sine') + '.zelapp', t.root / 'apps' / 'stored.zelapp')
    h = gate.connect(t)
    gate(h, 'rlload', '-stored', 'start')
    assert (gate(h, 'getname'), gate(h, 'isrun')) == ('stored', 1)
    with pytest.raises(zel.ZelError, match='^Application file not found'):
        gate(h, 'rlload', '-missing')
    assert gate(h, 'getname') == 'stored'


@pytest.mark.parametrize('model, reason', [
    ({'sampleTime': 0.001, 'blocks': [{'name': 'g', 'type': 'gain', 'params': {'K': 1}}]},
     "block 'g': needs 1 input"),
    ({'sampleTime': 0, 'blocks': [{'name': 'c', 'type': 'constant', 'params': {'value': 1}}]},
     'sampleTime'),
    ({'sampleTime': 0.001, 'blocks': []}, 'blocks'),
    ('{"sampleTime": 0.001, "blocks": [', ''),
], ids=['missing input', 'sample time', 'no blocks', 'not JSON'])
def test_a_refused_model_leaves_the_running_application_as_it_was(sine, gate, tmp_path, model, reason):
    bad = tmp_path / 'bad.zelapp'
    bad.write_text(model if isinstance(model, str) else json.dumps(model))
    gate(sine, 'rlstart')
    with pytest.raises(zel.ZelError) as refused:
        gate(sine, 'rlload', str(bad))
    assert refused.value.message.startswith('Application file refused by the target')
    assert reason in refused.value.message
    assert (gate(sine, 'getname'), gate(sine, 'isrun'), gate(sine, 'getnpar')) == ('sine', 1, 7)


@pytest.mark.parametrize('simulation, overloaded', [(False, 1), (True, 0)])
def test_the_overload_application_overloads_in_real_time_only(targets, gate, simulation, overloaded):
    h = gate.connect(targets.start(simulation=simulation))
    gate.load(h, 'overload')
    gate(h, 'settfin', 0.01)
    gate(h, 'rlstart')
    assert eventually(lambda: gate(h, 'isrun') == 0)
    assert gate(h, 'isoverl') == overloaded
    assert gate(h, 'getsimmode') == simulation
    gate(h, 'settfin', -1)
    gate(h, 'rlstart')  # a new start clears the flag until the next overrun
    if overloaded:
        assert eventually(lambda: gate(h, 'isrun') == 0)
        assert gate(h, 'isoverl') == 1
