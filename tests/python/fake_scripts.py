"""What a test tells the fake target API library before it calls: results,
the bytes an entry writes into its caller's buffers, and those bytes packed
as the library's conventions lay them out."""

import struct

import fake_control


def answer(entry, value):
    return lambda: fake_control.set_result(entry, value)


def answers(entry, *values):
    return lambda: fake_control.set_results(entry, values)


def writes(entry, k, data, once=False):
    return lambda: fake_control.set_write(entry, k, data, once)


def ints(*values):
    return struct.pack(f"<{len(values)}i", *values)


def doubles(*values):
    return struct.pack(f"<{len(values)}d", *values)


def c_text(value):
    """A text as a C string: latin-1 and its terminating NUL."""
    return value.encode("latin-1") + b"\0"
