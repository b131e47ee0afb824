"""How many outputs a call asks for, and what it returns."""

import numpy as np
import pytest

import zel


@pytest.mark.parametrize("args, nargout, result", [
    (("echo", 1.0, 2.0), None, 1.0),
    (("echo", 1.0, 2.0), 1, 1.0),
    (("echo", 1.0, 2.0), 2, (1.0, 2.0)),
    (("echo", 1.0), 2, (1.0, None)),
    (("echo",), None, None),
    (("echo",), 2, (None, None)),
    # Asked for none, a command may still hand output 1 to the host.
    (("echo", 1.0, 2.0), 0, 1.0),
    (("nooutput", 5.0), 0, 5.0),
])
def test_outputs(echo, args, nargout, result):
    assert echo(*args, nargout=nargout) == result


# By default the module is asked for as many outputs as the gateway's command
# table gives the command, one at most, in a single call; a name outside the
# table is asked for one. The echo module answers a name it does not know with
# [outputs asked, calls so far].
@pytest.mark.parametrize("args, asked", [
    (("settimeout", 5.0), 0),           # no outputs
    ((1.5, "settimeout", 5.0), 0),      # after a handle
    (("targetping",), 1),               # one output
    (("maxtet",), 1),                   # two, one by default
    (("SETTIMEOUT",), 1),               # the table's names are exact
    (("settimeout\0x",), 0),            # read as a C text, up to its NUL
    (("noscript",), 1),                 # not in the table
])
def test_default_outputs_come_from_the_command_table(echo, args, asked):
    first = np.ravel(echo("count"))[1]
    assert np.ravel(echo(*args)).tolist() == [asked, first + 1]


def test_asking_a_command_without_outputs_for_one_is_its_error(echo):
    with pytest.raises(zel.ZelError) as raised:
        echo("nooutput", nargout=1)
    assert raised.value.message == "Too many output arguments, 0 expected\n"


def test_other_errors_are_not_retried(echo, root, capsys):
    (root / "zel" / "private" / "noisy.py").write_text(
        "def noisy(*args, nargout):\n    print('ran')\n    raise ValueError('fails')\n")
    with pytest.raises(zel.ZelError):
        echo("call", "noisy")
    assert capsys.readouterr().out == "ran\n"


@pytest.mark.parametrize("nargout", [3, -1, True, 1.0, "1"])
def test_nargout_must_be_0_1_or_2(echo, nargout):
    with pytest.raises(ValueError, match="nargout"):
        echo("echo", 1.0, nargout=nargout)


def test_no_other_keyword(echo):
    with pytest.raises(TypeError, match="outputs"):
        echo("echo", 1.0, outputs=1)
