"""The Python launcher of zeltargets (zeltarget_launch): the listening line
read by its documented form, the target's output in files, the target gone
with its folder once closed."""

import os

import pytest

from conftest import ZELTARGET
from zeltarget_launch import Listening, Zeltarget, parse_listening


@pytest.mark.parametrize("line, expected", [
    ("zeltarget listening tcp 127.0.0.1:22222", Listening("127.0.0.1:22222", "127.0.0.1", 22222, None, "")),
    ("zeltarget listening tcp [::1]:40123 serial /dev/pts/7 display http://[::1]:40124/",
     Listening("[::1]:40123", "::1", 40123, "/dev/pts/7", "http://[::1]:40124/")),
    ("zeltarget listening tcp 10.0.0.2:1 display http://10.0.0.2:8080/",
     Listening("10.0.0.2:1", "10.0.0.2", 1, None, "http://10.0.0.2:8080/")),
    ("zeltarget: cannot listen on 127.0.0.1:22222", None),
    ("zeltarget listening tcp 127.0.0.1", None),
    ("zeltarget listening tcp 127.0.0.1:port", None),
], ids=["tcp", "ipv6 serial display", "display", "other line", "no port", "port not a number"])
def test_the_listening_line(line, expected):
    assert parse_listening(line) == expected


def test_the_output_goes_to_files_and_all_goes_at_the_close(tmp_path):
    if not ZELTARGET:
        pytest.skip("zeltarget is not built")
    target = Zeltarget(ZELTARGET, "--simulation", workdir=tmp_path)
    for fd, path in ((1, target.stdout_path), (2, target.stderr_path)):
        assert os.readlink(f"/proc/{target.process.pid}/fd/{fd}") == str(path)
    assert target.root.is_relative_to(target.workdir) and target.running()
    assert target.close() == 0
    assert not target.running() and not target.workdir.exists()
