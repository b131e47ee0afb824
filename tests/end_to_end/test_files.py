"""The file commands end to end: Python, the gateway module, the target API
library and a real zeltarget on loopback."""

import os
import random
import subprocess
import sys

import numpy as np
import pytest

import zel
from conftest import APPS, eventually
from zel import ZelError
from zel.scope_file import read_scope_file

OUTSIDE = "Path leads outside the target's file system"
LINK_LOST = ("The link to the target closed", "Sending to the target failed", "Cannot connect to the target")
FRAME_BOUND = 4 * 1024 * 1024


@pytest.fixture
def live(targets):
    """A simulating target; its file system is ``live.root / "fs"``."""
    return targets.start(simulation=True)


@pytest.fixture
def t(live, gate):
    with zel.Target(live.address, live.port) as target:
        yield target


def fs_error(t, text, command, *args):
    with pytest.raises(ZelError) as raised:
        t.call(command, *args)
    assert str(raised.value).startswith(text), str(raised.value)


def test_every_file_command(t, live):
    t.call("fsmkdir", "logs")
    t.call("fscd", "logs")
    assert t.call("fsgetpwd") == "/logs"
    handle = t.call("fsopenfile", "notes.txt", "w+")
    t.call("fswritefile", handle, 5.0, np.frombuffer(b"gain2", dtype=np.uint8))
    assert t.call("fsgetfilesize", handle) == 5.0
    data = t.call("fsreadfile", handle, 1.0, 2.0)  # the whole file, whatever the window
    assert data.dtype == np.uint8 and data.tobytes() == b"gain2"
    fs_error(t, "Unknown Error", "fswritefile", handle, 1.0, np.array([1.0]))
    info = t.call("fsbufferinfo", 0.0)
    assert len(info) == 8192 and "Open files: 1 of 16" in info and "/logs/notes.txt" in info
    t.call("fsclosefile", handle)
    fs_error(t, "No open file with this handle", "fsclosefile", handle)
    empty = t.call("fsopenfile", "empty", "w")
    assert t.call("fsreadfile", empty).shape == (1, 0)
    t.call("fsclosefile", empty)
    listing = t.call("fsdir", "/logs")
    assert [line.split()[-1] for line in listing.splitlines()] == ["empty", "notes.txt"]
    assert listing.splitlines()[1].split()[:2] == ["f", "5"]
    assert t.fs.ls("..")[0].startswith("d ")
    t.call("fsremovefile", "notes.txt")
    t.call("fsremovefile", "empty")
    t.call("fscd", "/")
    t.call("fsrmdir", "logs")
    assert t.call("fsdir", "/") == ""
    fs_error(t, "No such file or directory: /logs", "fscd", "logs")
    fs_error(t, "Invalid open mode", "fsopenfile", "x", "rw")
    assert not os.listdir(live.root / "fs")


def test_ftp_round_trip_larger_than_a_frame(t, live, tmp_path):
    data = random.Random(7).randbytes(2 * FRAME_BOUND + 4321)
    (tmp_path / "out.bin").write_bytes(data)
    assert t.fs.put(tmp_path / "out.bin", "/copy.bin") == "/copy.bin"
    assert (live.root / "fs" / "copy.bin").read_bytes() == data
    assert t.fs.size("copy.bin") == len(data)
    t.fs.get("copy.bin", tmp_path / "back.bin")
    assert (tmp_path / "back.bin").read_bytes() == data
    assert t.fs.read("copy.bin") == data
    # ftpget and ftpput close their handles, also when they fail.
    handle = t.call("fsopenfile", "copy.bin", "r")
    with pytest.raises(ZelError, match="Cannot write the host file"):
        t.call("ftpget", handle, str(tmp_path / "no" / "such" / "dir"))
    fs_error(t, "No open file with this handle", "fsclosefile", handle)
    assert sorted(os.listdir(tmp_path)) == ["back.bin", "out.bin"]


def test_an_ftpput_that_fails_chunks_in_keeps_the_old_file(targets, tmp_path):
    # Its chunks go ahead of their replies: the quota refuses the third while
    # the short last one would fit. The command fails, and closing the handle
    # leaves the target's old file, never one with a chunk missing.
    chunk = FRAME_BOUND - 4096
    live = targets.start(simulation=True, flags=["--fs-quota", str(2 * chunk + 1000)])
    (live.root / "fs" / "put.bin").write_bytes(b"old")
    (tmp_path / "put.bin").write_bytes(random.Random(3).randbytes(3 * chunk + 100))
    with zel.Target(live.address, live.port) as t:
        handle = t.call("fsopenfile", "put.bin", "w")
        fs_error(t, "The target's file system quota is used up", "ftpput", handle, str(tmp_path / "put.bin"))
        assert (live.root / "fs" / "put.bin").read_bytes() == b"old"
        assert os.listdir(live.root / "fs") == ["put.bin"]


