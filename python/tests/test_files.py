# SPDX-License-Identifier: MIT
"""encode_file, decode_file and read_wav: the tool's bytes, the reader's
reasons, and OSError with errno and the file's name."""

import errno
import os
import pathlib
import struct
import subprocess
import sys
import threading
import time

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
    samples *= 2  # writable, and its own: the file is unchanged
    assert np.array_equal(samples, SAMPLES * 2)
    assert np.array_equal(adpcm68.read_wav(path)[0], SAMPLES)
    empty, _ = adpcm68.read_wav(write_wav(tmp_path / "empty.wav", []))
    assert empty.shape == (0,)


@pytest.mark.parametrize("riff,data", [(0xFFFFFFFF, 0xFFFFFFFF), (0, 0), (0xFFFFFFFF, 0),
                                       (0x80000024, 0x80000000), (0x7FFFF024, 0x7FFFF000)],
                         ids=["both 0xFFFFFFFF", "both 0", "data 0 under RIFF 0xFFFFFFFF",
                              "arecord's 2 GiB", "SoX's 0x7FFFF000"])
def test_a_header_written_for_a_pipe_runs_to_the_end_of_the_file(riff, data, tmp_path):
    image = bytearray(wav_bytes(SAMPLES))
    struct.pack_into("<I", image, 4, riff)
    struct.pack_into("<I", image, 40, data)
    path = tmp_path / "streamed.wav"
    path.write_bytes(bytes(image))
    samples, rate = adpcm68.read_wav(path)
    assert rate == 44100
    assert np.array_equal(samples, SAMPLES)
    with adpcm68.WavReader(path) as reader:
        assert np.array_equal(reader.read(), SAMPLES)
    adpcm68.encode_file(path, tmp_path / "out.adpcm68")
    assert (tmp_path / "out.adpcm68").read_bytes() == adpcm68.encode(SAMPLES)


def test_the_header_forms_read_wav_takes_are_documented():
    for words in ("0xFFFFFFFF", "arecord", "0x80000000", "SoX", "0x7FFFF000"):
        assert words in adpcm68.read_wav.__doc__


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
    "not RIFF": (lambda: b"XOgg" + bytes(40), "not a RIFF/WAVE file"),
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


