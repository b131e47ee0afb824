"""zelctl: the object layer from the command line, for what users do
without a script (``python -m zel`` is the same tool):

    zelctl --target 127.0.0.1:22222 load apps/sine.zelapp --start
    zelctl status
    zelctl set gain1/K 3
    zelctl watch gain1 filter
    zelctl record gain1 filter run.npz --seconds 10
    zelctl fs ls

``--target HOST:PORT`` (or ``[v6-address]:PORT``, ``COMn[:BAUD]``) names the
target; without it, ZEL_TARGET does. A parameter's value is written and
given as numbers separated by commas, rows by semicolons ("1,-0.8";
"1;2" for a column). Errors are one line on stderr.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import time

import numpy as np

# Exit codes: what happened, for scripts that call the tool.
EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130
NO_TARGET = "no target: give --target HOST:PORT or set ZEL_TARGET"
# The separators of a value's numbers and rows.
_COMMA, _ROWS = ",", ";"
# A line that a terminal overwrites in place: back to its start, then clear it.
_IN_PLACE = "\r\033[K"


class Failure(Exception):
    """What the tool says in one line before it exits with EXIT_FAILED."""


def value_text(value) -> str:
    """A value as the tool writes it: the shortest text that reads back as
    the same double; rows of an array by ';', their numbers by ','."""
    array = np.asarray(value, dtype=np.float64)
    if array.ndim == 0:
        return repr(float(array))
    rows = np.atleast_2d(array)
    return _ROWS.join(_COMMA.join(repr(float(v)) for v in row) for row in rows)


def parse_value(text: str):
    """A value as given on the command line: a number, a row "1,2", or rows
    "1,2;3,4"; ValueError for text that is not one."""
    try:
        rows = [[float(v) for v in row.split(_COMMA)] for row in text.split(_ROWS)]
    except ValueError:
        raise ValueError(f"{text!r} is not a value: give numbers separated by ',', rows by ';'") from None
    if len({len(row) for row in rows}) != 1:
        raise ValueError(f"{text!r}: every row needs as many numbers")
    if len(rows) == 1:
        return rows[0][0] if len(rows[0]) == 1 else rows[0]
    return np.array(rows)


def _target(args):
    import zel

    address = args.target or os.environ.get("ZEL_TARGET", "").strip()
    if not address:
        raise Failure(NO_TARGET)
    return zel.Target(address)


def _bounded_interval(text):
    value = float(text)
    if not 0.01 <= value <= 3600:
        raise argparse.ArgumentTypeError("give 0.01 to 3600 seconds")
    return value


def cmd_ping(t, args, out):
    answered = t.ping()
    print("success" if answered else "failed", file=out)
    return EXIT_OK if answered else EXIT_FAILED


def cmd_load(t, args, out):
    t.load(args.path, start=args.start, timeout=args.timeout)
    print(f"loaded {t.name}{' and started' if args.start else ''}", file=out)


def cmd_start(t, args, out):
    t.start()


def cmd_stop(t, args, out):
    t.stop()


def cmd_status(t, args, out):
    if not t.ping():
        raise Failure(f"target {t.address} does not answer")
    name = t.name
    rows = [("application", name or "(none)")]
    if name:
        rows += [("running", "yes" if t.running else "no"), ("time", f"{t.exec_time:.6f} s"),
                 ("TET", f"{t.avg_tet * 1e6:.1f} us average, {t.min_tet * 1e6:.1f} to {t.max_tet * 1e6:.1f} us"),
                 ("overload", "yes" if t.overloaded else "no")]
    for key, value in rows:
        print(f"{key + ':':13}{value}", file=out)


def cmd_params(t, args, out):
    for name in t.params:
        print(f"{name} = {value_text(t.params[name])}", file=out)


def cmd_signals(t, args, out):
    names = list(t.signals)
    if names:
        for name, value in zip(names, np.ravel(t.signals.read(names))):
            print(f"{name} = {value_text(value)}", file=out)


def cmd_get(t, args, out):
    from ._errors import did_you_mean

    for family in (t.params, t.signals):
        if args.name in family:
            print(value_text(family[args.name]), file=out)
            return
    raise Failure(f"no parameter or signal {args.name!r} in the application"
                  f"{did_you_mean(args.name, [*t.params, *t.signals])}")


def cmd_set(t, args, out):
    t.params[args.name] = parse_value(args.value)


def _live_plot(names):
    import matplotlib.pyplot as plt

    plt.ion()
    figure, axes = plt.subplots()
    axes.set_xlabel("target time (s)")
    lines = [axes.plot([], [], label=name)[0] for name in names]
    axes.legend(loc="upper left")
    history = ([], [[] for _ in names])

    def update(when, values):
        history[0].append(when)
        for line, column, value in zip(lines, history[1], values):
            column.append(value)
            line.set_data(history[0], column)
        axes.relim()
        axes.autoscale_view()
        figure.canvas.draw_idle()
        plt.pause(0.001)
        if not plt.fignum_exists(figure.number):
            raise KeyboardInterrupt  # the window closed

    return update


def cmd_watch(t, args, out):
    names = args.names
    for name in names:
        t.signals.index(name)  # every name checked before the first line
    in_place = out.isatty()
    plot = _live_plot(names) if args.plot else None
    shown = 0
    try:
        while args.count is None or shown < args.count:
            values = np.ravel(t.signals.read(names))
            when = t.exec_time
            line = f"t={when:.3f}  " + "  ".join(f"{n}={value_text(v)}" for n, v in zip(names, values))
            print(_IN_PLACE + line if in_place else line, end="" if in_place else "\n", file=out, flush=True)
            if plot:
                plot(when, values)
            shown += 1
            if args.count is None or shown < args.count:
                time.sleep(args.interval)
    except KeyboardInterrupt:
        pass
    if in_place:
        print(file=out)


def cmd_record(t, args, out):
    r = t.record(args.names, args.file, seconds=args.seconds, decimation=args.decimation, start=args.start,
                 timeout=args.timeout)
    print(f"recorded {r.samples} samples of {', '.join(r.names)} ({r.seconds:.3f} s) to {r.path}: {r.lost} lost, "
          f"stopped by {r.stopped_by}", file=out)


def cmd_fs_ls(t, args, out):
    for line in t.fs.ls(args.path):
        print(line, file=out)


def cmd_fs_get(t, args, out):
    print(t.fs.get(args.name, args.host_path), file=out)


def cmd_fs_put(t, args, out):
    print(t.fs.put(args.host_path, args.name), file=out)


def cmd_fs_rm(t, args, out):
    t.fs.remove(args.name)


def parser(prog: str = "zelctl") -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog=prog, description="Drive a target computer from the command line.")
    top.add_argument("--target", metavar="HOST:PORT", help="the target (default: ZEL_TARGET)")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def command(name, handler, help, parent=commands):
        p = parent.add_parser(name, help=help, description=help[0].upper() + help[1:] + ".")
        p.set_defaults(handler=handler)
        return p

    command("ping", cmd_ping, "whether the target answers (exit code 1 when not)")
    p = command("load", cmd_load, "load an application file (or -NAME, one stored on the target)")
    p.add_argument("path")
    p.add_argument("--start", action="store_true", help="start it too")
    p.add_argument("--timeout", type=float, help="the load's time-out, seconds")
    command("start", cmd_start, "start the application")
    command("stop", cmd_stop, "stop the application")
    command("status", cmd_status, "the application, its time, its task execution time and overload")
    command("params", cmd_params, "every parameter with its value")
    command("signals", cmd_signals, "every signal with its value now")
    p = command("get", cmd_get, "the value of a parameter or a signal")
    p.add_argument("name")
    p = command("set", cmd_set, "tune a parameter: VALUE is 3, 1,-0.8 (a row) or 1;2 (a column)")
    p.add_argument("name")
    p.add_argument("value")
    p = command("watch", cmd_watch, "signals' values, refreshed in place until Ctrl-C")
    p.add_argument("names", nargs="+", metavar="NAME")
    p.add_argument("--interval", type=_bounded_interval, default=0.5, help="seconds between refreshes (0.5)")
    p.add_argument("--count", type=int, help="stop after this many refreshes")
    p.add_argument("--plot", action="store_true", help="draw them in a window too")
    p = command("record", cmd_record, "record signals into FILE (.csv, .npz, .h5) until Ctrl-C, the time or "
                                      "the application's stop")
    p.add_argument("names", nargs="+", metavar="NAME")
    p.add_argument("file")
    p.add_argument("--seconds", type=float, help="of samples, then stop")
    p.add_argument("--decimation", type=int, default=1, help="one sample in this many steps (1)")
    p.add_argument("--start", action="store_true", help="start the application once the recording is set up")
    p.add_argument("--timeout", type=float, help="seconds to wait for a block before giving up")
    fs = command("fs", None, "the target's files: ls, get, put, rm")
    files = fs.add_subparsers(dest="fs_command", metavar="ACTION", required=True)
    p = command("ls", cmd_fs_ls, "list a directory (default the current one)", files)
    p.add_argument("path", nargs="?")
    p = command("get", cmd_fs_get, "copy a target file to the host", files)
    p.add_argument("name")
    p.add_argument("host_path", nargs="?")
    p = command("put", cmd_fs_put, "copy a host file to the target", files)
    p.add_argument("host_path")
    p.add_argument("name", nargs="?")
    p = command("rm", cmd_fs_rm, "remove a target file", files)
    p.add_argument("name")
    return top


def _one_line(error: BaseException) -> str:
    text = error.message if hasattr(error, "message") else str(error)
    if isinstance(error, OSError) and error.filename:
        text = f"{error.strerror or error}: {error.filename}"
    return " ".join(str(text).split())


def main(argv: list[str] | None = None, prog: str | None = None) -> int:
    """Runs the tool; returns its exit code."""
    if prog is None:
        prog = "zelctl" if os.path.basename(sys.argv[0]).startswith("zelctl") else "python -m zel"
    args = parser(prog).parse_args(argv)
    try:
        target = _target(args)
        try:
            code = args.handler(target, args, sys.stdout)
        finally:
            target.close()
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except Exception as error:  # every failure one line, never a traceback
        print(f"{prog}: {_one_line(error)}", file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK if code is None else code


if __name__ == "__main__":
    sys.exit(main())
