"""zel.FileSystem: the target's file system as methods.

>>> t.fs.pwd()
'/'
>>> t.fs.mkdir("logs"); t.fs.cd("logs")
>>> t.fs.write("notes.txt", b"gain 2\\n")
>>> t.fs.read("notes.txt")
b'gain 2\\n'
>>> [(line.split()[0], line.split()[-1]) for line in t.fs.ls()]  # kind and name of each
[('f', 'notes.txt')]
>>> t.fs.get("notes.txt", "here.txt")  # target file to host file
'here.txt'
>>> t.fs.put("here.txt", "copy.txt")   # host file to target file
'copy.txt'
>>> t.fs.size("copy.txt")
7

Names on the target are the target's paths, relative to its current
directory (a leading "/" starts at the root of its file system); host paths
are this computer's. A listing line is "kind size date time name", kind d, f
or l (docs/protocol.md, "The file system"). The file a file scope writes
reads with zel.scope_file.read_scope_file.
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat
from typing import TYPE_CHECKING

from ._errors import ZelError
from ._fields import Settings

if TYPE_CHECKING:
    from .target import Target

_READ, _WRITE = "r", "w"  # the open modes of fsopenfile


def _path_command(command, doc):
    def run(self, path):
        self.target.call(command, path)

    run.__doc__ = f"{doc} (``{command}``)."
    return run


class FileSystem(Settings):
    """The file system of ``target``."""

    _own = ("target",)

    cd = _path_command("fscd", "Makes ``path`` the current directory")
    mkdir = _path_command("fsmkdir", "Makes the directory ``path``")
    rmdir = _path_command("fsrmdir", "Removes the empty directory ``path``")
    remove = _path_command("fsremovefile", "Removes the file ``path``")

    def __init__(self, target: Target):
        self.target = target

    def __repr__(self) -> str:
        try:
            where = f"in {self.pwd()!r}"
        except ZelError as error:
            where = f"unreadable: {error}"
        return f"<FileSystem of {self.target!r}: {where}>"

    def pwd(self) -> str:
        """The current directory (``fsgetpwd``)."""
        return self.target.call("fsgetpwd")

    def dir(self, path: str | None = None) -> str:
        """The listing of a directory, default the current one, as the
        target writes it (``fsdir``)."""
        return self.target.call("fsdir", self.pwd() if path is None else path)

    def ls(self, path: str | None = None) -> list[str]:
        """The lines of the listing of ``dir``, empty ones left out."""
        return [line for line in self.dir(path).splitlines() if line.strip()]

    @contextlib.contextmanager
    def _opened(self, name, mode):
        """A target file's handle, closed at the end; an error of the close
        does not hide an error already on its way."""
        handle = self.target.call("fsopenfile", name, mode)
        try:
            yield handle
        except BaseException:
            with contextlib.suppress(ZelError):
                self.target.call("fsclosefile", handle)
            raise
        self.target.call("fsclosefile", handle)

    def size(self, name: str) -> int:
        """The size of a target file in bytes (``fsgetfilesize``)."""
        with self._opened(name, _READ) as handle:
            return int(self.target.call("fsgetfilesize", handle))

    def read(self, name: str) -> bytes:
        """The contents of a target file, as bytes (``fsreadfile``)."""
        with self._opened(name, _READ) as handle:
            return self.target.call("fsreadfile", handle).tobytes()

    def write(self, name: str, data: bytes | bytearray | memoryview) -> None:
        """Writes bytes to a target file, which is made or replaced (``fswritefile``)."""
        data = bytes(data)
        with self._opened(name, _WRITE) as handle:
            self.target.call("fswritefile", handle, len(data), data)

    def get(self, name: str, host_path: str | os.PathLike | None = None) -> str:
        """Copies a target file to the host (``ftpget``), by default into the
        current directory under its own name; returns the host path."""
        host_path = os.fspath(host_path) if host_path is not None else os.path.basename(name)
        # ftpget and ftpput close the handle themselves, also when they fail.
        self.target.call("ftpget", self.target.call("fsopenfile", name, _READ), host_path)
        return host_path

    def exists(self, name: str) -> bool:
        """Whether the target has a file of that name that opens for reading."""
        try:
            self.size(name)
        except ZelError:
            return False
        return True

    def put(self, host_path: str | os.PathLike, name: str | None = None) -> str:
        """Copies a host file to the target (``ftpput``), by default into the
        current directory under its own name; returns the target name.

        A host file that is missing or cannot be read is refused (OSError)
        before the target file is opened, which would empty it; a transfer that fails
        on the way removes a target file it made."""
        host_path = os.fspath(host_path)
        name = os.path.basename(host_path) if name is None else name
        # Stat, not open: opening a FIFO would wait for its writer.
        if not stat.S_ISREG(os.stat(host_path).st_mode) or not os.access(host_path, os.R_OK):
            raise OSError(errno.EACCES, "not a regular file that can be read", host_path)
        made = not self.exists(name)
        try:
            self.target.call("ftpput", self.target.call("fsopenfile", name, _WRITE), host_path)
        except ZelError:
            if made:
                with contextlib.suppress(ZelError):
                    self.remove(name)
            raise
        return name
