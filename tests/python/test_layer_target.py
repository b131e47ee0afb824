"""zel.Target: its addresses and connection, run control, parameters and
signals by name, logs and the file system, over the fake library."""

import math
from pathlib import Path

import numpy as np
import pytest

import fake_control
import zel
from fake_scripts import answer, answers, c_text, doubles, ints, writes
from layer_fixtures import Case, cases, recorder, run_case, target


@pytest.mark.parametrize("address, registered", [
    (("127.0.0.1:22222",), (2, "127.0.0.1", "22222", 0, 115200)),
    (("10.0.0.5", 5000), (2, "10.0.0.5", "5000", 0, 115200)),
    (("fe80::1", 22222), (2, "fe80::1", "22222", 0, 115200)),
    (("[::1]:22222",), (2, "::1", "22222", 0, 115200)),
    (("COM1",), (1, "", "", 0, 115200)),
    (("com3:9600",), (1, "", "", 2, 9600)),
])
def test_address_forms_register_their_target(gateway, address, registered):
    with zel.Target(*address):
        assert fake_control.calls_to("ZelRegisterTarget") == [registered]
    assert fake_control.count("ZelDeRegisterTarget") == 1


@pytest.mark.parametrize("address", ["127.0.0.1", "127.0.0.1:0", "COM0", "host:port", ""])
def test_an_address_that_names_no_target(gateway, address):
    with pytest.raises(ValueError, match="names no target"):
        zel.Target(address)
    assert fake_control.count("ZelRegisterTarget") == 0


def test_without_address_the_target_of_zel_target(gateway, monkeypatch):
    monkeypatch.setenv("ZEL_TARGET", "192.168.1.9:22222")
    zel.Target()
    assert fake_control.calls_to("ZelRegisterTarget") == [(2, "192.168.1.9", "22222", 0, 115200)]


def test_close_ends_the_registration_once(recorder):
    with zel.Target("127.0.0.1:22222", gateway=recorder) as t:
        t.close()
    assert recorder.calls == [("initconn", 2, "127.0.0.1", "22222", 0, 115200), ("resetconn",)]
    with pytest.raises(zel.ZelError):  # the handle is void; the module says so
        t.call("getname")


def test_two_targets_of_one_address_share_the_handle(gateway):
    first, second = zel.Target("127.0.0.1:22222"), zel.Target("127.0.0.1", 22222)
    assert first.handle == second.handle
    assert fake_control.count("ZelRegisterTarget") == 1


def test_module_errors_reach_the_caller_unchanged(target):
    fake_control.set_error("ZelGetAppName", 8)
    with pytest.raises(zel.ZelError) as direct:
        zel.zelgate(target.handle, "getname")
    with pytest.raises(zel.ZelError) as through_layer:
        target.name
    assert type(through_layer.value) is zel.ZelError
    assert through_layer.value.message == direct.value.message
    fake_control.reset()  # the scripted error would meet the release at unloading


