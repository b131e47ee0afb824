"""The object layer's examples, as its docstrings give them, against a
virtual target: each docstring with a fresh target in simulation mode, `t`
a Target of it with apps/sine.zelapp loaded, `zel` the package, the host's
current folder one that holds a link to apps/."""

import doctest
import shutil

import pytest

import zel
import zel.capture
import zel.codes
import zel.files
import zel.logs
import zel.parameters
import zel.record
import zel.scope_file
import zel.scopes
import zel.stream
import zel.target
from conftest import APPS

MODULES = [zel.target, zel.parameters, zel.scopes, zel.codes, zel.capture, zel.logs, zel.files, zel.scope_file, zel.stream,
           zel.record]
EXAMPLES = [test for module in MODULES for test in doctest.DocTestFinder().find(module) if test.examples]


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda test: test.name)
def test_the_example_runs_as_written(example, targets, gate, tmp_path, monkeypatch):
    live = targets.start(simulation=True)
    (live.root / "apps").mkdir(exist_ok=True)
    shutil.copy(APPS / "sine.zelapp", live.root / "apps")  # for a load of the target's own copy
    (tmp_path / "apps").symlink_to(APPS)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("ZEL_TARGET", f"{live.address}:{live.port}")
    t = zel.Target()
    t.load("apps/sine.zelapp")
    example.globs.update(t=t, zel=zel)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = []
    runner.run(example, out=report.append)
    assert runner.failures == 0, "".join(report)
