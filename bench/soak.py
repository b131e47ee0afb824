"""A soak: COUNT mixed commands (or as many as --seconds allows) from one
script across five zeltargets.

Starts five zeltargets (real time, each with the sine application running
and a host scope of gain1 restarted after every fetch), then calls zelgate
COUNT times, each call a command of a family picked at random (run control
and names, timing, text messages and string packets, parameters, the bulk
update, signals, logs, scopes, the file system, the connection) on a target
picked at random; about one call in fifty is one the module refuses, and a
file's round trip (open, write, read back, close) counts as one call. After
every call the host runtime must hold no value and no block (zel.allocation());
the process's resident memory is read every 1,000 calls, and after the
warm-up (the first 1 % of the calls or of the time) it must not grow by more than
--rss-growth MiB. Prints the figures: commands, duration, rate, and the
resident memory at the start, at the end and at its highest.

    ./zel soak [COUNT|SECONDSs [PRESET]]        # or by hand:
    ZEL_ROOT=<build> PYTHONPATH=<build>/python /usr/bin/python3 bench/soak.py \\
        --zeltarget <build>/bin/zeltarget --apps apps [--seconds SECONDS] [COUNT]
"""

import argparse
import contextlib
import io
import itertools
import math
import random
import resource
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import zel
from zeltarget_launch import Zeltarget

TARGETS = 5
PAGE = resource.getpagesize()
MIB = 1024 * 1024


