"""zel.Log: the target's logs of time, states, outputs and task execution
time (TET), as arrays.

>>> t.stop_time = 0.1
>>> t.start()
>>> t.wait().log.samples
101
>>> t.log.time()[:3]                   # every logged time, a 1-D array
array([0.   , 0.001, 0.002])
>>> t.log.outputs().shape              # samples x outputs
(101, 2)
>>> t.log.states([0], first=100, count=1).shape
(1, 1)
>>> t.log.tet(decimation=10).shape     # samples 0, 10, ..., 100
(11,)
>>> t.log.mode                         # (mode, increment)
(0, 0.0)
>>> t.log.set_mode(1, 0.1)
>>> t.log.output_names()               # the model's output blocks
['Out1', 'Out2']
>>> t.log["Out2"].shape                # one output by its name, a 1-D array
(101,)

A window is ``first`` (the first sample, from 0), ``count`` (default: every
``decimation``-th sample to the end of the log) and ``decimation``; the
default window is the whole log.
Output and state indices count from 0; outputs are also named as the model
names them. An index or a name the application does not have is refused.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import TYPE_CHECKING

import numpy as np

from ._errors import NameNotFound, ZelError, did_you_mean
from ._fields import Field, Settings, index_row

if TYPE_CHECKING:
    from .target import Target

# The target's text message for the name of output i, and the longest reply
# a text message gets.
_OUTPUT_NAME, _REPLY_LENGTH = "1080,{};", 55
_REFUSED = "nolegalmessage"


class Log(Settings):
    """The logs of ``target``."""

    _own = ("target",)

    max_samples = Field("maxsamp", read=int, doc="Samples the log holds at most")
    samples = Field("numsamp", read=int, doc="Samples logged")
    wraps = Field("waround", read=int, doc="Times the log has wrapped around")

    def __init__(self, target: Target):
        self.target = target

    def __repr__(self) -> str:
        try:
            wrapped = f", wrapped {self.wraps} times" if self.wraps else ""
            held = f"{self.samples} of at most {self.max_samples} samples{wrapped}; outputs {self.output_names()}"
        except ZelError as error:
            held = f"unreadable: {error}"
        return f"<Log of {self.target!r}: {held}>"

    def _call(self, command: str, *args, nargout: int | None = None):
        return self.target.call(command, *args, nargout=nargout)

    def output_names(self) -> list[str]:
        """The names of the outputs, in index order: the names of the
        model's output blocks ("Out1"; "Out1/2" for the second element of a
        wider one). An output the target cannot name is called by its index
        ("output 3")."""
        names = []
        for i in range(int(self._call("getnumop"))):
            name = self._call("sendmsg", _OUTPUT_NAME.format(i), _REPLY_LENGTH)
            names.append(f"output {i}" if name in ("", _REFUSED) else name)
        return names

    def _indices(self, keys: Iterable[int | str], counter: str, what: str) -> list[int]:
        """Output (state) indices of names and indices, each checked against
        the application's count: IndexError or KeyError naming what there is."""
        count = int(self._call(counter))
        names = None
        indices = []
        for key in keys:
            if isinstance(key, str):
                names = names if names is not None else self.output_names()
                if what != "output" or key not in names:
                    hint = did_you_mean(key, names) if what == "output" else f"; {what}s are numbered"
                    raise NameNotFound(f"no {what} {key!r} in the application{hint}", key)
                key = names.index(key)
            if not 0 <= int(key) < count:
                have = f"0 to {count - 1}" if count else "none"
                raise IndexError(f"no {what} {key}: the application's {what}s are {have}")
            indices.append(int(key))
        return indices

    def __getitem__(self, output: int | str) -> np.ndarray:
        """The whole log of one output, by name or index, a 1-D array."""
        return self.outputs([output]).reshape(-1)

    @property
    def mode(self) -> tuple[int, float]:
        """The log mode and its increment (``getlgmod``)."""
        mode, increment = self._call("getlgmod", nargout=2)
        return int(mode), increment

    def set_mode(self, mode: int, increment: float | None = None) -> None:
        """Sets the log mode (``setlgmod``); mode 1 needs an increment."""
        self._call("setlgmod", mode, *(() if increment is None else (increment,)))

    def _window(self, first, count, decimation):
        if (first, count, decimation) == (0, None, 1):
            return ()
        if count is None:  # every decimation-th sample from first to the end
            count = max(0, -(-(self.samples - first) // decimation))
        return first, count, decimation

    def _fetch(self, command, first, count, decimation, indices=None):
        window = self._window(first, count, decimation)
        if indices is not None:
            window = (*(window or (0, self.samples, 1)), index_row(indices))
        return np.array(self._call(command, *window), dtype=np.float64, ndmin=2)

    def time(self, first: int = 0, count: int | None = None, decimation: int = 1) -> np.ndarray:
        """The logged times (``gettime``), a 1-D array."""
        return self._fetch("gettime", first, count, decimation).reshape(-1)

    def tet(self, first: int = 0, count: int | None = None, decimation: int = 1) -> np.ndarray:
        """The logged task execution times (``gettet``), a 1-D array."""
        return self._fetch("gettet", first, count, decimation).reshape(-1)

    def outputs(self, indices: Iterable[int | str] | None = None, first: int = 0, count: int | None = None,
                decimation: int = 1) -> np.ndarray:
        """The logged outputs (``getoutp``), samples x outputs: those of
        ``indices`` (indices or names), in their order, or all."""
        if indices is not None:
            indices = self._indices(indices, "getnumop", "output")
        return self._fetch("getoutp", first, count, decimation, indices)

    def states(self, indices: Iterable[int] | None = None, first: int = 0, count: int | None = None,
               decimation: int = 1) -> np.ndarray:
        """The logged states (``getstate``), samples x states: those of
        ``indices``, in their order, or all."""
        if indices is not None:
            indices = self._indices(indices, "getnumst", "state")
        return self._fetch("getstate", first, count, decimation, indices)
