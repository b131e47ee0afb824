"""Attributes of the target objects that one command reads and another sets.

A class lists them as a table of ``Field`` rows; the object they sit on
answers ``_call(command, *args)``, which adds what addresses it (a target's
handle, a scope's number) and calls the gateway.  Also the helpers that
shape index lists for the commands.
"""

import numpy as np

from ._errors import did_you_mean


class Field:
    """An attribute read with the command ``get`` and set with ``set``.

    ``read`` turns the command's value into the Python value (float, int,
    bool, str, ...); ``write`` turns the Python value into the command's
    argument and is given the object too (a name may need a look-up on it).
    Without ``set`` the attribute is read-only.
    """

    def __init__(self, get, set=None, read=float, write=lambda obj, value: float(value), doc=""):
        self.get, self.set, self.read, self.write = get, set, read, write
        commands = f"{get} / {set}" if set else f"{get}, read-only"
        self.__doc__ = f"{doc} ({commands})"

    def __set_name__(self, owner, name):
        self.name = name

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        return self.read(obj._call(self.get))

    def __set__(self, obj, value):
        if self.set is None:
            raise AttributeError(f"{self.name} is read-only")
        obj._call(self.set, self.write(obj, value))


def fields_of(cls):
    """The names of the class's Field attributes, in the order they were listed."""
    return [name for klass in reversed(cls.__mro__) for name, value in vars(klass).items() if isinstance(value, Field)]


def no_setting(obj, name):
    """The AttributeError for a setting the object does not have, naming the
    close ones, or all of them when none comes close."""
    names = fields_of(type(obj))
    hint = did_you_mean(name, names) or f"; its settings: {', '.join(names)}"
    return AttributeError(f"{type(obj).__name__} has no setting {name!r}{hint}")


def configure(obj, settings):
    """Sets the Field attributes named in the dict ``settings``, in its order;
    AttributeError for a name that is not one."""
    names = fields_of(type(obj))
    for name, value in settings.items():
        if name not in names:
            raise no_setting(obj, name)
        setattr(obj, name, value)


class Settings:
    """An object whose public attributes are its Fields, its methods and the
    names in ``_own``: setting any other public name (a misspelt setting)
    is an AttributeError rather than a new attribute that the target never
    hears of."""

    _own: tuple = ()

    def __setattr__(self, name, value):
        if not name.startswith("_") and name not in self._own and not hasattr(type(self), name):
            raise no_setting(self, name)
        super().__setattr__(name, value)


def index_row(indices):
    """A list of indices as the commands take it: a row of doubles (a plain
    list of no numbers would reach the host as an empty cell)."""
    return np.array([float(i) for i in indices], dtype=np.float64)


def int_list(value):
    """A command's row of indices (a float when it holds one) as a list of ints."""
    return [int(v) for v in np.ravel(value)]