def _pcm(samples, bits, kind="int", channels=1, rate=44100, extensible=False):
    """A WAV image of float samples in [-1, 1) as the given PCM layout."""
    frames = np.asarray(samples, dtype=np.float64).reshape(-1, channels)
    if kind == "float":
        data = frames.astype("<f4" if bits == 32 else "<f8").tobytes()
        tag = 3
    elif bits == 8:
        data = (np.round(frames * 127) + 128).astype(np.uint8).tobytes()
        tag = 1
    else:
        scaled = np.round(frames * (2 ** (bits - 1) - 1)).astype("<i4")
        data = b"".join(int(v).to_bytes(4, "little", signed=True)[:bits // 8]
                        for v in scaled.ravel())
        tag = 1
    block = channels * bits // 8
    if extensible:
        guid = struct.pack("<H", tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22,
                          bits, 0) + guid
    else:
        fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
            struct.pack("<I", len(data)) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


TONE = np.sin(np.arange(6000) * 0.05) * 0.6
CONVERTED = {
    "16-bit mono 44100 (kept exactly)": lambda: wav_bytes(SAMPLES[:6000]),
    "16-bit stereo": lambda: _pcm(np.repeat(TONE, 2), 16, channels=2),
    "8-bit": lambda: _pcm(TONE, 8),
    "24-bit 48000 stereo": lambda: _pcm(np.repeat(TONE, 2), 24, channels=2, rate=48000),
    "32-bit float 22050": lambda: _pcm(TONE, 32, "float", rate=22050),
    "64-bit float": lambda: _pcm(TONE, 64, "float"),
    "extensible 32-bit": lambda: _pcm(TONE, 32, extensible=True),
}


@pytest.mark.parametrize("make", CONVERTED.values(), ids=CONVERTED.keys())
def test_read_wav_convert_gives_the_samples_encode_convert_codes(make, tool, tmp_path):
    source = tmp_path / "in.wav"
    source.write_bytes(make())
    run_tool(tool, "encode", "--convert", source, "-o", tmp_path / "c.adpcm68")
    samples, rate = adpcm68.read_wav(source, convert=True)
    assert rate == 44100 and samples.dtype == np.int16 and samples.flags["WRITEABLE"]
    assert adpcm68.encode(samples) == (tmp_path / "c.adpcm68").read_bytes()
    adpcm68.encode_file(source, tmp_path / "py.adpcm68", convert=True)
    assert (tmp_path / "py.adpcm68").read_bytes() == (tmp_path / "c.adpcm68").read_bytes()
    # Without convert, only 16-bit mono is taken; the rest with the tool's reason.
    plain = run_tool(tool, "encode", source, "-o", tmp_path / "plain.adpcm68", check=False)
    if plain.returncode == 0:
        assert np.array_equal(adpcm68.read_wav(source)[0], samples)
    else:
        with pytest.raises(adpcm68.FormatError) as raised:
            adpcm68.read_wav(source)
        assert f"{source}: {raised.value.reason}" in plain.stderr


def test_read_wav_convert_refuses_what_encode_convert_refuses(tool, tmp_path):
    source = tmp_path / "mpeg.wav"
    source.write_bytes(wav_bytes(bytes(100), bits=8, tag=0x55))
    told = run_tool(tool, "encode", "--convert", source, "-o", tmp_path / "x.adpcm68", check=False)
    assert told.returncode == 2
    with pytest.raises(adpcm68.FormatError) as raised:
        adpcm68.read_wav(source, convert=True)
    assert told.stderr.strip() == f"adpcm68: {source}: {raised.value.reason}"
    with pytest.raises(adpcm68.FormatError) as raised:
        adpcm68.encode_file(source, tmp_path / "py.adpcm68", convert=True)
    assert told.stderr.strip() == f"adpcm68: {source}: {raised.value.reason}"
    assert not (tmp_path / "py.adpcm68").exists()


@pytest.mark.parametrize("rate", [44100, 8000, 1000000])
def test_write_wav_writes_the_tools_wav_file(rate, tool, tmp_path):
    stream = adpcm68.encode(SAMPLES)
    (tmp_path / "in.adpcm68").write_bytes(stream)
    run_tool(tool, "decode", "--rate", rate, tmp_path / "in.adpcm68", "-o", tmp_path / "c.wav")
    adpcm68.write_wav(tmp_path / "py.wav", adpcm68.decode(stream), rate)
    assert (tmp_path / "py.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    samples, read_rate = adpcm68.read_wav(tmp_path / "py.wav")
    assert read_rate == rate and np.array_equal(samples, adpcm68.decode(stream))


def test_write_wav_keeps_an_existing_file_without_overwrite(tmp_path):
    target = tmp_path / "out.wav"
    target.write_bytes(b"keep me")
    with pytest.raises(FileExistsError):
        adpcm68.write_wav(target, SAMPLES, overwrite=False)
    assert target.read_bytes() == b"keep me"
    with pytest.raises(FileNotFoundError):
        adpcm68.write_wav(tmp_path / "no-such-folder" / "out.wav", SAMPLES)


# Integers as Python takes them: TypeError for another type, OverflowError
# past 64 bits; rates as the tool's --rate takes them (1 to 1000000).
BAD_ARGUMENTS = {
    "count float": (lambda s, p, d: adpcm68.decode(s, 2.0), TypeError, "integer"),
    "count str": (lambda s, p, d: adpcm68.decode(s, "2"), TypeError, "integer"),
    "count 2**64": (lambda s, p, d: adpcm68.decode(s, 2**64), OverflowError, ""),
    "count negative": (lambda s, p, d: adpcm68.decode(s, -1), ValueError, "negative"),
    "int16 stream": (lambda s, p, d: adpcm68.decode(np.zeros(4, np.int16)), TypeError, "bytes-like"),
    "int8 stream": (lambda s, p, d: adpcm68.decode(np.zeros(4, np.int8)), TypeError, "bytes-like"),
    "Decoder int16": (lambda s, p, d: adpcm68.Decoder().decode(np.zeros(4, np.int16)), TypeError,
                      "bytes-like"),
    "rate 2**32-1": (lambda s, p, d: adpcm68.decode_file(p, d, 2**32 - 1), ValueError, "1000000"),
    "rate 1000001": (lambda s, p, d: adpcm68.decode_file(p, d, 1000001), ValueError, "1000000"),
    "rate 2**64": (lambda s, p, d: adpcm68.decode_file(p, d, 2**64), OverflowError, ""),
    "rate float": (lambda s, p, d: adpcm68.decode_file(p, d, 8000.0), TypeError, "integer"),
    "write_wav rate 0": (lambda s, p, d: adpcm68.write_wav(d, SAMPLES, 0), ValueError, "1000000"),
    "WavWriter rate": (lambda s, p, d: adpcm68.WavWriter(d, 2**32 - 1), ValueError, "1000000"),
    "quality 2**70": (lambda s, p, d: adpcm68.encode(SAMPLES, quality=2**70), OverflowError, ""),
    "quality 2**40": (lambda s, p, d: adpcm68.encode(SAMPLES, quality=2**40), ValueError,
                      "from 0 to"),
    "quality float": (lambda s, p, d: adpcm68.encode(SAMPLES, quality=1.0), TypeError, "integer"),
    "encode_file quality 2**70": (lambda s, p, d: adpcm68.encode_file(p, d, quality=2**70),
                                  OverflowError, ""),
    "encode_file quality -1": (lambda s, p, d: adpcm68.encode_file(p, d, quality=-1), ValueError,
                               "from 0 to"),
}


@pytest.mark.parametrize("call, error, words", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_numbers_raise_what_python_raises(call, error, words, tmp_path):
    source = tmp_path / "in.adpcm68"
    source.write_bytes(adpcm68.encode(SAMPLES[:100]))
    target = tmp_path / "out.wav"
    with pytest.raises(error, match=words):
        call(source.read_bytes(), source, target)
    assert not target.exists()


def test_decode_file_refuses_the_rates_the_tool_refuses(tool, tmp_path):
    source = tmp_path / "in.adpcm68"
    source.write_bytes(adpcm68.encode(SAMPLES[:100]))
    for rate in (0, 1000001, 2**32 - 1):
        told = run_tool(tool, "decode", "--rate", rate, source, "-o", tmp_path / "c.wav",
                        check=False)
        assert told.returncode == 1
        with pytest.raises(ValueError, match="from 1 to 1000000"):
            adpcm68.decode_file(source, tmp_path / "py.wav", rate)
    assert not (tmp_path / "py.wav").exists()


WRITERS = {
    "StreamWriter": (lambda p: adpcm68.StreamWriter(p), lambda s: adpcm68.encode(s), ".adpcm68"),
    "WavWriter": (lambda p: adpcm68.WavWriter(p, 8000), None, ".wav"),
}


@pytest.mark.parametrize("open_writer, whole, suffix", WRITERS.values(), ids=WRITERS.keys())
def test_writers_write_in_blocks_what_the_whole_calls_write(open_writer, whole, suffix, tmp_path):
    target = tmp_path / ("out" + suffix)
    cuts = [0, 1, 1000, 1001, 7777, len(SAMPLES)]
    with open_writer(target) as writer:
        for start, end in zip(cuts, cuts[1:]):
            writer.write(SAMPLES[start:end])
            assert not target.exists()  # only once whole
        assert writer.frames == len(SAMPLES)
    assert writer.closed
    if whole:
        assert target.read_bytes() == whole(SAMPLES)
    else:
        adpcm68.write_wav(tmp_path / "whole.wav", SAMPLES, 8000)
        assert target.read_bytes() == (tmp_path / "whole.wav").read_bytes()
    with pytest.raises(ValueError, match="closed"):
        writer.write(SAMPLES)


@pytest.mark.parametrize("open_writer", [w[0] for w in WRITERS.values()], ids=WRITERS.keys())
def test_a_writer_left_by_an_exception_leaves_no_file(open_writer, tmp_path):
    target = tmp_path / "out"
    target.write_bytes(b"old")
    with pytest.raises(KeyError):
        with open_writer(target) as writer:
            writer.write(SAMPLES)
            raise KeyError("stop")
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["out"]  # no temporary file either
    with pytest.raises(FileExistsError):
        adpcm68.StreamWriter(target, overwrite=False)


READERS = {
    "StreamReader": (lambda p: adpcm68.StreamReader(p), lambda p: adpcm68.decode(p.read_bytes()),
                     lambda p: p.write_bytes(adpcm68.encode(SAMPLES))),
    "WavReader": (lambda p: adpcm68.WavReader(p), lambda p: adpcm68.read_wav(p)[0],
                  lambda p: write_wav(p, SAMPLES, extra_chunks=b"LIST\x03\x00\x00\x00abc\x00")),
    # Larger than the reader's 1 MiB buffer: read a buffer at a time.
    "WavReader, several buffers": (lambda p: adpcm68.WavReader(p), lambda p: adpcm68.read_wav(p)[0],
                                   lambda p: write_wav(p, np.tile(SAMPLES, 40))),
}


@pytest.mark.parametrize("open_reader, whole, make", READERS.values(), ids=READERS.keys())
def test_readers_read_in_blocks_what_the_whole_calls_read(open_reader, whole, make, tmp_path):
    source = tmp_path / "in"
    make(source)
    expected = whole(source)
    with open_reader(source) as reader:
        pieces = [reader.read(n) for n in (0, 1, 3, 1000, 2, 7)] + [reader.read()]
        assert reader.read(5).shape == (0,)
    assert reader.closed
    assert np.array_equal(np.concatenate(pieces), expected)
    with open_reader(source) as reader:
        blocks = list(reader)
    assert all(len(b) == 65536 for b in blocks[:-1])
    assert np.array_equal(np.concatenate(blocks), expected)
    with pytest.raises(ValueError, match="closed"):
        reader.read()


def test_wav_reader_refuses_as_read_wav_does(tmp_path):
    source = tmp_path / "in.wav"
    source.write_bytes(_stereo())
    with pytest.raises(adpcm68.FormatError) as raised:
        adpcm68.read_wav(source)
    with pytest.raises(adpcm68.FormatError) as told:
        adpcm68.WavReader(source)
    assert told.value.reason == raised.value.reason
    with pytest.raises(FileNotFoundError):
        adpcm68.StreamReader(tmp_path / "missing.adpcm68")


@pytest.mark.parametrize("open_writer, whole, suffix", WRITERS.values(), ids=WRITERS.keys())
def test_a_writer_closed_by_one_thread_while_others_write(open_writer, whole, suffix, tmp_path):
    target = tmp_path / ("out" + suffix)
    writer = open_writer(target)
    block = np.arange(-500, 500, dtype=np.int16)  # even: a stream byte never straddles two
    landed, refused, others = [], [], []
    started = threading.Barrier(5)

    def write():
        started.wait()
        while True:
            try:
                writer.write(block)
            except ValueError as error:
                refused.append(str(error))
                return
            except Exception as error:  # noqa: BLE001 - any other is the fault
                others.append(error)
                return
            landed.append(1)

    threads = [threading.Thread(target=write) for _ in range(4)]
    for thread in threads:
        thread.start()
    started.wait()
    while len(landed) < 20:
        time.sleep(0.001)
    writer.close()
    for thread in threads:
        thread.join()
    assert others == []
    assert refused == ["I/O operation on closed file"] * 4
    assert writer.closed and writer.frames == len(landed) * len(block)
    samples = np.tile(block, len(landed))
    if whole:
        assert target.read_bytes() == whole(samples)
    else:
        assert np.array_equal(adpcm68.read_wav(target)[0], samples)
    with pytest.raises(ValueError, match="I/O operation on closed file"):
        writer.write(block)
    writer.close()  # again: nothing to do


READERS_CLOSED = {
    "StreamReader": (lambda p: adpcm68.StreamReader(p), ".adpcm68"),
    "WavReader": (lambda p: adpcm68.WavReader(p), ".wav"),
}


@pytest.mark.parametrize("open_reader, suffix", READERS_CLOSED.values(), ids=READERS_CLOSED.keys())
def test_a_reader_closed_by_one_thread_while_others_read(open_reader, suffix, tmp_path):
    source = tmp_path / ("in" + suffix)
    samples = np.tile(SAMPLES, 20)
    if suffix == ".wav":
        write_wav(source, samples)
    else:
        source.write_bytes(adpcm68.encode(samples))
    reader = open_reader(source)
    outcomes, others = [], []
    started = threading.Barrier(5)

    def read():
        started.wait()
        while True:
            try:
                if reader.read(1000).size == 0:
                    reader.close()
            except ValueError as error:
                outcomes.append(str(error))
                return
            except Exception as error:  # noqa: BLE001 - any other is the fault
                others.append(error)
                return

    threads = [threading.Thread(target=read) for _ in range(4)]
    for thread in threads:
        thread.start()
    started.wait()
    time.sleep(0.01)
    reader.close()
    for thread in threads:
        thread.join()
    assert others == []
    assert outcomes == ["I/O operation on closed file"] * 4


# A long call cut by Ctrl-C, in a process of its own: the KeyboardInterrupt
# comes while the work still runs (its thread is still there), and once that
# work has ended no output is left.
INTERRUPTED = """
import os, signal, sys, threading, time
import numpy as np
import adpcm68

folder = sys.argv[2]
source, target = os.path.join(folder, "in.wav"), os.path.join(folder, "out.adpcm68")
samples, _ = adpcm68.read_wav(source)
calls = {
    "encode": lambda: adpcm68.encode(samples, quality=adpcm68.MAX_QUALITY, threads=1),
    "encode_file": lambda: adpcm68.encode_file(source, target, quality=adpcm68.MAX_QUALITY,
                                               threads=1),
    "encode_file convert": lambda: adpcm68.encode_file(source, target, threads=1, convert=True,
                                                       quality=adpcm68.MAX_QUALITY),
}

def threads():
    return len(os.listdir("/proc/self/task"))

baseline = threads()
timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
timer.start()
try:
    calls[sys.argv[1]]()
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
timer.join()
print("running" if threads() > baseline else "ended")
while threads() > baseline:
    time.sleep(0.05)
print(" ".join(sorted(os.listdir(folder))))
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="threads counted in /proc")
@pytest.mark.parametrize("call", ["encode", "encode_file", "encode_file convert"])
def test_ctrl_c_ends_a_long_call_at_once_and_leaves_no_output(call, tmp_path):
    # Seconds of work at the highest quality on one thread, far past the 0.3 s
    # the signal comes after.
    write_wav(tmp_path / "in.wav",
              np.random.default_rng(2).integers(-8000, 8000, 44100 * 6).astype(np.int16))
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, call, str(tmp_path)],
                          capture_output=True, text=True, timeout=240)
    assert done.stdout.split("\n")[:3] == ["interrupted", "running", "in.wav"], done.stderr