def resident(pid="self"):
    """Resident memory of a process, in bytes."""
    with open(f"/proc/{pid}/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def refused(gate):
    """Calls the module refuses: each must raise ZelError."""
    def call(h, rng):
        command = rng.choice([("getpar", 99999.0), ("getsignalname", 99999.0), ("setpar", 0.0, np.zeros((3, 3))),
                              ("nosuchcommand",), ("getmonsignals", np.array([99999.0]))])
        try:
            gate(h, *command)
        except zel.ZelError:
            return
        raise AssertionError(f"{command} was not refused")
    return call


def listing(gate):
    """listallconn, which prints every registered target."""
    def call(h, rng):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            gate("listallconn", nargout=0)
        if printed.getvalue().count("Mode TCPIP") != TARGETS:
            raise AssertionError(f"listallconn printed {printed.getvalue()!r}")
    return call


SCOPE = 1.0  # each target's host scope: gain1, 100 samples, restarted after every fetch
SOAK_FILE = "soak.bin"


def scope_data(gate):
    """The host scope's oldest acquisition when one is there, else its state."""
    def call(h, rng):
        if gate(h, "isscfinished", SCOPE):
            data = gate(h, "getscdata", SCOPE)
            if np.shape(data) != (100, 1):
                raise AssertionError(f"getscdata gave {np.shape(data)}")
        else:
            gate(h, "getscstate", SCOPE)
    return call


def file_round_trip(gate):
    """Opens, writes, reads back and closes a file on the target: each a command."""
    def call(h, rng):
        data = np.frombuffer(rng.randbytes(rng.randrange(1, 4096)), dtype=np.uint8)
        handle = gate(h, "fsopenfile", SOAK_FILE, "w+")
        try:
            gate(h, "fswritefile", handle, float(data.size), data)
            back = gate(h, "fsreadfile", handle)
        finally:
            gate(h, "fsclosefile", handle)
        if back.tobytes() != data.tobytes():
            raise AssertionError("the file read back differs")
    return call


def start_scope(gate, h):
    gate(h, "defscope", "host", np.array([SCOPE]))
    gate(h, "addsig", SCOPE, np.array([float(gate(h, "getsigindex", "gain1"))]))
    gate(h, "setscnosamples", np.array([SCOPE]), 100)
    gate(h, "setscautorestart", np.array([SCOPE]), 1)
    gate(h, "scstart", SCOPE)


def commands(gate, shapes, signals):
    """The mix: (name, weight, call(handle, rng))."""
    parameters = len(shapes)
    return [
        ("getpar", 10, lambda h, rng: gate(h, "getpar", float(rng.randrange(parameters)))),
        ("setpar", 10, lambda h, rng: (lambda i: gate(h, "setpar", float(i), np.full(shapes[i], rng.uniform(0.5, 2))))(
            rng.randrange(parameters))),
        ("getparamname", 3, lambda h, rng: gate(h, "getparamname", float(rng.randrange(parameters)), nargout=2)),
        ("getparindex", 3, lambda h, rng: gate(h, "getparindex", "gain1", "K")),
        ("getmonsignals", 10, lambda h, rng: gate(h, "getmonsignals", np.arange(rng.randrange(1, signals + 1), dtype=float))),
        ("getsignalname", 3, lambda h, rng: gate(h, "getsignalname", float(rng.randrange(signals)))),
        ("getsigindex", 3, lambda h, rng: gate(h, "getsigindex", "gain1")),
        ("sendmsg", 6, lambda h, rng: gate(h, "sendmsg", rng.choice(["075;", "1010;", "100;", "1060;"]), 40.0)),
        ("sendstring", 3, lambda h, rng: gate(h, "sendstring", "\x01\x00\x00\x00\x02\x00\x00\x00ok", 10.0)),
        ("getsessiontime", 3, lambda h, rng: gate(h, "getsessiontime")),
        ("timing", 6, lambda h, rng: gate(h, rng.choice(["getts", "gettfin", "getsimtime", "avgtet"]))),
        ("maxtet", 3, lambda h, rng: gate(h, rng.choice(["maxtet", "mintet"]), nargout=2)),
        ("run state", 6, lambda h, rng: gate(h, rng.choice(["isrun", "isoverl", "getname"]))),
        ("log counts", 6, lambda h, rng: gate(h, rng.choice(["numsamp", "maxsamp", "waround", "getlgmod"]))),
        # Not the oldest samples: while the ring wraps, the loop overwrites those.
        ("log window", 4, lambda h, rng: gate(h, rng.choice(["gettime", "gettet", "getoutp"]), 10.0, 3.0)),
        ("setdtparam", 1, lambda h, rng: gate(h, "setdtparam", np.array([0.0, 3, 2, 1, rng.randrange(1, 5)]))),
        ("scope settings", 3, lambda h, rng: gate(h, rng.choice(["getscnosamples", "getscinterleave",
                                                                   "getsctriggermode", "getscautorestart"]),
                                                   np.array([SCOPE]))),
        ("scope data", 4, scope_data(gate)),
        ("file queries", 3, lambda h, rng: gate(h, *rng.choice([("fsgetpwd",), ("fsdir", "/"),
                                                                ("fsbufferinfo", 0.0)]))),
        ("file round trip", 2, file_round_trip(gate)),
        ("targetping", 4, lambda h, rng: gate(h, "targetping")),
        ("listallconn", 1, listing(gate)),
        ("refused", 2, refused(gate)),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("count", type=int, nargs="?", default=1_000_000, help="commands in all")
    parser.add_argument("--seconds", type=float, help="ends after this time, if the commands are not done by then")
    parser.add_argument("--zeltarget", required=True, help="the zeltarget program")
    parser.add_argument("--apps", required=True, help="the folder of the sample applications")
    parser.add_argument("--seed", type=int, default=1, help="of the random mix")
    parser.add_argument("--rss-growth", type=float, default=8.0, help="MiB the host may grow after the warm-up")
    options = parser.parse_args()
    rng = random.Random(options.seed)
    gate = zel.zelgate

    workdir = tempfile.mkdtemp(prefix="zel-soak-")
    targets = []
    try:
        targets = [Zeltarget(options.zeltarget, workdir=workdir) for _ in range(TARGETS)]
        handles = [gate("initconn", 2, t.address, str(t.port), 0, 115200) for t in targets]
        app = str(Path(options.apps, "sine.zelapp"))
        for h in handles:
            gate(h, "rlload", app, "start")
            start_scope(gate, h)
        # The log windows read need samples.
        for h in handles:
            while gate(h, "numsamp") < 13:
                time.sleep(0.01)
        shapes = []
        for i in range(int(gate(handles[0], "getnpar"))):
            shapes.append(np.shape(gate(handles[0], "getpar", float(i))))
        mix = commands(gate, shapes, int(gate(handles[0], "getnsig")))
        names = [name for name, _, _ in mix]
        weights = [weight for _, weight, _ in mix]
        calls = [call for _, _, call in mix]
        counts = dict.fromkeys(names, 0)

        baseline = zel.allocation()
        rss_first = rss_start = rss_max = resident()
        targets_start = sum(resident(t.process.pid) for t in targets)
        started = time.monotonic()
        until = started + options.seconds if options.seconds else math.inf
        # The warm-up: the first 1 % of the calls, or of the time with --seconds.
        warm_up_calls = max(options.count // 100, 1)
        warm_up_end = started + options.seconds / 100 if options.seconds else math.inf
        kinds = range(len(mix))
        cumulative = list(itertools.accumulate(weights))
        n = 0
        while n < options.count and time.monotonic() < until:
            n += 1
            pick = rng.choices(kinds, cum_weights=cumulative)[0]
            calls[pick](rng.choice(handles), rng)
            counts[names[pick]] += 1
            held = zel.allocation()
            if held.values or held.blocks or held.persistent_blocks != baseline.persistent_blocks:
                raise AssertionError(f"after call {n} ({names[pick]}) the host holds {held}")
            if n % 1000 == 0:
                rss = resident()
                if time.monotonic() <= warm_up_end if options.seconds else n <= warm_up_calls:
                    rss_start = rss
                rss_max = max(rss_max, rss)
        rss_max = max(rss_max, resident())
        duration = time.monotonic() - started
        rss_end = resident()
        targets_end = sum(resident(t.process.pid) for t in targets)
        for h in handles:
            gate(h, "stopsess")
        gate("closeallconn")
    finally:
        for t in targets:
            t.close()
        shutil.rmtree(workdir, ignore_errors=True)

    print(f"soak: {n} commands across {TARGETS} zeltargets in {duration:.1f} s "
          f"({n / duration:.0f} a second); host allocations after every call: none")
    print(f"soak: host RSS before the first command {rss_first / MIB:.1f} MiB, after the warm-up "
          f"{rss_start / MIB:.1f} MiB, at the end {rss_end / MIB:.1f} MiB, "
          f"highest {rss_max / MIB:.1f} MiB; the targets' RSS {targets_start / MIB:.1f} MiB, "
          f"at the end {targets_end / MIB:.1f} MiB")
    print("soak: " + ", ".join(f"{name} {count}" for name, count in counts.items()))
    growth = (rss_max - rss_start) / MIB
    if growth > options.rss_growth:
        print(f"soak: the host grew by {growth:.1f} MiB after the warm-up", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
