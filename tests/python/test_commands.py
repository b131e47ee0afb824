"""Every command of the gateway called from Python against the fake target API
library: one row per command of module/dispatch/commands.def, with its arguments, the
fake's answers and the Python value the call gives with the default nargout."""

import math
import re
from collections import Counter
from pathlib import Path
from typing import NamedTuple

import numpy as np
import pytest

import fake_control
from conftest import assert_same
from fake_scripts import answer, answers, c_text, doubles, ints, writes

COMMANDS_DEF = Path(__file__).resolve().parents[2] / "module" / "dispatch" / "commands.def"
LEAVE_CLOSED = 1 << 15
NO_CONNECTION = 1 << 16


def command_flags():
    """The command table's rows: name -> flags."""
    rows = re.findall(r"^ZEL_COMMAND\((\w+),\s*\d+,\s*(\w+)\)", COMMANDS_DEF.read_text(), re.MULTILINE)
    return {name: int(flags, 0) for name, flags in rows}


FLAGS = command_flags()
TARGET = (2, "127.0.0.1", "22222", 0, 115200)
PORT = 1  # the fake's port for the first target registered after a reset


class _Anything:
    """Stands for an argument a row does not pin down (a buffer's address)."""

    def __eq__(self, other):
        return True

    def __repr__(self):
        return "ANY"


ANY = _Anything()
HANDLE = object()  # stands for the handle of the row's connection


# What the fake is told before the call, beyond fake_scripts.

def record(entry, once=False, **fields):
    return lambda: fake_control.set_scope_record(entry, fields, once)


def log_mode(mode, increment):
    return lambda: fake_control.set_log_mode("ZelGetLogMode", mode, increment)


def reply(text):
    """The target's reply to a text message."""
    return writes("ZelSendMessage", 2, c_text(text))


def scopes(*numbers):
    """The scopes defined on the target, as ZelGetScopes lists them."""
    return writes("ZelGetScopes", 1, ints(*numbers, -1))


# Expected values.

def row(*values):
    return np.array([values], dtype=np.float64)


def column(*values):
    return np.array(values, dtype=np.float64).reshape(-1, 1)


class Row(NamedTuple):
    name: str
    args: tuple = ()
    fake: tuple = ()
    result: object = None
    saw: tuple | None = None   # entries the command called, after opening its connection
    calls: dict | None = None  # entry -> the arguments of each of its calls
    default: bool = False      # the row's connection is made the default one first


SCOPE_1 = dict(scopeno=1, scopetype=1, state=0, signals=[3, 4], nosamples=1000, interleave=2, triggermode=1,
               noprepostsamples=-10, triggersignal=3, triggerscope=1, triggerlevel=0.25, triggerslope=1)
SCOPE_2 = dict(scopeno=2, scopetype=2, state=1, signals=[7], nosamples=500, interleave=1, triggermode=0,
               noprepostsamples=0, triggersignal=7, triggerscope=2, triggerlevel=-1.5, triggerslope=0)
HOST_FIELDS = ("scopeno", "scopetype", "state", "signals", "nosamples", "noprepostsamples", "interleave",
               "triggermode", "triggersignal", "triggerscope", "triggerlevel", "triggerslope")


def as_host_struct(fields):
    """A scope record as getscope gives it: the host's field order, doubles;
    a row of signals, a float for one of them."""
    signals = fields["signals"]
    return {name: (row(*signals) if len(signals) != 1 else float(signals[0])) if name == "signals"
            else float(fields[name]) for name in HOST_FIELDS}


PACKET = "\x01\x00\x00\x00\x02\x00\x00\x00ab"  # a 2-byte payload behind the 8-byte header
PACKET_REPLY = bytes([7, 0, 0, 0, 2, 0, 0, 0]) + b"ok"

