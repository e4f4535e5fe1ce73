"""The package as pip builds it: `pip install --no-build-isolation` into a
venv that sees Debian's packages, and a wheel that installs into another
venv and imports. Built from a copy of the sources in a temporary folder,
with no package index."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import REPOSITORY

pytestmark = pytest.mark.skipif(not (REPOSITORY / "pyproject.toml").exists(),
                                reason="no pyproject.toml")

# Imported from outside the sources, so that only the installed package is found.
CHECK = """
import adpcm68, numpy, pathlib, sys
samples = (numpy.arange(1000, dtype=numpy.int16) * 37) % 8000
assert adpcm68.decode(adpcm68.encode(samples)).shape == (1000,)
assert pathlib.Path(adpcm68.__file__).is_relative_to(sys.prefix), adpcm68.__file__
print(adpcm68.__version__)
"""


def header_version():
    text = (REPOSITORY / "include" / "adpcm68" / "version.h").read_text()
    return re.search(r'ADPCM68_VERSION_STRING "([^"]+)"', text).group(1)


def copy_sources(folder):
    def ignored(directory, names):
        top = pathlib.Path(directory) == REPOSITORY
        return [n for n in names if n == ".git" or (top and n == "build") or n == "__pycache__"]

    target = folder / "src"
    shutil.copytree(REPOSITORY, target, ignore=ignored)
    return target


def venv(folder, name):
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(folder / name)],
                   check=True)
    return folder / name / "bin"


def run(arguments, cwd):
    # Without the build tree's PYTHONPATH, which the suite runs with.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = subprocess.run([str(a) for a in arguments], cwd=cwd, capture_output=True, text=True,
                            env=environment)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    return result.stdout


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    return copy_sources(tmp_path_factory.mktemp("packaging"))


def test_pip_install_builds_and_installs_the_module(sources, tmp_path):
    bin_dir = venv(tmp_path, "v")
    run([bin_dir / "pip", "install", "--no-build-isolation", "--no-index", sources], tmp_path)
    assert run([bin_dir / "python", "-c", CHECK], tmp_path).strip() == header_version()


def test_wheel_installs_into_another_venv(sources, tmp_path):
    builder = venv(tmp_path, "builder")
    wheels = tmp_path / "wheels"
    run([builder / "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps", "-w", wheels,
         sources], tmp_path)
    (wheel,) = wheels.glob("adpcm68-*.whl")
    user = venv(tmp_path, "user")
    run([user / "pip", "install", "--no-index", wheel], tmp_path)
    assert run([user / "python", "-c", CHECK], tmp_path).strip() == header_version()
    # The stubs and the typed marker travel with it.
    listing = run([user / "pip", "show", "-f", "adpcm68"], tmp_path)
    assert "adpcm68/__init__.pyi" in listing and "adpcm68/py.typed" in listing
    # So does the licence, named in the metadata.
    assert re.search(r"^License: MIT$", listing, re.MULTILINE), listing
    assert re.search(r"adpcm68-[^/]*\.dist-info/LICENSE$", listing, re.MULTILINE), listing
