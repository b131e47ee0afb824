"""The target's codes for scope settings, as enums.

>>> s = t.new_scope(zel.ScopeKind.HOST, signals=["gain1"], trigger_mode=zel.Trigger.SIGNAL,
...                 trigger_signal="gain1", trigger_slope=zel.Slope.RISING)
>>> s.trigger_mode, s.trigger_slope, s.kind == "host"
(<Trigger.SIGNAL: 2>, <Slope.RISING: 1>, True)

Every setting takes the number as well (``trigger_mode=2``); a code the
target gives that is none of an enum's members reads as a plain int.
"""

from __future__ import annotations

import enum


class Trigger(enum.IntEnum):
    """What starts a scope's acquisition."""

    FREE_RUN = 0  # at once
    SOFTWARE = 1  # Scope.trigger() from the host
    SIGNAL = 2  # a signal passing the trigger level
    SCOPE = 3  # another scope's trigger


class Slope(enum.IntEnum):
    """Which way a signal passes the trigger level."""

    EITHER = 0
    RISING = 1
    FALLING = 2


class ScopeKind(enum.IntEnum):
    """Where a scope's data goes: to the host, the target's display, or a
    file on the target. Equal to its name in lower case too ("host")."""

    HOST = 1
    TARGET = 2
    FILE = 3

    def __eq__(self, other: object) -> bool:
        if isinstance(other, str):
            return other == self.name.lower()
        return int(self) == other

    __hash__ = enum.IntEnum.__hash__

    @classmethod
    def of(cls, kind: ScopeKind | str | int) -> ScopeKind:
        """The kind of a name ("host"), a number (1) or a kind; ValueError
        for none of them."""
        if isinstance(kind, str):
            try:
                return cls[kind.upper()]
            except KeyError:
                raise ValueError(f"no scope kind {kind!r}: give one of "
                                 f"{', '.join(repr(k.name.lower()) for k in cls)}") from None
        return cls(kind)


class DisplayMode(enum.IntEnum):
    """How the target's display draws a target scope."""

    NUMERICAL = 0  # the last value of each signal, as a number
    REDRAW = 1  # the latest acquisition across the whole width
    SLIDING = 2  # the latest acquisitions' time ending at the right edge
    ROLLING = 3  # a fixed window the samples sweep


def reader(enum_class: type[enum.IntEnum]):
    """A Field's read of a code: the enum's member, or the int when it is
    none of them."""

    def read(code: float) -> enum.IntEnum | int:
        try:
            return enum_class(int(code))
        except ValueError:
            return int(code)

    return read
