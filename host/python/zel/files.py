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

import contextlib
import os

from ._errors import ZelError

_READ, _WRITE = "r", "w"  # the open modes of fsopenfile


def _path_command(command, doc):
    def run(self, path):
        self.target.call(command, path)

    run.__doc__ = f"{doc} (``{command}``)."
    return run


class FileSystem:
    """The file system of ``target``."""

    cd = _path_command("fscd", "Makes ``path`` the current directory")
    mkdir = _path_command("fsmkdir", "Makes the directory ``path``")
    rmdir = _path_command("fsrmdir", "Removes the empty directory ``path``")
    remove = _path_command("fsremovefile", "Removes the file ``path``")

    def __init__(self, target):
        self.target = target

    def pwd(self):
        """The current directory (``fsgetpwd``)."""
        return self.target.call("fsgetpwd")

    def dir(self, path=None):
        """The listing of a directory, default the current one, as the
        target writes it (``fsdir``)."""
        return self.target.call("fsdir", self.pwd() if path is None else path)

    def ls(self, path=None):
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

    def size(self, name):
        """The size of a target file in bytes (``fsgetfilesize``)."""
        with self._opened(name, _READ) as handle:
            return int(self.target.call("fsgetfilesize", handle))

    def read(self, name):
        """The contents of a target file, as bytes (``fsreadfile``)."""
        with self._opened(name, _READ) as handle:
            return self.target.call("fsreadfile", handle).tobytes()

    def write(self, name, data):
        """Writes bytes to a target file, which is made or replaced (``fswritefile``)."""
        data = bytes(data)
        with self._opened(name, _WRITE) as handle:
            self.target.call("fswritefile", handle, len(data), data)

    def get(self, name, host_path=None):
        """Copies a target file to the host (``ftpget``), by default into the
        current directory under its own name; returns the host path."""
        host_path = os.fspath(host_path) if host_path is not None else os.path.basename(name)
        # ftpget and ftpput close the handle themselves, also when they fail.
        self.target.call("ftpget", self.target.call("fsopenfile", name, _READ), host_path)
        return host_path

    def put(self, host_path, name=None):
        """Copies a host file to the target (``ftpput``), by default into the
        current directory under its own name; returns the target name."""
        host_path = os.fspath(host_path)
        name = os.path.basename(host_path) if name is None else name
        self.target.call("ftpput", self.target.call("fsopenfile", name, _WRITE), host_path)
        return name
