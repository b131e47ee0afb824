"""The command-line tool (python -m zel, installed as zelctl) against a real
zeltarget: each command's output and exit code, and its errors in one line."""

import os
import re
import subprocess
import sys

import pytest

from conftest import APPS

OK, FAILED, USAGE = 0, 1, 2


def zelctl(*args, target=None, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "ZEL_TARGET"}
    if target is not None:
        env["ZEL_TARGET"] = target
    return subprocess.run([sys.executable, "-m", "zel", *map(str, args)], capture_output=True, text=True, env=env,
                          cwd=cwd, timeout=60, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def address(targets):
    target = targets.start()
    return f"{target.address}:{target.port}"


def expect(result, code, out="", err=""):
    assert result.returncode == code, (result.stdout, result.stderr)
    assert re.search(out, result.stdout, re.S), result.stdout
    assert re.search(err, result.stderr), result.stderr
    assert result.stderr.count("\n") <= 1  # an error is one line, never a traceback


# In this order, on one target: each row's command, its exit code, what its
# stdout and stderr hold.
SESSION = [
    (["ping"], OK, r"^success\n$", r"^$"),
    (["load", APPS / "sine.zelapp"], OK, r"^loaded sine\n$", r"^$"),
    (["status"], OK, r"application: +sine\nrunning: +no\ntime: +0\.0+ s\nTET: .* us\noverload: +no\n", r"^$"),
    (["params"], OK, r"gain1/K = 2\.0\n.*filter/den = 1\.0,-0\.8\n", r"^$"),
    (["signals"], OK, r"^wave = .*\ngain1 = .*\nfilter = .*\n$", r"^$"),
    (["get", "gain1/K"], OK, r"^2\.0\n$", r"^$"),
    (["set", "gain1/K", "3"], OK, r"^$", r"^$"),
    (["get", "gain1/K"], OK, r"^3\.0\n$", r"^$"),
    (["set", "filter/den", "1,-0.5"], OK, r"^$", r"^$"),
    (["get", "filter/den"], OK, r"^1\.0,-0\.5\n$", r"^$"),
    (["get", "gain1/k"], FAILED, r"^$", r"^python -m zel: no parameter or signal 'gain1/k' .*did you mean 'gain1/K' or 'gain1'\?\n$"),
    (["set", "gain1/K", "three"], FAILED, r"^$", r"'three' is not a value"),
    (["set", "filter/den", "1"], FAILED, r"^$", r"Parameter size mismatch"),
    (["start"], OK, r"^$", r"^$"),
    (["status"], OK, r"running: +yes\n", r"^$"),
    (["watch", "gain1", "filter", "--count", "3", "--interval", "0.01"], OK,
     r"^(t=[0-9.]+  gain1=[-0-9.e]+  filter=[-0-9.e]+\n){3}$", r"^$"),
    (["watch", "gian1"], FAILED, r"^$", r"did you mean 'gain1'"),
    (["stop"], OK, r"^$", r"^$"),
    (["record", "gain1", "filter", "run.csv", "--seconds", "0.3", "--start"], OK,
     r"^recorded \d+ samples of gain1, filter \(0\.300 s\) to run\.csv: \d+ lost, stopped by time\n$", r"^$"),
    (["stop"], OK, r"^$", r"^$"),
    (["record", "gain1", "run.txt"], FAILED, r"^$", r"give a file ending in \.csv"),
    (["fs", "put", "notes.txt", "n.txt"], OK, r"^n\.txt\n$", r"^$"),
    (["fs", "ls"], OK, r"f +7 .* n\.txt\n", r"^$"),
    (["fs", "get", "n.txt", "back.txt"], OK, r"^back\.txt\n$", r"^$"),
    (["fs", "rm", "n.txt"], OK, r"^$", r"^$"),
    (["fs", "get", "n.txt"], FAILED, r"^$", r"^python -m zel: .+\n$"),
    (["fs", "put", "missing.txt"], FAILED, r"^$", r"missing\.txt"),
]


def test_a_session_of_commands(address, tmp_path):
    (tmp_path / "notes.txt").write_text("gain 2\n")
    for args, code, out, err in SESSION:
        expect(zelctl("--target", address, *args, cwd=tmp_path), code, out, err)
    assert (tmp_path / "back.txt").read_text() == "gain 2\n"
    rows = (tmp_path / "run.csv").read_text().splitlines()
    assert rows[0] == "index,time,gain1,filter" and "# lost_samples," in rows[-7]


@pytest.mark.parametrize("args, target, code, err", [
    (["ping"], None, FAILED, r"no target: give --target HOST:PORT or set ZEL_TARGET"),
    (["frobnicate"], None, USAGE, r"invalid choice: 'frobnicate'"),
    (["fs"], None, USAGE, r"required: ACTION"),
    (["watch", "gain1", "--interval", "0"], None, USAGE, r"give 0\.01 to 3600 seconds"),
    (["ping"], "no-such-form", FAILED, r"names no target"),
], ids=["no target", "unknown command", "fs without an action", "interval", "a bad address"])
def test_usage_and_target_errors(args, target, code, err):
    result = zelctl(*args, target=target)
    assert result.returncode == code and re.search(err, result.stderr), result.stderr


def test_the_default_target_is_zel_target(address):
    expect(zelctl("ping", target=address), OK, r"^success\n$")
