"""What a gateway call costs from Python, shape by shape.

Each call of the module (against a target API library that does nothing,
bench/null_zelapi.cpp) is measured beside two bare pybind11 functions of the
extension of its shape, in alternating rounds of the same run: one that takes
the same Python arguments as the call (any arguments and keywords, ignored),
and one that takes none:

    0 outputs, nargout=0         settimeout          bare_none_args(...)   bare_none()
    0 outputs, called by default settimeout          bare_none_args(...)   bare_none()
    1 output                     targetping          bare_array_args(...)  bare_array()
    2 outputs                    maxtet, nargout=2   bare_pair_args(...)   bare_pair()
    1 MB array argument          fswritefile         bare_none_args(...)   bare_take(array)

Goal: every shape within 2 times its bare call of the same arguments. Prints
min/median/max over the rounds of each figure and of each ratio (the ratio of
a round's pair).

    cmake --build <build> --target bench_python_call      # or by hand:
    PYTHONPATH=<build>/python /usr/bin/python3 bench/python_call.py --library <build>/null_zelapi/libzelapi.so

--check makes it exit with 1 when a goal is missed.
"""

import argparse
import os
import sys
import tempfile
import timeit

from figures import spread

GOAL = 2.0
MEGABYTE = 1 << 20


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
        # label, the call, its bare call of the same arguments, of none, cost
        shapes = [
            ("0 outputs, nargout=0", "zelgate(h, 'settimeout', 5, nargout=0)",
             "_zel.bare_none_args(h, 'settimeout', 5, nargout=0)", "_zel.bare_none()", 1),
            ("0 outputs, by default", "zelgate(h, 'settimeout', 5)",
             "_zel.bare_none_args(h, 'settimeout', 5)", "_zel.bare_none()", 1),
            ("1 output", "zelgate(h, 'targetping')", "_zel.bare_array_args(h, 'targetping')", "_zel.bare_array()", 1),
            ("2 outputs", "zelgate(h, 'maxtet', nargout=2)",
             "_zel.bare_pair_args(h, 'maxtet', nargout=2)", "_zel.bare_pair()", 1),
            ("1 MB array argument", "zelgate(h, 'fswritefile', 1, 0, big, nargout=0)",
             "_zel.bare_none_args(h, 'fswritefile', 1, 0, big, nargout=0)", "_zel.bare_take(big)", 20),
        ]
        results = []
        for label, *statements, cost in shapes:
            timers = [timeit.Timer(statement, globals=names) for statement in statements]
            calls = max(1, options.calls // cost)
            for timer in timers:
                timer.timeit(calls // 10)  # warm up
            figures = [[] for _ in timers]  # ns a call, round by round
            for _ in range(options.rounds):
                for timer, figure in zip(timers, figures):
                    figure.append(timer.timeit(calls) / calls * 1e9)
            call_ns, same_ns, none_ns = figures
            results.append((label, spread(call_ns), spread(same_ns), spread(none_ns),
                            spread([c / b for c, b in zip(call_ns, same_ns)]),
                            spread([c / b for c, b in zip(call_ns, none_ns)])))
        zel.unload(force=True)

    missed = False
    print(f"{'shape':22} {'zelgate ns':>20} {'bare, same args ns':>20} {'bare, no args ns':>20} "
          f"{'ratio, same args':>18} {'ratio, no args':>18}")
    print(f"{'':22}" + f" {'(min/med/max)':>20}" * 3 + f" {'(min/med/max)':>18}" * 2)
    for label, c, same, none, r_same, r_none in results:
        met = r_same[1] <= GOAL
        missed |= not met
        print(f"{label:22} " + " ".join(f"{f[0]:6.0f} {f[1]:6.0f} {f[2]:6.0f}" for f in (c, same, none)) + "  "
              + " ".join(f"{r[0]:5.2f} {r[1]:5.2f} {r[2]:5.2f}" for r in (r_same, r_none))
              + f"  {'met' if met else 'MISSED'}")
    print(f"goal: each median ratio against the bare call of the same arguments at most {GOAL:g}")
    return 1 if options.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
