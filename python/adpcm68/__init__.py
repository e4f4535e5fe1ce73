# SPDX-License-Identifier: MIT
"""ADPCM68 streams for Python: the codec on numpy arrays and the library's file conversions.

An ADPCM68 stream is headerless 4-bit IMA ADPCM, mono, two samples a byte
(the earlier in the high nibble), always starting from predictor 0 and step
index 0. It stores no sample rate.

    import adpcm68
    samples, rate = adpcm68.read_wav("speech.wav")    # int16 array, header's rate
    stream = adpcm68.encode(samples)                  # bytes, len(samples) // 2
    decoded = adpcm68.decode(stream)                  # int16 array

Files: encode_file(src, dst) and decode_file(src, dst, rate=44100) convert as
the library's exports do, writing each output whole or not at all;
read_wav(path, convert=False) and write_wav(path, samples, rate=44100) read and
write WAV files. Encoder and Decoder code pieces of any length; StreamReader,
StreamWriter, WavReader and WavWriter read and write files a block at a time
(as context managers, a writer left by an exception leaves no file). A refused file raises FormatError with the
reader's reason; file failures raise OSError with errno and the file's name.
The GIL is released while coding, so threads code at once.

`python3 -m adpcm68 batch SRC_DIR DST_DIR` converts a folder tree on a Dask
cluster (see adpcm68.batch).
"""

from ._adpcm68 import (
    MAX_QUALITY,
    MAX_RATE,
    MAX_STREAM_BYTES,
    TEMPORARY_STEM,
    __version__,
    Decoder,
    Encoder,
    FormatError,
    decode,
)
from . import _adpcm68
from ._sound import (
    SoundInfo,
    StreamReader,
    StreamWriter,
    WavReader,
    WavWriter,
    blocks,
    decode_file,
    encode,
    encode_file,
    info,
    read,
    read_wav,
    write,
    write_wav,
)


def _described(function, compiled, more: str = "") -> None:
    """A wrapper's docstring: the compiled call's, without its signature
    line, and what the wrapper adds."""
    function.__doc__ = compiled.__doc__.split("--\n\n", 1)[-1] + more


_described(encode, _adpcm68.encode,
           "\n\nconvert=True takes any array: floats, several channels as (frames, "
           "channels),\nat `samplerate`, made 16-bit mono at 44100 Hz as encode --convert "
           "makes a\nWAV file of them.")
_described(encode_file, _adpcm68.encode_file,
           "\n\n`src` and `dst` may be binary file-like objects (io.BytesIO, open files).")
_described(decode_file, _adpcm68.decode_file,
           "\n\n`src` and `dst` may be binary file-like objects (io.BytesIO, open files).")
_described(read_wav, _adpcm68.read_wav,
           "\n\n`path` may be a binary file-like object (io.BytesIO, an open file).")
_described(write_wav, _adpcm68.write_wav,
           "\n\n`path` may be a binary file-like object, written where it stands.")

for _public in (Decoder, Encoder, FormatError, StreamReader, StreamWriter, WavReader, WavWriter,
                SoundInfo):
    _public.__module__ = __name__
del _public

__all__ = [
    "__version__",
    "Decoder",
    "Encoder",
    "FormatError",
    "SoundInfo",
    "StreamReader",
    "StreamWriter",
    "WavReader",
    "WavWriter",
    "blocks",
    "decode",
    "decode_file",
    "encode",
    "encode_file",
    "info",
    "read",
    "read_wav",
    "write",
    "write_wav",
]
