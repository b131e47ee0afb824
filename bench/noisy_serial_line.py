#!/usr/bin/env python3
"""The serial line with noise: 10,000 getpar and a 1 MB ftpput and ftpget
through the noisy relay of tests/noisy_line (a pseudo-terminal at full speed,
the library at 4,000,000 baud), on a clean line and at a bit error rate of
1e-5 with one byte in 100,000 lost. Prints the figures the README's table
holds; the run fails when a request fails or a file differs."""
import argparse
import os
import re
import subprocess
import sys

LINES = [("clean line", "0", "0"), ("bit error rate 1e-5, byte loss 1e-5", "1e-5", "1e-5")]


def run(program, ber, loss):
    env = dict(os.environ, ZEL_NOISY_BER=ber, ZEL_NOISY_LOSS=loss, ZEL_NOISY_GETPARS="10000",
               ZEL_NOISY_BYTES=str(1 << 20))
    out = subprocess.run([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         check=False)
    if out.returncode != 0:
        sys.exit(out.stdout)
    return dict(re.findall(r"noisy line: (\w+): (.*)", out.stdout))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program", help="the built noisy_line_tests")
    args = parser.parse_args()
    for name, ber, loss in LINES:
        for what, figure in run(args.program, ber, loss).items():
            print(f"{name}: {what}: {figure}")


if __name__ == "__main__":
    main()
