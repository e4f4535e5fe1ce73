"""encode_file, decode_file and read_wav: the tool's bytes, the reader's
reasons, and OSError with errno and the file's name."""

import errno
import os
import pathlib
import struct

import numpy as np
import pytest

import adpcm68
from conftest import run_tool, wav_bytes, write_wav

RNG = np.random.default_rng(7)
SAMPLES = RNG.integers(-32768, 32768, 30_001).astype(np.int16)

PATH_TYPES = {"str": str, "Path": pathlib.Path, "bytes": os.fsencode}


@pytest.mark.parametrize("as_path", PATH_TYPES.values(), ids=PATH_TYPES.keys())
def test_files_match_the_tool(as_path, tool, tmp_path):
    source = write_wav(tmp_path / "in.wav", SAMPLES, rate=8000)
    adpcm68.encode_file(as_path(source), as_path(tmp_path / "py.adpcm68"))
    run_tool(tool, "encode", source, "-o", tmp_path / "c.adpcm68")
    stream = (tmp_path / "py.adpcm68").read_bytes()
    assert stream == (tmp_path / "c.adpcm68").read_bytes()
    assert stream == adpcm68.encode(SAMPLES)

    for rate in (44100, 8000):
        adpcm68.decode_file(as_path(tmp_path / "py.adpcm68"), as_path(tmp_path / "py.wav"), rate)
        run_tool(tool, "decode", "-f", "--rate", rate, tmp_path / "c.adpcm68", "-o",
                 tmp_path / "c.wav")
        assert (tmp_path / "py.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
        assert struct.unpack_from("<I", (tmp_path / "py.wav").read_bytes(), 24)[0] == rate


def test_decode_file_states_44100_by_default(tmp_path):
    (tmp_path / "in.adpcm68").write_bytes(adpcm68.encode(SAMPLES))
    adpcm68.decode_file(tmp_path / "in.adpcm68", tmp_path / "out.wav")
    samples, rate = adpcm68.read_wav(tmp_path / "out.wav")
    assert rate == 44100
    assert np.array_equal(samples, adpcm68.decode(adpcm68.encode(SAMPLES)))


def test_read_wav_gives_the_data_chunk_and_rate(tmp_path):
    # A chunk before the data moves it off the canonical offset.
    path = tmp_path / "in.wav"
    path.write_bytes(wav_bytes(SAMPLES, rate=22050, extra_chunks=b"LIST\x04\x00\x00\x00abcd"))
    samples, rate = adpcm68.read_wav(str(path))
    assert rate == 22050
    assert samples.dtype == np.int16
    assert np.array_equal(samples, SAMPLES)
    assert not samples.flags["WRITEABLE"]  # a view of the file's image
    empty, _ = adpcm68.read_wav(write_wav(tmp_path / "empty.wav", []))
    assert empty.shape == (0,)


@pytest.mark.parametrize("riff,data", [(0xFFFFFFFF, 0xFFFFFFFF), (0, 0), (0xFFFFFFFF, 0)],
                         ids=["both 0xFFFFFFFF", "both 0", "data 0 under RIFF 0xFFFFFFFF"])
def test_a_header_written_for_a_pipe_runs_to_the_end_of_the_file(riff, data, tmp_path):
    image = bytearray(wav_bytes(SAMPLES))
    struct.pack_into("<I", image, 4, riff)
    struct.pack_into("<I", image, 40, data)
    path = tmp_path / "streamed.wav"
    path.write_bytes(bytes(image))
    samples, rate = adpcm68.read_wav(path)
    assert rate == 44100
    assert np.array_equal(samples, SAMPLES)
    adpcm68.encode_file(path, tmp_path / "out.adpcm68")
    assert (tmp_path / "out.adpcm68").read_bytes() == adpcm68.encode(SAMPLES)


def test_an_empty_data_chunk_in_a_finished_file_stays_empty(tmp_path):
    image = bytearray(wav_bytes(SAMPLES))
    struct.pack_into("<I", image, 40, 0)
    path = tmp_path / "empty.wav"
    path.write_bytes(bytes(image))
    samples, _ = adpcm68.read_wav(path)
    assert samples.shape == (0,)


def _stereo():
    return wav_bytes([0] * 10, channels=2)


def _eight_bit():
    return wav_bytes(bytes(10), bits=8)


def _float():
    return wav_bytes(SAMPLES[:10], tag=3)


def _truncated():
    return wav_bytes(SAMPLES[:100])[:-51]


# The reason must be the tool's, word for word; each case names a part of it.
REFUSED = {
    "stereo": (_stereo, "2 channels"),
    "8-bit": (_eight_bit, "8 bits per sample"),
    "float": (_float, "format tag 3"),
    "truncated": (_truncated, "claims 200 bytes but only 149 follow"),
    "not RIFF": (lambda: b"OggS" + bytes(40), "RIFF/WAVE"),
    "too short": (lambda: b"RIFF", "too short"),
}


@pytest.mark.parametrize("make, words", REFUSED.values(), ids=REFUSED.keys())
def test_refused_files_raise_format_error_with_the_tools_reason(make, words, tool, tmp_path):
    source = tmp_path / "in.wav"
    source.write_bytes(make())
    target = tmp_path / "out.adpcm68"
    told = run_tool(tool, "encode", source, "-o", target, check=False)
    assert told.returncode == 2
    prefix = f"adpcm68: {source}: "
    assert told.stderr.startswith(prefix)
    reason = told.stderr.strip()[len(prefix):]
    assert words in reason

    with pytest.raises(adpcm68.FormatError) as raised:
        adpcm68.encode_file(source, target)
    assert raised.value.reason == reason
    assert raised.value.filename == source
    assert str(raised.value) == f"{source}: {reason}"
    assert not target.exists()
    with pytest.raises(adpcm68.FormatError) as raised:
        adpcm68.read_wav(source)
    assert raised.value.reason == reason


def test_os_errors_carry_errno_and_the_file_concerned(tmp_path):
    missing = tmp_path / "missing.wav"
    with pytest.raises(FileNotFoundError) as raised:
        adpcm68.encode_file(missing, tmp_path / "out.adpcm68")
    assert raised.value.errno == errno.ENOENT and raised.value.filename == missing
    with pytest.raises(FileNotFoundError) as raised:
        adpcm68.read_wav(str(missing))
    assert raised.value.filename == str(missing)
    with pytest.raises(FileNotFoundError):
        adpcm68.decode_file(tmp_path / "missing.adpcm68", tmp_path / "out.wav")

    source = write_wav(tmp_path / "in.wav", SAMPLES)
    unreachable = tmp_path / "no-such-folder" / "out.adpcm68"
    with pytest.raises(FileNotFoundError) as raised:
        adpcm68.encode_file(source, unreachable)
    assert raised.value.errno == errno.ENOENT and raised.value.filename == unreachable
    with pytest.raises(IsADirectoryError) as raised:
        adpcm68.encode_file(tmp_path, tmp_path / "out.adpcm68")
    assert raised.value.filename == tmp_path
    with pytest.raises(OSError, match="not a regular file or a pipe") as raised:
        adpcm68.read_wav("/dev/zero")
    assert raised.value.filename == "/dev/zero"


def test_overwrite_false_keeps_an_existing_target(tmp_path):
    source = write_wav(tmp_path / "in.wav", SAMPLES)
    target = tmp_path / "out.adpcm68"
    target.write_bytes(b"keep me")
    with pytest.raises(FileExistsError) as raised:
        adpcm68.encode_file(source, target, overwrite=False)
    assert raised.value.filename == target
    assert target.read_bytes() == b"keep me"
    adpcm68.encode_file(source, target)
    assert target.read_bytes() == adpcm68.encode(SAMPLES)


def test_bad_arguments(tmp_path):
    with pytest.raises(ValueError):
        adpcm68.encode_file("in\0.wav", tmp_path / "out.adpcm68")
    with pytest.raises(TypeError):
        adpcm68.encode_file(12, tmp_path / "out.adpcm68")
    with pytest.raises(ValueError, match="rate"):
        adpcm68.decode_file(tmp_path / "in.adpcm68", tmp_path / "out.wav", rate=0)
