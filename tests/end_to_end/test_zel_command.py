"""The `zel` command as a user first meets it: its help, an unknown command,
its exit codes, and `./zel python` run where the user is."""

import os
import re
import subprocess
from pathlib import Path

import pytest

import zel
from conftest import runs_zel_script

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD = Path(zel.__file__).resolve().parents[2]
COMMANDS = ["test", "test-sanitize", "fuzz", "test-windows", "test-windows-i686", "demo", "test-install", "python",
            "bench", "soak", "target", "help"]
USAGE, UNKNOWN = 2, "zel: unknown command: "
pytestmark = runs_zel_script


# The sanitized run preloads the sanitizer's runtime into every program it
# starts: the script's shell is not ours to check, and runs without it.
PLAIN = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# `./zel python` runs the interpreter on the build's package, which a
# sanitized build's libraries cannot be loaded into without the runtime.
plain_build_only = pytest.mark.skipif(SANITIZED, reason="the sanitized package needs its runtime preloaded")


def run(*args, cwd=REPOSITORY, env=None):
    return subprocess.run([str(REPOSITORY / "zel"), *args], cwd=cwd, env=PLAIN if env is None else env,
                          capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)


def command_lines(text):
    """The names of the command list's lines."""
    lines = text.split("commands:\n", 1)[1].split("\n\n", 1)[0].splitlines()
    return [line.split()[0] for line in lines]


@pytest.mark.parametrize("args, code, stream, unknown", [
    (["help"], 0, "stdout", None),
    (["--help"], 0, "stdout", None),
    (["-h"], 0, "stdout", None),
    ([], USAGE, "stderr", None),
    (["frobnicate"], USAGE, "stderr", "frobnicate"),
    (["help", "frobnicate"], USAGE, "stderr", "frobnicate"),
], ids=["help", "--help", "-h", "nothing", "unknown", "help-unknown"])
def test_the_list_of_commands(args, code, stream, unknown):
    result = run(*args)
    assert result.returncode == code
    text = getattr(result, stream)
    # Every command once, one line each, with the exit codes under it.
    assert command_lines(text) == COMMANDS
    assert "exit codes: 0 done" in text
    if unknown is None:
        assert UNKNOWN not in result.stderr
    else:
        assert text.startswith(UNKNOWN + unknown + "\n")


@pytest.mark.parametrize("command", COMMANDS)
def test_help_of_each_command(command):
    result = run("help", command)
    assert result.returncode == 0, result.stderr
    usage, summary, details = result.stdout.split("\n\n", 2)
    assert usage.startswith(f"usage: ./zel {command}")
    assert summary.endswith(".") and details.strip()


@plain_build_only
def test_python_runs_in_the_callers_folder(tmp_path):
    (tmp_path / "script.py").write_text(
        "import os, sys, zel\n"
        "open('written.txt', 'w').write(os.getcwd() + '\\n' + sys.argv[1])\n")
    env = {"PATH": "/usr/bin:/bin", "ZEL_PYTHON_BUILD": str(BUILD)}
    result = run("python", "script.py", "argument", cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "written.txt").read_text() == f"{tmp_path}\nargument"
    assert not (REPOSITORY / "written.txt").exists()


@plain_build_only
def test_a_failing_script_gives_its_own_exit_code(tmp_path):
    env = {"PATH": "/usr/bin:/bin", "ZEL_PYTHON_BUILD": str(BUILD)}
    result = run("python", "-c", "raise SystemExit(7)", cwd=tmp_path, env=env)
    assert result.returncode == 7


def test_every_command_the_script_runs_has_its_help():
    script = (REPOSITORY / "zel").read_text()
    dispatch = script[script.rindex('case "${1:-}" in'):]
    arms = re.findall(r"^  ([a-z0-9-]+)\)$", dispatch, re.MULTILINE)
    assert sorted(arms + ["help"]) == sorted(COMMANDS)
