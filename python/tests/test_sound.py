# SPDX-License-Identifier: MIT
"""read, write, info and blocks as soundfile's: soundfile's own calls on the
same files are the reference for shapes, dtypes and scaling."""

import ast
import inspect
import io
import pathlib

import numpy as np
import pytest

import adpcm68
from conftest import run_tool

sf = pytest.importorskip("soundfile")

RNG = np.random.default_rng(32)
NOISE = RNG.uniform(-1, 1, (3001, 2))

# WAV layouts soundfile writes: (subtype, channels).
LAYOUTS = {
    "16-bit mono": ("PCM_16", 1),
    "16-bit stereo": ("PCM_16", 2),
    "24-bit stereo": ("PCM_24", 2),
    "32-bit mono": ("PCM_32", 1),
    "8-bit unsigned stereo": ("PCM_U8", 2),
    "float stereo": ("FLOAT", 2),
    "double mono": ("DOUBLE", 1),
}


# Files of the sound-file library's formats, read by content: (format,
# subtype, channels).
OTHER_FORMATS = {
    "FLAC 16-bit stereo": ("FLAC", "PCM_16", 2),
    "FLAC 24-bit mono": ("FLAC", "PCM_24", 1),
    "AIFF 16-bit stereo": ("AIFF", "PCM_16", 2),
}


def _written(folder, subtype, channels, format="WAV"):
    path = folder / f"{subtype}-{channels}.{format.lower()}"
    sf.write(path, NOISE[:, :channels] * 0.9, 22050, subtype=subtype, format=format)
    return path



