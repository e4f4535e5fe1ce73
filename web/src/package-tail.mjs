// SPDX-License-Identifier: MIT
// The package's face: one instance, made ready once, behind plain calls.

/** Thrown for a WAV file the reader refuses, with the reader's words. */
export const FormatError = adpcm68FormatError();

let codec = null;

function use() {
  if (codec === null) throw new Error('adpcm68 is not ready yet: await ready first');
  return codec;
}

/** The library's version, once ready. */
export let version = '';
/** The highest quality encode takes, once ready. */
export let maxQuality = 0;
/** The highest sampleRate a WAV header states, once ready. */
export let maxRate = 0;

/** Resolves once the module can be used. */
export const ready = WebAssembly.compile(adpcm68Bytes(ADPCM68_WASM)).then(async (module) => {
  codec = await adpcm68Core(module, FormatError);
  version = codec.version;
  maxQuality = codec.maxQuality;
  maxRate = codec.maxRate;
});

export function encode(samples, options) {
  return use().encode(samples, options);
}

export function decode(stream) {
  return use().decode(stream);
}

export function readWav(bytes) {
  return use().readWav(bytes);
}

export function writeWav(samples, sampleRate) {
  return use().writeWav(samples, sampleRate);
}

export function wavHeader(sampleCount, sampleRate) {
  return use().wavHeader(sampleCount, sampleRate);
}

export class StreamEncoder {
  constructor() {
    this._coder = new (use().StreamEncoder)();
  }
  push(samples) {
    return this._coder.push(samples);
  }
  finish() {
    return this._coder.finish();
  }
}

export class StreamDecoder {
  constructor() {
    this._coder = new (use().StreamDecoder)();
  }
  push(stream) {
    return this._coder.push(stream);
  }
  finish() {
    return this._coder.finish();
  }
}
