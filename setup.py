"""The Python package zel with its native parts, built by CMake for the
interpreter that runs pip:

    python3 -m pip install --no-build-isolation .

CMake builds the release without the tests and installs into the wheel's
folder: the package with its extension, and inside it (zel/_native/) the host
runtime, the product root with the gateway module and the target API library,
zeltarget and the sample applications; the command `zeltarget` runs that one.
Debian's packages are enough: the build needs what a release build needs
(cmake, ninja-build, g++, python3-dev, pybind11-dev, numpy, ...) and
python3-setuptools with python3-wheel.
"""

import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
VERSION = re.search(r"project\(zelgate VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())[1]
NATIVE = "zel/_native"
# Every folder relative to the wheel's top, which becomes site-packages.
LAYOUT = {
    "ZEL_INSTALL_PYTHONDIR": ".",
    "CMAKE_INSTALL_LIBDIR": f"{NATIVE}/lib",
    "CMAKE_INSTALL_BINDIR": f"{NATIVE}/bin",
    "ZEL_INSTALL_ROOTDIR": f"{NATIVE}/root",
    "ZEL_INSTALL_APPSDIR": f"{NATIVE}/apps",
}
COMPONENTS = ("runtime", "python")


class CMakeBuild(build_ext):
    """Builds and installs the CMake project in place of compiling the
    extension itself."""

    def run(self):
        build = Path(self.build_temp).resolve() / "cmake"
        prefix = Path(self.build_lib).resolve()
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DZEL_TESTS=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}",
                     *(f"-D{name}={folder}" for name, folder in LAYOUT.items())]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build)], check=True)
        for component in COMPONENTS:
            subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), "--component", component],
                           check=True)


setup(
    name="zel",
    version=VERSION,
    description="Python host front end of the zelgate gateway, with the virtual target zeltarget",
    python_requires=">=3.9",
    install_requires=["numpy"],
    packages=["zel"],
    package_dir={"": "host/python"},
    ext_modules=[Extension("zel._zel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    entry_points={"console_scripts": ["zeltarget = zel.zeltarget:main", "zelctl = zel.cli:main"]},
    zip_safe=False,
)
