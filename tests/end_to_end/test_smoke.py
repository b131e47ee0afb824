"""The whole path stands: Python, the module, zelapi, a zeltarget."""


def test_a_target_answers_a_ping_and_loads_the_sine(targets, gate):
    h = gate.connect(targets.start(simulation=True))
    assert gate(h, 'targetping') == 'success'
    gate.load(h)
    assert gate(h, 'getname') == 'sine'
