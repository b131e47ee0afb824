"""Every command of the table is called by name somewhere in this suite: a
command that only the tests of the fake library reach has never met a
target."""

import re
from pathlib import Path

HERE = Path(__file__).resolve().parent
TABLE = HERE.parents[1] / "module" / "dispatch" / "commands.def"


def command_names():
    return re.findall(r"^ZEL_COMMAND\((\w+),", TABLE.read_text(), re.MULTILINE)


def named_in_suite():
    """The quoted words of the suite's files: the commands they name."""
    quoted = re.compile(r"""(['"])(\w+)\1""")
    return {word for path in HERE.glob("*.py") for _, word in quoted.findall(path.read_text())}


def test_every_command_is_named_by_an_end_to_end_test():
    names = command_names()
    assert len(names) == 121
    missing = [name for name in names if name not in named_in_suite()]
    assert not missing, f"no end-to-end test names: {', '.join(missing)}"
