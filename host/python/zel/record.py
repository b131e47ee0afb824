"""zel.record: a stream written into a file as it comes.

>>> t.stop_time = float("inf")  # no end: the recording stops it
>>> r = record(t, ["gain1", "filter"], "run.csv", seconds=0.25, timeout=5, start=True)
>>> r.samples + r.lost, r.stopped_by   # a simulating target may run ahead of the host
(250, 'time')
>>> back = load("run.csv")
>>> back.data.shape == (r.samples, 2), back.lost == r.lost, int(back.index[-1]) < 250
(True, True, True)

The kind of file follows the extension:

- ``.csv``: a header ``index,time,NAMES...``, then a row a sample, flushed
  after each block; the recording's facts (``lost_samples``, ``blocks``,
  ``stopped_by``, ...) as ``# name,value`` lines at its end.
- ``.npz``: the arrays ``index``, ``time``, ``data`` and ``names`` and the
  facts as 0-d arrays; the samples are spooled to ``FILE.part`` as they
  come and the .npz is made from it when the recording stops.
- ``.h5`` (``.hdf5``): datasets ``index``, ``time`` and ``data`` that grow a
  block at a time, flushed after each, the facts as attributes of the file;
  needs h5py (Debian's python3-h5py).

``index`` numbers the samples on the stream's grid from 0: a gap in it is
where the target lost samples, and ``lost_samples`` is the sum of the gaps.
A recording stops after ``seconds`` of that grid (the file then holds the
indices below seconds / interval), at Ctrl-C or SIGTERM (the file holds
every block taken until then), or when the application stops (the block it
was filling is not written).
"""

from __future__ import annotations

import contextlib
import csv
import os
import signal
import sys
import threading
from collections import namedtuple
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .stream import block_samples

EXTENSIONS = (".csv", ".npz", ".h5", ".hdf5")
STOPPED_BY_TIME, STOPPED_BY_INTERRUPT, STOPPED_BY_APPLICATION = "time", "interrupt", "application"
SPOOL_SUFFIX = ".part"
_NO_H5PY = "recording to {} needs h5py: install Debian's python3-h5py, or record to .csv or .npz"

Loaded = namedtuple("Loaded", "index time data names lost facts")
Loaded.__doc__ = "A recording read back: arrays index, time, data (samples x signals), names, the samples lost, all facts."


@dataclass
class Recording:
    """What a recording wrote: the file, the signals, the samples written and
    lost, the blocks, and what stopped it."""

    path: str
    names: list
    interval: float
    samples: int = 0
    lost: int = 0
    blocks: int = 0
    stopped_by: str = STOPPED_BY_APPLICATION
    facts: dict = field(default_factory=dict)

    def __repr__(self) -> str:
        return (f"Recording({self.path!r}: {self.samples} samples of {', '.join(self.names)}, {self.lost} lost, "
                f"stopped by {self.stopped_by})")

    @property
    def seconds(self) -> float:
        """The time the recording spans, lost samples included."""
        return (self.samples + self.lost) * self.interval


def _h5py(path):
    try:
        import h5py
    except ImportError:
        raise RuntimeError(_NO_H5PY.format(path)) from None
    return h5py


class _CsvWriter:
    def __init__(self, path, names):
        self._file = open(path, "w", newline="", encoding="utf-8")
        self._rows = csv.writer(self._file)
        self._rows.writerow(["index", "time", *names])

    def write(self, index, times, data):
        self._rows.writerows([str(i), repr(t), *map(repr, row)]
                             for i, t, row in zip(index.tolist(), times.tolist(), data.tolist()))
        self._file.flush()

    def close(self, facts):
        with self._file:
            for name, value in facts.items():
                self._file.write(f"# {name},{value}\n")


class _NpzWriter:
    """Rows of index, time and values spooled beside the file, the .npz made
    of them at the end (an .npz cannot grow)."""

    def __init__(self, path, names):
        self._path, self._names = path, names
        self._spool_path = path + SPOOL_SUFFIX
        self._spool = open(self._spool_path, "wb")

    def write(self, index, times, data):
        np.column_stack([index.astype(np.float64), times, data]).tofile(self._spool)
        self._spool.flush()

    def close(self, facts):
        self._spool.close()
        rows = np.fromfile(self._spool_path, dtype=np.float64).reshape(-1, 2 + len(self._names))
        made = self._path + ".new"
        with open(made, "wb") as out:
            np.savez(out, index=rows[:, 0].astype(np.int64), time=rows[:, 1], data=rows[:, 2:],
                     names=np.array(self._names, dtype=str), **{k: np.array(v) for k, v in facts.items()})
        os.replace(made, self._path)
        os.remove(self._spool_path)


class _H5Writer:
    def __init__(self, path, names):
        h5py = _h5py(path)
        self._file = h5py.File(path, "w")
        width = len(names)
        self._index = self._file.create_dataset("index", (0,), maxshape=(None,), dtype="i8", chunks=True)
        self._time = self._file.create_dataset("time", (0,), maxshape=(None,), dtype="f8", chunks=True)
        self._data = self._file.create_dataset("data", (0, width), maxshape=(None, width), dtype="f8",
                                               chunks=True)
        self._file.attrs["names"] = list(names)

    def write(self, index, times, data):
        n, at = len(index), self._index.shape[0]
        for dataset in (self._index, self._time, self._data):
            dataset.resize(at + n, axis=0)
        self._index[at:], self._time[at:], self._data[at:] = index, times, data
        self._file.flush()

    def close(self, facts):
        with self._file:
            for name, value in facts.items():
                self._file.attrs[name] = value


