"""The link's life through the connection commands: registration, pings,
the default target, a serial line, a target lost and back on its port,
reboot, and frames of garbage from another connection."""

import signal
import socket
import struct
import threading

import pytest

import zel
from conftest import eventually, queued_at


def test_initconn_listallconn_targetping_and_the_release_commands(targets, gate, capsys):
    t = targets.start(simulation=True)
    h = gate.connect(t)
    assert bits(gate.connect(t)) == bits(h)  # the same target gives its handle again
    gate('listallconn')
    printed = capsys.readouterr().out
    assert f"Mode TCPIP, IPAdd {t.address} Port {t.port}\n" in printed
    assert printed.count("Mode TCPIP") == 1
    assert gate(h, 'targetping') == 'success'
    gate(h, 'closecom')
    gate(h, 'settimeout', 3)
    with pytest.raises(zel.ZelError, match='^Invalid argument'):
        gate(h, 'settimeout', 0.5)  # truncated to 0: below one second
    assert gate(h, 'getname') == ''  # the next command opens the link again
    gate(h, 'resetconn')
    with pytest.raises(zel.ZelError, match="Bad port passed in"):
        gate(h, 'targetping')
    h = gate.connect(t)
    gate('closeallconn')
    gate('listallconn')
    assert capsys.readouterr().out == ''


def test_a_ping_of_a_target_that_is_not_there_fails_quietly(targets, gate):
    t = targets.start(simulation=True)
    h = gate.connect(t)
    t.stop()
    assert gate(h, 'targetping') == 'failed'


def test_the_default_target_from_the_setting_and_from_setdefaultgateid(targets, gate, monkeypatch):
    first, second = targets.start(simulation=True), targets.start(simulation=True)
    monkeypatch.setenv('ZEL_TARGET', f"{first.address}:{first.port}")
    gate('rlload', gate.app('sine'))
    assert gate('getname') == 'sine'
    zel.unload(force=True)
    monkeypatch.delenv('ZEL_TARGET')
    h = gate.connect(second)
    gate('setdefaultgateid', h)
    assert gate('targetping') == 'success'
    assert gate('getname') == ''  # the second target, which holds nothing


def test_a_serial_line_on_a_pseudo_terminal(targets, gate, monkeypatch):
    t = targets.start(simulation=True, serial=True)
    monkeypatch.setenv('ZELAPI_COM1', t.pty)
    h = gate('initconn', 1, '', '', 0, 115200)
    assert gate(h, 'targetping') == 'success'
    gate.load(h)
    gate.run(h, 0.05)
    assert gate(h, 'getname') == 'sine'
    assert gate(h, 'numsamp') == 51
    assert gate(h, 'getpar', 4) == 2.0


def test_a_target_killed_in_a_command_and_another_one_back_on_its_port(targets, gate):
    t = targets.start(simulation=True)
    h = gate.connect(t)
    gate.load(h)
    # The target stops answering while the request is on the way, then dies.
    t.freeze()
    in_flight = []

    def kill_once_the_request_is_there():
        in_flight.append(eventually(lambda: queued_at(t) > 0))
        t.kill()
    killer = threading.Thread(target=kill_once_the_request_is_there)
    killer.start()
    with pytest.raises(zel.ZelError) as lost:
        gate(h, 'getpar', 4)
    killer.join()
    assert in_flight == [True]
    assert lost.value.message.startswith('The link to the target closed')
    # The slot was closed: the next command connects again, and finds nobody.
    with pytest.raises(zel.ZelError, match='^Cannot connect to the target'):
        gate(h, 'getname')
    back = targets.start_again(t.port, simulation=True)
    assert back.port == t.port
    assert gate(h, 'getname') == ''
    gate.load(h)
    assert gate(h, 'getname') == 'sine'


def test_zelreboot_clears_the_target_and_the_handle_connects_again(sine, gate):
    gate(sine, 'zelreboot')
    assert gate(sine, 'getname') == ''
    with pytest.raises(zel.ZelError, match='^No application is loaded'):
        gate(sine, 'getnpar')
    gate.load(sine)
    assert gate(sine, 'getname') == 'sine'


def bits(handle):
    return struct.pack('<d', handle)


def closed_by_peer(sock):
    """Whether the peer closes the connection (after what it still says)."""
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass
    except TimeoutError:
        return False
    return True


def frame(magic, type_, length, payload=b''):
    return magic + struct.pack('<HII', type_, 1, length) + payload


@pytest.mark.parametrize('garbage', [
    b'garbage, not a frame at all',
    frame(b'ZT', 0x0101, 64 * 1024 * 1024),        # a length beyond the bound
    frame(b'ZT', 0x0102, 0),                       # a ping before the hello
    frame(b'ZT', 0x0101, 3, b'abc'),               # a hello that does not parse
], ids=['bad magic', 'oversized', 'no hello', 'bad hello'])
def test_a_frame_of_garbage_drops_that_connection_and_the_target_serves_on(sine, gate, targets, garbage):
    t = targets.started[-1]
    with socket.create_connection(t.link) as raw:
        raw.settimeout(5)
        raw.sendall(garbage)
        assert closed_by_peer(raw)
    assert gate(sine, 'getname') == 'sine'  # the holder's link is untouched
    gate(sine, 'closecom')
    assert gate(sine, 'targetping') == 'success'
    assert t.running()


def test_other_threads_run_while_a_call_waits_and_threads_take_turns(targets, gate, monkeypatch):
    frozen, other = targets.start(simulation=True), targets.start(simulation=True)
    h, g = gate.connect(frozen), gate.connect(other)
    gate.load(g)
    gate(h, 'settimeout', 1)
    assert gate(h, 'getname') == ''
    frozen.freeze()
    # The waiting call's deadline, long enough that a loaded machine still
    # sees it waiting; the calls after it have the usual one (the variable is
    # read as a request is sent).
    monkeypatch.setenv('ZELAPI_REQUEST_TIMEOUT', '3')
    lost, answers = [], []

    def waits():
        with pytest.raises(zel.ZelError) as raised:
            gate(h, 'getname')
        lost.append(raised.value.message)
    waiter = threading.Thread(target=waits)
    waiter.start()
    # Comes true only when the waiting call let go of Python.
    assert eventually(lambda: queued_at(frozen) > 0)
    assert waiter.is_alive()
    monkeypatch.delenv('ZELAPI_REQUEST_TIMEOUT')
    taker = threading.Thread(target=lambda: answers.append(gate(g, 'getpar', 4)))
    taker.start()  # waits for its turn, then is answered
    waiter.join(10)
    taker.join(10)
    frozen.process.send_signal(signal.SIGCONT)
    frozen.stop()
    assert lost[0].startswith('The target did not answer in time') and answers == [2.0]

    def asks(command, expected):
        for _ in range(200):
            answers.append(gate(g, *command) == expected)
    both = [threading.Thread(target=asks, args=c) for c in ((('getpar', 4), 2.0), (('getname',), 'sine'))]
    for thread in both:
        thread.start()
    for thread in both:
        thread.join(30)
    assert answers[1:] == [True] * 400
