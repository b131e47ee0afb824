"""A session with a target computer, from the first connection to plotted data.

`./zel demo` starts a virtual target and runs this script against it; against a
target of your own, name it and run the script with the built package:

    ZEL_TARGET=127.0.0.1:22222 ./zel python examples/demo_session.py

It registers the target, loads the sine application (apps/sine.zelapp: 2 sin(2 pi 5 t)
through gain1 and a low-pass filter) and starts it, reads and tunes parameters,
watches signals, takes a triggered host scope with pre-trigger samples before and
after a tuning, puts a target scope on the target's display, reads the logs and the
task execution times, writes and reads a file on the target and copies it here,
then stops and unloads the application. Plots and files go to ./demo-output/.

    --short          the quick form: no pause to look at the display, and the files
                     written are checked at the end
    --app PATH       another application with the signals gain1 and filter
    --output DIR     where the plots and files go (default ./demo-output)
    --watch SECONDS  how long the display is left to look at (default 15)

ZEL_TARGET names the target (HOST:PORT), ZEL_DISPLAY_URL the page of its display
(the address in the target's listening line after "display").
"""

import argparse
import math
import os
import sys
import time
import urllib.request
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only: no window is opened
import matplotlib.image  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import zel  # noqa: E402
import zel.record  # noqa: E402

HERE = Path(__file__).resolve().parent
SINE = HERE.parent / "apps" / "sine.zelapp"

# The host scope: 500 samples of gain1 and filter, 100 of them before gain1 rises
# through 1.0. Its trigger sample is sample 100 of the acquisition.
SAMPLES, PRE_TRIGGER, LEVEL = 500, 100, 1.0
TRIGGER_SIGNAL, SIGNALS = "gain1", ["gain1", "filter"]
WAITING, ACQUIRING = 1, 2  # scope states
LOG_WINDOW = 0.4  # seconds of the log drawn readably: two periods of the 5 Hz sine
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# A loaded machine may hold a step past its sample time, which ends a real-time
# run as a CPU overload: the demo starts it again this many times at most.
OVERLOAD_RESTARTS = 3


def say(text):
    print(f"\n== {text}", flush=True)


def note(text):
    print(f"   {text}", flush=True)


def show(line, final):
    """A line of progress: rewritten in place where the output is a terminal,
    elsewhere only its final form is printed."""
    if sys.stdout.isatty():
        print(f"\r   {line}\033[K", end="\n" if final else "", flush=True)
    elif final:
        print(f"   {line}", flush=True)


def wait_until(what, done, timeout=10.0, status=None, given_up=None):
    """Waits until done() holds, showing the time so far (and status()), or
    until given_up() holds; gives whether it was done."""
    start = time.monotonic()
    while not done():
        elapsed = time.monotonic() - start
        if given_up is not None and given_up():
            show(f"{what}: given up after {elapsed:.2f} s", final=True)
            return False
        if elapsed > timeout:
            raise TimeoutError(f"{what}: not done after {timeout:.0f} s")
        show(f"{what}: {elapsed:4.1f} s" + (f" ({status()})" if status else ""), final=False)
        time.sleep(0.05)
    show(f"{what}: done in {time.monotonic() - start:.2f} s", final=True)
    return True


def countdown(what, seconds):
    """Waits `seconds`, counting down."""
    until = time.monotonic() + seconds
    while (left := until - time.monotonic()) > 0:
        show(f"{what}: {left:3.0f} s left", final=False)
        time.sleep(min(left, 0.5))
    show(f"{what}: {seconds:.0f} s", final=True)


def started_again(t):
    """Starts the application again if a CPU overload ended its run (a step
    ran past its sample time); gives whether it did. The tuned parameters stay."""
    if t.running or not t.overloaded:
        return False
    note("the application stopped: a step ran past its sample time (a CPU overload); starting it again")
    t.start()
    return True


def until_finished(t, scope, what):
    """Waits for the started scope's acquisition, starting the application
    and the scope again after an overload."""
    states = {WAITING: "waiting for the trigger", ACQUIRING: "acquiring"}
    for restarts in range(OVERLOAD_RESTARTS + 1):
        if wait_until(what, lambda: scope.finished, status=lambda: states.get(scope.state, "..."),
                      given_up=lambda: not t.running):
            return
        if restarts == OVERLOAD_RESTARTS or not started_again(t):
            break
        scope.start()
    if not scope.finished:
        raise RuntimeError(f"{what}: the application stopped before the acquisition was in"
                           + (" (a CPU overload)" if t.overloaded else ""))


