"""zel.Stream: a host scope's samples as they come, block after block.

>>> with t.stream(["gain1", "filter"], samples=100, timeout=5) as blocks:
...     t.stop_time = 0.3; t.start()
...     first = next(iter(blocks))
>>> first.names, first.first, len(first), first.lost
(['gain1', 'filter'], 0, 100, 0)

A stream runs over a free-running autorestart host scope: the target fills
one of the scope's two buffers while the host reads the other. A block is
one whole acquisition; the next one begins on the sample after it, unless
the host fell behind so far that both buffers waited unread: the target
then counts the samples that pass as lost until a buffer is free, and the
block after the gap says how many (``lost``; its ``first`` is that much
further on). Nothing is lost as long as the host takes each block within
the time the next one takes to fill.
"""

from __future__ import annotations

import time
from typing import TYPE_CHECKING

import numpy as np

from ._fields import index_row
from .capture import Capture
from .codes import Trigger

if TYPE_CHECKING:
    from .scopes import Scope

# The scope states of a scope that takes no samples: interrupted, it takes
# no more; finished, an autorestart scope takes more once a buffer is free,
# unless the application has stopped.
_FINISHED, _INTERRUPTED = 3, 4
# How often the stream asks for the next block: a quarter of the time one
# takes to fill, within these bounds (seconds).
_POLL_LEAST, _POLL_MOST = 0.001, 0.05
# How often, between blocks, the stream asks whether the scope ended: each
# question is a round trip more on the link, which a slow serial line feels.
_END_EVERY = 0.1
# The samples a block holds by default: about this long of samples.
BLOCK_SECONDS = 0.1


def block_samples(interval: float, signals: int, seconds: float = BLOCK_SECONDS) -> int:
    """The samples of a block of about ``seconds`` at ``interval`` seconds a
    sample, within what a target scope holds (100,000 samples; the two
    buffers of all signals 4,000,000 values)."""
    fit = 4_000_000 // (2 * max(1, signals))
    return max(1, min(100_000, fit, round(seconds / interval)))


class Stream:
    """The blocks of ``scope``, an iterator of Captures; a context manager
    that stops the scope at its end (and deletes it when ``owned``)."""

    def __init__(self, scope: Scope, *, timeout: float | None = None, owned: bool = False):
        self.scope, self.timeout, self._owned = scope, timeout, owned
        self.signals = scope.signals
        self.names = [scope.target.signals.name(i) for i in self.signals]
        self.sample_time = scope.target.sample_time
        self.decimation = scope.decimation
        self.interval = self.sample_time * self.decimation
        self.samples = scope.samples
        self.lost = 0     # samples lost so far: before the blocks given, and after the last once the stream ended
        self.trailing = 0  # of them, those lost after the last block, once the stream ended
        self.next = 0     # the index of the sample after the last block given
        self.blocks = 0
        self._closed = False
        # Asked between polls: True ends the stream as if the application had stopped.
        self.should_stop = lambda: False
        scope.configure(trigger_mode=Trigger.FREE_RUN, prepost_samples=0, autorestart=True)
        scope.start()
        self._poll = min(_POLL_MOST, max(_POLL_LEAST, self.samples * self.interval / 4))

    def __repr__(self) -> str:
        return f"<Stream of {', '.join(self.names)}: {self.blocks} blocks, {self.lost} samples lost>"

    def __enter__(self) -> Stream:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Stops the scope (and deletes a scope the stream made); a second
        close does nothing."""
        if self._closed:
            return
        self._closed = True
        try:
            self.scope.stop()
        finally:
            if self._owned:
                self.scope.delete()

    def __iter__(self):
        try:
            while not self._closed:
                block = self._next_block()
                if block is None:
                    return
                yield block
        finally:
            self.close()

    def _next_block(self):
        """The next acquisition as a block; None once the scope takes no
        more (the application stopped)."""
        deadline = None if self.timeout is None else time.monotonic() + self.timeout
        ask_end = 0.0  # at once: a stream of an application already stopped ends without a wait
        while not self.scope.finished:
            if time.monotonic() >= ask_end:
                ask_end = time.monotonic() + _END_EVERY
                if self._ended():
                    # It may have finished one between the two questions.
                    return self._take() if self.scope.finished else self._end()
            if self.should_stop():
                return self._end()
            if deadline is not None and time.monotonic() >= deadline:
                raise TimeoutError(f"scope {self.scope.number} gave no block in {self.timeout} s")
            time.sleep(self._poll)
        return self._take()

    def _ended(self):
        state = self.scope.state
        return state == _INTERRUPTED or (state == _FINISHED and not self.scope.target.running)

    def _end(self):
        """Counts what the target lost after the last block: a host that
        fell behind at the end loses samples no block tells of."""
        self.trailing = self.scope.counts()[0] - self.lost
        self.lost += self.trailing
        return None

    def _take(self):
        scope = self.scope
        data = np.array(scope._call("getscdata", index_row(self.signals)), dtype=np.float64, ndmin=2)
        start = scope.start_time
        lost_before = scope.counts()[2]
        gap = lost_before - self.lost
        first = self.next + gap
        # The times as the target counts them: steps times the sample time.
        step = round(start / self.sample_time)
        times = (step + self.decimation * np.arange(data.shape[0])) * self.sample_time
        self.lost, self.next = lost_before, first + data.shape[0]
        self.blocks += 1
        return Capture(times, data, self.names, first=first, lost=gap)
