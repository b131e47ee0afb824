"""What a cheap command costs from Python.

Measures, in the same run, zelgate(h, 'targetping') against the fake target
API library (recording off) and the extension's bare pybind11 function that
returns a 1x1 numpy array, and prints both and their ratio; the goal is a
ratio of 3 at most.

    cmake --build <build> --target bench         # or by hand:
    PYTHONPATH=<build>/python:<build>/tests/python \\
        /usr/bin/python3 bench/python_call.py --fake <build>/fake/libzelapi.so

--check makes it exit with 1 when the goal is missed.
"""

import argparse
import os
import sys
import tempfile
import timeit

GOAL = 3.0


def per_call_ns(timer, calls, rounds):
    return min(timer.repeat(repeat=rounds, number=calls)) / calls * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fake", required=True, help="the fake target API library (libzelapi.so)")
    parser.add_argument("--calls", type=int, default=200_000, help="calls per round")
    parser.add_argument("--rounds", type=int, default=7, help="rounds; the fastest counts")
    parser.add_argument("--check", action="store_true", help="exit with 1 when the ratio exceeds the goal")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "zel", "private"))
        os.symlink(os.path.abspath(options.fake), os.path.join(root, "zel", "private", "libzelapi.so"))
        os.environ["ZEL_ROOT"] = root

        import fake_control
        import zel
        from zel import _zel, zelgate

        fake_control.reset()
        fake_control.set_recording(False)
        handle = zelgate("initconn", 2, "127.0.0.1", "22222", 0, 115200)
        names = {"zelgate": zelgate, "h": handle, "bare_array": _zel.bare_array}
        ping = timeit.Timer("zelgate(h, 'targetping')", globals=names)
        bare = timeit.Timer("bare_array()", globals=names)
        ping.timeit(10_000)  # warm up
        # Alternating rounds, so that both see the same machine.
        ping_ns = bare_ns = float("inf")
        for _ in range(options.rounds):
            ping_ns = min(ping_ns, per_call_ns(ping, options.calls, 1))
            bare_ns = min(bare_ns, per_call_ns(bare, options.calls, 1))
        zel.unload(force=True)

    ratio = ping_ns / bare_ns
    print(f"zelgate(h, 'targetping'):        {ping_ns:8.1f} ns per call")
    print(f"bare pybind11 1x1 numpy array:   {bare_ns:8.1f} ns per call")
    print(f"ratio: {ratio:.2f} (goal: at most {GOAL:g}) {'met' if ratio <= GOAL else 'MISSED'}")
    return 1 if options.check and ratio > GOAL else 0


if __name__ == "__main__":
    sys.exit(main())