@pytest.mark.parametrize("subtype, channels", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("dtype", ["float64", "float32", "int16"])
def test_read_gives_what_soundfile_reads(subtype, channels, dtype, tmp_path):
    path = _written(tmp_path, subtype, channels)
    samples, rate = adpcm68.read(path, dtype=dtype)
    if dtype == "int16" and subtype in ("FLOAT", "DOUBLE"):
        # soundfile reads floats as int16 unscaled (0.9 as 0 or 1): here
        # they are scaled as they are written.
        expected = adpcm68._sound.float_to_int16(sf.read(path)[0])
    else:
        expected, _ = sf.read(path, dtype=dtype)
    assert rate == 22050
    assert samples.dtype == expected.dtype and samples.shape == expected.shape
    assert np.array_equal(samples, expected)
    with open(path, "rb") as file:
        from_file, _ = adpcm68.read(file, dtype=dtype)
    assert np.array_equal(from_file, expected)
    assert np.array_equal(adpcm68.read(io.BytesIO(path.read_bytes()), dtype=dtype)[0], expected)


@pytest.mark.parametrize("subtype, channels", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_info_says_what_soundfile_says(subtype, channels, tmp_path):
    path = _written(tmp_path, subtype, channels)
    theirs = sf.info(path)
    for ours in (adpcm68.info(path), adpcm68.info(io.BytesIO(path.read_bytes()))):
        assert (ours.frames, ours.samplerate, ours.channels, ours.format, ours.subtype) == (
            theirs.frames, theirs.samplerate, theirs.channels, theirs.format, theirs.subtype)
        assert ours.duration == pytest.approx(theirs.duration)


def test_a_stream_is_told_apart_by_its_content(tmp_path):
    samples = (RNG.integers(-20000, 20000, 5001)).astype(np.int16)
    stream = adpcm68.encode(samples)
    path = tmp_path / "take.bin"  # the name says nothing
    path.write_bytes(stream)
    decoded = adpcm68.decode(stream)
    read, rate = adpcm68.read(path, dtype="int16")
    assert rate == 44100 and np.array_equal(read, decoded)
    assert np.array_equal(adpcm68.read(path)[0], decoded / 32768.0)
    about = adpcm68.info(path)
    assert (about.frames, about.samplerate, about.channels, about.format) == (
        len(decoded), 44100, 1, "ADPCM68")


def test_write_writes_floats_as_soundfile_does(tmp_path):
    floats = np.concatenate((NOISE[:, 0], [1.0, -1.0, 1.5, -1.5, 0.3]))
    adpcm68.write(tmp_path / "ours.wav", floats, 16000)
    sf.write(tmp_path / "theirs.wav", floats, 16000, subtype="PCM_16")
    ours, theirs = sf.read(tmp_path / "ours.wav", dtype="int16"), sf.read(tmp_path / "theirs.wav",
                                                                       dtype="int16")
    assert ours[1] == theirs[1] == 16000
    assert np.array_equal(ours[0], theirs[0])
    assert len((tmp_path / "ours.wav").read_bytes()) == 44 + 2 * len(floats)
    # A stream by its name or by format=, to a path or a file-like object.
    adpcm68.write(tmp_path / "ours.adpcm68", floats)
    assert (tmp_path / "ours.adpcm68").read_bytes() == adpcm68.encode(theirs[0])
    memory = io.BytesIO()
    adpcm68.write(memory, theirs[0], format="ADPCM68")
    assert memory.getvalue() == adpcm68.encode(theirs[0])
    memory = io.BytesIO()
    adpcm68.write(memory, theirs[0], 16000)
    assert memory.getvalue() == (tmp_path / "ours.wav").read_bytes()


@pytest.mark.parametrize("blocksize, overlap", [(1000, 0), (1000, 250), (700, 699)])
def test_blocks_are_soundfiles(blocksize, overlap, tmp_path):
    path = _written(tmp_path, "PCM_16", 1)
    ours = list(adpcm68.blocks(path, blocksize, overlap, dtype="int16"))
    # soundfile's blocks may share one buffer: each is copied as it comes.
    theirs = [block.copy() for block in sf.blocks(path, blocksize, overlap, dtype="int16")]
    assert len(ours) == len(theirs)
    for mine, reference in zip(ours, theirs):
        assert np.array_equal(mine, reference)
    with adpcm68.WavReader(path) as reader, sf.SoundFile(path) as reference:
        assert (reader.frames, reader.samplerate, reader.channels) == (
            reference.frames, reference.samplerate, reference.channels)
        theirs = [block.copy() for block in reference.blocks(blocksize, overlap, dtype="int16")]
        ours = list(reader.blocks(blocksize, overlap))
        assert len(ours) == len(theirs)
        for mine, reference_block in zip(ours, theirs):
            assert np.array_equal(mine, reference_block)


READERS = {
    "WavReader": (lambda p, s: adpcm68.write(p / "r.wav", s, 8000), adpcm68.WavReader, "r.wav",
                  8000),
    "StreamReader": (lambda p, s: (p / "r.adpcm68").write_bytes(adpcm68.encode(s)),
                     adpcm68.StreamReader, "r.adpcm68", 44100),
}


@pytest.mark.parametrize("make, Reader, name, rate", READERS.values(), ids=READERS.keys())
def test_readers_seek_and_tell(make, Reader, name, rate, tmp_path):
    samples = RNG.integers(-30000, 30000, 20000).astype(np.int16)
    make(tmp_path, samples)
    whole = adpcm68.read(tmp_path / name, dtype="int16")[0]
    with Reader(tmp_path / name) as reader:
        assert (reader.frames, reader.samplerate, reader.channels) == (len(whole), rate, 1)
        assert reader.tell() == 0
        assert np.array_equal(reader.read(777), whole[:777]) and reader.tell() == 777
        for position, whence, expected in [(5001, 0, 5001), (-1000, 1, 4001), (-3, 2, 19997),
                                           (3, 0, 3), (0, 2, 20000)]:
            assert reader.seek(position, whence) == expected == reader.tell()
            assert np.array_equal(reader.read(10), whole[expected:expected + 10])
            reader.seek(expected)
        with pytest.raises(ValueError, match="outside"):
            reader.seek(-1)


def test_encode_converts_any_array_as_encode_convert_does(tool, tmp_path):
    stereo = (NOISE * 0.5).astype(np.float32)
    sf.write(tmp_path / "stereo.wav", stereo, 48000, subtype="FLOAT")
    done = run_tool(tool, "encode", "--convert", "-q", tmp_path / "stereo.wav", "-o",
                    tmp_path / "tool.adpcm68", check=False)
    if done.returncode != 0:
        pytest.skip(done.stderr)  # a build without the resampler
    assert adpcm68.encode(stereo, convert=True, samplerate=48000) == \
        (tmp_path / "tool.adpcm68").read_bytes()
    mono, rate = adpcm68.read(tmp_path / "stereo.wav", dtype="int16", convert=True)
    assert rate == 44100 and adpcm68.encode(mono) == (tmp_path / "tool.adpcm68").read_bytes()
    with pytest.raises(ValueError, match="one-dimensional"):
        adpcm68.encode(stereo)
    with pytest.raises(TypeError, match="16-bit signed"):
        adpcm68.encode(stereo[:, 0])


def test_whole_file_calls_take_file_like_objects(tmp_path):
    samples = RNG.integers(-30000, 30000, 9999).astype(np.int16)
    adpcm68.write_wav(tmp_path / "in.wav", samples)
    adpcm68.encode_file(tmp_path / "in.wav", tmp_path / "path.adpcm68")
    stream = io.BytesIO()
    with open(tmp_path / "in.wav", "rb") as source:
        adpcm68.encode_file(source, stream)
    assert stream.getvalue() == (tmp_path / "path.adpcm68").read_bytes()
    adpcm68.encode_file(io.BytesIO((tmp_path / "in.wav").read_bytes()), tmp_path / "mem.adpcm68")
    assert (tmp_path / "mem.adpcm68").read_bytes() == stream.getvalue()
    adpcm68.decode_file(tmp_path / "path.adpcm68", tmp_path / "path.wav", 8000)
    wav = io.BytesIO()
    adpcm68.decode_file(io.BytesIO(stream.getvalue()), wav, 8000)
    assert wav.getvalue() == (tmp_path / "path.wav").read_bytes()
    read, rate = adpcm68.read_wav(io.BytesIO((tmp_path / "in.wav").read_bytes()))
    assert rate == 44100 and np.array_equal(read, samples)
    written = io.BytesIO()
    adpcm68.write_wav(written, samples)
    assert written.getvalue() == (tmp_path / "in.wav").read_bytes()
    with pytest.raises(TypeError, match="binary mode"):
        with open(tmp_path / "in.wav", "r", encoding="latin-1") as text:
            adpcm68.read(text)


def _stub():
    return ast.parse((pathlib.Path(adpcm68.__file__).parent / "__init__.pyi").read_text())


def test_the_stub_declares_every_public_name_with_its_parameters():
    declared = {node.name: node for node in _stub().body
                if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    for name in adpcm68.__all__:
        if name == "__version__":
            continue
        assert name in declared, name
        target = getattr(adpcm68, name)
        if inspect.isfunction(target) or inspect.isbuiltin(target):
            arguments = declared[name].args
            names = [a.arg for a in arguments.posonlyargs + arguments.args + arguments.kwonlyargs]
            assert names == list(inspect.signature(target).parameters), name
    # Samples are declared as what is taken, not as any object.
    assert "SampleBuffer = object" not in ast.unparse(_stub())


WRITERS_TO_MEMORY = {
    "StreamWriter": (lambda f: adpcm68.StreamWriter(f), lambda s: adpcm68.encode(s)),
    "WavWriter": (lambda f: adpcm68.WavWriter(f, 8000),
                  lambda s: adpcm68._sound._wav_image(s, 8000)),
}


@pytest.mark.parametrize("open_writer, whole", WRITERS_TO_MEMORY.values(),
                         ids=WRITERS_TO_MEMORY.keys())
def test_writers_take_file_like_objects_and_floats(open_writer, whole, tmp_path):
    floats = NOISE[:, 0]
    samples = adpcm68._sound.float_to_int16(floats)
    memory = io.BytesIO()
    with open_writer(memory) as writer:
        for start in range(0, len(floats), 1000):
            writer.write(floats[start:start + 1000])
        assert memory.getvalue() == b""  # whole at close only
    assert memory.getvalue() == whole(samples)
    on_disk = tmp_path / "out"
    with open_writer(on_disk) as writer:
        writer.write(floats)
    assert on_disk.read_bytes() == whole(samples)
    dropped = io.BytesIO()
    with pytest.raises(KeyError):
        with open_writer(dropped) as writer:
            writer.write(samples)
            raise KeyError("stop")
    assert dropped.getvalue() == b""
    with pytest.raises(ValueError, match="one-dimensional"):
        open_writer(io.BytesIO()).write(NOISE)


def test_writers_mix_channels_down_with_convert(tmp_path):
    stereo = (NOISE * 0.5 * 32767).astype(np.int16)
    memory = io.BytesIO()
    with adpcm68.WavWriter(memory, 22050, convert=True) as writer:
        writer.write(stereo)
    mixed = adpcm68._sound.float_to_int16(stereo.astype(np.float64).mean(axis=1) / 32768)
    samples, rate = adpcm68.read_wav(io.BytesIO(memory.getvalue()))
    assert rate == 22050 and np.array_equal(samples, mixed)


@pytest.mark.parametrize("Reader, make", [
    (adpcm68.WavReader, lambda s: adpcm68._sound._wav_image(s, 16000)),
    (adpcm68.StreamReader, lambda s: adpcm68.encode(s)),
], ids=["WavReader", "StreamReader"])
def test_readers_take_file_like_objects(Reader, make, tmp_path):
    samples = RNG.integers(-30000, 30000, 7000).astype(np.int16)
    data = make(samples)
    (tmp_path / "f").write_bytes(data)
    with Reader(tmp_path / "f") as from_path, Reader(io.BytesIO(data)) as from_memory:
        assert (from_memory.frames, from_memory.samplerate) == (from_path.frames,
                                                                from_path.samplerate)
        assert np.array_equal(from_memory.read(1234), from_path.read(1234))
        from_memory.seek(100)
        from_path.seek(100)
        assert [len(b) for b in from_memory] == [len(b) for b in from_path]
    with pytest.raises(ValueError, match="closed"):
        from_memory.read(1)


@pytest.mark.parametrize("format, subtype, channels", OTHER_FORMATS.values(),
                         ids=OTHER_FORMATS.keys())
@pytest.mark.parametrize("dtype", ["float64", "int16"])
def test_other_formats_read_as_soundfile_reads_them(format, subtype, channels, dtype, tmp_path):
    path = _written(tmp_path, subtype, channels, format)
    try:
        samples, rate = adpcm68.read(path, dtype=dtype)
    except adpcm68.FormatError as error:
        pytest.skip(f"this build reads no {format}: {error}")  # built without libsndfile
    expected, _ = sf.read(path, dtype=dtype)
    assert rate == 22050
    assert samples.dtype == expected.dtype and samples.shape == expected.shape
    assert np.array_equal(samples, expected)
    ours, theirs = adpcm68.info(path), sf.info(path)
    assert (ours.frames, ours.samplerate, ours.channels, ours.format, ours.subtype) == (
        theirs.frames, theirs.samplerate, theirs.channels, theirs.format, theirs.subtype)
    assert np.array_equal(adpcm68.read(io.BytesIO(path.read_bytes()), dtype=dtype)[0], expected)


def test_write_writes_flac_by_name_or_format(tmp_path):
    samples = RNG.integers(-30000, 30000, 5000).astype(np.int16)
    try:
        adpcm68.write(tmp_path / "out.flac", samples, 16000)
    except ValueError as error:
        pytest.skip(str(error))  # built without libsndfile
    theirs, rate = sf.read(tmp_path / "out.flac", dtype="int16")
    assert rate == 16000 and np.array_equal(theirs, samples)
    assert sf.info(tmp_path / "out.flac").subtype == "PCM_16"
    memory = io.BytesIO()
    adpcm68.write(memory, samples / 32768.0, 16000, format="FLAC")
    assert np.array_equal(sf.read(io.BytesIO(memory.getvalue()), dtype="int16")[0], samples)
