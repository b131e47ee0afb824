"""The target's scope display end to end: the display commands from Python
through the gateway module and our target API library against a real
zeltarget that serves its display, with the sine application's gain (gain1)
on its target scopes."""

import re
import struct
import urllib.request
import zlib

import numpy as np
import pytest

import zel
from conftest import eventually

TS = 0.001
GAIN = 1
HOST_SCOPE, TARGET_SCOPES = 1, [2, 3, 4]
PANEL = (640, 400)  # width, height; the picture has two panels a row
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture
def shown(targets, gate):
    """A simulating target with its display, as the default target, the sine
    application, a host scope and three target scopes of the gain: zelgate on
    its handle, and the address of its display's page."""
    target = targets.start(simulation=True, flags=("--display-port", "0"))
    assert target.display.startswith("http://")
    handle = gate.connect(target)
    # Without a scope list the commands mean the default target's target scopes.
    gate("setdefaultgateid", handle)
    gate.load(handle)
    gate(handle, "defscope", "host", np.array([float(HOST_SCOPE)]))
    gate(handle, "defscope", "target", np.array(TARGET_SCOPES, dtype=float))
    for scope in [HOST_SCOPE] + TARGET_SCOPES:
        gate(handle, "addsig", float(scope), np.array([float(GAIN)]))
        gate(handle, "setscnosamples", np.array([float(scope)]), 100)

    def call(*args):
        return gate(handle, *args)
    return call, target.display


def row(value):
    return [float(v) for v in np.ravel(value)]


def fetch(page, path):
    with urllib.request.urlopen(page.rstrip("/") + path, timeout=10) as reply:
        assert reply.status == 200
        return reply.read()


def png_size(data):
    """Width and height of a PNG image of 8-bit RGB, after checking every chunk's
    CRC and that its pixel data are all there."""
    assert data.startswith(PNG_SIGNATURE)
    at, chunks = len(PNG_SIGNATURE), []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] == zlib.crc32(kind + body)
        chunks.append((kind, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    assert (depth, colour) == (8, 2)
    pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    assert len(pixels) == height * (1 + 3 * width)  # a filter byte a row
    return width, height


# The getter and setter, values for every target scope alone, then values
# for scopes [2, 4] (the other target scope keeps the first).
SETTINGS = [
    ("gettgscgrid", "settgscgrid", 0, [1, 0]),
    ("gettgscmode", "settgscmode", 3, [0, 2]),
]


@pytest.mark.parametrize("get, set_, everywhere, pair", SETTINGS, ids=[s[0][3:] for s in SETTINGS])
def test_grid_and_mode_per_target_scope(shown, get, set_, everywhere, pair):
    sc, _ = shown
    assert row(sc(get)) == [1, 1, 1]
    sc(set_, everywhere)
    sc(set_, np.array([2.0, 4.0]), np.array(pair, dtype=float))
    assert row(sc(get)) == [pair[0], everywhere, pair[1]]
    assert row(sc(get, np.array([4.0, 3.0]))) == [pair[1], everywhere]
    # The host scope has no display settings; the target refuses values it lacks.
    with pytest.raises(zel.ZelError, match="Index out of range"):
        sc(set_, np.array([float(HOST_SCOPE)]), 1)
    with pytest.raises(zel.ZelError, match="Value refused"):
        sc(set_, 4)


def test_y_limits_view_mode_and_the_display_query(shown):
    sc, _ = shown
    assert sc("gettgscylimits").tolist() == [[0, 0]] * 3
    sc("settgscylimits", np.array([[-1.0, 1.0]]))
    sc("settgscylimits", np.array([3.0, 4.0]), np.array([[-2.0, 2.0], [-0.5, 3.5]]))
    assert sc("gettgscylimits").tolist() == [[-1, 1], [-2, 2], [-0.5, 3.5]]
    assert sc("gettgscylimits", np.array([4.0])).tolist() == [[-0.5, 3.5]]
    with pytest.raises(zel.ZelError, match="Value refused"):
        sc("settgscylimits", np.array([2.0]), np.array([[1.0, -1.0]]))
    assert sc("gettgscviewmode") == 0
    sc("settgscviewmode", 3.9)
    assert sc("gettgscviewmode") == 3
    with pytest.raises(zel.ZelError, match="Value refused"):
        sc("settgscviewmode", float(HOST_SCOPE))
    assert sc("istgscope") == len(TARGET_SCOPES)
    sc("delscope", np.array([3.0]))
    assert sc("gettgscviewmode") == 0
    assert sc("istgscope") == len(TARGET_SCOPES) - 1


def test_the_page_and_the_picture_show_the_target_scopes(shown):
    sc, page = shown
    sc("settgscopeupdate", 250.7)
    sc("scstart")
    sc("settfin", 0.499)
    sc("rlstart")
    assert eventually(lambda: sc("isrun") == 0)
    assert eventually(lambda: fetch(page, "/panels").decode().count('class="trace"') == 3)

    html = fetch(page, "/").decode()
    assert re.findall(r">Scope (\d+)<", html) == [str(s) for s in TARGET_SCOPES]
    assert html.count('class="trace" data-signal="gain1"') == 3
    assert 'data-refresh="250"' in html
    # Each panel names the application, says it stopped (at its stop time) and when its latest sample was,
    # and labels its ticks and axes.
    assert len(re.findall(r'class="status"[^>]*>sine stopped, t = 0\.\d+ s<', html)) == len(TARGET_SCOPES)
    assert html.count('class="xtick"') >= 3 * len(TARGET_SCOPES) and html.count(">time (s)<") == len(TARGET_SCOPES)
    assert png_size(fetch(page, "/display.png")) == (2 * PANEL[0], 2 * PANEL[1])

    # The same picture as a file of the target's file system, read back with the file commands.
    assert sc("sendmsg", "1050;", 20) == "display.png"
    handle = sc("fsopenfile", "/display.png", "r")
    stored = sc("fsreadfile", handle).tobytes()
    sc("fsclosefile", handle)
    assert png_size(stored) == (2 * PANEL[0], 2 * PANEL[1])

    # One scope alone fills the picture.
    sc("settgscviewmode", 4)
    assert re.findall(r">Scope (\d+)<", fetch(page, "/panels").decode()) == ["4"]
    assert png_size(fetch(page, "/display.png")) == PANEL
