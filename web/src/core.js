// SPDX-License-Identifier: MIT
// The package's calls over one instance of the WebAssembly module, which
// holds the library's own codec, WAV reader, canonical header and searching
// encoder. adpcm68Core refers to nothing outside its body but
// adpcm68FormatError, so that the page can hand the source of the two to a
// Web Worker as it stands. FormatError is the class thrown for a WAV file
// the reader refuses, with the reader's words.
async function adpcm68Core(wasmModule, FormatError = adpcm68FormatError()) {
  const UINT32_MAX = 0xffffffff;
  const INT32_MAX = 0x7fffffff;
  const WAV_HEADER_SIZE = 44;

  // The module ends a call it cannot finish (an abort in the C++) by
  // calling exit, which is thrown here.
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new WebAssembly.RuntimeError(`the codec stopped (exit ${code})`);
      },
    },
  };
  function started(instance) {
    instance.exports._initialize();
    return instance.exports;
  }
  let exports = started(await WebAssembly.instantiate(wasmModule, imports));

  // Runs a call into the module. A call that traps leaves the instance's
  // memory half done, so it is replaced by a fresh one before the error is
  // passed on; coders made on the old one then refuse to go on.
  function guarded(call) {
    try {
      return call();
    } catch (error) {
      if (error instanceof WebAssembly.RuntimeError)
        exports = started(new WebAssembly.Instance(wasmModule, imports));
      throw error;
    }
  }

  function bytesAt(pointer, size) {
    return new Uint8Array(exports.memory.buffer, pointer >>> 0, size);
  }

  // The module's addresses are 32-bit: a larger buffer cannot be had.
  function allocate(size) {
    if (size > UINT32_MAX) throw new RangeError('not enough memory');
    const pointer = exports.a68_alloc(size) >>> 0;
    if (pointer === 0) throw new RangeError('not enough memory');
    return pointer;
  }

  // Runs `work` with module buffers of the sizes given, freed after it.
  function withBuffers(sizes, work) {
    return guarded(() => {
      const pointers = [];
      try {
        for (const size of sizes) pointers.push(allocate(size));
        return work(...pointers);
      } finally {
        for (const pointer of pointers) exports.a68_free(pointer);
      }
    });
  }

  function text(pointer) {
    const memory = new Uint8Array(exports.memory.buffer);
    let end = pointer >>> 0;
    while (memory[end] !== 0) ++end;
    return new TextDecoder().decode(memory.subarray(pointer >>> 0, end));
  }

  function requireType(value, type, what) {
    if (!(value instanceof type)) throw new TypeError(`${what} must be a ${type.name}`);
  }

  const version = text(exports.a68_version());
  const maxQuality = exports.a68_max_quality();
  // The library's limits: the highest rate a header states, the longest
  // stream whose WAV image a 32-bit header can describe, and the largest
  // data chunk it can state (unsigned, as the module returns them).
  const maxRate = exports.a68_max_rate() >>> 0;
  const MAX_STREAM_BYTES = exports.a68_max_stream_bytes() >>> 0;
  const MAX_DATA_BYTES = exports.a68_max_data_bytes() >>> 0;

  function checkQuality(quality) {
    if (!Number.isInteger(quality) || quality < 0 || quality > maxQuality)
      throw new RangeError(`quality must be an integer from 0 to ${maxQuality}`);
  }

  function sampleBytes(samples) {
    return new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  }

  // Samples a piece of the greedy coders takes: enough that a call costs
  // nothing beside its work, and the module holds a few MiB for them
  // whatever the length.
  const PIECE = 1 << 20;

  // A stream of floor(samples.length / 2) bytes: an odd last sample's
  // half-filled byte is left out, as the tool leaves it out. Quality 0 is
  // coded a piece at a time, the state carried across (the same bytes).
  function encode(samples, options = {}) {
    requireType(samples, Int16Array, 'samples');
    const quality = options.quality === undefined ? 0 : options.quality;
    checkQuality(quality);
    const count = samples.length;
    if (count < 2) return new Uint8Array(0);
    if (quality > 0) {
      if (count > INT32_MAX) throw new RangeError(`too long: the search takes at most ${INT32_MAX} samples`);
      return withBuffers([2 * count, Math.ceil(count / 2)], (input, output) => {
        bytesAt(input, 2 * count).set(sampleBytes(samples));
        if (!exports.a68_encode(input, count, output, quality)) throw new RangeError('not enough memory');
        return bytesAt(output, Math.floor(count / 2)).slice();
      });
    }
    const even = count - (count % 2);
    const stream = new Uint8Array(even / 2);
    withBuffers([8, 2 * PIECE, PIECE / 2], (state, input, output) => {
      new Int32Array(exports.memory.buffer, state, 2).fill(0);
      for (let at = 0; at < even; at += PIECE) {
        const piece = Math.min(PIECE, even - at);
        bytesAt(input, 2 * piece).set(sampleBytes(samples.subarray(at, at + piece)));
        exports.a68_encode_part(state, input, piece, output);
        stream.set(bytesAt(output, piece / 2), at / 2);
      }
    });
    return stream;
  }

  function decode(stream) {
    requireType(stream, Uint8Array, 'stream');
    const samples = new Int16Array(2 * stream.length);
    if (stream.length === 0) return samples;
    const bytes = sampleBytes(samples);
    withBuffers([8, PIECE / 2, 2 * PIECE], (state, input, output) => {
      new Int32Array(exports.memory.buffer, state, 2).fill(0);
      for (let at = 0; at < stream.length; at += PIECE / 2) {
        const piece = Math.min(PIECE / 2, stream.length - at);
        bytesAt(input, piece).set(stream.subarray(at, at + piece));
        exports.a68_decode_part(state, input, piece, output);
        bytes.set(bytesAt(output, 4 * piece), 4 * at);
      }
    });
    return samples;
  }

  // 16-bit mono PCM through the library's reader, with its refusals.
  function readWav(bytes) {
    requireType(bytes, Uint8Array, 'bytes');
    if (bytes.length > UINT32_MAX) throw new FormatError('too large: a WAV file holds at most 4 GiB');
    return withBuffers([Math.max(bytes.length, 1), 16], (file, fieldsPointer) => {
      bytesAt(file, bytes.length).set(bytes);
      const taken = exports.a68_read_wav(file, bytes.length, fieldsPointer);
      const fields = new Uint32Array(exports.memory.buffer, fieldsPointer, 4).slice();
      if (!taken) throw new FormatError(text(exports.a68_problem()));
      const [offset, size, sampleRate, channels] = fields;
      const count = Math.floor(size / 2);
      const samples = new Int16Array(count);
      sampleBytes(samples).set(bytesAt(file + offset, 2 * count));
      return { samples, sampleRate, channels };
    });
  }

  // The library's canonical 44-byte header of a 16-bit mono WAV file of
  // `sampleCount` samples, for a file written a piece at a time.
  function wavHeader(sampleCount, sampleRate = 44100) {
    if (!Number.isInteger(sampleCount) || sampleCount < 0 || 2 * sampleCount > MAX_DATA_BYTES)
      throw new RangeError('too many samples for a WAV file');
    return withBuffers([WAV_HEADER_SIZE], (header) => {
      if (!Number.isInteger(sampleRate) || !exports.a68_wav_header(header, 2 * sampleCount, sampleRate))
        throw new RangeError(`sampleRate must be an integer from 1 to ${maxRate} Hz`);
      return bytesAt(header, WAV_HEADER_SIZE).slice();
    });
  }

  // A 16-bit mono WAV file with that header.
  function writeWav(samples, sampleRate = 44100) {
    requireType(samples, Int16Array, 'samples');
    const header = wavHeader(samples.length, sampleRate);
    const wav = new Uint8Array(WAV_HEADER_SIZE + samples.byteLength);
    wav.set(header);
    wav.set(sampleBytes(samples), WAV_HEADER_SIZE);
    return wav;
  }

  // The native coders' objects, released by finish() or, failing that,
  // when the JavaScript object is collected.
  const released = new FinalizationRegistry(({ owner, pointer, remove }) => {
    if (owner === exports) remove(pointer);
  });

  // A remover that holds no reference to the coder it removes for.
  function remover(name) {
    return (pointer) => exports[name](pointer);
  }

  class Coder {
    constructor(create, remove) {
      this._owner = exports;
      this._remove = remover(remove);
      this._pointer = guarded(() => exports[create]() >>> 0);
      if (this._pointer === 0) throw new RangeError('not enough memory');
      released.register(this, { owner: exports, pointer: this._pointer, remove: this._remove }, this);
    }
    _live() {
      if (this._pointer === 0) throw new Error('finished');
      if (this._owner !== exports) throw new Error('the codec was restarted; start a new stream');
      return this._pointer;
    }
    _release() {
      const pointer = this._live();
      released.unregister(this);
      this._remove(pointer);
      this._pointer = 0;
    }
  }

  // Samples in pieces of any length; each push returns the bytes the
  // pieces so far complete, and finish() ends the stream (a last odd
  // sample is dropped, as by encode).
  class StreamEncoder extends Coder {
    constructor() {
      super('a68_encoder_new', 'a68_encoder_delete');
    }
    push(samples) {
      requireType(samples, Int16Array, 'samples');
      const encoder = this._live();
      const count = samples.length;
      if (count === 0) return new Uint8Array(0);
      return withBuffers([2 * count, Math.ceil(count / 2)], (input, output) => {
        bytesAt(input, 2 * count).set(sampleBytes(samples));
        const written = exports.a68_encoder_push(encoder, input, count, output);
        return bytesAt(output, written).slice();
      });
    }
    finish() {
      this._release();
      return new Uint8Array(0);
    }
  }

  // Stream bytes in pieces of any length, two samples a byte.
  class StreamDecoder extends Coder {
    constructor() {
      super('a68_decoder_new', 'a68_decoder_delete');
    }
    push(stream) {
      requireType(stream, Uint8Array, 'stream');
      const decoder = this._live();
      if (stream.length === 0) return new Int16Array(0);
      return withBuffers([stream.length, 4 * stream.length], (input, output) => {
        bytesAt(input, stream.length).set(stream);
        exports.a68_decoder_push(decoder, input, stream.length, output);
        return new Int16Array(bytesAt(output, 4 * stream.length).slice().buffer);
      });
    }
    finish() {
      this._release();
      return new Int16Array(0);
    }
  }

  return {
    version,
    maxQuality,
    maxRate,
    MAX_STREAM_BYTES,
    FormatError,
    encode,
    decode,
    readWav,
    writeWav,
    wavHeader,
    StreamEncoder,
    StreamDecoder,
  };
}

function adpcm68FormatError() {
  return class FormatError extends Error {
    constructor(message) {
      super(message);
      this.name = 'FormatError';
    }
  };
}

// The module's bytes from the base64 text the build puts in the package.
function adpcm68Bytes(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
