"""zel: drive target computers from Python through the gateway module.

    from zel import zelgate
    h = zelgate('initconn', 2, '127.0.0.1', '22222', 0, 115200)
    print(zelgate(h, 'targetping'))          # 'success' or 'failed'
    zelgate('listallconn')

The objects over it, built on zelgate alone: ``zel.Target(address)`` (run
control, ``params`` and ``signals`` by name, ``log``, ``fs``), its scopes
(``zel.Scope``) and what they fetch (``zel.Capture``); see help(zel.Target).

    with zel.Target('127.0.0.1:22222') as t:
        t.params['gain1/K'] = 2.0

``zelgate(*args, nargout=None)`` calls the module with a command name, or a
handle and a command name, then the command's arguments.

Outputs
-------
``nargout`` is how many outputs the call asks for: 0, 1 or 2.

- None (the default): one output is asked for, or none when the module's
  command table gives the command none (the front end is built with that
  table, so the module is called once). A getter returns its value; a command
  without outputs returns None.
- 0: no output is asked for; the result is the value the command handed to
  the host anyway, or None.
- 1: the value (None when the command gave none).
- 2: a tuple of two values (None for one the command did not give).

Values
------
Python to host, and what the host's value comes back as:

=============================  ==============================  ==========================
Python                         host                            back in Python
=============================  ==============================  ==========================
float, int (bool too)          1x1 double                      float
complex                        1x1 complex double              complex
str                            1xn char (latin-1)              str
bytes, bytearray               1xn uint8                       numpy uint8 array (1, n)
numpy array                    same class, shape, complexity   numpy array, same dtype
                               (0-d: 1x1, 1-d: a row)          and shape
numpy 'U1' / 'S1' array        char array of its shape         str for a row, else 'U1'
dict                           1x1 structure (fields in the    dict
                               dict's order)
list of dicts, same keys       1xn structure array             list of dicts
list or tuple of numbers       1xn double (complex if one is)  numpy float64 array (1, n)
any other list or tuple        1xn cell                        list
=============================  ==============================  ==========================

- Numbers in numpy arrays keep their class: float64, float32, int8 to
  uint64, bool (logical); complex128 and complex64 are complex double and
  single. The host stores elements column-major; numpy arrays come back in
  Fortran order with the host's shape (at least 2-D).
- An argument that is a numpy array of a real class, or bytes, is read by
  the host in place for the call instead of copied (an array not already in
  Fortran order and the host's element type is converted once); another
  thread that writes the array during the call is read as it writes. A call
  from a host function written in Python, made while another call runs,
  copies it instead.
- A real 1x1 double comes back as a float (also one that went as a numpy
  array) that keeps the double's bits, so a handle passes bit for bit, even
  one whose bits read as a NaN. Likewise a 1x1 structure comes back as a
  dict, also one that went as a list of one dict.
- A 1xn char (and an empty one) comes back as a str; a char array of
  another shape as a numpy array of single characters. Characters are 8-bit
  (latin-1): a str with a character beyond U+00FF is refused.
- A structure array or cell of a shape other than a row comes back as a list
  of its elements in the host's element order; an empty structure array as
  []; an unset field or cell element as None.
- An int beyond the range of a double (10**400, say) raises OverflowError:
  it is never rounded to an infinity.
- Dicts, lists and tuples nested more than 1000 deep raise ValueError.
- Anything else (None, a set, an object) raises TypeError.

Errors
------
An error raised through the host becomes ``ZelError`` (a RuntimeError):
``.message`` is the module's text exactly, with its trailing newline;
``str()`` gives it without. An exception raised by a Python host function
or script becomes a host error with its text, and the ZelError names it as
its ``__cause__``. A value too large for the host's memory raises ZelError
with the host's text "Out of memory\n". The module's printing goes to
``sys.stdout``.

Settings
--------
- ZEL_ROOT: the product root; its zel/private/ holds the target API library
  and the scripts. Default: this installation's root.
- ZEL_TARGET: the default target, for commands given without a handle:
  ``HOST:PORT`` (TCP/IP, for example 127.0.0.1:22222; ``[v6-address]:PORT``)
  or ``COMn`` / ``COMn:BAUD`` (RS-232, COM port n, baud 115200 by default).
- ZEL_MODULE: another module file to load instead of this build's.

Scripts
-------
A command name the module does not know runs the script
``<root>/zel/private/<name>.py``, when the name is a letter followed by
letters, digits and underscores. The file defines a function of the same
name, called as ``<name>(*args, nargout=n)`` with the command's arguments; it
returns None, a value (output 1), or a tuple of values (outputs 1, 2, ...).
A script is loaded at its first call, and again after its file changed.

The host functions the module calls by name are answered here: "zelroot",
"getportfunc", "zelDefaultPort", "isguiopen", "zelstrtok1" (splits a
target's reply into outputs: one trailing ';' removed, split at commas, each
piece a float when it reads wholly as a decimal number, else its text;
missing pieces are '') and "exist".

Threads
-------
A call lets go of Python's lock while the module works, so other threads run
while it waits on a target. The module serves one thread at a time: a call
from another thread waits for the running one to end. A script may call
zelgate itself, but must not wait for another thread's call: that call
waits for the script's own.

Unloading
---------
``unload(force=False)`` unloads the module; its exit handler releases every
registered target. At interpreter exit the module is unloaded, forced.

Accounting
----------
``allocation()`` tells what the host runtime holds now: host values and
blocks not yet given back, and the persistent blocks that modules keep
between calls (the module keeps one, its root path, while it is loaded). A
long-running script can compare it between calls: what a call returned is
Python's by then, so the counts are back where they were after every call.
The few host values the front end keeps for its calls' arguments, refilled
call by call, are not counted: they are never given back.
"""

