# SPDX-License-Identifier: MIT
"""encode and decode on arrays against the C tool's bytes, the buffers they
take, and the streaming Encoder and Decoder."""

import array
import inspect
import re
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import adpcm68
from conftest import REPOSITORY, run_tool, tool_decode, tool_encode, write_wav

RNG = np.random.default_rng(20261222)


def _noise(count):
    return RNG.integers(-32768, 32768, count).astype(np.int16)


def _tone(count):
    return (np.sin(np.arange(count) * 0.031) * 20000).astype(np.int16)


# Parallel coding starts at 1 << 20 samples, so the longest case takes the
# parallel path, and an odd length there checks its last byte too.
CASES = {
    "empty": np.zeros(0, np.int16),
    "one sample": np.array([1234], np.int16),
    "two samples": np.array([-5, 32767], np.int16),
    "three samples": np.array([100, -100, 7], np.int16),
    "odd noise": _noise(10_001),
    "even tone": _tone(44_100),
    "full-scale square": np.tile(np.array([32767, 32767, -32767, -32767], np.int16), 2000),
    "extremes": np.tile(np.array([-32768, 32767], np.int16), 3001)[:-1],
    "long odd noise": _noise((1 << 20) + 40_001),
}


@pytest.mark.parametrize("samples", CASES.values(), ids=CASES.keys())
def test_round_trip_matches_the_tool(samples, tool, tmp_path):
    stream = adpcm68.encode(samples)
    assert isinstance(stream, bytes)
    assert len(stream) == len(samples) // 2
    assert stream == tool_encode(tool, samples, tmp_path)

    decoded = adpcm68.decode(stream)
    assert decoded.dtype == np.int16 and decoded.shape == (2 * len(stream),)
    assert decoded.tobytes() == tool_decode(tool, stream, tmp_path)


def test_threads_change_nothing():
    samples = CASES["long odd noise"]
    stream = adpcm68.encode(samples)
    for threads in (1, 3, 16):
        assert adpcm68.encode(samples, threads=threads) == stream
        assert np.array_equal(adpcm68.decode(stream, threads=threads), adpcm68.decode(stream))


