# SPDX-License-Identifier: MIT
"""Builds the extension adpcm68._adpcm68 with the project's CMake build, so
that pip installs exactly what `cmake --build` makes; pyproject.toml holds
the package's description."""

import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent

# What the build takes from the interpreter that runs it. Debian's packages
# belong to /usr/bin/python3; another interpreter first on PATH (pyenv, a
# python.org build) has none of them, and pip's own words for that
# ("invalid command 'bdist_wheel'") say nothing of why.
NEEDED = ("wheel", "numpy")


def missing_modules():
    missing = []
    for module in NEEDED:
        try:
            __import__(module)
        except ImportError:
            missing.append(module)
    return missing


def refuse_without_build_needs():
    missing = missing_modules()
    if not missing:
        return
    sys.exit(
        f"adpcm68: {sys.executable} (Python {sys.version.split()[0]}) cannot build the module: "
        f"it has no {', '.join(missing)}.\n"
        "Debian's python3-numpy, pybind11-dev and python3-wheel belong to /usr/bin/python3; "
        "build with it:\n"
        "  /usr/bin/python3 -m venv --system-site-packages v && "
        "v/bin/pip install --no-build-isolation ./\n"
        "or install them for this interpreter (where a package index is reachable, plain "
        "`pip install ./` fetches them).")


def version():
    header = (SOURCE / "include" / "adpcm68" / "version.h").read_text()
    return re.search(r'#define ADPCM68_VERSION_STRING "([^"]+)"', header).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        target = pathlib.Path(self.get_ext_fullpath(extension.name)).resolve()
        # Only the library's layers and the module: no tool, tests or fuzzers.
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DADPCM68_BUILD_TOOL=OFF",
                        "-DADPCM68_BUILD_TESTS=OFF", "-DADPCM68_BUILD_PYTHON=ON"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 4))
        subprocess.run(["cmake", "--build", str(build), "--target", "adpcm68_python", "-j", jobs],
                       check=True)
        built = next((build / "python" / "adpcm68").glob("_adpcm68*"))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


refuse_without_build_needs()
setup(version=version(), ext_modules=[Extension("adpcm68._adpcm68", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
