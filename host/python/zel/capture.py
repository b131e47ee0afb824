"""zel.Capture: samples of named signals with their times, and their files.

>>> import numpy as np
>>> c = Capture([0.0, 0.1, 0.2], [[1.0, -1.0], [2.0, -2.0], [3.0, -3.0]], ["Sine", "Cosine"])
>>> c["Cosine"]
array([-1., -2., -3.])
>>> len(c), c.names
(3, ['Sine', 'Cosine'])
"""

from __future__ import annotations

import csv
import os
from collections.abc import Iterable

import numpy as np
from numpy.typing import ArrayLike

from ._errors import NameNotFound, did_you_mean


class Capture:
    """``time``: a 1-D array, one time per sample; ``data``: samples x
    signals; ``names``: one name per column of ``data``. ``first``: the
    index of its first sample on the scope's grid of samples (a stream's
    blocks count from 0 at the stream's first sample); ``lost``: the samples
    the target could not keep before it: for a stream's block, since the
    block before; for an acquisition fetched, since the scope started."""

    def __init__(self, time: ArrayLike, data: ArrayLike, names: Iterable[str], *, first: int = 0, lost: int = 0):
        self.time = np.asarray(time, dtype=np.float64).reshape(-1)
        self.names = list(names)
        self.first, self.lost = int(first), int(lost)
        self.data = np.asarray(data, dtype=np.float64)
        shape = (len(self.time), len(self.names))
        if self.data.size == 0:
            self.data = self.data.reshape(shape)
        if self.data.shape != shape:
            raise ValueError(f"data of shape {self.data.shape} for {shape[0]} times and {shape[1]} names")

    def __repr__(self) -> str:
        return f"Capture({len(self)} samples of {', '.join(self.names) or 'no signals'})"

    def __len__(self) -> int:
        return len(self.time)

    def __getitem__(self, name: str) -> np.ndarray:
        """The samples of the signal of that name, a 1-D array."""
        if name not in self.names:
            raise NameNotFound(f"no signal {name!r} in the capture{did_you_mean(name, self.names)}", name)
        return self.data[:, self.names.index(name)]

    def to_csv(self, path: str | os.PathLike) -> None:
        """Writes a CSV file: a header "time" and the names, then one row a
        sample; numbers written in full precision."""
        with open(path, "w", newline="", encoding="utf-8") as file:
            writer = csv.writer(file)
            writer.writerow(["time", *self.names])
            writer.writerows([repr(t), *map(repr, row)] for t, row in zip(self.time.tolist(), self.data.tolist()))

    def to_npz(self, path: str | os.PathLike) -> None:
        """Writes a NumPy .npz file holding the arrays time, data and names."""
        np.savez(path, time=self.time, data=self.data, names=np.array(self.names, dtype=str))

    @classmethod
    def from_npz(cls, path: str | os.PathLike) -> Capture:
        """The capture that ``to_npz`` wrote to that file."""
        with np.load(os.fspath(path)) as saved:
            return cls(saved["time"], saved["data"], saved["names"].tolist())
