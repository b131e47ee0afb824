"""Streams and recordings end to end, against real zeltargets with the sine
application (gain1 = 2 sin(2 pi 5 t), sample time 1 ms): blocks in order on
one grid of samples, gaps where the host fell behind counted exactly, the
file of every kind holding what the stream gave, and the ways a recording
stops."""

import os
import signal
import sys

import numpy as np
import pytest

import zel
import zel.record
from conftest import eventually
from test_scopes import assert_sine, TS


@pytest.fixture
def live(targets, gate, monkeypatch):
    """A Target of a real-time zeltarget with the sine application loaded."""
    target = targets.start()
    t = zel.Target(f"{target.address}:{target.port}")
    t.load(gate.app("sine"))
    yield t
    t.stop()


def fall_behind(stream, live):
    """Waits, as a slow host would, until the target has lost samples (or the
    run has ended as an overload, which ran_whole then tells)."""
    assert eventually(lambda: stream.scope.lost_samples > 0 or live.overloaded)


def ran_whole(live):
    """A loaded machine may hold a step past the sample time, which ends a
    real-time run as an overload, as it should: the samples a test counts on
    were then never made, and there is nothing of the stream's to check."""
    if live.overloaded:
        pytest.skip("a step overran its sample time on this loaded machine: the run ended as an overload")


def check_grid(blocks, stream):
    """Each block follows the one before on the grid, after the samples lost
    between them, and holds the model's values at its times."""
    expected = 0
    for block in blocks:
        assert block.first == expected + block.lost
        steps = block.first + np.arange(len(block))
        np.testing.assert_array_max_ulp(block.time, (steps + blocks[0].time[0] / TS) * TS, maxulp=2)
        assert_sine(block["gain1"], np.rint(block.time / TS))
        expected = block.first + len(block)
    assert stream.lost >= sum(b.lost for b in blocks)


def test_blocks_come_in_order_and_a_gap_is_counted_exactly(live):
    with live.stream(["gain1", "filter"], samples=50, timeout=10) as stream:
        live.start()
        blocks = []
        for block in stream:
            blocks.append(block)
            if len(blocks) == 2:
                fall_behind(stream, live)
            if len(blocks) == 6:
                break
    ran_whole(live)
    check_grid(blocks, stream)
    assert [b.lost for b in blocks[:3]] == [0, 0, 0]  # the two waiting in the buffers, then the one begun
    assert sum(b.lost for b in blocks) > 0, [(b.first, len(b), b.lost) for b in blocks]
    assert live.scopes() == []  # the stream's own scope went with it


def test_a_stop_mid_block_stops_the_scope_and_the_stream(live):
    scope = live.new_scope(signals=["gain1"], samples=2000)  # 2 s a block
    stream = scope.stream(timeout=10)
    live.start()
    assert eventually(lambda: scope.state == 2)  # acquiring its first block
    stream.close()
    assert eventually(lambda: scope.state == 4)  # interrupted
    assert list(stream) == [] and not scope.finished


def test_the_stream_ends_when_the_application_stops(live):
    live.stop_time = 0.35
    scope = live.new_scope(signals=["gain1"], samples=100)
    with scope.stream(timeout=10) as stream:
        live.start()
        got = list(stream)
    ran_whole(live)
    assert [(b.first, len(b)) for b in got] == [(0, 100), (100, 100), (200, 100)]  # the fourth never completed
    assert stream.lost == 0


@pytest.mark.parametrize("name", ["run.csv", "run.npz", "run.h5"])
def test_a_recording_holds_the_stream_with_its_gaps_and_lost_count(live, tmp_path, name):
    path = tmp_path / name
    seen = []

    def slow_host(block):
        seen.append(block)
        if len(seen) == 2:
            assert eventually(lambda: live.scopes()[0].lost_samples > 0 or live.overloaded)

    r = live.record(["gain1", "filter"], path, seconds=0.6, samples=50, timeout=10, start=True, on_block=slow_host)
    ran_whole(live)
    back = zel.record.load(path)
    assert (r.stopped_by, r.samples + r.lost) == ("time", 600)
    assert back.names == ["gain1", "filter"] and back.data.shape == (r.samples, 2)
    assert r.lost > 0 and back.lost == r.lost
    assert back.index[-1] < 600 and len(back.index) + back.lost == 600
    assert np.all(np.diff(back.index) >= 1)
    assert int(np.sum(np.diff(back.index) - 1)) == back.lost - (599 - back.index[-1])
    assert_sine(back.data[:, 0], np.rint(back.time / TS))


def test_ctrl_c_ends_a_recording_with_every_block_taken(live, tmp_path):
    path = tmp_path / "cut.npz"
    blocks = []

    def interrupt(block):
        blocks.append(block)
        if len(blocks) == 3:
            os.kill(os.getpid(), signal.SIGINT)

    r = live.record(["gain1"], path, samples=40, timeout=10, start=True, on_block=interrupt)
    if r.stopped_by != "interrupt":
        ran_whole(live)
    back = zel.record.load(path)
    assert r.stopped_by == "interrupt" and r.blocks == 3
    np.testing.assert_array_equal(back.data[:, 0], np.concatenate([b["gain1"] for b in blocks]))
    assert not (tmp_path / "cut.npz.part").exists()
    assert live.scopes() == []


def test_a_recording_stopped_by_the_application(live, tmp_path):
    live.stop_time = 0.25
    r = live.record(["gain1"], tmp_path / "app.csv", samples=100, timeout=10, start=True)
    ran_whole(live)
    assert (r.stopped_by, r.samples, r.lost) == ("application", 200, 0)


@pytest.mark.parametrize("name, error, text", [
    ("run.txt", ValueError, "give a file ending in .csv, .npz, .h5"),
    ("run.h5", RuntimeError, "needs h5py: install Debian's python3-h5py"),
])
def test_a_file_it_cannot_write_is_refused_before_the_stream(live, tmp_path, monkeypatch, name, error, text):
    monkeypatch.setitem(sys.modules, "h5py", None)  # as if it were not installed
    with pytest.raises(error, match=text):
        live.record(["gain1"], tmp_path / name, timeout=1)
    assert live.scopes() == []
