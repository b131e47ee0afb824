"""What a gateway call costs from Python, shape by shape.

Each call of the module (against a target API library that does nothing,
bench/null_zelapi.cpp) is measured beside a bare pybind11 function of the
extension of the same shape, in alternating rounds of the same run:

    0 outputs, nargout=0        settimeout          bare_none()
    0 outputs, called by default settimeout         bare_none()
    1 output                     targetping         bare_array()
    2 outputs                    maxtet, nargout=2  bare_pair()
    1 MB array argument          fswritefile        bare_take(array)

Goal: every shape within 2 times its bare call. Prints min/median/max over the
rounds of each figure and of each ratio (the ratio of a round's pair).

    cmake --build <build> --target bench_python_call      # or by hand:
    PYTHONPATH=<build>/python /usr/bin/python3 bench/python_call.py --library <build>/null_zelapi/libzelapi.so

--check makes it exit with 1 when a goal is missed.
"""

import argparse
import os
import statistics
import sys
import tempfile
import timeit

GOAL = 2.0
MEGABYTE = 1 << 20


def spread(values):
    return min(values), statistics.median(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, help="the target API library (libzelapi.so) to load")
    parser.add_argument("--calls", type=int, default=50_000, help="calls per round of a cheap shape")
    parser.add_argument("--rounds", type=int, default=7, help="rounds")
    parser.add_argument("--check", action="store_true", help="exit with 1 when a goal is missed")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "zel", "private"))
        os.symlink(os.path.abspath(options.library), os.path.join(root, "zel", "private", "libzelapi.so"))
        os.environ["ZEL_ROOT"] = root

        import numpy as np
        import zel
        from zel import _zel, zelgate

        handle = zelgate("initconn", 2, "127.0.0.1", "22222", 0, 115200)
        names = {"zelgate": zelgate, "h": handle, "_zel": _zel,
                 "big": np.zeros(MEGABYTE, dtype=np.uint8)}
        shapes = [
            ("0 outputs, nargout=0", "zelgate(h, 'settimeout', 5, nargout=0)", "_zel.bare_none()", 1),
            ("0 outputs, by default", "zelgate(h, 'settimeout', 5)", "_zel.bare_none()", 1),
            ("1 output", "zelgate(h, 'targetping')", "_zel.bare_array()", 1),
            ("2 outputs", "zelgate(h, 'maxtet', nargout=2)", "_zel.bare_pair()", 1),
            ("1 MB array argument", "zelgate(h, 'fswritefile', 1, 0, big, nargout=0)", "_zel.bare_take(big)", 20),
        ]
        results = []
        for label, call, bare, cost in shapes:
            timers = [timeit.Timer(call, globals=names), timeit.Timer(bare, globals=names)]
            calls = max(1, options.calls // cost)
            for timer in timers:
                timer.timeit(calls // 10)  # warm up
            call_ns, bare_ns, ratios = [], [], []
            for _ in range(options.rounds):
                pair = [timer.timeit(calls) / calls * 1e9 for timer in timers]
                call_ns.append(pair[0])
                bare_ns.append(pair[1])
                ratios.append(pair[0] / pair[1])
            results.append((label, call, bare, spread(call_ns), spread(bare_ns), spread(ratios)))
        zel.unload(force=True)

    missed = False
    print(f"{'shape':24} {'zelgate ns (min/med/max)':>28} {'bare ns (min/med/max)':>26} {'ratio (min/med/max)':>22}")
    for label, call, bare, c, b, r in results:
        met = r[1] <= GOAL
        missed |= not met
        print(f"{label:24} {c[0]:8.0f} {c[1]:8.0f} {c[2]:8.0f}   {b[0]:7.0f} {b[1]:7.0f} {b[2]:7.0f}   "
              f"{r[0]:5.2f} {r[1]:5.2f} {r[2]:5.2f} {'met' if met else 'MISSED'}")
    print(f"goal: each median ratio at most {GOAL:g}")
    return 1 if options.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
