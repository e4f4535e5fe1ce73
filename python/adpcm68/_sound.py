# SPDX-License-Identifier: MIT
"""Sound files as soundfile reads and writes them: read(), write(), info()
and blocks(), numpy arrays of any of soundfile's dtypes, file-like objects
wherever a path is taken, and the library's readers and writers with
soundfile's attributes.

Scaling follows soundfile: integer samples read as floats are divided by
2**(bits - 1) (8-bit unsigned ones centred first), so they lie in [-1, 1);
floats written as 16 bits are multiplied by 32768, rounded down and clipped
to [-32768, 32767]; a wider integer read as int16 keeps its top 16 bits.
"""

import io
import os
import struct
import warnings
from typing import NamedTuple

import numpy as np

from . import _adpcm68

STREAM_RATE = 44100
DTYPES = ("float64", "float32", "int16")


# ---------------------------------------------------------------- sources


def _is_path(file):
    return isinstance(file, (str, bytes, os.PathLike))


def _source(file):
    """A path as it is, or the bytes of a file-like object from where it stands."""
    if _is_path(file):
        return file
    if hasattr(file, "read"):
        data = file.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"{type(file).__name__} gives {type(data).__name__}, not bytes: "
                            "open the file in binary mode ('rb')")
        return memoryview(bytes(data))  # bytes alone would be a path
    raise TypeError(f"file must be a path (str, bytes, os.PathLike) or a binary file-like "
                    f"object, not {type(file).__name__}")


def _name(file):
    if _is_path(file):
        return os.fsdecode(file)
    return getattr(file, "name", "") if isinstance(getattr(file, "name", ""), str) else ""


# ---------------------------------------------------------------- samples


def _unpack(data, fields):
    """A WAV data chunk's bytes as integers or floats, and the bits of an
    integer sample (0 for floats)."""
    kind, width = fields.get("kind", "signed"), fields.get("bytes", 2)
    if data.dtype == np.int16:
        return data, 16
    if kind == "float":
        return data.view("<f4" if width == 4 else "<f8"), 0
    if kind == "unsigned":
        return data.astype(np.int16) - 128, 8
    if width == 3:
        triples = data.reshape(-1, 3).astype(np.int32)
        values = triples[:, 0] | (triples[:, 1] << 8) | (triples[:, 2] << 16)
        return np.where(values >= 1 << 23, values - (1 << 24), values).astype(np.int32), 24
    return data.view({2: "<i2", 4: "<i4", 8: "<i8"}[width]), 8 * width


def float_to_int16(samples) -> np.ndarray:
    """Floats in [-1, 1] as soundfile writes them to 16 bits."""
    scaled = np.floor(np.asarray(samples, dtype=np.float64) * 32768.0)
    return np.clip(scaled, -32768, 32767).astype(np.int16)


def _in_dtype(values, bits, dtype):
    if dtype not in DTYPES:
        raise ValueError(f"dtype must be one of {', '.join(DTYPES)}, not {dtype!r}")
    if dtype == "int16":
        if bits == 0:
            return float_to_int16(values)
        if bits == 8:
            return (values.astype(np.int16) << 8).astype(np.int16)
        if bits > 16:
            return (values >> (bits - 16)).astype(np.int16)
        return values.astype(np.int16, copy=False)
    if bits == 0:
        return values.astype(dtype, copy=False)
    return (values / float(1 << (bits - 1))).astype(dtype, copy=False)


