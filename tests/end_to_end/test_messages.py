"""Text messages and string packets, and the two queries whose replies are
split into outputs."""

import struct
import zlib

import numpy as np
import pytest

import zel


@pytest.mark.parametrize('message, expected, reply', [
    ('1010;', 20, '1'),
    ('1010;', 0, '1'),  # the reply area is never smaller than a reply
    ('1060;', 20, '0,10000,0,0'),
    ('1030;', 20, '0'),
    ('no such message', 20, 'nolegalmessage'),
    ('1002,1,0001,5;', 20, 'nolegalmessage'),  # no bulk update is open
])
def test_sendmsg(sine, gate, message, expected, reply):
    assert gate(sine, 'sendmsg', message, expected) == reply


def packet(code, payload=b''):
    return (struct.pack('<II', code, len(payload)) + payload).decode('latin-1')


def test_sendstring_echo_and_status_packets(sine, gate):
    echo = gate(sine, 'sendstring', packet(1, b'abc\0def'), 60)
    assert (echo.dtype, echo.tobytes()) == (np.uint8, struct.pack('<II', 1, 7) + b'abc\0def')
    gate.run(sine, 0.05)
    status = gate(sine, 'sendstring', packet(2), 60).tobytes()
    assert struct.unpack('<II', status[:8]) == (2, 32)
    exec_time, running, overloaded, session = struct.unpack('<4d', status[8:])
    assert (exec_time, running, overloaded) == (pytest.approx(0.05), 0, 0)
    assert session > 0
    refused = gate(sine, 'sendstring', packet(7), 60).tobytes()
    assert struct.unpack('<I', refused[:4]) == (0,)


def test_getchecksum_is_the_models_crc_and_getlogstatus_the_samples(sine, gate):
    with open(gate.app('sine') + '.zelapp', 'rb') as model:
        assert gate(sine, 'getchecksum') == zlib.crc32(model.read())
    assert gate(sine, 'getlogstatus') == 0
    gate.run(sine, 0.03)
    assert gate(sine, 'getlogstatus') == 31
    gate(sine, 'stopsess')
    with pytest.raises(zel.ZelError, match='^No application is loaded'):
        gate(sine, 'getchecksum')