RUN_CONTROL = [
    Case("ping", lambda t: t.ping(), (answer("ZelTargetPing", 1),), [("targetping",)], True),
    Case("ping fails", lambda t: t.ping(), (), [("targetping",)], False),
    Case("name", lambda t: t.name, (answer("ZelGetAppName", "pendulum"),), [("getname",)], "pendulum"),
    Case("running", lambda t: t.running, (answer("ZelIsAppRunning", 1),), [("isrun",)], True),
    Case("overloaded", lambda t: t.overloaded, (), [("isoverl",)], False),
    Case("exec time", lambda t: t.exec_time, (answer("ZelGetExecTime", 12.5),), [("getsimtime",)], 12.5),
    Case("stop time", lambda t: t.stop_time, (answer("ZelGetStopTime", 10.0),), [("gettfin",)], 10.0),
    Case("no end", lambda t: t.stop_time, (answer("ZelGetStopTime", -1.0),), [("gettfin",)], math.inf),
    Case("endless", lambda t: setattr(t, "stop_time", math.inf), (), [("settfin", math.inf)]),
    Case("sample time", lambda t: setattr(t, "sample_time", 0.001), (), [("setts", 0.001)]),
    Case("session time", lambda t: t.session_time, (writes("ZelSendMessage", 2, c_text("1234.5;")),),
         [("getsessiontime",)], 1234.5),
    Case("least TET", lambda t: t.min_tet, (writes("ZelMinimumTET", 1, doubles(1e-5, 3.0)),), [("mintet",)], 1e-5),
    Case("display view", lambda t: setattr(t, "display_view", 3), (), [("settgscviewmode", 3.0)]),
    Case("scopes on the display", lambda t: t.display_scopes, (writes("ZelSendMessage", 2, c_text("2")),),
         [("istgscope",)], 2),
    Case("display update", lambda t: t.display_update(200), (), [("settgscopeupdate", 200)]),
    Case("load", lambda t: t.load("/apps/pendulum.dlm"), (), [("rlload", "/apps/pendulum.dlm")]),
    Case("load and start", lambda t: t.load(Path("/apps/pendulum.dlm"), start=True, timeout=30), (),
         [("settimeout", 30), ("rlload", "/apps/pendulum.dlm", "start")]),
    Case("start", lambda t: t.start(), (), [("rlstart",)]),
    Case("stop", lambda t: t.stop(), (), [("rlstop",)]),
    Case("unload", lambda t: t.unload(), (), [("stopsess",)]),
    Case("reboot", lambda t: t.reboot(), (), [("zelreboot",)]),
    Case("any command", lambda t: t.call("sendmsg", "1010;", 10), (writes("ZelSendMessage", 2, c_text("1;")),),
         [("sendmsg", "1010;", 10)], "1;"),
]


@cases(RUN_CONTROL)
def test_run_control(target, recorder, case):
    run_case(target, recorder, case)


def test_load_reaches_the_library_as_directory_and_name(target):
    target.load("/apps/pendulum.dlm", start=True)
    assert fake_control.calls_to("ZelLoadApp") == [(1, "/apps", "pendulum")]
    assert fake_control.count("ZelStartApp") == 1


def test_wait_asks_until_the_application_has_stopped(target):
    fake_control.set_results("ZelIsAppRunning", [1, 1])
    assert target.wait(timeout=10, interval=0) is target
    assert fake_control.count("ZelIsAppRunning") == 3
    fake_control.set_result("ZelIsAppRunning", 1)
    with pytest.raises(TimeoutError, match="runs still"):
        target.wait(timeout=0.02, interval=0.005)


def test_read_only_attributes_refuse_a_value(target):
    with pytest.raises(AttributeError, match="read-only"):
        target.running = True


def set_param(value):
    def act(t):
        t.params["Gain1/K"] = value
    return act


SCALAR_PARAM = (answer("ZelGetParamIdx", 4), writes("ZelGetParamDims", 2, ints(1, 1)))
ROW_PARAM = (answer("ZelGetParamIdx", 4), writes("ZelGetParamDims", 2, ints(1, 3)))

