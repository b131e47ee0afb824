"""zel.Target: one target computer, driven through zelgate.

>>> import zel
>>> with zel.Target() as t:  # the target ZEL_TARGET names; zel.Target("127.0.0.1:22222") names one
...     t.load("apps/sine.zelapp")
...     t.params["gain1/K"] = 3.0
...     t.stop_time = 0.25
...     t.start()
...     print(t.name, t.wait().running, t.signals.read(["wave", "gain1"]))
sine False [1. 3.]

The examples of the layer run as they stand (the end-to-end suite runs
them), from the checkout, against a virtual target in simulation mode; ``t``
is a Target of it with apps/sine.zelapp loaded and not started: a 5 Hz sine
``wave`` of amplitude 1 through ``gain1`` (K = 2) and a low-pass ``filter``,
sample time 1 ms.

Every attribute and method is one or a few zelgate calls on the target's
handle; the object keeps nothing of the target's state, so what it reports
is the target's answer at the time of asking. Errors are the module's
ZelError, unchanged, but where the layer knows more: a command the module
does not know is named with the close ones, a closed Target says so.
"""

from __future__ import annotations

import math
import os
import time
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, Callable

from . import _config, _host_scripts
from ._errors import ZelError, did_you_mean
from ._fields import Field, Settings, index_row, int_list
from ._zel import zelgate
from .capture import Capture
from .codes import ScopeKind
from .files import FileSystem
from .logs import Log
from .parameters import Parameters, Signals
from .scopes import Scope
from .stream import Stream, block_samples

if TYPE_CHECKING:
    from .record import Recording

__all__ = ["Target", "Scope", "Capture", "address_text", "initconn_args"]

_ADDRESS_FORMS = "HOST:PORT, [v6-address]:PORT, COMn or COMn:BAUD"
# The module's text for a command name it does not know.
_UNKNOWN_FUNCTION = "Unknown function\n"
# What the name of an application file ends in: the target API library
# loads <directory>/<name> and this, whatever the path given ends in.
_APP_EXTENSION = ".zelapp"


def address_text(address: str, port: int | str | None = None) -> str:
    """The one-text form of an address given as host and port."""
    if port is None:
        return address
    return f"[{address}]:{port}" if ":" in address else f"{address}:{port}"


def initconn_args(address: str | None = None, port: int | str | None = None) -> tuple:
    """The initconn arguments (protocol, address, port text, COM port, baud)
    of a target address.

    >>> initconn_args("127.0.0.1:22222")
    (2, '127.0.0.1', '22222', 0, 115200)
    >>> initconn_args("::1", 22222)
    (2, '::1', '22222', 0, 115200)
    >>> initconn_args("COM2:9600")
    (1, '', '', 1, 9600)
    """
    if address is None:
        return _host_scripts.target_of(os.environ.get("ZEL_TARGET", "").strip())
    address = address_text(address, port)
    try:
        return _host_scripts.target_of(address)
    except ZelError:
        raise ValueError(f"{address!r} names no target: give {_ADDRESS_FORMS}") from None


