"""zel.Scope: one scope of a target, its settings, its run and its data.

100 samples of gain1 and filter, 10 of them before gain1 rises through 1.0
(trigger mode 2: on a signal; slope 1: rising; zel.Trigger and zel.Slope
name them):

>>> s = t.new_scope("host", signals=["gain1", "filter"], samples=100, prepost_samples=-10,
...                 trigger_mode=zel.Trigger.SIGNAL, trigger_signal="gain1", trigger_level=1.0,
...                 trigger_slope=zel.Slope.RISING)
>>> s.start()                          # it waits for the application's first step
>>> t.stop_time = 1.0
>>> t.start()
>>> c = s.wait(timeout=5).fetch()      # a Capture: c.time, c.data, c.names
>>> c
Capture(100 samples of gain1, filter)
>>> c["gain1"][9] < 1.0 <= c["gain1"][10]
True
>>> round(c.time[10], 3)               # 2 sin(2 pi 5 t) passes 1 at t = 1/60 s
0.017
>>> c.to_csv("run.csv")
>>> s.trigger_mode = 1                 # software (zel.Trigger.SOFTWARE): s.trigger() from the host
>>> s.trigger_mdoe = 2
Traceback (most recent call last):
    ...
AttributeError: Scope has no setting 'trigger_mdoe'; did you mean 'trigger_mode', 'trigger_slope' or 'trigger_scope'?

Settings are attributes read and set on the target each time (one
command each way); ``configure`` sets several; a name that is none of them
is refused. Signals and trigger signals are given by name or index; trigger
modes, slopes, kinds and display modes read as the enums of zel.codes and
are set as those or their numbers; states and the meaning of the
pre/post-trigger count are the target's, passed through as numbers.
"""

from __future__ import annotations

import time
from collections.abc import Iterable
from typing import TYPE_CHECKING

import numpy as np

from ._errors import ZelError
from ._fields import Field, Settings, configure, index_row, int_list
from .capture import Capture
from .codes import DisplayMode, ScopeKind, Slope, Trigger, reader

if TYPE_CHECKING:
    from .stream import Stream
    from .target import Target

# The target's text message for what a scope could not keep, its reply
# "lost,completed,lostbefore", and the longest reply a text message gets.
_COUNTS, _REPLY_LENGTH = "1090,{};", 55


def _signal_index(scope, signal):
    return scope.target.signals.index(signal)


def _scope_number(scope, other):
    return float(getattr(other, "number", other))


def _limits(value):
    low, high = np.ravel(value).tolist()
    return low, high


def _limits_row(scope, pair):
    low, high = pair
    return np.array([[float(low), float(high)]])