PARAMETERS = [
    Case("by name", lambda t: t.params["Gain1/K"], SCALAR_PARAM + (writes("ZelGetParam", 2, doubles(2.5)),),
         [("getparindex", "Gain1", "K"), ("getpar", 4)], 2.5),
    Case("split at the last slash", lambda t: t.params.index("Plant/Motor/R"), (answer("ZelGetParamIdx", 7),),
         [("getparindex", "Plant/Motor", "R")], 7),
    Case("by path and name", lambda t: t.params.index(("Plant/Motor", "R")), (answer("ZelGetParamIdx", 7),),
         [("getparindex", "Plant/Motor", "R")], 7),
    Case("by index", lambda t: t.params[4], (writes("ZelGetParamDims", 2, ints(2, 1)),
                                             writes("ZelGetParam", 2, doubles(1.0, 2.0))),
         [("getpar", 4)], np.array([[1.0], [2.0]])),
    Case("tune a scalar", set_param(2), SCALAR_PARAM, [("getparindex", "Gain1", "K"), ("setpar", 4, 2.0)]),
    Case("tune a row", set_param([1, 2, 3]), ROW_PARAM,
         [("getparindex", "Gain1", "K"), ("setpar", 4, [1.0, 2.0, 3.0])]),
    Case("unknown name", lambda t: "Gain1/K" in t.params, (answer("ZelGetParamIdx", -1),),
         [("getparindex", "Gain1", "K")], False),
    Case("known name", lambda t: "K" in t.params, (answer("ZelGetParamIdx", 0),), [("getparindex", "", "K")], True),
    Case("names", lambda t: t.params.names(),
         (answer("ZelGetNumParams", 2), writes("ZelGetParamName", 2, c_text("Gain1"), True),
          writes("ZelGetParamName", 3, c_text("K"), True), writes("ZelGetParamName", 2, c_text(""), True),
          writes("ZelGetParamName", 3, c_text("Offset"), True)),
         [("getnpar",), ("getparamname", 0), ("getparamname", 1)], ["Gain1/K", "Offset"]),
    Case("save", lambda t: t.params.save("tuned"), (), [("saveparamset", "tuned")]),
    Case("restore", lambda t: t.params.load("tuned"), (), [("loadparamset", "tuned")]),
]

SIGNALS = [
    Case("value by name", lambda t: t.signals["Sine"],
         (answer("ZelGetSignalIdx", 3), writes("ZelGetSignals", 3, doubles(0.5))),
         [("getsigindex", "Sine"), ("getmonsignals", [3.0])], 0.5),
    Case("several of one step", lambda t: t.signals.read(["Sine", 5]),
         (answer("ZelGetSignalIdx", 3), writes("ZelGetSignals", 3, doubles(0.5, -1.5))),
         [("getsigindex", "Sine"), ("getmonsignals", [3.0, 5.0])], np.array([0.5, -1.5])),
    Case("unknown name", lambda t: "Nothing" in t.signals, (answer("ZelGetSignalIdx", -1),),
         [("getsigindex", "Nothing")], False),
    Case("names", lambda t: t.signals.names(), (answer("ZelGetNumSignals", 2), answers("ZelGetSignalName", "Sine", "Cos")),
         [("getnsig",), ("getsignalname", 0), ("getsignalname", 1)], ["Sine", "Cos"]),
]


@cases(PARAMETERS + SIGNALS)
def test_parameters_and_signals(target, recorder, case):
    run_case(target, recorder, case)


@pytest.mark.parametrize("read", [lambda t: t.params["Gain1/K"], lambda t: t.signals["Sine"]], ids=["param", "signal"])
def test_a_name_the_application_lacks_is_a_key_error(target, read):
    fake_control.set_result("ZelGetParamIdx", -1)
    fake_control.set_error("ZelGetParamIdx", 56)
    fake_control.set_result("ZelGetSignalIdx", -1)
    fake_control.set_error("ZelGetSignalIdx", 57)
    with pytest.raises(KeyError):
        read(target)


def test_a_value_of_another_shape_is_the_modules_error(target):
    for script in ROW_PARAM:
        script()
    with pytest.raises(zel.ZelError, match="Parameter size mismatch"):
        target.params["Gain1/K"] = [[1.0], [2.0], [3.0]]
    assert fake_control.count("ZelSetParam") == 0


LOG_TIMES = (answer("ZelNumLogSamples", 3), writes("ZelGetTimeLog", 4, doubles(0.0, 0.1, 0.2)))