def _shaped(values, channels, always_2d):
    if channels > 1 or always_2d:
        return values[: len(values) // channels * channels].reshape(-1, channels)
    return values


# ---------------------------------------------------------------- info


class SoundInfo(NamedTuple):
    """What info() says of a sound file, by soundfile's names."""

    name: str
    samplerate: int
    channels: int
    frames: int
    format: str
    subtype: str

    @property
    def duration(self):
        return self.frames / self.samplerate if self.samplerate else 0.0

    def __str__(self):
        return (f"{self.name}\nsamplerate: {self.samplerate} Hz\nchannels: {self.channels}\n"
                f"duration: {self.duration:.3f} s\nformat: {self.format}\nsubtype: {self.subtype}")


def info(file):
    """The frames, samplerate, channels, format, subtype and duration of any
    file read() takes, from its header where it has one."""
    name = _name(file)
    _, fields = _adpcm68._read_sound(_source(file), header=True)
    return SoundInfo(name, fields["samplerate"], fields["channels"], fields["frames"],
                     fields["format"], fields["subtype"])


# ---------------------------------------------------------------- read


def read(file, frames=-1, start=0, stop=None,
         dtype="float64", always_2d=False, convert=False):
    """(samples, samplerate) of a WAV file (any PCM layout encode --convert
    reads) or an ADPCM68 stream (44100 Hz), told apart by their content, as
    soundfile.read gives them: float64 by default, 'float32' or 'int16' on
    request; several channels as a (frames, channels) array. With
    convert=True the file is first mixed down to mono, resampled to 44100 Hz
    and dithered to 16 bits, as encode --convert does."""
    source = _source(file)
    data, fields = _adpcm68._read_sound(source, convert=convert)
    values, bits = _unpack(data, fields)
    channels = 1 if convert else fields["channels"]
    samples = _shaped(_in_dtype(values, bits, dtype), channels, always_2d)
    total = len(samples)
    stop = total if stop is None else stop
    if frames >= 0:
        stop = min(stop, start + frames)
    return samples[start:stop], fields["samplerate"]


def blocks(file, blocksize=65536, overlap=0, frames=-1, start=0,
           stop=None, dtype="float64", always_2d=False,
           convert=False):
    """The file's samples in blocks of `blocksize` frames, each beginning
    `overlap` frames before the last one ended, as soundfile.blocks."""
    if not 0 <= overlap < blocksize:
        raise ValueError("overlap must be from 0 to blocksize - 1")
    samples, _ = read(file, frames, start, stop, dtype, always_2d, convert)
    step = blocksize - overlap
    for begin in range(0, max(len(samples) - overlap, 1) if len(samples) else 0, step):
        yield samples[begin:begin + blocksize]


# ---------------------------------------------------------------- conversion to 16-bit mono


def _wav_image(samples, samplerate):
    """A WAV file in memory of any array: its dtype's layout, its channels."""
    samples = np.asarray(samples)
    channels = samples.shape[1] if samples.ndim == 2 else 1
    if samples.dtype.kind == "f":
        tag, layout = 3, "<f8" if samples.dtype.itemsize == 8 else "<f4"
    elif samples.dtype.kind in "iu" and samples.dtype.itemsize == 1:
        tag, layout = 1, "u1"
        samples = samples.astype(np.int16) + 128 if samples.dtype.kind == "i" else samples
    elif samples.dtype.kind in "iu":
        tag, layout = 1, "<i2" if samples.dtype.itemsize == 2 else "<i4"
    else:
        raise TypeError(f"samples must be integers or floats, not {samples.dtype}")
    data = np.ascontiguousarray(samples, dtype=layout).tobytes()
    width = np.dtype(layout).itemsize
    fmt = struct.pack("<HHIIHH", tag, channels, samplerate, samplerate * channels * width,
                      channels * width, 8 * width)
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack(
        "<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def to_mono16(samples, samplerate: int = STREAM_RATE, convert: bool = False,
              floats: bool = False):
    """Samples as the coders take them (1-D int16). With convert=True any
    array (floats, several channels as (frames, channels), another rate)
    becomes what encode --convert makes of a WAV file of those samples;
    with `floats`, a float array becomes 16 bits as soundfile writes it.
    Anything else is passed on as it is, for the coder to take or refuse."""
    if convert:
        samples = np.asarray(samples)
        if samples.ndim not in (1, 2):
            raise ValueError("samples must be one- or two-dimensional (frames, channels)")
        if samples.dtype == np.int16 and samples.ndim == 1 and samplerate == STREAM_RATE:
            return samples
        mono, _ = _adpcm68._read_sound(memoryview(_wav_image(samples, samplerate)), convert=True)
        return mono.view("<i2")
    if floats and isinstance(samples, np.ndarray) and samples.dtype.kind == "f":
        if samples.ndim == 2 and samples.shape[1] == 1:
            samples = samples[:, 0]
        if samples.ndim == 1:
            return float_to_int16(samples)
    return samples


# ---------------------------------------------------------------- write


FORMATS = {".wav": "WAV", ".adpcm68": "ADPCM68", ".flac": "FLAC"}


def _format_of(file, format):
    if format is not None:
        chosen = format.upper()
    else:
        extension = os.path.splitext(_name(file))[1].lower()
        chosen = FORMATS.get(extension, "WAV")
    if chosen not in ("WAV", "ADPCM68", "FLAC"):
        raise ValueError(f"format {chosen!r}: write() writes WAV, FLAC and ADPCM68")
    return chosen


def write(file, data, samplerate=STREAM_RATE, format=None,
          convert=False, overwrite=True):
    """Write samples as a 16-bit mono WAV file (the canonical 44-byte
    header) or, from the name's extension (.adpcm68, .flac) or format=
    ('ADPCM68', 'FLAC'), an ADPCM68 stream or a 16-bit mono FLAC file. Floats in [-1, 1] become 16 bits as soundfile writes
    them; convert=True takes several channels and any rate, as encode()
    does. A path bears its name only once the file is whole; a file-like
    object is written where it stands."""
    chosen = _format_of(file, format)
    samples = to_mono16(data, samplerate, convert, floats=True)
    rate = STREAM_RATE if convert else samplerate
    if chosen == "ADPCM68" and rate != STREAM_RATE:
        warnings.warn(f"{rate} Hz: an ADPCM68 stream plays at 44100 Hz; convert=True "
                      "resamples", stacklevel=2)
    if chosen == "FLAC":
        image = _adpcm68._write_flac(samples, rate, file if _is_path(file) else None,
                                     overwrite=overwrite)
        if image is not None:
            file.write(image)
        return
    if _is_path(file):
        if chosen == "WAV":
            _adpcm68.write_wav(file, samples, rate, overwrite=overwrite)
        else:
            with _adpcm68.StreamWriter(file, overwrite=overwrite) as writer:
                writer.write(samples)
        return
    if chosen == "WAV":
        file.write(_wav_image(np.asarray(samples, dtype=np.int16), rate))
    else:
        file.write(_adpcm68.encode(samples))


# ---------------------------------------------------------------- the module's calls on file-like objects


def read_wav(path, convert=False):
    if _is_path(path):
        return _adpcm68.read_wav(path, convert)
    data, fields = _adpcm68._read_sound(_source(path), convert=convert)
    if fields["format"] != "WAV" or (not convert and fields["subtype"] != "PCM_16") or (
            not convert and fields["channels"] != 1):
        raise _adpcm68.FormatError(f"{_name(path) or '<file>'}: not a 16-bit mono WAV file "
                                   "(convert=True takes any PCM WAV file)")
    values, _ = _unpack(data, fields)
    return np.array(values, dtype=np.int16), fields["samplerate"]


def encode(samples, *, quality=0, threads=0, convert=False,
           samplerate=STREAM_RATE):
    return _adpcm68.encode(to_mono16(samples, samplerate, convert), quality=quality,
                           threads=threads)


def encode_file(src, dst, *, overwrite=True, quality=0, threads=0,
                convert=False):
    if _is_path(src) and _is_path(dst):
        return _adpcm68.encode_file(src, dst, overwrite=overwrite, quality=quality,
                                    threads=threads, convert=convert)
    samples, _ = read_wav(src if _is_path(src) else io.BytesIO(_source(src)), convert)
    stream = _adpcm68.encode(samples, quality=quality, threads=threads)
    if _is_path(dst):
        _adpcm68._write_bytes(dst, stream, overwrite=overwrite)
    else:
        dst.write(stream)


def decode_file(src, dst, rate=STREAM_RATE, *, overwrite=True,
                threads=0):
    if _is_path(src) and _is_path(dst):
        return _adpcm68.decode_file(src, dst, rate, overwrite=overwrite, threads=threads)
    if _is_path(src):
        with open(src, "rb") as file:
            stream = file.read()
    else:
        stream = _source(src)
    samples = _adpcm68.decode(stream, threads=threads)
    if _is_path(dst):
        _adpcm68.write_wav(dst, samples, rate, overwrite=overwrite)
    else:
        dst.write(_wav_image(samples, rate))


# ---------------------------------------------------------------- readers as soundfile's


class _ArrayReader:
    """A file-like object's samples, read whole, handed out as the library's
    readers hand out a file's."""

    def __init__(self, samples, rate):
        self._samples, self.rate, self._position, self.closed = samples, rate, 0, False

    @property
    def frames(self):
        return len(self._samples)

    def read(self, frames=None):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        end = len(self._samples) if frames is None else min(len(self._samples),
                                                            self._position + frames)
        block = self._samples[self._position:end].copy()
        self._position = end
        return block

    def __next__(self):
        block = self.read(65536)
        if len(block) == 0:
            raise StopIteration
        return block

    def close(self):
        self.closed = True


class _SoundReader:
    """A file read a block at a time, with soundfile's frames, samplerate,
    channels, seek, tell and blocks beside the library reader's read,
    iteration and closing. Blocks are int16, as the library reads them. A
    binary file-like object is read whole, from where it stands."""

    _Reader = None  # the compiled reader

    def __init__(self, path):
        self._path = path
        self._reader = self._open()
        self._position = 0

    def _open(self):
        if _is_path(self._path):
            return self._Reader(self._path)
        if not isinstance(self._path, memoryview):
            self._path = _source(self._path)  # read once; seeking back reads it again
        return _ArrayReader(*self._samples_of(self._path))

    @property
    def frames(self):
        return self._reader.frames

    @property
    def channels(self):
        return 1

    @property
    def closed(self):
        return self._reader.closed

    @property
    def name(self):
        return os.fsdecode(self._path) if _is_path(self._path) else ""

    def read(self, frames=None):
        block = self._reader.read(None if frames is not None and frames < 0 else frames)
        self._position += len(block)
        return block

    def tell(self):
        return self._position

    def seek(self, frames, whence=os.SEEK_SET):
        """Moves to a frame, counted as for a file's seek; returns it. Back
        in the file the reading starts again from the top: a stream's
        samples depend on all before them."""
        base = {os.SEEK_SET: 0, os.SEEK_CUR: self._position, os.SEEK_END: self.frames}[whence]
        target = base + frames
        if not 0 <= target <= self.frames:
            raise ValueError(f"frame {target} is outside the file's 0 to {self.frames}")
        if target < self._position:
            self._reader.close()
            self._reader = self._open()
            self._position = 0
        while self._position < target:
            if len(self.read(min(target - self._position, 1 << 20))) == 0:
                break
        return self._position

    def blocks(self, blocksize=65536, overlap=0, frames=-1):
        """Blocks of `blocksize` frames from where the reader stands, each
        beginning `overlap` frames before the last one ended, as
        soundfile.SoundFile.blocks."""
        if not 0 <= overlap < blocksize:
            raise ValueError("overlap must be from 0 to blocksize - 1")
        left = self.frames - self._position if frames < 0 else frames
        kept = np.zeros(0, dtype=np.int16)
        while left > 0:
            fresh = self.read(min(blocksize - len(kept), left))
            if len(fresh) == 0:
                break
            left -= len(fresh)
            block = np.concatenate((kept, fresh)) if len(kept) else fresh
            yield block
            kept = block[len(block) - overlap:] if overlap else kept

    def close(self):
        self._reader.close()

    def __iter__(self):
        return self

    def __next__(self):
        block = next(self._reader)
        self._position += len(block)
        return block

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()
        return False


class StreamReader(_SoundReader):
    __doc__ = _adpcm68.StreamReader.__doc__.split("--\n\n", 1)[-1]
    _Reader = _adpcm68.StreamReader

    @staticmethod
    def _samples_of(data):
        return _adpcm68.decode(data), STREAM_RATE

    @property
    def samplerate(self):
        return STREAM_RATE


class WavReader(_SoundReader):
    __doc__ = _adpcm68.WavReader.__doc__.split("--\n\n", 1)[-1]
    _Reader = _adpcm68.WavReader

    @staticmethod
    def _samples_of(data):
        return read_wav(io.BytesIO(data))

    @property
    def samplerate(self):
        return self._reader.rate

    @property
    def rate(self):
        return self._reader.rate


# ---------------------------------------------------------------- writers


def _block_for_writer(samples, convert):
    """A block as a writer takes it: floats as soundfile writes them; with
    convert=True any array, several channels mixed down (their mean, each
    integer scaled by its width first), at the writer's own rate."""
    if convert:
        samples = np.asarray(samples)
        if samples.dtype.kind in "iu":
            bits = 8 * samples.dtype.itemsize
            centre = 128 if samples.dtype.kind == "u" and bits == 8 else 0
            samples = (samples.astype(np.float64) - centre) / float(1 << (bits - 1))
        if samples.ndim == 2:
            samples = samples.mean(axis=1)
        return float_to_int16(samples)
    return to_mono16(samples, floats=True)


class _MemoryWriter:
    """Samples for a file-like object, written to it whole at close."""

    def __init__(self, file, image):
        self._file, self._image, self._blocks, self.closed = file, image, [], False

    @property
    def frames(self):
        return sum(len(block) for block in self._blocks)

    def write(self, samples):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        view = memoryview(samples) if not isinstance(samples, np.ndarray) else None
        block = np.asarray(view if view is not None else samples)
        if block.dtype != np.int16 or block.ndim != 1:
            _adpcm68.encode(samples)  # refused as the coder refuses it
        self._blocks.append(block.astype(np.int16).copy())

    def close(self):
        if self.closed:
            return
        self.closed = True
        samples = np.concatenate(self._blocks) if self._blocks else np.zeros(0, np.int16)
        self._file.write(self._image(samples))

    def discard(self):
        self.closed = True
        self._blocks = []


class _SoundWriter:
    """A writer of the library's, to a path (the file bears its name only
    once whole) or to a binary file-like object (written at close); it
    takes floats as soundfile writes them, and with convert=True arrays of
    several channels, mixed down."""

    _Writer = None

    def __init__(self, path, *args, overwrite=True, convert=False):
        self._convert = convert
        if _is_path(path):
            self._writer = self._Writer(path, *args, overwrite=overwrite)
        else:
            self._writer = _MemoryWriter(path, self._image)

    def write(self, samples):
        self._writer.write(_block_for_writer(samples, self._convert))

    def close(self):
        self._writer.close()

    def discard(self):
        self._writer.discard()

    @property
    def closed(self):
        return self._writer.closed

    @property
    def frames(self):
        return self._writer.frames

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self.discard()
        return False


class StreamWriter(_SoundWriter):
    __doc__ = _adpcm68.StreamWriter.__doc__.split("--\n\n", 1)[-1]
    _Writer = _adpcm68.StreamWriter

    def __init__(self, path, *, overwrite=True, convert=False):
        super().__init__(path, overwrite=overwrite, convert=convert)

    @staticmethod
    def _image(samples):
        return _adpcm68.encode(samples)


class WavWriter(_SoundWriter):
    __doc__ = _adpcm68.WavWriter.__doc__.split("--\n\n", 1)[-1]
    _Writer = _adpcm68.WavWriter

    def __init__(self, path, rate=STREAM_RATE, *, overwrite=True, convert=False):
        self.rate = rate
        if not _is_path(path):  # as the compiled writer checks it
            if not isinstance(rate, int) or isinstance(rate, bool):
                raise TypeError(f"rate must be an integer, not {type(rate).__name__}")
            if not 1 <= rate <= _adpcm68.MAX_RATE:
                raise ValueError(f"rate must be from 1 to {_adpcm68.MAX_RATE} Hz, not {rate}")
        super().__init__(path, rate, overwrite=overwrite, convert=convert)

    @property
    def samplerate(self):
        return self.rate

    def _image(self, samples):
        return _wav_image(samples, self.rate)


def write_wav(path, samples, rate=STREAM_RATE, *, overwrite=True):
    if _is_path(path):
        return _adpcm68.write_wav(path, samples, rate, overwrite=overwrite)
    if not isinstance(rate, int) or isinstance(rate, bool):
        raise TypeError(f"rate must be an integer, not {type(rate).__name__}")
    if not 1 <= rate <= _adpcm68.MAX_RATE:
        raise ValueError(f"rate must be from 1 to {_adpcm68.MAX_RATE} Hz, not {rate}")
    block = np.asarray(memoryview(samples) if not isinstance(samples, np.ndarray) else samples)
    if block.dtype != np.int16 or block.ndim != 1:
        _adpcm68.encode(samples)  # refused as the coder refuses it
    path.write(_wav_image(block, rate))
