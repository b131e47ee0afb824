"""Host errors in Python, Python errors in the host, and the module's printing."""

import struct
import textwrap
import threading

import numpy as np
import pytest

import fake_control
import zel


def write_script(root, name, body):
    (root / "zel" / "private" / f"{name}.py").write_text(textwrap.dedent(body))


def test_host_error_keeps_the_text_exactly(echo):
    with pytest.raises(zel.ZelError) as raised:
        echo("raise", "Bad port passed in\n")
    assert isinstance(raised.value, RuntimeError)
    assert raised.value.message == "Bad port passed in\n"
    assert str(raised.value) == "Bad port passed in"


def test_python_error_in_a_host_function_becomes_a_host_error(echo, root):
    write_script(root, "fails", """
        def fails(*args, nargout):
            raise ValueError("no such scope: 31")
    """)
    with pytest.raises(zel.ZelError) as raised:
        echo("call", "fails")
    assert raised.value.message == "no such scope: 31"
    assert isinstance(raised.value.__cause__, ValueError)


def test_host_error_inside_a_script_keeps_its_text(echo, root):
    # The script calls the module again; its error passes through the host.
    write_script(root, "nested", """
        from zel import zelgate
        def nested(*args, nargout):
            zelgate("raise", "Checksum does not match\\n")
    """)
    with pytest.raises(zel.ZelError) as raised:
        echo("call", "nested")
    assert raised.value.message == "Checksum does not match\n"
    assert isinstance(raised.value.__cause__, zel.ZelError)


def test_a_script_passes_arrays_and_bytes_when_it_calls_the_module_again(echo, root):
    # Inside a call the host borrows nothing: the arguments are copied.
    write_script(root, "passes_data", """
        import numpy as np
        from zel import zelgate
        def passes_data(*args, nargout):
            return zelgate("echo", np.arange(6.0).reshape(2, 3), b"\\x01\\x02", nargout=2)
    """)
    matrix, data = echo("call", "passes_data", nargout=2)
    assert np.array_equal(matrix, np.arange(6.0).reshape(2, 3))
    assert np.array_equal(data, np.array([[1, 2]], np.uint8)) and data.dtype == np.uint8


def test_interrupt_in_a_script_stays_an_interrupt(echo, root):
    write_script(root, "interrupted", """
        def interrupted(*args, nargout):
            raise KeyboardInterrupt
    """)
    with pytest.raises(KeyboardInterrupt):
        echo("call", "interrupted")
    assert echo("echo", 1.0) == 1.0


def test_value_a_script_returns_must_map(echo, root):
    write_script(root, "gives_object", """
        def gives_object(*args, nargout):
            return object()
    """)
    with pytest.raises(zel.ZelError, match="cannot pass a object"):
        echo("call", "gives_object")


def test_printing_goes_to_sys_stdout(echo, capsys):
    echo("print", "port 1, mode TCPIP\n")
    echo("print", "caf\xe9\n")
    assert capsys.readouterr().out == "port 1, mode TCPIP\ncaf\xe9\n"


def test_another_thread_waits_for_its_turn_while_a_call_runs(echo):
    inside, release = threading.Event(), threading.Event()

    def holds(*args, nargout):
        inside.set()
        release.wait(10)
        return 1.0
    zel._zel.register_function("holds", holds)
    first, second = [], []
    holder = threading.Thread(target=lambda: first.append(echo("call", "holds")))
    holder.start()
    assert inside.wait(10)
    waiter = threading.Thread(target=lambda: second.append(echo("echo", 2.0)))
    waiter.start()
    waiter.join(0.2)
    assert waiter.is_alive() and not zel._zel.call_running()
    release.set()
    holder.join(10)
    waiter.join(10)
    assert (first, second) == ([1.0], [2.0])


def test_an_array_beyond_the_hosts_memory_is_its_out_of_memory_error(gateway):
    fake_control.set_write("ZelGetParamDims", 2, struct.pack("<ii", 1 << 30, 1 << 20))
    h = gateway("initconn", 2, "127.0.0.1", "22222", 0, 115200)
    with pytest.raises(zel.ZelError) as raised:
        gateway(h, "getpar", 1)
    assert raised.value.message == "Out of memory\n"
    assert zel.allocation()[:2] == (0, 0)
