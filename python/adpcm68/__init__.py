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
    __version__,
    Decoder,
    Encoder,
    FormatError,
    StreamReader,
    StreamWriter,
    WavReader,
    WavWriter,
    decode,
    decode_file,
    encode,
    encode_file,
    read_wav,
    write_wav,
)

for _public in (Decoder, Encoder, FormatError, StreamReader, StreamWriter, WavReader, WavWriter):
    _public.__module__ = __name__
del _public

__all__ = [
    "__version__",
    "Decoder",
    "Encoder",
    "FormatError",
    "StreamReader",
    "StreamWriter",
    "WavReader",
    "WavWriter",
    "decode",
    "decode_file",
    "encode",
    "encode_file",
    "read_wav",
    "write_wav",
]