@pytest.mark.parametrize("quality", [1, 2])
def test_searching_encoder_matches_the_tools_quality(quality, tool, tmp_path):
    samples = (_tone(6001).astype(np.int32) + _noise(6001) // 64).astype(np.int16)
    source = write_wav(tmp_path / "in.wav", samples)
    run_tool(tool, "encode", "--quality", quality, source, "-o", tmp_path / "c.adpcm68")
    expected = (tmp_path / "c.adpcm68").read_bytes()
    assert expected != adpcm68.encode(samples)  # the search found something else
    assert adpcm68.encode(samples, quality=quality) == expected
    adpcm68.encode_file(source, tmp_path / "py.adpcm68", quality=quality)
    assert (tmp_path / "py.adpcm68").read_bytes() == expected
    assert adpcm68.encode(samples[::-1][::-1], quality=quality) == expected
    assert adpcm68.MAX_QUALITY == 4
    for wrong in (-1, adpcm68.MAX_QUALITY + 1):
        with pytest.raises(ValueError, match="quality must be from 0 to 4"):
            adpcm68.encode(samples, quality=wrong)



def test_limits_are_the_tools(tmp_path):
    """MAX_RATE, MAX_STREAM_BYTES and TEMPORARY_STEM are the library's own
    limits: the tool's --rate, the longest stream a WAV header describes and
    the part of a name a hidden temporary keeps."""
    assert (adpcm68.MAX_RATE, adpcm68.MAX_STREAM_BYTES, adpcm68.TEMPORARY_STEM) == \
        (1000000, (2**32 - 1 - 44) // 4, 64)
    stream = tmp_path / "s.adpcm68"
    stream.write_bytes(adpcm68.encode(_noise(64)))
    adpcm68.decode_file(stream, tmp_path / "top.wav", adpcm68.MAX_RATE)
    with pytest.raises(ValueError, match=f"from 1 to {adpcm68.MAX_RATE} Hz"):
        adpcm68.decode_file(stream, tmp_path / "over.wav", adpcm68.MAX_RATE + 1)
    with open(stream, "r+b") as file:  # sparse: one byte more than a header describes
        file.truncate(adpcm68.MAX_STREAM_BYTES + 1)
    with pytest.raises(adpcm68.FormatError):
        adpcm68.decode_file(stream, tmp_path / "huge.wav")
    assert not (tmp_path / "huge.wav").exists()

def test_decode_count():
    samples = _noise(1001)
    stream = adpcm68.encode(samples)  # 500 bytes: the last sample is dropped
    whole = adpcm68.decode(stream)
    assert len(whole) == 1000
    for count in (0, 1, 2, 333, 999, 1000):
        assert np.array_equal(adpcm68.decode(stream, count), whole[:count])
    with pytest.raises(ValueError, match="1001 is more than the 1000 samples"):
        adpcm68.decode(stream, 1001)
    with pytest.raises(ValueError, match="negative"):
        adpcm68.decode(stream, -1)


def test_decode_returns_its_own_writable_array():
    decoded = adpcm68.decode(bytes(range(256)))
    assert decoded.flags["OWNDATA"] and decoded.flags["WRITEABLE"] and decoded.base is None
    decoded[0] = 1  # the caller's to change


BUFFERS = {
    "numpy": lambda a: a,
    "array.array": lambda a: array.array("h", a.tobytes()),
    "memoryview cast": lambda a: memoryview(a.tobytes()).cast("h"),
    "read-only numpy": lambda a: np.frombuffer(a.tobytes(), np.int16),
    "little-endian dtype": lambda a: a.astype("<i2"),
}


@pytest.mark.parametrize("make", BUFFERS.values(), ids=BUFFERS.keys())
def test_any_int16_buffer_is_taken(make):
    samples = _noise(4001)
    assert adpcm68.encode(make(samples)) == adpcm68.encode(samples)


def test_strided_samples_are_copied_and_give_the_same_stream():
    stereo = _noise(2 * 5001).reshape(-1, 2)
    left = stereo[:, 0]
    assert not left.flags["C_CONTIGUOUS"]
    assert adpcm68.encode(left) == adpcm68.encode(np.ascontiguousarray(left))
    reversed_samples = _noise(777)[::-1]
    assert adpcm68.encode(reversed_samples) == adpcm68.encode(reversed_samples.copy())
    stream = adpcm68.encode(_noise(600))
    strided = np.frombuffer(stream * 2, np.uint8)[::2]
    assert np.array_equal(adpcm68.decode(strided), adpcm68.decode(strided.tobytes()))


REFUSED = {
    "int32": (lambda: _noise(10).astype(np.int32), TypeError, "16-bit signed"),
    "uint16": (lambda: _noise(10).view(np.uint16), TypeError, "16-bit signed"),
    "float": (lambda: np.zeros(10), TypeError, "16-bit signed"),
    "big-endian": (lambda: _noise(10).astype(">i2"), TypeError, "16-bit signed"),
    "bytes": (lambda: b"\x00\x01\x02\x03", TypeError, "format 'B'"),
    "two-dimensional": (lambda: _noise(20).reshape(2, 10), ValueError, "one-dimensional"),
    "list": (lambda: [1, 2, 3], TypeError, "a buffer of 16-bit signed integers .*not list"),
}


@pytest.mark.parametrize("make, error, words", REFUSED.values(), ids=REFUSED.keys())
def test_other_samples_are_refused_with_a_clear_error(make, error, words):
    with pytest.raises(error, match=words):
        adpcm68.encode(make())
    with pytest.raises(error, match=words):
        adpcm68.Encoder().encode(make())


def test_threads_encoding_at_once_agree():
    inputs = [_noise(300_000 + 2 * k) for k in range(4)] + [CASES["long odd noise"]]
    expected = [adpcm68.encode(samples) for samples in inputs]
    start = threading.Barrier(8)

    def encode_all(_):
        start.wait()
        return [adpcm68.encode(samples) for samples in inputs]

    with ThreadPoolExecutor(8) as pool:
        for streams in pool.map(encode_all, range(8)):
            assert streams == expected


@pytest.mark.parametrize("seed", range(4))
def test_streaming_pieces_equal_the_whole(seed):
    rng = np.random.default_rng(seed)
    samples = _noise(int(rng.integers(1, 20_000)))
    cuts = np.sort(rng.integers(0, len(samples), 12))
    pieces = np.split(samples, cuts)

    encoder = adpcm68.Encoder()
    stream = b"".join(encoder.encode(piece) for piece in pieces)
    assert stream == adpcm68.encode(samples)
    assert encoder.pending == (len(samples) % 2 == 1)

    decoder = adpcm68.Decoder()
    cuts = np.sort(rng.integers(0, len(stream) + 1, 7))
    decoded = [decoder.decode(stream[a:b]) for a, b in zip([0, *cuts], [*cuts, len(stream)])]
    assert np.array_equal(np.concatenate(decoded), adpcm68.decode(stream))


def test_reset_starts_a_new_stream():
    samples = _noise(1001)
    encoder = adpcm68.Encoder()
    encoder.encode(samples)
    assert encoder.pending
    encoder.reset()
    assert not encoder.pending
    assert encoder.encode(samples) == adpcm68.encode(samples)

    stream = adpcm68.encode(samples)
    decoder = adpcm68.Decoder()
    decoder.decode(stream)
    decoder.reset()
    assert np.array_equal(decoder.decode(stream), adpcm68.decode(stream))


def test_help_reads_well():
    for name in ("encode", "decode", "encode_file", "decode_file", "read_wav", "Encoder",
                 "Decoder", "FormatError"):
        assert getattr(adpcm68, name).__doc__, name
    assert "ADPCM68" in adpcm68.__doc__
    assert adpcm68.FormatError.__module__ == "adpcm68"
    assert issubclass(adpcm68.FormatError, ValueError)


CODINGS = {
    "encode": lambda samples, stream: adpcm68.encode(samples, threads=1),
    "decode": lambda samples, stream: adpcm68.decode(stream, threads=1),
    "Encoder": lambda samples, stream: adpcm68.Encoder().encode(samples),
    "Decoder": lambda samples, stream: adpcm68.Decoder().decode(stream),
}


@pytest.mark.parametrize("code", CODINGS.values(), ids=CODINGS.keys())
def test_other_threads_run_while_coding(code):
    # Another thread notes the time only while it holds the GIL. A call that
    # kept the GIL would let it in only at the call's edges (one switch
    # interval, here 1 ms), so a note in the middle third of a call of tens
    # of milliseconds shows the call let the GIL go. A thread that happens
    # not to be scheduled in time gets further tries.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    try:
        samples = _noise(16_000_000)
        stream = adpcm68.encode(samples)
        for _ in range(20):
            if _noted_during(code, samples, stream):
                return
        pytest.fail("no other thread ran in the middle of any of 20 calls")
    finally:
        sys.setswitchinterval(previous)


def _noted_during(code, samples, stream):
    noted, stop = [], threading.Event()

    def note():
        while not stop.is_set():
            noted.append(time.perf_counter())

    watcher = threading.Thread(target=note)
    watcher.start()
    while not noted:
        time.sleep(0.001)
    start = time.perf_counter()
    code(samples, stream)
    end = time.perf_counter()
    stop.set()
    watcher.join()
    third = (end - start) / 3
    return any(start + third < moment < end - third for moment in noted)


SIGNATURES = {
    "encode": "(samples, *, quality=0, threads=0, convert=False, samplerate=44100)",
    "decode": "(stream, count=None, *, threads=0)",
    "encode_file": "(src, dst, *, overwrite=True, quality=0, threads=0, convert=False)",
    "decode_file": "(src, dst, rate=44100, *, overwrite=True, threads=0)",
    "read_wav": "(path, convert=False)",
    "write_wav": "(path, samples, rate=44100, *, overwrite=True)",
    "Encoder": "()",
    "Encoder.encode": "(self, samples)",
    "Decoder.decode": "(self, stream)",
    "StreamReader": "(path)",
    "StreamReader.read": "(self, frames=None)",
    "WavReader": "(path)",
    "StreamWriter": "(path, *, overwrite=True, convert=False)",
    "WavWriter": "(path, rate=44100, *, overwrite=True, convert=False)",
    "WavWriter.write": "(self, samples)",
}


@pytest.mark.parametrize("name, signature", SIGNATURES.items(), ids=SIGNATURES.keys())
def test_inspect_signature_reads_the_parameters(name, signature):
    target = adpcm68
    for part in name.split("."):
        target = getattr(target, part)
    assert str(inspect.signature(target)) == signature


def test_version_is_the_headers():
    header = (REPOSITORY / "include" / "adpcm68" / "version.h").read_text()
    assert adpcm68.__version__ == re.search(r'VERSION_STRING "([^"]+)"', header).group(1)


def test_quality_cost_is_stated_alike_in_the_docstring_and_the_tools_help(tool):
    """The levels' costs are one table, in docs/quality.md: the docstring, the
    tool's help, the manual page and the header refer to it and carry no
    figure of their own that could disagree with it."""
    figure = re.compile(r"\d+,? times|samples/s")
    texts = {
        "encode's docstring": adpcm68.encode.__doc__,
        "encode --help": run_tool(tool, "encode", "--help").stdout,
        "the manual page": (REPOSITORY / "man" / "adpcm68.1").read_text(),
        "codec.hpp": (REPOSITORY / "include" / "adpcm68" / "codec.hpp").read_text(),
    }
    for where, text in texts.items():
        text = " ".join(text.split())
        assert "docs/quality.md" in text, where
        assert not figure.search(text.replace("\\", "")), (where, figure.search(text))
    assert "| quality |" in (REPOSITORY / "docs" / "quality.md").read_text()


def test_coders_as_context_managers_start_a_new_stream_on_exit():
    samples = _noise(1001)
    with adpcm68.Encoder() as encoder:
        first = encoder.encode(samples)
        assert encoder.pending
    assert not encoder.pending and encoder.encode(samples) == first
    stream = adpcm68.encode(samples)
    with adpcm68.Decoder() as decoder:
        decoder.decode(stream)
    assert np.array_equal(decoder.decode(stream), adpcm68.decode(stream))