def _writer(path, names):
    suffix = Path(path).suffix.lower()
    if suffix == ".csv":
        return _CsvWriter(path, names)
    if suffix == ".npz":
        return _NpzWriter(path, names)
    if suffix in (".h5", ".hdf5"):
        return _H5Writer(path, names)
    raise ValueError(f"cannot record to {path!r}: give a file ending in {', '.join(EXTENSIONS)}")


@contextlib.contextmanager
def _stop_requests():
    """A flag that Ctrl-C (SIGINT) and SIGTERM set instead of raising, so
    that a block is never cut while it is written; a second Ctrl-C raises
    KeyboardInterrupt. Outside the main thread, only the flag."""
    asked = threading.Event()
    if threading.current_thread() is not threading.main_thread():
        yield asked
        return

    def on_signal(number, frame):
        if asked.is_set() and number == signal.SIGINT:
            raise KeyboardInterrupt
        asked.set()

    previous = {number: signal.signal(number, on_signal) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield asked
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def _progress(enabled, seconds):
    """A progress bar on stderr (tqdm) in seconds of samples, or None when
    stderr is no terminal (or ``enabled`` is False)."""
    if enabled is None:
        enabled = sys.stderr.isatty()
    if not enabled:
        return None
    try:
        from tqdm import tqdm
    except ImportError:  # Debian's python3-tqdm; without it, no bar
        return None

    return tqdm(total=seconds, unit="s", file=sys.stderr, dynamic_ncols=True, leave=True,
                bar_format="{l_bar}{bar}| {n:.1f}/{total_fmt} s [{elapsed}{postfix}]" if seconds else None)


def record(target, signals, path, seconds=None, decimation=1, *, samples=None, start=False, timeout=None,
           progress=None, on_block=None) -> Recording:
    """Records a stream of ``signals`` of ``target`` (a zel.Target) into
    ``path`` (module docs). ``samples``: the samples a block (default about
    0.1 s of them); ``start``: start the application once the stream is set
    up; ``timeout``: seconds to wait for a block before TimeoutError;
    ``progress``: a progress bar (None: when stderr is a terminal);
    ``on_block``: called with each block after it is written."""
    path = os.fspath(path)
    signals = list(signals)
    writer = _writer(path, [target.signals.name(target.signals.index(s)) for s in signals])
    try:
        stream = target.stream(signals, decimation=decimation, samples=samples, timeout=timeout)
    except BaseException:
        writer.close({})
        raise
    result = Recording(path, stream.names, stream.interval)
    last = None if seconds is None else round(seconds / stream.interval)  # indices below this one
    bar = _progress(progress, seconds)
    try:
        with _stop_requests() as asked, stream:
            stream.should_stop = asked.is_set
            if start:
                target.start()
            for block in stream:
                index = block.first + np.arange(len(block))
                keep = len(block) if last is None else int(np.count_nonzero(index < last))
                gap = block.lost if last is None else max(0, min(block.lost, last - (block.first - block.lost)))
                writer.write(index[:keep], block.time[:keep], block.data[:keep])
                result.samples += keep
                result.lost += gap
                result.blocks += 1
                if bar is not None:
                    bar.update((keep + gap) * stream.interval)
                    bar.set_postfix(lost=result.lost, refresh=False)
                if on_block is not None:
                    on_block(block)
                if last is not None and block.first + len(block) >= last:
                    result.stopped_by = STOPPED_BY_TIME
                    break
                if asked.is_set():
                    break
            if result.stopped_by != STOPPED_BY_TIME:
                # What the target lost after the last block, within the time asked for.
                room = stream.trailing if last is None else max(0, min(stream.trailing, last - stream.next))
                result.lost += room
                if asked.is_set():
                    result.stopped_by = STOPPED_BY_INTERRUPT
    finally:
        if bar is not None:
            bar.close()
        result.facts = {"lost_samples": result.lost, "samples": result.samples, "blocks": result.blocks,
                        "interval": result.interval, "sample_time": stream.sample_time,
                        "decimation": stream.decimation, "stopped_by": result.stopped_by}
        writer.close(result.facts)
    return result


def load(path) -> Loaded:
    """A recording read back from its file, whatever its kind."""
    path = os.fspath(path)
    suffix = Path(path).suffix.lower()
    if suffix == ".csv":
        with open(path, encoding="utf-8") as file:
            lines = file.read().splitlines()
        names = lines[0].split(",")[2:]
        facts = dict(line[2:].split(",", 1) for line in lines if line.startswith("# "))
        rows = np.array([[float(v) for v in line.split(",")] for line in lines[1:] if not line.startswith("#")],
                        dtype=np.float64).reshape(-1, 2 + len(names))
        index, times, data = rows[:, 0].astype(np.int64), rows[:, 1], rows[:, 2:]
    elif suffix == ".npz":
        with np.load(path) as saved:
            index, times, data, names = saved["index"], saved["time"], saved["data"], saved["names"].tolist()
            facts = {k: saved[k].item() for k in saved.files if k not in ("index", "time", "data", "names")}
    elif suffix in (".h5", ".hdf5"):
        with _h5py(path).File(path, "r") as file:
            index, times, data = file["index"][:], file["time"][:], file["data"][:]
            names = [n.decode() if isinstance(n, bytes) else str(n) for n in file.attrs["names"]]
            facts = {k: v.item() if hasattr(v, "item") else v for k, v in file.attrs.items() if k != "names"}
    else:
        raise ValueError(f"{path!r} is no recording: its name ends in none of {', '.join(EXTENSIONS)}")
    return Loaded(index, times, data, names, int(facts.get("lost_samples", 0)), facts)
