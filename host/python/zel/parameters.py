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
A name the application does not have is a KeyError; everything else the
target refuses is the module's ZelError.
"""

from collections.abc import Mapping

import numpy as np

from ._fields import index_row


class _Named(Mapping):
    """Names, indices and values of one family; a subclass tells how to
    look a name up and read a value."""

    _count = None  # the counting command

    def __init__(self, target):
        self._target = target

    def __len__(self):
        return int(self._target.call(self._count))

    def __iter__(self):
        return iter(self.names())

    def names(self):
        """Every name, in index order."""
        return [self.name(i) for i in range(len(self))]

    def __contains__(self, key):
        try:
            self.index(key)
        except KeyError:
            return False
        return True

    def index(self, key):
        """The index of a name (an int key is its own index); KeyError when
        the application has no such name."""
        if isinstance(key, (int, np.integer)):
            return int(key)
        index = self._lookup(key)
        if index is None:
            raise KeyError(key)
        return index


class Parameters(_Named):
    """The tunable parameters of the application."""

    _count = "getnpar"

    def name(self, index):
        """The name "block path/name" of the parameter of that index
        (``getparamname``)."""
        path, name = self._target.call("getparamname", index, nargout=2)
        return f"{path}/{name}" if path else name

    def _lookup(self, key):
        path, name = key if isinstance(key, tuple) else key.rpartition("/")[::2]
        text = self._target.call("getparindex", path, name)  # "P<index>", or "P" for none
        return int(text[1:]) if text != "P" else None

    def __getitem__(self, key):
        """The parameter's value (``getpar``): a float, or a rows x columns array."""
        return self._target.call("getpar", self.index(key))

    def __setitem__(self, key, value):
        """Tunes the parameter (``setpar``). The value must have the
        parameter's shape: a number, a 1-D sequence for a row, a 2-D array
        otherwise (a column as shape (n, 1))."""
        self._target.call("setpar", self.index(key), np.asarray(value, dtype=np.float64))

    def save(self, name):
        """Saves the whole set of values on the target under a name (``saveparamset``)."""
        self._target.call("saveparamset", name)

    def load(self, name):
        """Restores a set saved under that name (``loadparamset``)."""
        self._target.call("loadparamset", name)


class Signals(_Named):
    """The signals of the application, read without a scope."""

    _count = "getnsig"

    def name(self, index):
        """The name of the signal of that index (``getsignalname``)."""
        return self._target.call("getsignalname", index)

    def _lookup(self, key):
        index = self._target.call("getsigindex", key)  # an empty array for none
        return int(index) if isinstance(index, float) else None

    def __getitem__(self, key):
        """The signal's value now (``getmonsignals``)."""
        return float(self.read([key])[0])

    def read(self, keys):
        """The values of several signals, all of one step, as a 1-D array."""
        keys = [keys] if isinstance(keys, (str, int, np.integer)) else keys
        values = self._target.call("getmonsignals", index_row(self.index(k) for k in keys))
        return np.ravel(values).astype(np.float64)
