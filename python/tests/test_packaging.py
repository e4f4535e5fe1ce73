# SPDX-License-Identifier: MIT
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


def files_under(folder):
    return {p.relative_to(folder) for p in folder.rglob("*") if not p.is_dir()}


def test_pip_install_builds_and_installs_the_module(sources, tmp_path):
    before = files_under(sources)
    bin_dir = venv(tmp_path, "v")
    run([bin_dir / "pip", "install", "--no-build-isolation", "--no-index", sources], tmp_path)
    assert run([bin_dir / "python", "-c", CHECK], tmp_path).strip() == header_version()
    # What the build leaves in the sources is what the checkout ignores.
    if shutil.which("git") and (REPOSITORY / ".git").exists():
        left = sorted(str(p) for p in files_under(sources) - before)
        ignored = subprocess.run(["git", "check-ignore", "--no-index", "--stdin"], input="\n".join(left),
                                 cwd=REPOSITORY, capture_output=True, text=True).stdout.split()
        assert sorted(ignored) == left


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


def readme_pip_command():
    text = (REPOSITORY / "README.md").read_text()
    return next(line for line in text.splitlines()
                if "-m venv" in line and "pip install" in line and not line.startswith(" "))


def test_the_readmes_pip_command_works_as_written(sources, tmp_path):
    # Run by the shell with the PATH this suite has, where the first
    # python3 may be another interpreter than Debian's.
    work = tmp_path / "work"
    # Without what the other tests' builds left in the copy.
    shutil.copytree(sources, work, ignore=lambda folder, names: [
        n for n in names if pathlib.Path(folder) == sources and n == "build"])
    run(["sh", "-c", readme_pip_command()], work)
    assert run([work / "v" / "bin" / "python", "-c", CHECK], tmp_path).strip() == header_version()


def other_interpreter():
    """A python3 on PATH without Debian's build packages, if there is one."""
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = pathlib.Path(folder) / "python3"
        if not candidate.exists() or candidate.resolve() == pathlib.Path(sys.executable).resolve():
            continue
        lacks = subprocess.run([str(candidate), "-c", "import wheel, numpy"],
                               capture_output=True).returncode != 0
        if lacks:
            return candidate
    return None


def test_another_interpreter_is_told_which_to_use(sources, tmp_path):
    other = other_interpreter()
    if other is None:
        pytest.skip("no other python3 on PATH without wheel and numpy")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run([str(other), "-m", "venv", "--system-site-packages", str(tmp_path / "v")],
                   check=True, env=environment)
    done = subprocess.run([str(tmp_path / "v" / "bin" / "pip"), "install", "--no-build-isolation",
                           "--no-index", str(sources)], capture_output=True, text=True,
                          env=environment)
    assert done.returncode != 0
    assert "cannot build the module: it has no" in done.stdout + done.stderr
    assert "/usr/bin/python3 -m venv --system-site-packages v" in done.stdout + done.stderr
