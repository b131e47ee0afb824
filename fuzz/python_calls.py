"""Random calls of zelgate from Python, for a bounded time: every kind of
Python value the value mapping takes (and some it refuses), deep nesting,
huge numbers, odd text and odd nargout, through the echo module and through
the gateway against the fake target API library. Run against the sanitized
extension (./zel fuzz), where a memory fault ends the run.

A call may fail with ZelError, TypeError, ValueError or OverflowError; any
other exception is a finding. ZEL_FUZZ_SECONDS bounds the run (default 20),
ZEL_FUZZ_SEED repeats one.
"""

import os
import random
import sys
import tempfile
import time
import traceback
import warnings
from pathlib import Path

import numpy as np

import zel

EXPECTED = (zel.ZelError, TypeError, ValueError, OverflowError)
COMMANDS_DEF = Path(__file__).resolve().parent.parent / "module" / "dispatch" / "commands.def"
COMMANDS = [line.split("(")[1].split(",")[0] for line in COMMANDS_DEF.read_text().splitlines()
            if line.startswith("ZEL_COMMAND(")]
DTYPES = [np.float64, np.float32, np.float16, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32,
          np.int64, np.uint64, np.bool_, np.complex64, np.complex128, object, "U1", "S1", "U3",
          "datetime64[s]"]
TEXTS = ["", "x", "\0", "a\0b", "\xff" * 3, "\u0100", "\ud800", "\U0001f600", "é" * 50, "x" * 20000,
         "initconn", "INITCONN", "getpar ", "zelgate"]
NUMBERS = [0, -0.0, 1, -1, 2**31, -2**31 - 1, 2**32, 2**53 + 1, 2**63, -2**63, 2**64, 1e300, float("inf"),
           float("-inf"), float("nan"), 5e-324, True, False]


def number(rng):
    if rng.random() < 0.1:
        return rng.choice([10**400, -(10**400), 2**1024, 2**5000])
    return rng.choice(NUMBERS) if rng.random() < 0.7 else rng.uniform(-1e6, 1e6)


def text(rng):
    if rng.random() < 0.6:
        return rng.choice(TEXTS)
    return "".join(chr(rng.choice([0, 9, 32, 65, 97, 127, 128, 255, 256, 0x10FFFF])) for _ in range(rng.randrange(9)))


def array(rng):
    dtype = rng.choice(DTYPES)
    shape = rng.choice([(), (0,), (3,), (2, 3), (0, 4), (2, 2, 2), (1, 1, 1, 1, 2), (40,)])
    size = int(np.prod(shape)) if shape else 1
    raw = [rng.choice([0, 1, -1, 7, 255, 65536]) for _ in range(size)]
    try:
        values = np.array(raw, dtype=dtype).reshape(shape)
    except (ValueError, OverflowError, TypeError):
        values = np.zeros(shape, dtype=dtype)
    form = rng.randrange(4)
    if form == 1 and values.ndim >= 2:
        values = np.asfortranarray(values)
    elif form == 2 and values.ndim >= 1 and values.shape[0] > 1:
        values = values[::2]
    elif form == 3 and values.ndim >= 2:
        values = values.T
    return values


def nested(rng, depth):
    deep = rng.choice([5, 30, 1000, 100000])
    inner = value(rng, 0)
    for _ in range(deep):
        inner = rng.choice([[inner], {"a": inner}, (inner,)])
    return inner


def value(rng, depth=3):
    kind = rng.randrange(16)
    if kind == 0:
        return number(rng)
    if kind == 1:
        return complex(rng.choice(NUMBERS[:10]), rng.choice([0.0, 1.0, float("nan")]))
    if kind == 2:
        return text(rng)
    if kind == 3:
        return rng.choice([b"", b"\0\xff", bytes(range(256)), bytearray(b"abc"), memoryview(b"xy")])
    if kind in (4, 5):
        return array(rng)
    if kind == 6 and depth > 0:
        keys = rng.sample(["a", "b", "scopeno", "signals", "", "\0", "1x", "é"], rng.randrange(4))
        return {key: value(rng, depth - 1) for key in keys}
    if kind == 7 and depth > 0:
        keys = rng.sample(["a", "b", "c"], rng.randrange(1, 3))
        same = rng.random() < 0.7
        return [{key: value(rng, depth - 1) for key in (keys if same else keys[: rng.randrange(1, 3)])}
                for _ in range(rng.randrange(4))]
    if kind == 8 and depth > 0:
        return [value(rng, depth - 1) for _ in range(rng.randrange(5))]
    if kind == 9 and depth > 0:
        return tuple(value(rng, depth - 1) for _ in range(rng.randrange(5)))
    if kind == 10:
        return nested(rng, depth)
    if kind == 11:
        return rng.choice([None, {1: 2}, {1, 2}, object(), range(3), len, [1, "a"], [], ()])
    if kind == 12:
        return rng.choice([1.5, 3.0, [1, 2.5], [1j, 2]])
    return rng.choice(NUMBERS)


def nargout(rng):
    return rng.choice([None, None, 0, 1, 2, -1, 3, 1.5, "1", True])


def call(findings, function, args, kwargs):
    try:
        function(*args, **kwargs)
    except EXPECTED:
        pass
    except Exception:  # anything else is what this run looks for
        findings.append((repr(args)[:300], repr(kwargs), traceback.format_exc(limit=3)))


def main():
    seconds = float(os.environ.get("ZEL_FUZZ_SECONDS") or 20)
    seed = int(os.environ.get("ZEL_FUZZ_SEED") or time.time_ns() % 2**32)
    rng = random.Random(seed)
    warnings.simplefilter("ignore")  # numpy's casts of out-of-range numbers are meant
    print(f"python_calls: seed {seed}, {seconds:.0f} s")
    findings = []
    calls = 0
    with tempfile.TemporaryDirectory() as root:
        private = Path(root, "zel", "private")
        private.mkdir(parents=True)
        (private / "libzelapi.so").symlink_to(os.environ["ZEL_TEST_FAKE_LIBRARY"])
        os.environ["ZEL_ROOT"] = root
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            echo = rng.random() < 0.5
            if echo:
                os.environ["ZEL_MODULE"] = os.environ["ZEL_TEST_ECHO_MODULE"]
            else:
                os.environ.pop("ZEL_MODULE", None)
            zel.unload(force=True)
            for _ in range(50):
                args = [value(rng) for _ in range(rng.randrange(6))]
                if echo:
                    head = [rng.choice(["echo", "echo", "describe", "elements", "nooutput"])]
                else:
                    head = [rng.choice(COMMANDS + [text(rng)])]
                    if rng.random() < 0.3:
                        head.insert(0, value(rng, 0))
                call(findings, zel.zelgate, head + args, {"nargout": nargout(rng)})
                calls += 1
            if not echo:
                # The module still answers.
                call(findings, zel.zelgate, ["closeallconn"], {})
                call(findings, zel.zelgate, ["listallconn"], {"nargout": 0})
        zel.unload(force=True)
    print(f"python_calls: {calls} calls, {len(findings)} unexpected exceptions")
    for args, kwargs, trace in findings[:20]:
        print(f"--- zelgate{args} {kwargs}\n{trace}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