def test_file_scope_settings_and_the_file_of_an_acquisition(t, tmp_path):
    t.load(str(APPS / "sine.zelapp"))
    scope = t.new_scope("file", number=3)
    assert (scope.filename, scope.write_mode, scope.write_size) == ("scope3.dat", 0, 0)
    scope.configure(filename="/runs/a.dat", write_mode=1, write_size=2**32 - 1)
    assert (scope.filename, scope.write_mode, scope.write_size) == ("/runs/a.dat", 1, 2**32 - 1)
    with pytest.raises(ZelError, match=OUTSIDE):
        scope.filename = "../a.dat"
    with pytest.raises(ZelError, match="Invalid file scope write mode"):
        scope.write_mode = 2
    with pytest.raises(ZelError, match="Not a file scope"):
        t.new_scope("host", number=4).write_size = 1

    # One acquisition of 40 samples of two signals, read back by the host.
    t.fs.mkdir("runs")
    scope.add(0, 1)
    scope.configure(samples=40, decimation=2)
    scope.start()
    t.stop_time = 0.5
    t.start()
    assert eventually(lambda: any(line.split()[-1] == "a.dat" for line in t.fs.ls("/runs")), 20)
    assert eventually(lambda: len(read_scope_file(t.fs.read("/runs/a.dat")).time) == 40, 20)
    t.fs.get("/runs/a.dat", tmp_path / "a.dat")
    f = read_scope_file(tmp_path / "a.dat")
    assert (f.scope, f.signals, len(f.time), f.data.shape) == (3, [0, 1], 40, (40, 2))
    assert f.interval == pytest.approx(2 * t.sample_time)
    np.testing.assert_allclose(np.diff(f.time), f.interval)
    assert read_scope_file(t.fs.read("/runs/a.dat")).time.tolist() == f.time.tolist()


@pytest.fixture(params=["tcp", "serial line"])
def linked(request, targets, gate, monkeypatch):
    """A simulating target and a handle of it over TCP or over a serial line
    on a pseudo-terminal."""
    live = targets.start(simulation=True, serial=request.param == "serial line")
    if live.pty is None:
        return live, gate.connect(live)
    monkeypatch.setenv("ZELAPI_COM1", live.pty)
    return live, gate("initconn", 1, "", "", 0, 115200)


def test_the_file_scope_settings_and_ftpput_by_their_commands(linked, gate, tmp_path):
    live, h = linked
    gate.load(h)
    gate(h, "defscope", "file", np.array([2.0]))

    def settings():
        return gate(h, "fsscgetfilename", 2), gate(h, "fsscgetwritemode", 2), gate(h, "fsscgetwritesize", 2)
    assert settings() == ("scope2.dat", 0, 0)
    gate(h, "fsscsetfilename", 2, "/b.dat")
    gate(h, "fsscsetwritemode", 2, 1)
    gate(h, "fsscsetwritesize", 2, 2**32 - 1)  # unsigned: every 32-bit size passes
    assert settings() == ("/b.dat", 1, 2**32 - 1)

    (tmp_path / "put.txt").write_bytes(b"from the host\n")
    handle = gate(h, "fsopenfile", "put.txt", "w")
    gate(h, "ftpput", handle, str(tmp_path / "put.txt"))
    assert (live.root / "fs" / "put.txt").read_bytes() == b"from the host\n"
    with pytest.raises(ZelError, match="No open file with this handle"):
        gate(h, "fsclosefile", handle)  # ftpput closed it


@pytest.mark.parametrize("command, args", [
    ("fscd", ("..",)), ("fscd", ("/../..",)), ("fsdir", ("../apps",)), ("fsmkdir", ("../made",)),
    ("fsopenfile", ("../secret", "r")), ("fsopenfile", ("link/new", "w")), ("fsopenfile", ("link/secret", "r")),
    ("fsremovefile", ("link/secret",)), ("fsrmdir", ("a/../../fs",)), ("fsdir", ("link",)),
])
def test_path_escapes_are_refused(t, live, command, args):
    secret = live.root / "secret"  # beside the file system, in the target's root
    secret.write_text("keep")
    (live.root / "fs" / "a").mkdir(exist_ok=True)
    if not (live.root / "fs" / "link").exists():
        (live.root / "fs" / "link").symlink_to(live.root)
    before = sorted(os.listdir(live.root))
    fs_error(t, OUTSIDE, command, *args)
    assert secret.read_text() == "keep"
    assert sorted(os.listdir(live.root)) == before


# Kills the target once a host file in FOLDER holds a byte: SIGSTOP first, so
# that the transfer cannot finish meanwhile.
WATCHER = """
import os, signal, sys, time
folder, pid = sys.argv[1], int(sys.argv[2])
while not any(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)):
    time.sleep(0.0005)
os.kill(pid, signal.SIGSTOP)
os.kill(pid, signal.SIGKILL)
"""


def test_a_transfer_cut_by_killing_the_target(targets, gate, tmp_path):
    live = targets.start(simulation=True)
    host = tmp_path / "host"
    host.mkdir()
    with open(live.root / "fs" / "huge.bin", "wb") as f:
        f.truncate(64 * FRAME_BOUND)  # sparse: many chunks, at once
    with zel.Target(live.address, live.port) as t:
        handle = t.call("fsopenfile", "huge.bin", "r")
        watcher = subprocess.Popen([sys.executable, "-c", WATCHER, str(host), str(live.process.pid)])
        with pytest.raises(ZelError) as raised:
            t.call("ftpget", handle, str(host / "huge.bin"))
        watcher.wait(timeout=30)
        assert str(raised.value).startswith(LINK_LOST), str(raised.value)
        assert not os.listdir(host), "nothing of the transfer stays on the host"
        # The slot is closed: with a target back on that port, the handle
        # connects again on its next command.
        live.stop()
        targets.start_again(live.port, simulation=True, root=live.root)
        assert t.ping()
        assert t.call("fsgetpwd") == "/"
