# SPDX-License-Identifier: MIT
"""Shared helpers: the adpcm68 tool whose bytes the module must match, and
WAV files written field by field."""

import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def _tool_path() -> pathlib.Path:
    given = os.environ.get("ADPCM68_TOOL")
    return pathlib.Path(given) if given else REPOSITORY / "build" / "release" / "tools" / "adpcm68"


@pytest.fixture(scope="session")
def tool():
    path = _tool_path()
    if not path.exists():
        pytest.fail(f"the adpcm68 tool is not built at {path} (set ADPCM68_TOOL)")
    return path


def run_tool(tool, *arguments, check=True):
    return subprocess.run([str(tool), *map(str, arguments)], capture_output=True, text=True,
                          check=check)


def wav_bytes(samples, rate=44100, channels=1, bits=16, tag=1, extra_chunks=b""):
    data = np.asarray(samples, dtype="<i2").tobytes() if bits == 16 else bytes(samples)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra_chunks +
            b"data" + struct.pack("<I", len(data)) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write_wav(path, samples, **fields):
    pathlib.Path(path).write_bytes(wav_bytes(samples, **fields))
    return path


def tool_encode(tool, samples, folder):
    """The stream the C tool writes for these samples."""
    source = write_wav(pathlib.Path(folder) / "tool-input.wav", samples)
    target = pathlib.Path(folder) / "tool-output.adpcm68"
    run_tool(tool, "encode", "-f", source, "-o", target)
    return target.read_bytes()


def tool_decode(tool, stream, folder):
    """The samples of the WAV file the C tool writes for this stream."""
    source = pathlib.Path(folder) / "tool-input.adpcm68"
    source.write_bytes(stream)
    target = pathlib.Path(folder) / "tool-output.wav"
    run_tool(tool, "decode", "-f", source, "-o", target)
    return target.read_bytes()[44:]