LOGS = [
    Case("whole time log", lambda t: t.log.time(), LOG_TIMES + (lambda: fake_control.set_log_mode("ZelGetLogMode", 1, 0.0),), [("gettime",)],
         np.array([0.0, 0.1, 0.2])),
    Case("rest of the log", lambda t: t.log.tet(first=2), (answer("ZelNumLogSamples", 5),),
         [("numsamp",), ("gettet", 2, 3, 1)], np.zeros(3)),
    Case("window", lambda t: t.log.tet(count=4, decimation=10), (), [("gettet", 0, 4, 10)], np.zeros(4)),
    Case("all outputs", lambda t: t.log.outputs(), (answer("ZelNumLogSamples", 2), answer("ZelGetNumOutputs", 3)),
         [("getoutp",)], np.zeros((2, 3), order="F")),
    Case("chosen outputs", lambda t: t.log.outputs([2, 0], count=3),
         (answer("ZelGetNumOutputs", 3), writes("ZelGetOutputLog", 5, doubles(1.0, 2.0, 3.0))),
         [("getnumop",), ("getoutp", 0, 3, 1, [2.0, 0.0])],
         np.asfortranarray([[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]])),
    Case("an output by name", lambda t: t.log["Out2"],
         (answer("ZelGetNumOutputs", 2), answer("ZelNumLogSamples", 2),
          writes("ZelSendMessage", 2, c_text("Out1"), True), writes("ZelSendMessage", 2, c_text("Out2"), True)),
         [("getnumop",), ("getnumop",), ("sendmsg", "1080,0;", 55), ("sendmsg", "1080,1;", 55), ("numsamp",),
          ("getoutp", 0, 2, 1, [1.0])], np.zeros(2)),
    Case("output names, one the target cannot name", lambda t: t.log.output_names(),
         (answer("ZelGetNumOutputs", 2), writes("ZelSendMessage", 2, c_text("Out1"), True),
          writes("ZelSendMessage", 2, c_text("nolegalmessage"), True)),
         [("getnumop",), ("sendmsg", "1080,0;", 55), ("sendmsg", "1080,1;", 55)], ["Out1", "output 1"]),
    Case("chosen states, whole log", lambda t: t.log.states([1]),
         (answer("ZelGetNumStates", 2), answer("ZelNumLogSamples", 2)),
         [("getnumst",), ("numsamp",), ("getstate", 0, 2, 1, [1.0])], np.zeros((2, 1))),
    Case("mode", lambda t: t.log.mode, (lambda: fake_control.set_log_mode("ZelGetLogMode", 1, 0.1),),
         [("getlgmod",)], (1, 0.1)),
    Case("set mode", lambda t: t.log.set_mode(1, 0.1), (), [("setlgmod", 1, 0.1)]),
    Case("set mode without increment", lambda t: t.log.set_mode(0), (), [("setlgmod", 0)]),
    Case("samples", lambda t: t.log.samples, (answer("ZelNumLogSamples", 250),), [("numsamp",)], 250),
    Case("capacity", lambda t: t.log.max_samples, (answer("ZelMaxLogSamples", 10000),), [("maxsamp",)], 10000),
    Case("wraps", lambda t: t.log.wraps, (answer("ZelNumLogWraps", 2),), [("waround",)], 2),
]


@cases(LOGS)
def test_logs(target, recorder, case):
    run_case(target, recorder, case)


HANDLE_5 = (answer("ZelFSOpenFile", 5),)
HOST_FILE, HOST_NAME = __file__, Path(__file__).name  # a host file that is there

