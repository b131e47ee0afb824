"""zel.scope_file reads the files the target's file scopes write: samples
written by the target's own writer (tests/target_core/scope_file_sample)."""

import os
import subprocess

import numpy as np
import pytest

from zel.scope_file import read_scope_file

SAMPLE = os.environ.get("ZEL_TEST_SCOPE_FILE_SAMPLE")


def rows(sequence, count, first=0):
    """The rows the sample writer gives acquisition ``sequence``."""
    i = np.arange(first, first + count, dtype=float)
    base = 1000.0 * sequence + i
    return np.column_stack([10.0 * sequence + 0.25 * i, base, base + 100.0])


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    if not SAMPLE:
        pytest.skip("the sample writer is not built")
    folder = tmp_path_factory.mktemp("scope_files")
    subprocess.run([SAMPLE, str(folder)], check=True, capture_output=True)
    return folder / "fs"


def test_overwrite_file_holds_the_last_acquisition(samples):
    f = read_scope_file(samples / "over.dat")
    assert (f.scope, f.interval, f.signals, f.names) == (1, 0.25, [2, 5], ["wave", "gain out"])
    expected = rows(2, 4)
    np.testing.assert_array_equal(f.time, expected[:, 0])
    np.testing.assert_array_equal(f.data, expected[:, 1:])
    np.testing.assert_array_equal(f["gain out"], expected[:, 2])
    assert f.data.dtype == np.float64 and f.data.flags.writeable


def test_ring_comes_back_oldest_first(samples):
    data = (samples / "ring.dat").read_bytes()
    f = read_scope_file(data)  # bytes, as fsreadfile gives them
    assert f.capacity == 5
    expected = np.vstack([rows(2, 2, first=1), rows(3, 3)])
    np.testing.assert_array_equal(np.column_stack([f.time, f.data]), expected)


@pytest.mark.parametrize(
    "damage",
    [lambda b: b[:40], lambda b: b"XSCF" + b[4:], lambda b: b[:4] + b"\x02" + b[5:], lambda b: b[:-8]],
    ids=["short", "magic", "version", "rows cut"],
)
def test_damaged_files_are_refused(samples, damage):
    with pytest.raises(ValueError):
        read_scope_file(damage((samples / "ring.dat").read_bytes()))