from __future__ import annotations

import atexit
import collections
import sys

from ._errors import NameNotFound, ZelError
from . import _config, _host_scripts, _zel
from ._zel import zelgate
from .codes import DisplayMode, ScopeKind, Slope, Trigger
from .target import Target, Scope, Capture

__all__ = ["zelgate", "ZelError", "NameNotFound", "unload", "allocation", "Allocation", "Target", "Scope",
           "Capture", "Trigger", "Slope", "ScopeKind", "DisplayMode", "__version__"]

# The project's version, as its build gives it.
__version__: str = _config.VERSION
# The errors and codes are the package's own, whichever file holds them.
for _name in ("NameNotFound", "ZelError", "Trigger", "Slope", "ScopeKind", "DisplayMode"):
    globals()[_name].__module__ = __name__

Allocation = collections.namedtuple("Allocation", ["values", "blocks", "persistent_blocks"])
Allocation.__doc__ = "What the host runtime holds: see allocation()."

_zel.set_default_module(_config.MODULE_PATH)
_host_scripts.install()


def unload(force: bool = False) -> bool:
    """Unloads the module, running its exit handler, which releases every
    registered target. Returns True when it was loaded, False when not.

    While the module is locked (each registered target locks it) it is not
    unloaded and ZelError is raised, unless force is set. The next call of
    zelgate loads it again, with no targets registered.
    """
    if not _zel.is_loaded():
        return False
    if _zel.call_running():
        raise ZelError("zelgate cannot be unloaded while one of its calls is running\n")
    locks = _zel.lock_count()
    unloaded, error = _zel.unload_module(force)
    if not unloaded:
        raise ZelError(
            f"zelgate is locked ({locks} lock(s), one per registered target) and was not unloaded: "
            "release the targets (zelgate('closeallconn')) or call unload(force=True)\n"
        )
    # The next load asks for the root again.
    _host_scripts.forget_root()
    if error:
        raise ZelError(error)
    return True


def _unload_at_exit():
    try:
        unload(force=True)
    except ZelError as error:
        print(f"zel: unloading at exit: {error}", file=sys.stderr)


atexit.register(_unload_at_exit)


def allocation() -> Allocation:
    """What the host runtime holds now, as Allocation(values, blocks,
    persistent_blocks): the values and blocks not given back (0 between
    calls), and the persistent blocks that modules keep between calls."""
    return Allocation(*_zel.allocation())
