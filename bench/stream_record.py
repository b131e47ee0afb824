"""What recording a stream costs and whether it keeps every sample: 10
signals (sines of amplitude 1 to 10) at a sample time of 100 µs (10 kHz), on
a zeltarget in real time over loopback.

1. Recorded for --seconds (60) into an .npz while a second thread tunes a
   parameter ten times a second on the same handle (a target serves one host
   at a time: a second host would take it over). Figures: the samples lost
   (goal 0) and the host's CPU time per second recorded, beside the
   seconds recorded.
2. zelctl records for 8 s in a process of its own, which is paused for 2 s
   (SIGSTOP, then SIGCONT) once its first blocks are in: the lost count in
   the file must equal the samples missing from its indices, exactly.
3. The recorded samples of the signals not tuned against the model's
   values at their times, in units in the last place.

    python3 bench/stream_record.py --zeltarget <build>/bin/zeltarget [--target-cpu N --host-cpu M]

Pinned (--target-cpu, --host-cpu), the target's threads run on one
processor and the host's on another, out of each other's way.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import zel
import zel.record
from target_process import Placement, Target, eventually

SIGNALS, SAMPLE_TIME = 10, 1e-4
TUNED, TUNINGS_A_SECOND = "wave0/amplitude", 10
PAUSE, PAUSED_RECORDING = 2.0, 8.0
NAMES = [f"wave{j}" for j in range(SIGNALS)]


def load_sines(t, folder, sample_time=SAMPLE_TIME):
    """Loads and starts the model of SIGNALS sines (amplitudes 1 to 10) at this sample time."""
    model = {"description": f"{SIGNALS} sines", "sampleTime": sample_time, "stopTime": -1,
             "blocks": [{"name": name, "type": "sine", "params": {"amplitude": j + 1, "frequency": 1}}
                        for j, name in enumerate(NAMES)]}
    app = os.path.join(folder, "sines.zelapp")
    with open(app, "w") as f:
        json.dump(model, f)
    t.load(app, start=True)


def tune(t, until):
    """Sets the tuned parameter ten times a second until `until` is set."""
    k = 0
    while not until.wait(1 / TUNINGS_A_SECOND):
        t.params[TUNED] = 1.0 + (k % 2)
        k += 1
    return k


def tuned_recording(t, path, seconds, names=NAMES):
    """Records `names` into `path` for `seconds` while the tuner runs; the
    recording and the host's CPU and wall time it took."""
    stop = threading.Event()
    tuner = threading.Thread(target=tune, args=(t, stop))
    cpu, wall = time.process_time(), time.perf_counter()
    tuner.start()
    try:
        r = t.record(names, path, seconds=seconds, timeout=10, progress=False)
    finally:
        stop.set()
        tuner.join()
    return r, time.process_time() - cpu, time.perf_counter() - wall


def ulps(values, steps, amplitude):
    model = amplitude * np.sin(2 * np.pi * 1.0 * (steps * SAMPLE_TIME))
    return int(np.max(np.abs(values - model) / np.spacing(np.maximum(np.abs(model), np.abs(values)))))


def paused_recording(endpoint, path):
    """zelctl's recording in a process of its own, paused for PAUSE seconds
    once its first blocks are spooled; the lost count and the samples missing."""
    spool = path + zel.record.SPOOL_SUFFIX
    with open(path + ".log", "w") as log:
        child = subprocess.Popen([sys.executable, "-m", "zel", "--target", endpoint, "record", *NAMES, path,
                                  "--seconds", str(PAUSED_RECORDING), "--timeout", "10"], stdout=log, stderr=log,
                                 stdin=subprocess.DEVNULL)
        try:
            def spooled():
                return os.path.exists(spool) and os.path.getsize(spool) > 0

            if not eventually(lambda: spooled() or child.poll() is not None, 30) or not spooled():
                log.flush()
                raise RuntimeError(f"the recording did not begin: {open(path + '.log').read().strip()}")
            child.send_signal(signal.SIGSTOP)
            time.sleep(PAUSE)  # the pause is what is measured
            child.send_signal(signal.SIGCONT)
            child.wait(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    back = zel.record.load(path)
    expected = round(PAUSED_RECORDING / SAMPLE_TIME)
    missing = expected - len(back.index)
    gaps = int(np.sum(np.diff(back.index) - 1)) + int(back.index[0]) + (expected - 1 - int(back.index[-1]))
    return back.lost, missing, gaps, back.facts["stopped_by"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeltarget", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--target-cpu", type=int, help="the processor of the target's threads")
    parser.add_argument("--host-cpu", type=int, help="the processor of this process's threads")
    options = parser.parse_args()
    if options.host_cpu is not None:
        os.sched_setaffinity(0, [options.host_cpu])  # before any thread: they all inherit it
    with tempfile.TemporaryDirectory() as folder, Target(options.zeltarget) as target:
        if options.target_cpu is not None:
            Placement("target", [options.target_cpu]).apply_to(target.process.pid)
        endpoint = f"{target.address}:{target.port}"
        t = zel.Target(endpoint)
        load_sines(t, folder)
        path = os.path.join(folder, "record.npz")
        r, cpu, wall = tuned_recording(t, path, options.seconds)
        back = zel.record.load(path)
        steps = np.rint(back.time / SAMPLE_TIME)
        worst = max(ulps(back.data[:, j], steps, j + 1) for j in range(1, SIGNALS))
        overloaded, running = t.overloaded, t.running
        if not running:  # an overload on a loaded machine ends the run: the next part needs one
            t.start()
        t.close()  # the paused recording's process takes the target over

        print(f"recorded {r}; overloaded {overloaded}, running {running}", flush=True)
        lost, missing, gaps, stopped_by = paused_recording(endpoint, os.path.join(folder, "paused.npz"))

    print(f"recorded {r.samples} samples of {SIGNALS} signals ({r.seconds:.1f} s at {1 / SAMPLE_TIME:.0f} Hz) "
          f"with {TUNED} tuned {TUNINGS_A_SECOND}/s: {r.lost} lost (goal 0); target overloaded: {overloaded}, running: {running}")
    print(f"host CPU time: {cpu:.2f} s in {wall:.1f} s, {cpu / r.seconds * 1e3:.1f} ms per second recorded")
    print(f"the model's values: at most {worst} ulps apart (signals wave1 to wave9)")
    if stopped_by != zel.record.STOPPED_BY_TIME:  # the application ended first: no span to compare
        print(f"paused {PAUSE:.0f} s mid-recording: the application stopped before its end ({stopped_by})")
        return 1
    print(f"paused {PAUSE:.0f} s mid-recording: lost {lost}, missing {missing}, gaps in the indices {gaps}: "
          f"{'equal' if lost == missing == gaps else 'NOT EQUAL'}")
    return 0 if r.lost == 0 and lost == missing == gaps else 1


if __name__ == "__main__":
    sys.exit(main())
