"""The gateway call through the host runtime, round by round.

Runs the gateway_dispatch_bench program (bench/gateway_dispatch.cpp) once a
round, every benchmark one after the other, and prints each benchmark's time
a call as min/median/max over the rounds, and each gateway call's ratio to the
bare host function as min/median/max of the ratios round by round:

    BM_targetping, BM_getsimtime, BM_closecom  against  BM_bare_host_function

Goal: the median ratio at most 3.

    cmake --build <build> --target bench_gateway_dispatch     # or by hand:
    python3 bench/gateway_dispatch.py --program <build>/bin/gateway_dispatch_bench

--check makes it exit with 1 when the goal is missed.
"""

import argparse
import collections
import json
import subprocess
import sys

from figures import spread

GOAL = 3.0
REFERENCE = "BM_bare_host_function"
CALLS = ["BM_targetping", "BM_getsimtime", "BM_closecom"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the gateway_dispatch_bench program")
    parser.add_argument("--rounds", type=int, default=7, help="rounds (runs of the program)")
    parser.add_argument("--seconds", type=float, default=0.3, help="time of one benchmark in a round")
    parser.add_argument("--check", action="store_true", help="exit with 1 when the goal is missed")
    options = parser.parse_args()

    rounds = collections.defaultdict(list)  # name -> ns a call, round by round
    for _ in range(options.rounds):
        run = subprocess.run([options.program, f"--benchmark_min_time={options.seconds}", "--benchmark_format=json"],
                             check=True, stdout=subprocess.PIPE, text=True)
        for row in json.loads(run.stdout)["benchmarks"]:
            rounds[row["name"]].append(row["real_time"])

    print(f"{'benchmark':36} {'ns a call (min/med/max)':>26} {'ratio (min/med/max)':>22}")
    missed = False
    for name in [REFERENCE, REFERENCE + "_two_outputs"] + CALLS:
        figure = spread(rounds[name])
        line = f"{name:36} {figure[0]:8.1f} {figure[1]:8.1f} {figure[2]:8.1f}"
        if name in CALLS:
            ratio = spread([c / b for c, b in zip(rounds[name], rounds[REFERENCE])])
            met = ratio[1] <= GOAL
            missed |= not met
            line += f"   {ratio[0]:5.2f} {ratio[1]:5.2f} {ratio[2]:5.2f} {'met' if met else 'MISSED'}"
        print(line)
    print(f"goal: each median ratio to {REFERENCE} at most {GOAL:g}")
    return 1 if options.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
