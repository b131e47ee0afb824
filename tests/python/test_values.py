"""The value mapping, both ways, through the echo module, which copies its
inputs to its outputs and describes them as the host sees them."""

import numpy as np
import pytest

from conftest import assert_same, bits_of, double_of_bits

DOUBLE, CHAR, STRUCT, CELL, LOGICAL, SINGLE, UINT8 = 6, 4, 2, 1, 3, 7, 9

# (Python value, what it comes back as, host [class id, complex, dims...])
ROUND_TRIPS = [
    (2.5, 2.5, [DOUBLE, 0, 1, 1]),
    (7, 7.0, [DOUBLE, 0, 1, 1]),
    (True, 1.0, [DOUBLE, 0, 1, 1]),
    (1 + 2j, 1 + 2j, [DOUBLE, 1, 1, 1]),
    ("abc", "abc", [CHAR, 0, 1, 3]),
    ("", "", [CHAR, 0, 1, 0]),
    ("caf\xe9\x00!", "caf\xe9\x00!", [CHAR, 0, 1, 6]),
    (b"\x00\xff", np.array([[0, 255]], np.uint8), [UINT8, 0, 1, 2]),
    (bytearray(b"ab"), np.array([[97, 98]], np.uint8), [UINT8, 0, 1, 2]),
    ([1, 2.5], np.array([[1.0, 2.5]]), [DOUBLE, 0, 1, 2]),
    ((1, 2j), np.array([[1, 2j]]), [DOUBLE, 1, 1, 2]),
    ([np.int8(3), np.float32(0.5)], np.array([[3.0, 0.5]]), [DOUBLE, 0, 1, 2]),
    ([], np.zeros((1, 0)), [DOUBLE, 0, 1, 0]),
    (np.float64(4.0), 4.0, [DOUBLE, 0, 1, 1]),
    (np.array(3.0), 3.0, [DOUBLE, 0, 1, 1]),
    (np.int16(-5), np.array([[-5]], np.int16), [10, 0, 1, 1]),
    (np.arange(3.0), np.array([[0.0, 1.0, 2.0]]), [DOUBLE, 0, 1, 3]),
    (np.ones((2, 3), np.float32), np.ones((2, 3), np.float32), [SINGLE, 0, 2, 3]),
    (np.array([[1 + 2j, 3 - 1j]]), np.array([[1 + 2j, 3 - 1j]]), [DOUBLE, 1, 1, 2]),
    (np.array([1 - 1j], np.complex64), np.array([[1 - 1j]], np.complex64), [SINGLE, 1, 1, 1]),
    (np.arange(24.0).reshape(2, 3, 4), np.arange(24.0).reshape(2, 3, 4), [DOUBLE, 0, 2, 3, 4]),
    (np.zeros((0, 3)), np.zeros((0, 3)), [DOUBLE, 0, 0, 3]),
    (np.array([True, False]), np.array([[True, False]]), [LOGICAL, 0, 1, 2]),
    (np.array([1, 2], ">i4"), np.array([[1, 2]], np.int32), [12, 0, 1, 2]),
    (np.arange(10.0)[::3], np.array([[0.0, 3.0, 6.0, 9.0]]), [DOUBLE, 0, 1, 4]),
    (np.array([2**64 - 1], np.uint64), np.array([[2**64 - 1]], np.uint64), [15, 0, 1, 1]),
    (np.array(list("xyz")), "xyz", [CHAR, 0, 1, 3]),
    (np.array([list("ab"), list("cd")]), np.array([list("ab"), list("cd")]), [CHAR, 0, 2, 2]),
    (np.array([[b"a"], [b"b"]]), np.array([["a"], ["b"]]), [CHAR, 0, 2, 1]),
]
INTEGER_CLASSES = [("int8", 8), ("uint8", 9), ("int16", 10), ("uint16", 11),
                   ("int32", 12), ("uint32", 13), ("int64", 14), ("uint64", 15)]
ROUND_TRIPS += [
    (np.array([[1, 2], [3, 4]], dtype), np.array([[1, 2], [3, 4]], dtype), [class_id, 0, 2, 2])
    for dtype, class_id in INTEGER_CLASSES
]

# Structures and cells: (Python value, what it comes back as, host class and dims).
NESTED = [
    ({"b": 1.0, "a": "x"}, {"b": 1.0, "a": "x"}, [STRUCT, 0, 1, 1]),
    ({}, {}, [STRUCT, 0, 1, 1]),
    ([{"a": 1, "b": "p"}, {"b": "q", "a": 2}], [{"a": 1.0, "b": "p"}, {"a": 2.0, "b": "q"}], [STRUCT, 0, 1, 2]),
    (["x", 1.0, [2, 3]], ["x", 1.0, np.array([[2.0, 3.0]])], [CELL, 0, 1, 3]),
    ([{"a": 1}, "x"], [{"a": 1.0}, "x"], [CELL, 0, 1, 2]),
    ({"s": [{"k": np.int8(1)}], "c": ["t", []]},
     {"s": {"k": np.array([[1]], np.int8)}, "c": ["t", np.zeros((1, 0))]}, [STRUCT, 0, 1, 1]),
]


