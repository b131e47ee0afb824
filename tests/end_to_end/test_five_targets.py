"""Five targets driven from one script, each with an application of its own:
tuned, run and read in turn, and nothing of one reaches another; a sixth
registration is refused until a slot is free."""

import json
import struct

import numpy as np
import pytest

import zel
from conftest import APPS, eventually

TARGETS = 5
GAIN = 4  # the index of gain1/K
STOP, STEPS, TS = 0.05, 51, 0.001


def variant(folder, k):
    """The sine application with a k Hz wave through a gain of k, as sine<k>."""
    model = json.loads((APPS / "sine.zelapp").read_text())
    blocks = {block["name"]: block for block in model["blocks"]}
    blocks["wave"]["params"]["frequency"] = k
    blocks["gain1"]["params"]["K"] = k
    path = folder / f"sine{k}.zelapp"
    path.write_text(json.dumps(model))
    return str(path)


def bits(handle):
    return struct.pack("<d", handle)


def test_five_targets_each_with_its_own_application(targets, gate, tmp_path):
    started = [targets.start(simulation=True) for _ in range(TARGETS)]
    handles = [gate.connect(t) for t in started]
    assert len({bits(h) for h in handles}) == TARGETS
    ks = range(1, TARGETS + 1)
    for k, h in zip(ks, handles):
        gate(h, "rlload", variant(tmp_path, k))
    assert [gate(h, "getname") for h in handles] == [f"sine{k}" for k in ks]

    # Each tuned in turn: the ones after it keep their own gains.
    for k, h in zip(ks, handles):
        gate(h, "setpar", GAIN, 10.0 * k)
        assert [gate(other, "getpar", GAIN) for other in handles] == [10.0 * j if j <= k else j for j in ks]

    # All five started before any is waited for.
    for h in handles:
        gate(h, "settfin", STOP)
        gate(h, "rlstart")
    assert eventually(lambda: all(gate(h, "isrun") == 0 for h in handles))
    times = np.arange(STEPS) * TS
    for k, h in zip(ks, handles):
        wave, gain = gate(h, "getmonsignals", np.array([0.0, 1.0])).ravel()
        assert wave == pytest.approx(np.sin(2 * np.pi * k * STOP), abs=1e-9)
        assert gain == pytest.approx(10.0 * k * wave, abs=1e-9)
        outputs = gate(h, "getoutp")
        assert outputs.shape == (STEPS, 2)
        np.testing.assert_allclose(outputs[:, 0], 10.0 * k * np.sin(2 * np.pi * k * times), atol=1e-9)


def test_a_sixth_registration_is_refused_until_a_slot_is_free(targets, gate):
    started = [targets.start(simulation=True) for _ in range(TARGETS + 1)]
    handles = [gate.connect(t) for t in started[:TARGETS]]
    with pytest.raises(zel.ZelError) as refused:
        gate.connect(started[TARGETS])
    assert refused.value.message == "No free connection: at most 5 targets can be registered at a time\n"
    assert all(gate(h, "targetping") == "success" for h in handles)  # the five are untouched
    gate(handles[2], "resetconn")
    sixth = gate.connect(started[TARGETS])
    assert gate(sixth, "targetping") == "success"
    gate("closeallconn")
    with pytest.raises(zel.ZelError, match="Bad port passed in"):
        gate(sixth, "targetping")