class Scope(Settings):
    """Scope ``number`` of ``target``."""

    _own = ("target", "number")

    # Read-only.
    kind = Field("getsctype", read=reader(ScopeKind), doc="ScopeKind.HOST, TARGET or FILE")
    state = Field("getscstate", read=int, doc="State code")
    start_time = Field("getscstarttime", doc="Target time of the acquisition's start, seconds")
    finished = Field("isscfinished", read=bool, doc="Whether the acquisition is complete")
    signals = Field("getscsignals", read=int_list, doc="The indices of the scope's signals")
    # Settings: name, get command, set command, value.
    samples = Field("getscnosamples", "setscnosamples", int, doc="Number of samples")
    prepost_samples = Field("getscnoprepostsamples", "setscnoprepostsamples", int,
                            doc="Pre- or post-trigger samples, as the target counts them")
    decimation = Field("getscinterleave", "setscinterleave", int, doc="One sample kept in this many")
    autorestart = Field("getscautorestart", "setscautorestart", bool, doc="Whether the scope starts again by itself")
    trigger_mode = Field("getsctriggermode", "setsctriggermode", reader(Trigger), doc="Trigger mode (zel.Trigger)")
    trigger_signal = Field("getsctriggersignal", "setsctriggersignal", int, _signal_index,
                           doc="Index of the trigger signal (set by name or index)")
    trigger_level = Field("getsctriggerlevel", "setsctriggerlevel", doc="Trigger level")
    trigger_slope = Field("getsctriggerslope", "setsctriggerslope", reader(Slope), doc="Trigger slope (zel.Slope)")
    trigger_scope = Field("getsctriggerscope", "setsctriggerscope", int, _scope_number,
                          doc="Number of the scope that triggers this one (set by number or Scope)")
    trigger_scope_sample = Field("getsctriggerscsample", "setsctriggerscsample", int,
                                 doc="Sample of the triggering scope that triggers this one")
    # File scopes.
    filename = Field("fsscgetfilename", "fsscsetfilename", str, lambda scope, name: str(name),
                     doc="Target file a file scope writes")
    write_mode = Field("fsscgetwritemode", "fsscsetwritemode", int, doc="Write mode code of a file scope")
    write_size = Field("fsscgetwritesize", "fsscsetwritesize", int, doc="Write size of a file scope, bytes")
    # Target scopes, as the target's display draws them.
    grid = Field("gettgscgrid", "settgscgrid", bool, doc="Whether the display draws grid lines for a target scope")
    display_mode = Field("gettgscmode", "settgscmode", reader(DisplayMode),
                         doc="How the display draws a target scope (zel.DisplayMode)")
    ylimits = Field("gettgscylimits", "settgscylimits", _limits, _limits_row,
                    doc="A target scope's y-limits on the display, (low, high); (0, 0): from the data")

    def __init__(self, target: Target, number: int):
        self.target = target
        self.number = int(number)

    def __repr__(self) -> str:
        return f"Scope({self.target!r}, {self.number})"

    def _call(self, command: str, *args):
        return self.target.call(command, float(self.number), *args)

    def configure(self, **settings) -> Scope:
        """Sets several settings in the order given; returns the scope.

        >>> t.new_scope().configure(samples=200, trigger_mode=0).samples
        200
        """
        configure(self, settings)
        return self

    @property
    def signal_names(self) -> list[str]:
        """The names of the scope's signals, in the scope's order."""
        return [self.target.signals.name(i) for i in self.signals]

    def counts(self) -> tuple[int, int, int]:
        """What the scope could not keep, counted from its start (a text
        message, docs/protocol.md): the samples lost, the acquisitions
        completed, and the samples lost before the acquisition that
        ``data`` and ``fetch`` read now ended."""
        reply = self.target.call("sendmsg", _COUNTS.format(self.number), _REPLY_LENGTH)
        try:
            lost, completed, before = (int(field) for field in reply.split(","))
        except ValueError:
            raise ZelError(f"scope {self.number}: the target does not tell its lost samples ({reply!r})\n") from None
        return lost, completed, before

    @property
    def lost_samples(self) -> int:
        """The samples the scope could not keep since it started: an
        autorestart scope whose two acquisitions wait unread loses those
        that pass meanwhile.

        >>> s = t.new_scope(signals=["gain1"], samples=10, autorestart=True)
        >>> s.start(); t.stop_time = 0.999; t.start(); t.wait().running  # 1000 steps, nothing fetched
        False
        >>> s.lost_samples, s.acquisitions
        (980, 2)
        """
        return self.counts()[0]

    @property
    def acquisitions(self) -> int:
        """The acquisitions the scope completed since it started."""
        return self.counts()[1]

    def stream(self, callback=None, *, timeout: float | None = None) -> Stream | int:
        """The scope's samples as they come, in blocks of ``samples``: an
        iterator of Captures, each with the index of its first sample
        (``first``), its times and the samples lost just before it
        (``lost``), in order on one grid of samples. The scope is made a
        free-running autorestart scope and started; stopping the iteration
        (the end of a for loop, ``close``, the end of a with block) stops
        it. The stream ends when the application stops.

        With a ``callback``, each block is given to it until it returns
        False or the stream ends; the result is the number of samples lost.
        ``timeout``: seconds to wait for a block before TimeoutError (None:
        as long as it takes, for an application started later).

        >>> s = t.new_scope(signals=["gain1"], samples=100)
        >>> blocks = s.stream(timeout=5)  # started: it waits for the first step
        >>> t.stop_time = 0.5; t.start()
        >>> b = next(iter(blocks))
        >>> b.first, len(b), b.lost, b.time[1]
        (0, 100, 0, 0.001)
        >>> blocks.close()                # stops the scope
        """
        from .stream import Stream

        stream = Stream(self, timeout=timeout)
        if callback is None:
            return stream
        with stream:
            for block in stream:
                if callback(block) is False:
                    break
        return stream.lost

    def add(self, *signals: str | int) -> None:
        """Adds signals, by name or index (``addsig``)."""
        self._call("addsig", index_row(self.target.signals.index(s) for s in signals))

    def remove(self, *signals: str | int) -> None:
        """Removes signals, by name or index; all of them when none is named
        (``remsignal``)."""
        rows = (index_row(self.target.signals.index(s) for s in signals),) if signals else ()
        self._call("remsignal", *rows)

    def start(self) -> None:
        """Starts the acquisition (``scstart``)."""
        self._call("scstart")

    def stop(self) -> None:
        """Stops the acquisition (``scstop``)."""
        self._call("scstop")

    def trigger(self) -> None:
        """Triggers the scope from the host (``softtrig``)."""
        self._call("softtrig")

    def delete(self) -> None:
        """Deletes the scope on the target (``delscope``)."""
        self._call("delscope")

    def wait(self, timeout: float = 10.0, interval: float = 0.01) -> Scope:
        """Waits until the acquisition is complete, asking every ``interval``
        seconds; returns the scope. TimeoutError after ``timeout`` seconds."""
        deadline = time.monotonic() + timeout
        while not self.finished:
            if time.monotonic() >= deadline:
                raise TimeoutError(f"scope {self.number} has not finished after {timeout} s")
            time.sleep(interval)
        return self

    def data(self, signals: Iterable[str | int] | None = None, first: int = 0, count: int | None = None,
             step: int = 1) -> np.ndarray:
        """The acquired samples (``getscdata``), samples x signals: of the
        ``signals`` (names or indices, default the scope's), from sample
        ``first``, ``count`` of them (default as many as the samples from
        ``first`` on hold), every ``step``-th."""
        signals = self.signals if signals is None else [self.target.signals.index(s) for s in signals]
        window = ()  # the gateway's own: every sample
        if (first, count, step) != (0, None, 1):
            window = (first, -(-(self.samples - first) // step) if count is None else count, step)
        return np.array(self._call("getscdata", index_row(signals), *window), dtype=np.float64, ndmin=2)

    def fetch(self, first: int = 0, count: int | None = None, step: int = 1) -> Capture:
        """The acquired samples as a Capture: the data of ``data``, the names
        of the signals, and the time of each sample, counted from the
        scope's start time at the sample time times the decimation."""
        signals = self.signals
        data = self.data(signals, first, count, step)
        period = self.target.sample_time * self.decimation
        times = self.start_time + period * (first + step * np.arange(data.shape[0]))
        return Capture(times, data, [self.target.signals.name(i) for i in signals], first=first,
                       lost=self.counts()[2])
