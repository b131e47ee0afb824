"""The README's tutorial as it stands: its Python blocks, one after the
other in one namespace, against a target in real time as the tutorial
starts it (its address put for the tutorial's), in a folder that holds a
link to apps/; then its display section the same way, on its own."""

import re
import urllib.request
from pathlib import Path

import numpy as np

from conftest import APPS, eventually

README = Path(__file__).resolve().parents[2] / "README.md"
ADDRESS = "127.0.0.1:22222"


def tutorial_blocks(heading="## Tutorial"):
    """The indented blocks of the section under that heading that are Python
    (not a shell's lines)."""
    text = README.read_text()
    section = text[text.index(heading):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"(?:^    .*\n|^\n)+", section, re.MULTILINE)
    code = ["\n".join(line[4:] for line in block.strip("\n").split("\n")) for block in blocks]
    return [block for block in code if block and not block.startswith(("$", "zeltarget"))]


def test_the_tutorial_runs_to_its_plot(targets, gate, tmp_path, monkeypatch):
    live = targets.start()
    (tmp_path / "apps").symlink_to(APPS)
    monkeypatch.chdir(tmp_path)
    address, port = ADDRESS.split(":")
    namespace = {}
    for block in tutorial_blocks():
        block = block.replace(ADDRESS, f"{live.address}:{live.port}")
        block = block.replace(f"'{address}', '{port}'", f"'{live.address}', '{live.port}'")
        exec(compile(block, str(README), "exec"), namespace)
    capture = namespace["c"]
    assert capture["gain1"][99] < 1.0 <= capture["gain1"][100]
    assert namespace["outputs"].shape == (501, 2)
    np.testing.assert_allclose(namespace["outputs"][:, 0], 3 * np.sin(2 * np.pi * 5 * namespace["times"].ravel()),
                               atol=1e-9)
    assert (tmp_path / "scope.png").read_bytes().startswith(b"\x89PNG")
    assert (tmp_path / "notes.txt").read_bytes() == b"gain1/K = 3\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["apps", "notes.txt", "scope.csv", "scope.png"]


def test_the_display_section_runs_on_its_own(targets, gate, tmp_path, monkeypatch):
    live = targets.start(flags=("--display-port", "0"))
    (tmp_path / "apps").symlink_to(APPS)
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for block in tutorial_blocks("## Looking at the target's display"):
        exec(compile(block.replace(ADDRESS, f"{live.address}:{live.port}"), str(README), "exec"), namespace)
    t = namespace["t"]
    assert t.running and t.display_scopes == 1

    def panels():
        with urllib.request.urlopen(live.display.rstrip("/") + "/panels", timeout=10) as page:
            return page.read().decode()

    # The panel of the scope, with the application's state in its bar. The
    # first acquisition's turn can be long in a sanitized build on a busy
    # machine: the wait is not what is tested.
    assert eventually(lambda: "sine running, t = " in panels() and 'class="trace"' in panels(), timeout=30)
    t.close()
