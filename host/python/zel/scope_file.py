"""zel.scope_file: the files that file scopes write on the target.

>>> s = t.new_scope("file", signals=["wave", "gain1"], number=3, samples=40)
>>> s.filename
'scope3.dat'
>>> s.start()
>>> t.stop_time = 0.5
>>> t.start()
>>> def written():  # the target's writer has put all 40 rows in
...     return "scope3.dat" in t.fs.dir() and len(read_scope_file(t.fs.read("scope3.dat")).time) == 40
>>> import time
>>> while not written():
...     time.sleep(0.01)
>>> t.fs.get("scope3.dat", "run.dat")  # or read_scope_file(t.fs.read("scope3.dat"))
'run.dat'
>>> f = read_scope_file("run.dat")
>>> f.scope, f.names, f.interval
(3, ['wave', 'gain1'], 0.001)
>>> f.time.shape, f.data.shape         # seconds; rows x signals
((40,), (40, 2))
>>> bool(np.all(f["gain1"] == 2 * f["wave"]))  # one signal's column, by name
True

The format is the target's (docs/file-scope-format.md): a header with the
scope, its signals and sample interval, then rows of little-endian doubles,
time first. A file written in append mode may be a ring; rows come back
oldest first.
"""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass, field

import numpy as np

MAGIC = b"ZSCF"
VERSION = 1
# magic, version, signals, header bytes, scope, interval, rows, first, capacity
_FIXED = struct.Struct("<4sHHIidQQQ")


@dataclass
class ScopeFile:
    """What one file scope file holds."""

    scope: int
    interval: float
    signals: list[int]
    names: list[str]
    capacity: int
    time: np.ndarray = field(repr=False)
    data: np.ndarray = field(repr=False)

    def __getitem__(self, name: str) -> np.ndarray:
        """The column of the signal called ``name``."""
        return self.data[:, self.names.index(name)]


def read_scope_file(source: str | os.PathLike | bytes) -> ScopeFile:
    """A ScopeFile from a path or from the file's bytes; ValueError for
    bytes that are not a whole scope file of this version."""
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            source = f.read()
    raw = bytes(source)
    if len(raw) < _FIXED.size:
        raise ValueError("not a scope file: too short")
    magic, version, count, header, scope, interval, rows, first, capacity = _FIXED.unpack_from(raw)
    if magic != MAGIC:
        raise ValueError("not a scope file")
    if version != VERSION:
        raise ValueError(f"scope file version {version}, this reader knows {VERSION}")
    at = _FIXED.size
    signals = list(struct.unpack_from(f"<{count}i", raw, at))
    at += 4 * count
    names = []
    for _ in range(count):
        (length,) = struct.unpack_from("<H", raw, at)
        names.append(raw[at + 2 : at + 2 + length].decode("utf-8", errors="replace"))
        at += 2 + length
    width = 1 + count
    if at > header or header + rows * width * 8 > len(raw) or rows > capacity or first >= max(rows, 1):
        raise ValueError("not a whole scope file")
    table = np.frombuffer(raw, dtype="<f8", count=rows * width, offset=header).reshape(rows, width)
    table = np.concatenate([table[first:], table[:first]]).astype(np.float64)
    return ScopeFile(scope, interval, signals, names, capacity, table[:, 0].copy(), table[:, 1:].copy())
