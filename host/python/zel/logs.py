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

A window is ``first`` (the first sample, from 0), ``count`` (default: every
``decimation``-th sample to the end of the log) and ``decimation``; the
default window is the whole log.
Output and state indices count from 0.
"""

import numpy as np

from ._fields import Field, index_row


class Log:
    """The logs of ``target``."""

    max_samples = Field("maxsamp", read=int, doc="Samples the log holds at most")
    samples = Field("numsamp", read=int, doc="Samples logged")
    wraps = Field("waround", read=int, doc="Times the log has wrapped around")

    def __init__(self, target):
        self.target = target

    def _call(self, command, *args, nargout=None):
        return self.target.call(command, *args, nargout=nargout)

    @property
    def mode(self):
        """The log mode and its increment (``getlgmod``)."""
        mode, increment = self._call("getlgmod", nargout=2)
        return int(mode), increment

    def set_mode(self, mode, increment=None):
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

    def time(self, first=0, count=None, decimation=1):
        """The logged times (``gettime``), a 1-D array."""
        return self._fetch("gettime", first, count, decimation).reshape(-1)

    def tet(self, first=0, count=None, decimation=1):
        """The logged task execution times (``gettet``), a 1-D array."""
        return self._fetch("gettet", first, count, decimation).reshape(-1)

    def outputs(self, indices=None, first=0, count=None, decimation=1):
        """The logged outputs (``getoutp``), samples x outputs: those of
        ``indices``, in their order, or all."""
        return self._fetch("getoutp", first, count, decimation, indices)

    def states(self, indices=None, first=0, count=None, decimation=1):
        """The logged states (``getstate``), samples x states: those of
        ``indices``, in their order, or all."""
        return self._fetch("getstate", first, count, decimation, indices)
