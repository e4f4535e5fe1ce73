// SPDX-License-Identifier: MIT
// adpcm68: ADPCM68 streams (headerless 4-bit IMA ADPCM, two codes a byte,
// high nibble first, zero start state) in Node 18+ and browsers.

/** Resolves once the module can be used; every other call needs it. */
export const ready: Promise<void>;

/** The library's version ("1.0.0"), once ready. */
export let version: string;

/** The highest quality encode takes, once ready. */
export let maxQuality: number;
/** The highest sampleRate a WAV header states (1000000), once ready. */
export let maxRate: number;

/** Thrown by readWav for a file the reader refuses, with the reader's words. */
export class FormatError extends Error {
  name: 'FormatError';
}

export interface EncodeOptions {
  /** 0 (default, the greedy encoder) to maxQuality: searches for codes that decode closer. */
  quality?: number;
}

/**
 * A stream of floor(samples.length / 2) bytes, the native tool's bytes at
 * the same quality; an odd last sample is left out.
 */
export function encode(samples: Int16Array, options?: EncodeOptions): Uint8Array;

/** Two samples a stream byte. */
export function decode(stream: Uint8Array): Int16Array;

export interface WavContents {
  samples: Int16Array;
  sampleRate: number;
  channels: number;
}

/**
 * 16-bit mono PCM through the library's reader; a header written for a
 * pipe runs to the end of the bytes. Throws FormatError with the reason it
 * refuses any other file.
 */
export function readWav(bytes: Uint8Array): WavContents;

/** A 16-bit mono WAV file with the canonical 44-byte header; sampleRate 1 to maxRate (44100). */
export function writeWav(samples: Int16Array, sampleRate?: number): Uint8Array;

/**
 * The canonical 44-byte header alone, for a WAV file of sampleCount samples
 * written a piece at a time (with StreamDecoder); sampleRate as writeWav's.
 */
export function wavHeader(sampleCount: number, sampleRate?: number): Uint8Array;

/** Encodes samples pushed in pieces; the bytes equal encode()'s on all of them. */
export class StreamEncoder {
  constructor();
  /** The bytes the samples so far complete; an odd sample waits for the next push. */
  push(samples: Int16Array): Uint8Array;
  /** Ends the stream (a last odd sample is dropped) and releases the coder. */
  finish(): Uint8Array;
}

/** Decodes stream bytes pushed in pieces, carrying the coder's state. */
export class StreamDecoder {
  constructor();
  push(stream: Uint8Array): Int16Array;
  /** Ends the stream and releases the coder. */
  finish(): Int16Array;
}