FILES = [
    Case("pwd", lambda t: t.fs.pwd(), (writes("ZelFSGetPWD", 1, c_text("/data")),), [("fsgetpwd",)], "/data"),
    Case("cd", lambda t: t.fs.cd("/data"), (), [("fscd", "/data")]),
    Case("mkdir", lambda t: t.fs.mkdir("logs"), (), [("fsmkdir", "logs")]),
    Case("rmdir", lambda t: t.fs.rmdir("logs"), (), [("fsrmdir", "logs")]),
    Case("remove", lambda t: t.fs.remove("old.dat"), (), [("fsremovefile", "old.dat")]),
    Case("ls here", lambda t: t.fs.ls(),
         (writes("ZelFSGetPWD", 1, c_text("/data")), answer("ZelFSDirSize", 32),
          writes("ZelFSDir", 2, c_text("a.dat 12\n\nb.dat 40\n"))),
         [("fsgetpwd",), ("fsdir", "/data")], ["a.dat 12", "b.dat 40"]),
    Case("dir", lambda t: t.fs.dir("/logs"), (answer("ZelFSDirSize", 8), writes("ZelFSDir", 2, c_text("x 1\n"))),
         [("fsdir", "/logs")], "x 1\n"),
    Case("read", lambda t: t.fs.read("log.dat"),
         HANDLE_5 + (answer("ZelFSGetFileSize", 3), writes("ZelFSReadFile", 4, b"\x00\xffa")),
         [("fsopenfile", "log.dat", "r"), ("fsreadfile", 5.0), ("fsclosefile", 5.0)], b"\x00\xffa"),
    Case("write", lambda t: t.fs.write("log.dat", bytearray(b"abc")), HANDLE_5,
         [("fsopenfile", "log.dat", "w"), ("fswritefile", 5.0, 3, b"abc"), ("fsclosefile", 5.0)]),
    Case("size", lambda t: t.fs.size("log.dat"), HANDLE_5 + (answer("ZelFSGetFileSize", 1234),),
         [("fsopenfile", "log.dat", "r"), ("fsgetfilesize", 5.0), ("fsclosefile", 5.0)], 1234),
    Case("get", lambda t: t.fs.get("/data/scope1.dat"), HANDLE_5,
         [("fsopenfile", "/data/scope1.dat", "r"), ("ftpget", 5.0, "scope1.dat")], "scope1.dat"),
    Case("get to a host path", lambda t: t.fs.get("scope1.dat", Path("/tmp/here.dat")), HANDLE_5,
         [("fsopenfile", "scope1.dat", "r"), ("ftpget", 5.0, "/tmp/here.dat")], "/tmp/here.dat"),
    # A put asks first whether the target file is there (a failed put removes
    # only a file it made).
    Case("put", lambda t: t.fs.put(Path(HOST_FILE)), HANDLE_5,
         [("fsopenfile", HOST_NAME, "r"), ("fsgetfilesize", 5.0), ("fsclosefile", 5.0),
          ("fsopenfile", HOST_NAME, "w"), ("ftpput", 5.0, HOST_FILE)], HOST_NAME),
    Case("put under a name", lambda t: t.fs.put(HOST_FILE, "copy.dat"), HANDLE_5,
         [("fsopenfile", "copy.dat", "r"), ("fsgetfilesize", 5.0), ("fsclosefile", 5.0),
          ("fsopenfile", "copy.dat", "w"), ("ftpput", 5.0, HOST_FILE)], "copy.dat"),
]


@cases(FILES)
def test_file_system(target, recorder, case):
    run_case(target, recorder, case)


def test_a_failed_read_closes_the_file_and_raises_its_own_error(target):
    fake_control.set_result("ZelFSOpenFile", 5)
    fake_control.set_result("ZelFSGetFileSize", 3)
    fake_control.set_error("ZelFSReadFile", 1001)
    fake_control.set_error("ZelFSCloseFile", 1002)
    with pytest.raises(zel.ZelError) as raised:
        target.fs.read("log.dat")
    assert "1001" in raised.value.message
    assert fake_control.calls_to("ZelFSCloseFile") == [(1, 5)]
    fake_control.reset()  # the scripted error would meet the release at unloading


@pytest.mark.parametrize("there, calls_after", [
    (False, [("fsremovefile", "copy.dat")]),  # a file the put made goes again
    (True, []),  # a file that was there stays
], ids=["new file", "file that was there"])
def test_a_failed_put_removes_only_a_file_it_made(target, recorder, there, calls_after):
    fake_control.set_result("ZelFSOpenFile", 5)
    if not there:
        fake_control.set_error("ZelFSGetFileSize", 1001)
    fake_control.set_error("ZelFTPPut", 1024)
    with pytest.raises(zel.ZelError, match="1024"):
        target.fs.put(HOST_FILE, "copy.dat")
    assert recorder.calls[recorder.calls.index(("ftpput", 5.0, HOST_FILE)) + 1:] == calls_after
    fake_control.reset()