ROWS = [
    Row("addsig", (1, [2, 5]),
        saw=("ZelScAddSignal", "ZelScAddSignal"),
        calls={"ZelScAddSignal": [(PORT, 1, 2), (PORT, 1, 5)]}),
    Row("avgtet", fake=(answer("ZelAverageTET", 2.5e-5),), result=2.5e-5),
    Row("closeallconn", saw=("ZelDeRegisterTarget",)),
    Row("closecom", saw=("ZelCloseConnection",)),
    Row("defscope", ("host",), fake=(scopes(1, 2, 4),), result=3.0,
        saw=("ZelGetScopes", "ZelAddScope"), calls={"ZelAddScope": [(PORT, 1, 3)]}),
    Row("delscope", ([1, 2],)),
    # The whole 8192-character area, NULs after the text included.
    Row("fsbufferinfo", (0,), fake=(writes("ZelFSBufferInfo", 1, c_text("free 3")),),
        result="free 3".ljust(8192, "\0")),
    Row("fscd", ("/data",)),
    Row("fsclosefile", (5,)),
    Row("fsdir", ("/data",), fake=(answer("ZelFSDirSize", 32), writes("ZelFSDir", 2, c_text("a.dat 12\nb.dat 40\n"))),
        result="a.dat 12\nb.dat 40\n"),
    Row("fsgetfilesize", (5,), fake=(answer("ZelFSGetFileSize", 1234),), result=1234.0),
    Row("fsgetpwd", fake=(writes("ZelFSGetPWD", 1, c_text("/data")),), result="/data"),
    Row("fsmkdir", ("logs",)),
    Row("fsopenfile", ("log.dat", "r"), fake=(answer("ZelFSOpenFile", 5),), result=5.0),
    Row("fsreadfile", (5,), fake=(answer("ZelFSGetFileSize", 4), writes("ZelFSReadFile", 4, bytes([1, 2, 254, 255]))),
        result=np.array([[1, 2, 254, 255]], dtype=np.uint8), saw=("ZelFSGetFileSize", "ZelFSReadFile")),
    Row("fsremovefile", ("old.dat",)),
    Row("fsrmdir", ("logs",)),
    Row("fsscgetfilename", (1,), fake=(writes("ZelFSScGetFilename", 2, c_text("scope1.dat")),), result="scope1.dat"),
    Row("fsscgetwritemode", (1,), fake=(answer("ZelFSScGetWriteMode", 1),), result=1.0),
    Row("fsscgetwritesize", (1,), fake=(answer("ZelFSScGetWriteSize", 512),), result=512.0),
    Row("fsscsetfilename", (1, "scope1.dat")),
    Row("fsscsetwritemode", (1, 1)),
    Row("fsscsetwritesize", (1, 3_000_000_000), calls={"ZelFSScSetWriteSize": [(PORT, 1, 3_000_000_000)]}),
    Row("fswritefile", (5, 3, b"abc")),
    Row("ftpget", (5, "local.dat"), fake=(answer("ZelFSGetFileSize", 40),),
        saw=("ZelFSGetFileSize", "ZelFTPGet", "ZelFSCloseFile"), calls={"ZelFTPGet": [(PORT, 5, 40, "local.dat")]}),
    Row("ftpput", (5, "local.dat")),
    Row("getchecksum", fake=(reply("12345;"),), result=12345.0),
    Row("getdisp", fake=(answer("ZelGetEcho", 1),), result=1.0),
    Row("getlgmod", fake=(log_mode(1, 0.1),), result=1.0),
    Row("getlogstatus", fake=(reply("1,250,0;"),), result=1.0),
    Row("getmonsignals", ([0, 3, 4],), fake=(writes("ZelGetSignals", 3, doubles(0.5, -1.5, 2.25)),),
        result=row(0.5, -1.5, 2.25)),
    Row("getname", fake=(answer("ZelGetAppName", "pendulum"),), result="pendulum"),
    Row("getnpar", fake=(answer("ZelGetNumParams", 7),), result=7.0),
    Row("getnsig", fake=(answer("ZelGetNumSignals", 12),), result=12.0),
    Row("getnumop", fake=(answer("ZelGetNumOutputs", 3),), result=3.0),
    Row("getnumst", fake=(answer("ZelGetNumStates", 2),), result=2.0),
    Row("getoutp", (0, 3, 1, [2, 0]), fake=(writes("ZelGetOutputLog", 5, doubles(0.5, 1.5, 2.5)),),
        result=np.array([[0.5, 0.5], [1.5, 1.5], [2.5, 2.5]])),
    Row("getpar", (4,), fake=(writes("ZelGetParamDims", 2, ints(2, 3)), writes("ZelGetParam", 2, doubles(1, 2, 3, 4, 5, 6))),
        result=np.array([[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]), saw=("ZelGetParamDims", "ZelGetParam")),
    Row("getparamname", (4,), fake=(writes("ZelGetParamName", 2, c_text("plant/gain")),
                                    writes("ZelGetParamName", 3, c_text("Value"))),
        result="plant/gain"),
    Row("getparindex", ("plant/gain", "Value"), fake=(answer("ZelGetParamIdx", 4),), result="P4"),
    Row("getscautorestart", ([1, 2],), fake=(answer("ZelScGetAutoRestart", 1),), result=row(1, 1)),
    Row("getscdata", (1,), fake=(writes("ZelScGetSignals", 2, ints(2, 5, -1)), answer("ZelScGetNumSamples", 3),
                                 writes("ZelScGetData", 6, doubles(0.1, 0.2, 0.3))),
        result=np.array([[0.1, 0.1], [0.2, 0.2], [0.3, 0.3]]),
        saw=("ZelScGetSignals", "ZelScGetNumSamples", "ZelScGetData", "ZelScGetData", "ZelScGetWindow")),
    Row("getscinterleave", ([1, 2],), fake=(answer("ZelScGetDecimation", 2),), result=row(2, 2)),
    Row("getscnoprepostsamples", fake=(scopes(1, 2), answer("ZelScGetNumPrePostSamples", 10)), result=row(10, 10)),
    # One scope: the 1x1 row comes back as a float.
    Row("getscnosamples", ([1],), fake=(answer("ZelScGetNumSamples", 1000),), result=1000.0),
    Row("getscope", ([1, 2],), fake=(record("ZelGetScope", True, **SCOPE_1), record("ZelGetScope", True, **SCOPE_2)),
        result=[as_host_struct(SCOPE_1), as_host_struct(SCOPE_2)]),
    Row("getscopes", fake=(scopes(1, 2, 5),), result=row(1, 2, 5)),
    Row("getscsignals", ([1, 2],), fake=(writes("ZelScGetSignals", 2, ints(3, 4, -1), True),
                                         writes("ZelScGetSignals", 2, ints(7, -1), True)),
        result=[row(3, 4), 7.0]),
    Row("getscstarttime", ([1, 2],), fake=(answer("ZelScGetStartTime", 0.5),), result=row(0.5, 0.5)),
    Row("getscstate", ([1],), fake=(answer("ZelScGetState", 2),), result=2.0),
    Row("getsctriggerlevel", ([1, 2],), fake=(answer("ZelScGetTriggerLevel", 0.25),), result=row(0.25, 0.25)),
    Row("getsctriggermode", ([1, 2],), fake=(answer("ZelScGetTriggerMode", 1),), result=row(1, 1)),
    Row("getsctriggerscope", ([1],), fake=(answer("ZelScGetTriggerScope", 2),), result=2.0),
    Row("getsctriggerscsample", ([1, 2],), fake=(answer("ZelScGetTriggerScopeSample", 5),), result=row(5, 5)),
    Row("getsctriggersignal", fake=(scopes(1, 2, 3), answer("ZelScGetTriggerSignal", 4)), result=row(4, 4, 4)),
    Row("getsctriggerslope", ([2],), fake=(answer("ZelScGetTriggerSlope", 1),), result=1.0),
    Row("getsctype", ([1, 2],), fake=(answers("ZelScGetType", 1, 2),), result=row(1, 2)),
    Row("getsessiontime", fake=(reply("1234.5;"),), result=1234.5),
    Row("getsigindex", ("theta",), fake=(answer("ZelGetSignalIdx", 3),), result=3.0),
    Row("getsignalname", (3,), fake=(answer("ZelGetSignalName", "theta"),), result="theta"),
    Row("getsimmode", fake=(reply("1;"),), result=1.0),
    Row("getsimtime", fake=(answer("ZelGetExecTime", 12.5),), result=12.5),
    Row("getstate", fake=(answer("ZelNumLogSamples", 2), answer("ZelGetNumStates", 3),
                          writes("ZelGetStateLog", 5, doubles(1.0, 2.0))),
        result=np.array([[1.0, 1.0, 1.0], [2.0, 2.0, 2.0]])),
    Row("gettet", (0, 4), fake=(writes("ZelGetTETLog", 4, doubles(1e-5, 2e-5, 3e-5, 4e-5)),),
        result=column(1e-5, 2e-5, 3e-5, 4e-5)),
    Row("gettfin", fake=(answer("ZelGetStopTime", 10.0),), result=10.0),
    # All target scopes come from the module's own getscopes, called through
    # the host without a handle: it lists the default connection's scopes.
    Row("gettgscgrid", fake=(scopes(1, 3, 4), answers("ZelScGetType", 1, 2, 2, 1, 2, 2), answer("ZelTgScGetGrid", 1)),
        result=row(1, 1), default=True,
        saw=("ZelGetScopes",) + ("ZelScGetType",) * 6 + ("ZelTgScGetGrid",) * 2,
        calls={"ZelTgScGetGrid": [(PORT, 3), (PORT, 4)]}),
    Row("gettgscmode", ([3],), fake=(answer("ZelTgScGetMode", 2),), result=2.0),
    Row("gettgscviewmode", fake=(answer("ZelTgScGetViewMode", 1),), result=1.0),
    Row("gettgscylimits", ([3, 4],), fake=(writes("ZelTgScGetYLimits", 2, doubles(-1.0, 1.0)),),
        result=np.array([[-1.0, 1.0], [-1.0, 1.0]])),
    # Log mode 0: two times fetched, the others built from their step.
    Row("gettime", (0, 4), fake=(log_mode(0, 0.0), writes("ZelGetTimeLog", 4, doubles(0.0, 0.25))),
        result=column(0.0, 0.25, 0.5, 0.75),
        saw=("ZelGetLogMode", "ZelGetTimeLog"), calls={"ZelGetTimeLog": [(PORT, 0, 2, 1, ANY)]}),
    Row("getts", fake=(answer("ZelGetSampleTime", 0.001),), result=0.001),
    # The row's own target again: its handle, and no second registration.
    Row("initconn", TARGET, result=HANDLE, saw=()),
    Row("isoverl", fake=(answer("ZelIsOverloaded", 1),), result=1.0),
    Row("isrun", fake=(answer("ZelIsAppRunning", 1),), result=1.0),
    Row("isscfinished", ([1, 2],), fake=(answer("ZelIsScFinished", 1),), result=1.0),
    Row("istgscope", fake=(reply("1;"),), result=1.0),
    Row("listallconn"),
    Row("loadparamset", ("tuned",)),
    Row("maxsamp", fake=(answer("ZelMaxLogSamples", 10000),), result=10000.0),
    Row("maxtet", fake=(writes("ZelMaximumTET", 1, doubles(4e-5, 12.0)),), result=4e-5),
    Row("mintet", fake=(writes("ZelMinimumTET", 1, doubles(1e-5, 3.0)),), result=1e-5),
    Row("numsamp", fake=(answer("ZelNumLogSamples", 250),), result=250.0),
    Row("remsignal", (1, [3])),
    Row("resetconn", saw=("ZelDeRegisterTarget",)),
    Row("rlload", ("/apps/pendulum.dlm", "start"),
        saw=("ZelLoadApp", "ZelStartApp"), calls={"ZelLoadApp": [(PORT, "/apps", "pendulum")]}),
    Row("rlstart", fake=(answer("ZelIsAppRunning", 0),)),
    Row("rlstop", fake=(answer("ZelIsAppRunning", 1),)),
    Row("saveparamset", ("tuned",)),
    Row("scstart", ([1, 2],)),
    Row("scstop", ([1],)),
    Row("sendmsg", ("1010;", 10), fake=(reply("1;"),), result="1;"),
    # The packet goes as text (char), the reply comes back as uint8.
    Row("sendstring", (PACKET, 10), fake=(answer("ZelSendString", 2), writes("ZelSendString", 3, PACKET_REPLY)),
        result=np.frombuffer(PACKET_REPLY, dtype=np.uint8).reshape(1, -1)),
    Row("setdefaultgateid", (HANDLE,)),
    Row("setdisp", (1,)),
    Row("setdtparam", ([0, 3, 10, -2, 7],), fake=(reply("ok"),),
        calls={"ZelSendMessage": [(PORT, "1000,3;", ANY), (PORT, "1002,3,0007,10,-2,7;", ANY), (PORT, "1001;", ANY)]}),
    Row("setlgmod", (1, 0.1), calls={"ZelSetLogMode": [(PORT, (1, 0.1))]}),
    Row("setpar", (4, np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])), fake=(writes("ZelGetParamDims", 2, ints(2, 3)),)),
    Row("setscautorestart", ([1, 2], 1)),
    Row("setscinterleave", ([1, 2], [1, 4])),
    Row("setscnoprepostsamples", (-10,), fake=(scopes(1, 2),)),
    Row("setscnosamples", ([1, 2], 500)),
    # A dict in getscope's field order reaches the library as the record.
    Row("setscope", ({name: SCOPE_1[name] for name in HOST_FIELDS},), saw=("ZelSetScope",),
        calls={"ZelSetScope": [(PORT, SCOPE_1)]}),
    Row("setsctriggerlevel", ([1, 2], 0.25)),
    Row("setsctriggermode", ([1], 1)),
    Row("setsctriggerscope", ([1, 2], [2, 1])),
    Row("setsctriggerscsample", ([1], 10)),
    Row("setsctriggersignal", ([1], 3)),
    Row("setsctriggerslope", (1,), fake=(scopes(1),)),
    Row("settfin", (math.inf,), calls={"ZelSetStopTime": [(PORT, -1.0)]}),
    Row("settgscgrid", ([3, 4], 1)),
    Row("settgscmode", ([3], 0)),
    Row("settgscopeupdate", (3,)),
    Row("settgscviewmode", (1,)),
    Row("settgscylimits", ([3, 4], [-1, 1])),
    Row("settimeout", (60,)),
    Row("setts", (0.001,)),
    Row("softtrig", ([1],)),
    Row("stopsess"),
    Row("targetping", fake=(answer("ZelTargetPing", 1),), result="success", saw=("ZelTargetPing", "ZelCloseConnection")),
    Row("waround", fake=(answer("ZelNumLogWraps", 2),), result=2.0),
    Row("zelreboot", saw=("ZelReboot", "ZelCloseConnection")),
]


def test_the_table_has_one_row_per_command():
    names = Counter(r.name for r in ROWS)
    assert [name for name, n in names.items() if n > 1] == []
    assert sorted(names) == sorted(FLAGS)


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_command(gateway, row):
    handle = gateway("initconn", *TARGET)
    if row.default:
        gateway("setdefaultgateid", handle)
    for script in row.fake:
        script()
    before = len(fake_control.names())
    flags = FLAGS[row.name]
    args = [handle if arg is HANDLE else arg for arg in row.args]
    lead = () if flags & NO_CONNECTION else (handle,)

    result = gateway(*lead, row.name, *args)

    assert_same(result, handle if row.result is HANDLE else row.result)
    saw = fake_control.names()[before:]
    opens = not flags & (LEAVE_CLOSED | NO_CONNECTION)
    assert (saw[:1] == ["ZelOpenConnection"]) == opens, saw
    if row.saw is not None:
        assert saw[opens:] == list(row.saw)
    for entry, calls in (row.calls or {}).items():
        assert fake_control.calls_with_records(entry) == calls, entry
