"""An installed tree (ZEL_TEST_INSTALLED: a prefix, a venv, an unpacked
Debian package), moved away from where it was installed: nothing in it names
the build folder (ZEL_TEST_BUILD_DIR), every run path is relative to its
file, and the package that Python imports finds its module, product root and
zeltarget inside the tree."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

TREE = Path(os.environ.get("ZEL_TEST_INSTALLED", "")).resolve()
BUILD_DIR = os.environ.get("ZEL_TEST_BUILD_DIR", "")

pytestmark = pytest.mark.skipif(not os.environ.get("ZEL_TEST_INSTALLED") or not BUILD_DIR,
                                reason="ZEL_TEST_INSTALLED and ZEL_TEST_BUILD_DIR name no installed tree")


def files():
    return [p for p in TREE.rglob("*") if p.is_file() and not p.is_symlink()]


def elf_files():
    return [p for p in files() if p.read_bytes()[:4] == b"\x7fELF"]


def test_no_file_names_the_build_folder():
    needle = BUILD_DIR.encode()
    assert [str(p) for p in files() if needle in p.read_bytes()] == []


def test_run_paths_are_relative_to_the_file():
    found = {}
    for path in elf_files():
        dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
        for line in dynamic.splitlines():
            if "(RUNPATH)" in line or "(RPATH)" in line:
                found[path.name] = line[line.index("[") + 1:line.rindex("]")].split(":")
    assert found, "the extension has a run path to the host runtime"
    assert {name: paths for name, paths in found.items() if not all(p.startswith("$ORIGIN") for p in paths)} == {}


def test_the_imported_package_finds_its_parts_in_the_tree():
    # A fresh interpreter: what it imports must be the tree's package, with no
    # path of the build or the checkout set.
    script = ("import zel, zel._config as c; "
              "print(zel.__file__); print(c.MODULE_PATH); print(c.INSTALLED_ROOT); print(c.ZELTARGET_PATH)")
    env = {k: v for k, v in os.environ.items() if k not in ("ZEL_ROOT", "ZEL_MODULE")}
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, env=env,
                         cwd=TREE).stdout.split("\n")
    package, module, root, zeltarget = (Path(p) for p in out[:4])
    for path in (package, module, root, zeltarget):
        assert path.is_relative_to(TREE), path
    assert module.is_file()
    assert (root / "zel" / "private" / "libzelapi.so").is_file()
    assert os.access(zeltarget, os.X_OK)


def test_a_host_builds_against_the_tree_alone(tmp_path):
    include = TREE / "include" / "zelgate"
    if not include.is_dir():
        pytest.skip("this tree has no headers (the Python package's own layout)")
    library = next(TREE.glob("lib/libhostrt.so"))
    program = tmp_path / "host_program"
    subprocess.run(["g++", "-std=c++20", "-Wall", "-Wextra", "-Werror", f"-I{include}",
                    str(Path(__file__).with_name("host_program.cpp")), str(library),
                    f"-Wl,-rpath,{library.parent}", "-o", str(program)], check=True)
    root = TREE / "lib" / "zelgate"
    # The tree's root binds; a root without the library is refused, so the
    # root the host gives is the one the module binds from.
    for given, code in ((root, 0), (tmp_path, 1)):
        result = subprocess.run([str(program), str(root / "libzelgate.so"), str(given)],
                                capture_output=True, text=True)
        assert result.returncode == code, result.stderr
