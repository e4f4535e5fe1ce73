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


setup(version=version(), ext_modules=[Extension("adpcm68._adpcm68", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