def acquire(t, scope):
    """Takes an acquisition of the scope and fetches it."""
    scope.start()
    until_finished(t, scope, f"scope {scope.number}")
    return scope.fetch()


def plot_scope(captures, path):
    """The captures over the time since their trigger, one panel each."""
    fig, axes = plt.subplots(len(captures), 1, figsize=(9, 3 * len(captures)), sharex=True, squeeze=False)
    for ax, (title, capture) in zip(axes[:, 0], captures):
        since = (capture.time - capture.time[PRE_TRIGGER]) * 1000
        for name in capture.names:
            ax.plot(since, capture[name], label=name)
        ax.axhline(LEVEL, color="grey", linestyle=":", label=f"trigger level {LEVEL}")
        ax.axvline(0, color="grey", linestyle="--", label="trigger")
        ax.set_title(title)
        ax.set_ylabel("value")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper right", fontsize="small")
    axes[-1, 0].set_xlabel(f"ms since the trigger ({PRE_TRIGGER} samples before it)")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def plot_stream(recorded, path):
    """A recorded stream over its time, a mark where samples were lost."""
    fig, ax = plt.subplots(figsize=(9, 3))
    for column, name in enumerate(recorded.names):
        ax.plot(recorded.time, recorded.data[:, column], label=name)
    for at in recorded.time[1:][recorded.index[1:] - recorded.index[:-1] > 1]:
        ax.axvline(at, color="red", linestyle=":")
    ax.set_title(f"a stream of {', '.join(recorded.names)}: {recorded.lost} samples lost")
    ax.set_xlabel("target time (s)")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper right", fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def times_text(n):
    return {1: "once", 2: "twice"}.get(n, f"{n} times")


def plot_logs(times, outputs, names, tet, tuned_at, wraps, path):
    """What the log holds: the outputs and task execution times over the
    whole log (left), and a readable window of it (right): around the tuning
    when the log still holds it, else its last LOG_WINDOW seconds."""
    first, last = times[0], times[-1]
    tuned_held = first <= tuned_at <= last
    if tuned_held:
        start = min(max(first, tuned_at - LOG_WINDOW / 2), max(first, last - LOG_WINDOW))
    else:
        start = max(first, last - LOG_WINDOW)
    window = (times >= start) & (times <= start + LOG_WINDOW)
    held = f"the log holds {first:.2f} to {last:.2f} s"
    if wraps:
        held += f" (it wrapped {times_text(wraps)}: older samples were overwritten)"
    tuning = f"gain1/K set to 3 at {tuned_at:.2f} s"
    if not tuned_held:
        held += f"; {tuning}, before the oldest sample held"

    fig, axes = plt.subplots(2, 2, figsize=(13, 6.5), sharex="col", gridspec_kw={"width_ratios": [3, 2]})
    fig.suptitle(f"Logs of the run: {held}", fontsize="medium")
    for column, (shown, title) in enumerate([(slice(None), "whole log"),
                                             (window, f"{LOG_WINDOW * 1000:.0f} ms of it, from {start:.2f} s")]):
        top, bottom = axes[:, column]
        for k, name in enumerate(names):
            top.plot(times[shown], outputs[shown, k], linewidth=0.8 if column else 0.4, label=name)
        bottom.plot(times[shown], tet[shown] * 1e6, linewidth=0.6, color="tab:red", label="TET")
        if tuned_held and (column == 0 or start <= tuned_at <= start + LOG_WINDOW):
            for ax in (top, bottom):
                ax.axvline(tuned_at, color="grey", linestyle="--", label=tuning if ax is top else None)
        top.set_title(f"Outputs, {title}")
        bottom.set_title(f"Task execution time, {title}")
        top.set_ylabel("output value (model units)")
        bottom.set_ylabel("TET (µs)")
        bottom.set_xlabel("target time (s)")
        top.legend(loc="upper right", fontsize="small")
        for ax in (top, bottom):
            ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def check_png(path):
    """That the file is a PNG picture with something drawn on it."""
    data = Path(path).read_bytes()
    assert data.startswith(PNG_SIGNATURE), f"{path} is not a PNG file"
    picture = matplotlib.image.imread(path)
    assert picture.ndim == 3 and min(picture.shape[:2]) >= 100, f"{path}: a picture of {picture.shape}"
    assert np.unique(picture.reshape(-1, picture.shape[2]), axis=0).shape[0] > 2, f"{path} is blank"