class Target(Settings):
    """A target computer registered with the gateway (``initconn``).

    ``Target("127.0.0.1:22222")``, ``Target("127.0.0.1", 22222)``,
    ``Target("COM1")`` or ``Target("COM1:115200")``; ``Target()`` is the
    target that ZEL_TARGET names. A target already registered gives its
    handle again. As a context manager it ends the registration on exit
    (``close``). ``gateway`` stands in for zelgate (a recorder in tests).

    Its parts: ``params`` and ``signals`` by name, ``log``, ``fs`` (the
    target's file system), scopes with ``new_scope``, ``scope`` and
    ``scopes``; ``call`` runs any other command on the handle.
    """

    _own = ("address", "handle", "params", "signals", "log", "fs")

    name = Field("getname", read=str, doc="Name of the loaded application")
    running = Field("isrun", read=bool, doc="Whether the application runs")
    overloaded = Field("isoverl", read=bool, doc="Whether the target reports a CPU overload")
    exec_time = Field("getsimtime", doc="Execution time of the application, seconds")
    stop_time = Field("gettfin", "settfin", read=lambda t: math.inf if t == -1 else t,
                      doc="Stop time, seconds; math.inf: no end (the target keeps it as -1)")
    sample_time = Field("getts", "setts", doc="Sample time, seconds")
    session_time = Field("getsessiontime", doc="The target's session time, seconds")
    avg_tet = Field("avgtet", doc="Average task execution time, seconds")
    min_tet = Field("mintet", doc="Least task execution time, seconds")
    max_tet = Field("maxtet", doc="Greatest task execution time, seconds")
    display_view = Field("gettgscviewmode", "settgscviewmode", int,
                         doc="What the target's display shows: 0 every target scope, n target scope n alone")
    display_scopes = Field("istgscope", read=int, doc="How many target scopes the target's display draws")

    def __init__(self, address: str | None = None, port: int | str | None = None, *,
                 gateway: Callable[..., Any] | None = None):
        self._gateway = gateway or zelgate
        if address is None:  # the one ZEL_TARGET names, as it named it then
            self.address = os.environ.get("ZEL_TARGET", "").strip() or None
        else:
            self.address = address_text(address, port)
        self.handle = self._gateway("initconn", *initconn_args(address, port), nargout=1)
        self._closed = False
        self.params = Parameters(self)
        self.signals = Signals(self)
        self.log = Log(self)
        self.fs = FileSystem(self)

    def __repr__(self) -> str:
        return f"Target({self.address!r}{', closed' if self._closed else ''})"

    def call(self, command: str, *args: Any, nargout: int | None = None) -> Any:
        """``zelgate(handle, command, *args, nargout=nargout)``: any command
        on this target, for those the layer does not wrap.

        >>> t.call("sendmsg", "1010;", 10)  # the simulation mode: 1, simulation
        '1'
        >>> t.call("getpaar", 4)
        Traceback (most recent call last):
            ...
        zel.ZelError: Unknown function 'getpaar'; did you mean 'getpar', 'getnpar' or 'setpar'?
        """
        if self._closed:
            raise ZelError(f"This Target of {self.address!r} is closed (its registration ended): make a new "
                           "zel.Target to reach the target again\n")
        try:
            return self._gateway(self.handle, command, *args, nargout=nargout)
        except ZelError as error:
            if error.message != _UNKNOWN_FUNCTION or not isinstance(command, str):
                raise
            raise ZelError(f"Unknown function {command!r}{did_you_mean(command, _config.COMMANDS)}\n") from None

    _call = call

    # The connection.

    def close(self) -> None:
        """Ends the registration (``resetconn``); the handle is void after it,
        and a call on the Target says it is closed. A second close does
        nothing."""
        if not self._closed:
            self.call("resetconn")
            self._closed = True

    def __enter__(self) -> Target:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def ping(self) -> bool:
        """Whether the target answers (``targetping``)."""
        return self.call("targetping") == "success"

    def reboot(self) -> None:
        """Reboots the target (``zelreboot``); the next call connects again."""
        self.call("zelreboot")

    # The application.

    def load(self, path: str | os.PathLike, start: bool = False, timeout: float | None = None) -> None:
        """Loads an application (``rlload``): a file path, or "-" and the name
        of one stored on the target; a host file of another kind than an
        application (.zelapp) is refused. ``start`` starts it too; ``timeout``
        (seconds) sets the load time-out first, for this and later loads.

        >>> t.load("apps/sine.zelapp")
        >>> t.load("-sine", start=True, timeout=30)  # the target's own <root>/apps/sine.zelapp
        >>> t.running
        True
        """
        path = os.fspath(path)
        if os.path.isfile(path) and not path.endswith(_APP_EXTENSION):
            raise ValueError(f"{path!r} is not an application: an application file's name ends in {_APP_EXTENSION}")
        if timeout is not None:
            self.call("settimeout", timeout)
        self.call("rlload", path, *(("start",) if start else ()))

    def start(self) -> None:
        """Starts the application unless it runs (``rlstart``)."""
        self.call("rlstart")

    def stop(self) -> None:
        """Stops the application if it runs (``rlstop``)."""
        self.call("rlstop")

    def unload(self) -> None:
        """Unloads the application (``stopsess``)."""
        self.call("stopsess")

    def wait(self, timeout: float = 10.0, interval: float = 0.01) -> Target:
        """Waits until the application has stopped (at its stop time, say),
        asking every ``interval`` seconds; returns the target. TimeoutError
        after ``timeout`` seconds.

        >>> t.stop_time = 0.5
        >>> t.start()
        >>> t.wait().exec_time
        0.5
        """
        deadline = time.monotonic() + timeout
        while self.running:
            if time.monotonic() >= deadline:
                raise TimeoutError(f"the application runs still after {timeout} s")
            time.sleep(interval)
        return self

    # Scopes.

    def new_scope(self, kind: ScopeKind | str | int = ScopeKind.HOST, signals: Iterable[str | int] = (),
                  number: int | None = None, **settings: Any) -> Scope:
        """Defines a scope (``defscope``) of the kind ScopeKind.HOST,
        TARGET or FILE ("host", "target", "file" or 1 to 3 too), numbered ``number`` or the least free number, adds the
        ``signals`` (names or indices) and applies the settings (Scope's
        attributes, in the order given).

        >>> s = t.new_scope(signals=["gain1", "filter"], samples=500, decimation=2)
        >>> s.number, s.kind, s.signal_names, s.samples
        (1, <ScopeKind.HOST: 1>, ['gain1', 'filter'], 500)
        """
        kind = ScopeKind.of(kind).name.lower()
        if number is None:
            number = self.call("defscope", kind)
        else:
            self.call("defscope", kind, index_row([number]))
        scope = Scope(self, number)
        if signals:
            scope.add(*signals)
        return scope.configure(**settings)

    def stream(self, signals: Iterable[str | int], decimation: int = 1, samples: int | None = None,
               timeout: float | None = None) -> Stream:
        """A stream (zel.Stream) of these signals, one sample in
        ``decimation`` steps, in blocks of ``samples`` (default about 0.1 s
        of samples), over a host scope of its own that goes with the
        stream's end.

        >>> with t.stream(["gain1", "filter"], timeout=5) as blocks:
        ...     t.stop_time = 0.5; t.start()
        ...     print(next(iter(blocks)))
        Capture(100 samples of gain1, filter)
        """
        signals = list(signals)
        if samples is None:
            samples = block_samples(self.sample_time * decimation, len(signals))
        scope = self.new_scope("host", signals=signals, samples=samples, decimation=decimation)
        try:
            return Stream(scope, timeout=timeout, owned=True)
        except BaseException:
            scope.delete()
            raise

    def record(self, signals: Iterable[str | int], path: str | os.PathLike, seconds: float | None = None,
               decimation: int = 1, **options: Any) -> Recording:
        """Records a stream of these signals into a file as it comes (.csv,
        .npz or .h5, by the extension) until ``seconds`` of samples are in,
        Ctrl-C, or the application stops; returns a zel.record.Recording
        (what was written, the samples lost). The options are those of
        zel.record.record.

        >>> t.stop_time = float("inf")  # no end: the recording stops it
        >>> r = t.record(["gain1"], "gain.npz", seconds=0.2, timeout=5, start=True)
        >>> r.samples, r.lost, r.stopped_by  # the first two blocks wait on the target for the host
        (200, 0, 'time')
        """
        from .record import record

        return record(self, signals, path, seconds=seconds, decimation=decimation, **options)

    def display_update(self, milliseconds: int) -> None:
        """Sets how often the target's display takes a new picture, in
        milliseconds; 0 holds the picture as it is (``settgscopeupdate``)."""
        self.call("settgscopeupdate", milliseconds)

    def scope(self, number: int) -> Scope:
        """The scope of that number, already defined on the target."""
        return Scope(self, number)

    def scopes(self, kind: ScopeKind | str | int = "all") -> list[Scope]:
        """The scopes defined on the target (``getscopes``): "all", or those
        of kind ScopeKind.HOST or TARGET ("host", "target")."""
        kind = kind if kind == "all" else ScopeKind.of(kind).name.lower()
        return [Scope(self, n) for n in int_list(self.call("getscopes", kind))]
