"""The application's parameters and signals by name, as mappings.

>>> t.params["gain1/K"]                   # a float, or a 2-D array
2.0
>>> t.params["gain1/K"] = 3.0             # tunes it
>>> t.params["filter/den"]
array([[ 1. , -0.8]])
>>> list(t.params)                        # "block path/name" of every parameter
['wave/amplitude', 'wave/frequency', 'wave/phase', 'wave/bias', 'gain1/K', 'filter/num', 'filter/den']
>>> t.params.index("gain1/K"), list(t.signals)
(4, ['wave', 'gain1', 'filter'])
>>> t.stop_time = 0.05
>>> t.start()
>>> t.wait().signals["gain1"]              # the signal's value now: 3 sin(2 pi 5 t) at 0.05 s
3.0
>>> t.signals.read(["wave", "gain1"])      # several of one step, as an array
array([1., 3.])

A key is a name or an index (int). A parameter's name is its block path and
its own name joined by "/" (split at the last "/"), or the pair as a tuple.
A name the application does not have is a KeyError that names the close
ones; a value of another shape than the parameter's is a ZelError that names
both shapes; everything else the target refuses is the module's ZelError.

>>> t.params["gain1/k"]
Traceback (most recent call last):
    ...
zel.NameNotFound: no parameter 'gain1/k' in the application; did you mean 'gain1/K'?
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Union

import numpy as np

from ._errors import NameNotFound, ZelError, did_you_mean
from ._fields import index_row

if TYPE_CHECKING:
    from .target import Target

Key = Union[str, int, tuple]

# The module's text for a value of another shape than the parameter's.
_SIZE_MISMATCH = "Parameter size mismatch.\n"
# How many names a repr shows.
_SHOWN_NAMES = 8


def _host_shape(value: np.ndarray) -> tuple:
    """The rows x columns a value reaches the host as (a number 1 x 1, a 1-D
    array a row)."""
    return {0: (1, 1), 1: (1, value.size)}.get(value.ndim, value.shape)


def _shape_text(shape: tuple) -> str:
    return " x ".join(str(n) for n in shape)


def names_text(names: list[str]) -> str:
    """The names for a repr: the first few, and how many in all."""
    shown = ", ".join(names[:_SHOWN_NAMES])
    more = f", ... ({len(names)} in all)" if len(names) > _SHOWN_NAMES else ""
    return f"[{shown}{more}]"


class _Named(Mapping):
    """Names, indices and values of one family; a subclass tells how to
    look a name up and read a value."""

    _count = ""  # the counting command
    _kind = ""  # what one of them is called

    def __init__(self, target: Target):
        self._target = target

    def __repr__(self) -> str:
        try:
            held = names_text(self.names())
        except ZelError as error:
            held = f"unreadable: {error}"
        return f"<{type(self).__name__} of {self._target!r}: {held}>"

    def __len__(self) -> int:
        return int(self._target.call(self._count))

    def __iter__(self) -> Iterator[str]:
        return iter(self.names())

    def names(self) -> list[str]:
        """Every name, in index order."""
        return [self.name(i) for i in range(len(self))]

    def name(self, index: int) -> str:
        raise NotImplementedError

    def _lookup(self, key: Key) -> int | None:
        raise NotImplementedError

    def __contains__(self, key: object) -> bool:
        try:
            return isinstance(key, (int, np.integer)) or self._lookup(key) is not None
        except TypeError:
            return False

    def index(self, key: Key) -> int:
        """The index of a name (an int key is its own index); KeyError when
        the application has no such name, naming those that come close."""
        if isinstance(key, (int, np.integer)):
            return int(key)
        index = self._lookup(key)
        if index is None:
            name = "/".join(key) if isinstance(key, tuple) else str(key)
            raise NameNotFound(f"no {self._kind} {name!r} in the application{did_you_mean(name, self.names())}", key)
        return index


class Parameters(_Named):
    """The tunable parameters of the application."""

    _count = "getnpar"
    _kind = "parameter"

    def name(self, index: int) -> str:
        """The name "block path/name" of the parameter of that index
        (``getparamname``)."""
        path, name = self._target.call("getparamname", index, nargout=2)
        return f"{path}/{name}" if path else name

    def _lookup(self, key: Key) -> int | None:
        if not isinstance(key, (str, tuple)):
            raise TypeError(f"a parameter is named by a text or a (path, name) pair, not {key!r}")
        path, name = key if isinstance(key, tuple) else key.rpartition("/")[::2]
        text = self._target.call("getparindex", path, name)  # "P<index>", or "P" for none
        return int(text[1:]) if text != "P" else None

    def __getitem__(self, key: Key) -> float | np.ndarray:
        """The parameter's value (``getpar``): a float, or a rows x columns array."""
        return self._target.call("getpar", self.index(key))

    def __setitem__(self, key: Key, value: object) -> None:
        """Tunes the parameter (``setpar``). The value must have the
        parameter's shape: a number, a 1-D sequence for a row, a 2-D array
        otherwise (a column as shape (n, 1)); another shape is a ZelError
        that names both."""
        index = self.index(key)
        value = np.asarray(value, dtype=np.float64)
        try:
            self._target.call("setpar", index, value)
        except ZelError as error:
            if error.message != _SIZE_MISMATCH:
                raise
            held = _host_shape(np.asarray(self[index]))
            raise ZelError(f"Parameter size mismatch: {self.name(index)!r} is {_shape_text(held)} on the target; "
                           f"the value given is {_shape_text(_host_shape(value))}\n") from None

    def save(self, name: str) -> None:
        """Saves the whole set of values on the target under a name (``saveparamset``)."""
        self._target.call("saveparamset", name)

    def load(self, name: str) -> None:
        """Restores a set saved under that name (``loadparamset``)."""
        self._target.call("loadparamset", name)


class Signals(_Named):
    """The signals of the application, read without a scope."""

    _count = "getnsig"
    _kind = "signal"

    def name(self, index: int) -> str:
        """The name of the signal of that index (``getsignalname``)."""
        return self._target.call("getsignalname", index)

    def _lookup(self, key: Key) -> int | None:
        if not isinstance(key, str):
            raise TypeError(f"a signal is named by a text, not {key!r}")
        index = self._target.call("getsigindex", key)  # an empty array for none
        return int(index) if isinstance(index, float) else None

    def __getitem__(self, key: Key) -> float:
        """The signal's value now (``getmonsignals``)."""
        return float(self.read([key])[0])

    def read(self, keys: Key | Iterable[Key]) -> np.ndarray:
        """The values of several signals, all of one step, as a 1-D array."""
        keys = [keys] if isinstance(keys, (str, int, np.integer)) else keys
        values = self._target.call("getmonsignals", index_row(self.index(k) for k in keys))
        return np.ravel(values).astype(np.float64)
