# SPDX-License-Identifier: MIT
"""Headers that state no length: a pipe's placeholders found in a regular
file, and streamed data past 4 GiB, which a stream holds whole."""

import struct
import sys
import warnings

import pytest

import adpcm68
from conftest import run_tool


def _placeholder_header(riff, data):
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    return (b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) +
            fmt + b"data" + struct.pack("<I", data))


PLACEHOLDERS = {
    "0xFFFFFFFF": (0xFFFFFFFF, 0xFFFFFFFF),
    "zero under 0": (0, 0),
    "arecord": (0x80000024, 0x80000000),
    "SoX": (0x7FFFF024, 0x7FFFF000),
}


@pytest.mark.parametrize("riff, data", PLACEHOLDERS.values(), ids=PLACEHOLDERS.keys())
def test_a_files_placeholder_sizes_are_taken_with_the_tools_warning(riff, data, tool, tmp_path):
    source = tmp_path / "cut.wav"
    source.write_bytes(_placeholder_header(riff, data) + bytes(range(256)) * 4 + b"\x01")
    target = tmp_path / "cut.adpcm68"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        adpcm68.encode_file(source, target)
    told = run_tool(tool, "encode", source, "-o", tmp_path / "tool.adpcm68")
    said = told.stderr.strip().split(": ", 2)[2]
    assert [str(w.message) for w in caught] == [said]
    assert "the length was taken from the file (1025 bytes" in said
    assert target.read_bytes() == (tmp_path / "tool.adpcm68").read_bytes()
    assert len(target.read_bytes()) == 256


@pytest.mark.skipif(sys.maxsize < 2**32, reason="a 4 GiB sparse file needs a 64-bit build")
def test_streamed_data_past_4_GiB_is_encoded_whole(tmp_path):
    source = tmp_path / "long.wav"
    length = 2**32 + 2**16
    with open(source, "wb") as file:
        file.write(_placeholder_header(0xFFFFFFFF, 0xFFFFFFFF))
        file.truncate(44 + length)
    target = tmp_path / "long.adpcm68"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        adpcm68.encode_file(source, target)
    assert target.stat().st_size == length // 4