@pytest.mark.parametrize("value, back, host", ROUND_TRIPS)
def test_value_round_trip(echo, value, back, host):
    assert_same(echo("echo", value), back)
    assert_same(echo("describe", value), np.array([host], float))


def test_each_call_sees_only_its_own_arguments(echo):
    # The host keeps the values of a call's arguments and refills them call by
    # call: whatever an earlier call passed in the same place, or a call that
    # was refused half way, must not show through.
    cases = ROUND_TRIPS + ROUND_TRIPS[::-1]
    for (value, back, host), (other, other_back, _) in zip(cases, cases[1:] + cases[:1]):
        first, second = echo("echo", value, other, nargout=2)
        assert_same(first, back)
        assert_same(second, other_back)
        assert_same(echo("describe", value), np.array([host], float))
        with pytest.raises(TypeError, match="cannot pass"):
            echo("echo", other, "\u0100")


@pytest.mark.parametrize("value, back, host", NESTED)
def test_structures_and_cells_round_trip(echo, value, back, host):
    assert_same(echo("echo", value), back)
    assert_same(echo("describe", value), np.array([host], float))


def test_large_outputs_become_numpy_arrays_of_their_own(echo):
    # Outputs whose data lies apart from the host value are handed over, not
    # copied: each array must own its data, outlive the host's values and
    # leave the host holding nothing.
    import zel
    matrix = np.arange(20_000.0).reshape(100, 200)
    first, second = echo("echo", matrix, matrix.astype(np.int32), nargout=2)
    assert_same(first, matrix)
    assert_same(second, matrix.astype(np.int32))
    assert zel.allocation()[:2] == (0, 0)
    first[0, 0] = -1.0
    assert matrix[0, 0] == 0.0 and second[0, 0] == 0
    again = echo("echo", matrix)
    del first, second
    assert_same(again, matrix)


def test_host_stores_numpy_arrays_column_major(echo):
    matrix = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert_same(echo("elements", matrix), np.array([[1.0, 4.0, 2.0, 5.0, 3.0, 6.0]]))
    cube = np.arange(8.0).reshape(2, 2, 2)
    assert_same(echo("elements", cube), np.array([[0.0, 4.0, 2.0, 6.0, 1.0, 5.0, 3.0, 7.0]]))


def test_handle_passes_bit_for_bit(echo):
    # A NaN pattern with payload: any arithmetic or conversion would change it.
    handle = double_of_bits(0x7FF4_0000_DEAD_BEEF)
    assert bits_of(echo("echo", handle)) == 0x7FF4_0000_DEAD_BEEF
    assert [bits_of(h) for h in echo("echo", [handle, handle]).flat] == [0x7FF4_0000_DEAD_BEEF] * 2


@pytest.mark.parametrize("value", [
    None,
    object(),
    {1, 2},
    {1: "key not a str"},
    "\u0100 beyond 8 bits",
    [{"a": 1}, {"b": 2}],
    np.array(["ab"]),
    np.array(["\u0101"]),
    np.array(["2020-01-01"], "datetime64[D]"),
    np.array([1.0], np.float16),
], ids=repr)
def test_unmapped_values_are_refused(echo, value):
    with pytest.raises(TypeError, match="cannot pass"):
        echo("echo", value)


def nested_lists(depth):
    value = 1.0
    for _ in range(depth - 1):
        value = [value, "x"]
    return value


def test_nesting_is_bounded(echo):
    # 1000 levels pass (999 cells around a number); one more is refused
    # before the conversion's recursion can exhaust the stack.
    assert echo("describe", nested_lists(1000))[0, 0] == CELL
    with pytest.raises(ValueError, match="nests more than 1000"):
        echo("echo", nested_lists(1002))
    with pytest.raises(ValueError, match="nests more than 1000"):
        echo("echo", nested_lists(20000))
    deep_dicts = 1.0
    for _ in range(1001):
        deep_dicts = {"a": deep_dicts}
    with pytest.raises(ValueError, match="nests more than 1000"):
        echo("echo", deep_dicts)


@pytest.mark.parametrize("value", [10**400, -(10**400), [1, 10**400]], ids=["huge", "-huge", "in a list"])
def test_ints_beyond_a_double_are_refused(echo, value):
    with pytest.raises(OverflowError, match="cannot pass an int to the host: it is beyond the range of a double"):
        echo("echo", value)
