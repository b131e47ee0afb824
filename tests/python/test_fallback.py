"""Commands without a row run the script of that name in the private directory."""

import textwrap

import pytest

import zel


def write_script(root, name, body):
    path = root / "zel" / "private" / f"{name}.py"
    path.write_text(textwrap.dedent(body))
    return path


def test_script_gets_the_arguments_and_outputs(gateway, root):
    write_script(root, "addup", """
        def addup(*args, nargout):
            return sum(args), float(nargout)
    """)
    assert gateway("addup", 1, 2.5) == 3.5
    assert gateway("addup", 1, 2.5, nargout=2) == (3.5, 2.0)
    handle = gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)
    # The handle and the name are not the script's arguments.
    assert gateway(handle, "addup", 4, nargout=2) == (4.0, 2.0)


def test_script_without_outputs(gateway, root, capsys):
    write_script(root, "hello", """
        def hello(*args, nargout):
            print("hello", args)
    """)
    assert gateway("hello", "x") is None
    assert capsys.readouterr().out == "hello ('x',)\n"


def test_changed_script_is_loaded_again(gateway, root):
    path = write_script(root, "version", "def version(*args, nargout):\n    return 1\n")
    assert gateway("version") == 1.0
    path.write_text("def version(*args, nargout):\n    return 22\n")
    assert gateway("version") == 22.0


def test_script_errors(gateway, root):
    write_script(root, "broken", "def broken(*args, nargout):\n    return 1 / 0\n")
    with pytest.raises(zel.ZelError, match="division by zero") as raised:
        gateway("broken")
    assert isinstance(raised.value.__cause__, ZeroDivisionError)
    write_script(root, "misnamed", "def other(*args, nargout):\n    pass\n")
    with pytest.raises(zel.ZelError, match="defines no function misnamed"):
        gateway("misnamed")


def test_unknown_command_without_a_script(gateway):
    with pytest.raises(zel.ZelError) as raised:
        gateway("nosuchcommand")
    assert raised.value.message == "Unknown function\n"


def test_only_plain_names_reach_scripts(echo, root):
    # The resolver checks the name itself, whoever asks for it.
    write_script(root, "not-plain", "def f(*args, nargout):\n    return 1\n")
    with pytest.raises(zel.ZelError, match="Undefined function 'not-plain'"):
        echo("call", "not-plain")