def check_triggered(capture):
    """That the capture rises through the level at its trigger sample."""
    wave = capture[TRIGGER_SIGNAL]
    assert wave[PRE_TRIGGER - 1] < LEVEL <= wave[PRE_TRIGGER], \
        f"no rising edge through {LEVEL} at sample {PRE_TRIGGER}: {wave[PRE_TRIGGER - 1:PRE_TRIGGER + 1]}"


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--short", action="store_true")
    options.add_argument("--app", type=Path, default=SINE)
    options.add_argument("--output", type=Path, default=Path("demo-output"))
    options.add_argument("--watch", type=float, default=15.0)
    args = options.parse_args()
    watch = 0 if args.short else args.watch
    out = args.output.resolve()
    out.mkdir(parents=True, exist_ok=True)
    display = os.environ.get("ZEL_DISPLAY_URL", "")

    say(f"Registering the target {os.environ.get('ZEL_TARGET', '(ZEL_TARGET is not set)')}")
    with zel.Target() as t:  # the target ZEL_TARGET names; its registration ends with the block
        note(f"ping: {'it answers' if t.ping() else 'no answer'}")
        zel.zelgate("listallconn")

        say(f"Loading {args.app.name} and starting it")
        t.load(args.app, timeout=10)
        stop = "none" if t.stop_time == math.inf else f"{t.stop_time:g} s"
        note(f"application {t.name!r}, sample time {t.sample_time * 1000:g} ms, stop time {stop}")
        note(f"{len(t.params)} parameters: {', '.join(t.params)}")
        note(f"{len(t.signals)} signals: {', '.join(t.signals)}")
        t.start()
        note(f"running: {t.running}")

        say("Parameters")
        for name in t.params:
            note(f"{name:16} = {np.array2string(np.asarray(t.params[name]), separator=', ')}")

        say("Watching the signals (getmonsignals)")
        for _ in range(5):
            values = t.signals.read(list(t.signals))
            note(f"t = {t.exec_time:7.3f} s   " + "   ".join(f"{n} {v:+.3f}" for n, v in zip(t.signals, values)))
            time.sleep(0.1)

        say(f"A host scope: {SAMPLES} samples of {', '.join(SIGNALS)}, triggered as {TRIGGER_SIGNAL} rises "
            f"through {LEVEL}, {PRE_TRIGGER} of them before the trigger")
        scope = t.new_scope("host", signals=SIGNALS, samples=SAMPLES, prepost_samples=-PRE_TRIGGER,
                            trigger_mode=zel.Trigger.SIGNAL, trigger_signal=TRIGGER_SIGNAL, trigger_level=LEVEL,
                            trigger_slope=zel.Slope.RISING)
        before = acquire(t, scope)
        note(f"{before}, from t = {before.time[0]:.3f} s; at the trigger {TRIGGER_SIGNAL} = "
             f"{before[TRIGGER_SIGNAL][PRE_TRIGGER]:.4f} (the sample before: "
             f"{before[TRIGGER_SIGNAL][PRE_TRIGGER - 1]:.4f})")

        say("Tuning gain1/K from 2 to 3 while it runs, and the scope again")
        t.params["gain1/K"] = 3.0
        tuned_at = t.exec_time
        note(f"gain1/K = {t.params['gain1/K']}")
        after = acquire(t, scope)
        note(f"peak of gain1: {np.max(np.abs(before['gain1'])):.3f} before, {np.max(np.abs(after['gain1'])):.3f} "
             "after")
        plot_scope([("gain1/K = 2", before), ("gain1/K = 3", after)], out / "scope.png")
        after.to_csv(out / "scope.csv")
        after.to_npz(out / "scope.npz")
        note(f"plot: {out / 'scope.png'}; the samples: {out / 'scope.csv'}")
        scope.delete()

        say("A target scope on the target's display")
        shown = t.new_scope("target", signals=SIGNALS, samples=250, decimation=2, autorestart=True,
                            display_mode=zel.DisplayMode.REDRAW, ylimits=(-4, 4), grid=True)
        t.display_update(200)  # a new picture every 200 ms
        shown.start()
        note(f"scope {shown.number}: {shown.samples} samples of {', '.join(shown.signal_names)}, one every "
             f"{shown.decimation} steps; the display draws {t.display_scopes} target scope(s)")
        if display:
            note(f"look at it in a browser on this machine: {display}")
            until_finished(t, shown, "its first picture")
            with urllib.request.urlopen(display.rstrip("/") + "/display.png", timeout=10) as picture:
                (out / "display.png").write_bytes(picture.read())
            note(f"the picture as the display shows it: {out / 'display.png'}")
            if watch > 0:
                countdown(f"the display shows scope {shown.number}", watch)
        else:
            note("ZEL_DISPLAY_URL is not set: start the target with --display-port to see its display")
        shown.stop()

        say("Recording a stream of gain1 and filter for 1 s")
        rec = t.record(SIGNALS, out / "stream.npz", seconds=1.0, timeout=10)
        if rec.stopped_by == "application" and started_again(t):
            rec = t.record(SIGNALS, out / "stream.npz", seconds=1.0, timeout=10)
        note(f"{rec.samples} samples in {rec.blocks} blocks, {rec.lost} lost; file: {out / 'stream.npz'}")
        plot_stream(zel.record.load(out / "stream.npz"), out / "stream.png")
        note(f"plot: {out / 'stream.png'}")

        say("Stopping the application; its logs and task execution times (TET)")
        t.stop()
        log = t.log
        note(f"{log.samples} samples logged (room for {log.max_samples}, wrapped {times_text(log.wraps)}), "
             f"run of {t.exec_time:.3f} s")
        times, outputs, tet, names = log.time(), log.outputs(), log.tet(), log.output_names()
        note(f"TET: average {t.avg_tet * 1e6:.2f} µs, least {t.min_tet * 1e6:.2f} µs, "
             f"greatest {t.max_tet * 1e6:.2f} µs; logged median {np.median(tet) * 1e6:.2f} µs, "
             f"99th percentile {np.percentile(tet, 99) * 1e6:.2f} µs")
        note(f"the log holds {times[0]:.3f} to {times[-1]:.3f} s of outputs {', '.join(names)}")
        plot_logs(times, outputs, names, tet, tuned_at, log.wraps, out / "logs.png")
        note(f"plot: {out / 'logs.png'}")

        say("The target's file system")
        fs = t.fs
        note(f"current directory {fs.pwd()!r}")
        if not any(line.split()[-1] == "demo" for line in fs.ls()):
            fs.mkdir("demo")
        fs.cd("demo")
        text = f"gain1/K = {t.params['gain1/K']}\nscope samples = {SAMPLES}\n".encode()
        fs.write("notes.txt", text)
        note(f"wrote notes.txt ({fs.size('notes.txt')} bytes); read back: {fs.read('notes.txt')!r}")
        fs.put(out / "scope.csv", "scope.csv")
        note(f"copied scope.csv to the target; {fs.pwd()} holds:")
        for line in fs.ls():
            note(f"   {line}")
        copied = fs.get("notes.txt", out / "notes.txt")
        assert Path(copied).read_bytes() == text
        note(f"copied notes.txt back to {copied}")
        for name in ("notes.txt", "scope.csv"):
            fs.remove(name)
        fs.cd("..")
        fs.rmdir("demo")

        say("Unloading the application")
        t.unload()
        note(f"loaded now: {t.name!r}")

    if args.short:
        say("Checking the files")
        for name in ("scope.png", "logs.png", "stream.png", *(("display.png",) if display else ())):
            check_png(out / name)
        check_triggered(zel.Capture.from_npz(out / "scope.npz"))
        note("the plots are PNG pictures; the scope rises through the level at its trigger")

    say(f"Done. Plots and files in {out}")


if __name__ == "__main__":
    main()
