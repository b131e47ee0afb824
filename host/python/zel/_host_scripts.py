"""The product's host scripts: the host functions the module calls by name.

Every one follows the contract of a host function written in Python (the one
scripts of the private directory follow too): it is called as
``f(*inputs, nargout=n)`` and returns None, one value, or a tuple of values
for outputs 1, 2, ...  "getportfunc" and "exist" are answered in C++ by the
extension.
"""

import os
import re
import types

from . import _config, _zel
from ._errors import ZelError

# The root the module was last given: its private directory is where the
# module looks for scripts, so it is where they are run from.
_answered_root = None


def zelroot(*, nargout=1):
    """The product root whose zel/private/ holds the target API library:
    ZEL_ROOT when set, else this installation's root."""
    global _answered_root
    _answered_root = os.environ.get("ZEL_ROOT") or _config.INSTALLED_ROOT
    return _answered_root


def isguiopen(*, nargout=1):
    """0: this front end has no graphical interface."""
    return 0.0


_TARGET_HELP = (
    "set ZEL_TARGET to HOST:PORT for TCP/IP (for example 127.0.0.1:22222) "
    "or to COMn or COMn:BAUD for RS-232 (for example COM1:115200)"
)
_DEFAULT_BAUD = 115200
_SERIAL = re.compile(r"COM([1-9][0-9]*)(?::([1-9][0-9]*))?", re.IGNORECASE)
_TCP = re.compile(r"(?:\[(?P<v6>[^\]]+)\]|(?P<host>[^:\[\]\s]+)):(?P<port>[0-9]{1,5})")


def target_of(setting):
    """The initconn arguments (protocol, address, port text, COM port, baud)
    of a ZEL_TARGET setting; ZelError when it names no target."""
    serial = _SERIAL.fullmatch(setting)
    if serial:
        return (1, "", "", int(serial[1]) - 1, int(serial[2] or _DEFAULT_BAUD))
    tcp = _TCP.fullmatch(setting)
    if tcp and 0 < int(tcp["port"]) < 65536:
        return (2, tcp["v6"] or tcp["host"], tcp["port"], 0, _DEFAULT_BAUD)
    raise ZelError(f"ZEL_TARGET={setting!r} names no target: {_TARGET_HELP}\n")


def zelDefaultPort(*, nargout=1):
    """The handle of the default target named by ZEL_TARGET, registered with
    a nested initconn."""
    setting = os.environ.get("ZEL_TARGET", "").strip()
    if not setting:
        raise ZelError(f"No default target: {_TARGET_HELP}, or pass a handle from initconn\n")
    return _zel.zelgate("initconn", *target_of(setting), nargout=1)


_NUMBER = re.compile(r"\s*[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\s*")


def _piece(text):
    return float(text) if _NUMBER.fullmatch(text) else text


def zelstrtok1(reply, *, nargout=1):
    """Splits a target's reply into outputs.

    The reply loses one trailing ';' and is split at commas; piece k is output
    k, a float when it reads wholly as a decimal number (sign, digits, point,
    exponent, blanks around), else the text as it stands. As many outputs as
    asked are given, the first always; pieces the reply lacks are ''.
    """
    if not isinstance(reply, str):
        raise ZelError("zelstrtok1: the reply must be text\n")
    pieces = reply.removesuffix(";").split(",")
    wanted = max(nargout, 1)
    pieces += [""] * (wanted - len(pieces))
    return tuple(_piece(piece) for piece in pieces[:wanted])


def forget_root():
    global _answered_root
    _answered_root = None


def private_dir():
    """The private directory of the root the module uses."""
    return os.path.join(_answered_root or zelroot(), "zel", "private")


# Loaded scripts by path: (modification stamp, the script's namespace).
_loaded = {}


def _script_function(path, name):
    status = os.stat(path)
    stamp = (status.st_mtime_ns, status.st_size)
    cached = _loaded.get(path)
    if cached is None or cached[0] != stamp:
        with open(path, encoding="utf-8") as source:
            code = compile(source.read(), path, "exec")
        script = types.ModuleType(name)
        script.__file__ = path
        exec(code, script.__dict__)
        cached = _loaded[path] = (stamp, script)
    function = getattr(cached[1], name, None)
    if not callable(function):
        raise ZelError(f"{path} defines no function {name}\n")
    return function


def find_script(name):
    """The script <private dir>/<name>.py as a host function, or None. It is
    loaded when called, and again when its file has changed."""
    path = os.path.join(private_dir(), name + ".py")
    if not os.path.isfile(path):
        return None

    def run(*args, nargout):
        return _script_function(path, name)(*args, nargout=nargout)

    return run


HOST_SCRIPTS = {
    "zelroot": zelroot,
    "zelDefaultPort": zelDefaultPort,
    "isguiopen": isguiopen,
    "zelstrtok1": zelstrtok1,
}


def install():
    for name, function in HOST_SCRIPTS.items():
        _zel.register_function(name, function)
    _zel.set_script_finder(find_script)
