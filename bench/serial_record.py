"""Recording a stream over a serial line: the 10 sines of stream_record.py
on a zeltarget in real time behind its pseudo-terminal, through a relay
that paces the bytes at the line's baud rate (paced_line.py), the library
on COMn mapped to the relay's end (ZELAPI_COMn).

1. At each baud rate (115,200 and the library's highest, 4,000,000), all
   ten recorded at 1 kHz for --seconds (60) into an .npz while a second
   thread tunes a parameter ten times a second: the samples lost and the
   host's CPU time per second recorded.
2. At each baud rate, the highest rate of those below that ten signals are
   recorded at for --trial-seconds (10) without a sample lost, going up
   until one is lost.
3. One signal at 1 kHz at 115,200 baud for --trial-seconds: its samples
   alone take 70 % of the line, the stream's own requests the rest.

It fails when the recording at the highest baud rate loses a sample; the
other losses are figures of what a line carries.

    python3 bench/serial_record.py --zeltarget <build>/bin/zeltarget
"""

import argparse
import itertools
import os
import sys
import tempfile

import zel
import zel.record
from paced_line import PacedLine
from stream_record import NAMES, SIGNALS, load_sines, tuned_recording
from target_process import Target

BAUDS = (115200, 4000000)
RATE = 1000
RATES = (10, 20, 25, 50, 100, 125, 200, 250, 500, 1000, 2000, 2500, 5000, 10000)  # whole sample times in µs
_ports = itertools.count(1)


def serial_recording(zeltarget, folder, baud, rate, seconds, names=NAMES):
    """One tuned recording at `rate` over a fresh target and line."""
    with Target(zeltarget, "--serial", "pty") as target, PacedLine(target.pty, baud) as line:
        port = next(_ports)  # a COM port of its own each time: the library maps it when it registers it
        os.environ[f"ZELAPI_COM{port}"] = line.path
        t = zel.Target(f"COM{port}:{baud}")
        try:
            load_sines(t, folder, 1 / rate)
            r, cpu, wall = tuned_recording(t, os.path.join(folder, "record.npz"), seconds, names)
            return r, cpu, wall, t.overloaded
        finally:
            t.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--trial-seconds", type=float, default=10.0)
    options = parser.parse_args()
    held = False
    with tempfile.TemporaryDirectory() as folder:
        for baud in BAUDS:
            r, cpu, wall, overloaded = serial_recording(options.zeltarget, folder, baud, RATE, options.seconds)
            print(f"{baud} baud, {SIGNALS} signals at {RATE} Hz: {r.samples} samples ({r.seconds:.1f} s, "
                  f"stopped by {r.stopped_by}), {r.lost} lost; host CPU {cpu:.2f} s in {wall:.1f} s, "
                  f"{cpu / max(r.seconds, 1e-9) * 1e3:.1f} ms per second recorded; overloaded {overloaded}",
                  flush=True)
            if baud == BAUDS[-1]:
                held = r.lost == 0 and r.stopped_by == zel.record.STOPPED_BY_TIME
            highest = None
            for rate in RATES:
                r, _, _, _ = serial_recording(options.zeltarget, folder, baud, rate, options.trial_seconds)
                print(f"  {rate} Hz for {r.seconds:.1f} s: {r.lost} lost of {r.samples + r.lost}", flush=True)
                if r.lost or r.stopped_by != zel.record.STOPPED_BY_TIME:
                    break
                highest = rate
            print(f"{baud} baud: the highest rate of {SIGNALS} signals without loss: {highest} Hz", flush=True)
        r, _, _, _ = serial_recording(options.zeltarget, folder, BAUDS[0], RATE, options.trial_seconds, NAMES[:1])
        print(f"{BAUDS[0]} baud, 1 signal at {RATE} Hz: {r.lost} lost of {r.samples + r.lost} "
              f"(stopped by {r.stopped_by})", flush=True)
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
