// SPDX-License-Identifier: MIT
// The package in Node against the native tool: the same bytes from encode
// (every quality) and decode over the corpus, the same refusals in the same
// words, and the streaming coders equal to the whole ones.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { runTool, scratch, streamCorpus, testSound, wavCorpus, wavImage, webDir } from './native.mjs';

const adpcm68 = await import(pathToFileURL(join(webDir, 'adpcm68.mjs')).href);
await adpcm68.ready;

const work = scratch();
after(() => work.remove());

const qualities = [0, 1, 2, 3, 4];

// The package's encode of a WAV file, or the words of its refusal.
function encodeFile(bytes, quality) {
  try {
    return { bytes: Buffer.from(adpcm68.encode(adpcm68.readWav(bytes).samples, { quality })) };
  } catch (error) {
    if (!(error instanceof adpcm68.FormatError)) throw error;
    return { refusal: error.message };
  }
}

const generated = [
  { name: 'sound of 3 s', bytes: wavImage(testSound(3 * 44100)) },
  { name: 'odd sample count at 8000 Hz', bytes: wavImage(testSound(4001, 7), 8000) },
  { name: 'stereo', bytes: wavImage(testSound(2000), 44100, { channels: 2 }) },
  { name: '8-bit', bytes: wavImage(new Int16Array(100), 44100, { bits: 8 }) },
  { name: 'cut short', bytes: wavImage(testSound(1000)).subarray(0, 500) },
  { name: 'no RIFF at all', bytes: Buffer.from('plain text, not a sound at all') },
];

describe('encode gives the tool\'s bytes and refusals', () => {
  const files = [...generated, ...wavCorpus()];
  for (const quality of qualities) {
    test(`quality ${quality}`, () => {
      let taken = 0;
      for (const { name, bytes } of files) {
        const native = runTool(work.dir, 'encode', bytes, ['--quality', String(quality)]);
        assert.deepEqual(encodeFile(bytes, quality), native, name);
        if (native.bytes) ++taken;
      }
      assert.ok(taken > 0 && taken < files.length, 'the corpus holds files taken and refused');
    });
  }
});

describe('decode gives the tool\'s WAV files', () => {
  const streams = [
    { name: 'encoded sound', bytes: runTool(work.dir, 'encode', generated[0].bytes).bytes },
    { name: 'one byte', bytes: Buffer.from([0x7f]) },
    ...streamCorpus(),
  ];
  for (const rate of [44100, 8000]) {
    test(`at ${rate} Hz`, () => {
      for (const { name, bytes } of streams) {
        const native = runTool(work.dir, 'decode', bytes, ['--raw', '--rate', String(rate)]);
        const wav = adpcm68.writeWav(adpcm68.decode(new Uint8Array(bytes)), rate);
        assert.deepEqual({ bytes: Buffer.from(wav) }, native, name);
      }
    });
  }
});

test('a sound of many of the coders\' pieces (quality 0) codes to the tool\'s bytes', () => {
  const wav = wavImage(testSound(30 * 44100 + 1, 4));
  const stream = runTool(work.dir, 'encode', wav).bytes;
  assert.deepEqual(Buffer.from(adpcm68.encode(adpcm68.readWav(wav).samples)), stream);
  const decoded = adpcm68.writeWav(adpcm68.decode(new Uint8Array(stream)));
  assert.deepEqual(Buffer.from(decoded), runTool(work.dir, 'decode', stream).bytes);
});

describe('readWav', () => {
  test('gives the samples, rate and channels of a file it takes', () => {
    const samples = testSound(999);
    const read = adpcm68.readWav(wavImage(samples, 22050));
    assert.deepEqual(read, { samples, sampleRate: 22050, channels: 1 });
  });
  test('refuses with a FormatError carrying the reader\'s words', () => {
    assert.throws(() => adpcm68.readWav(wavImage(new Int16Array(8), 44100, { channels: 2 })), {
      name: 'FormatError',
      message: '2 channels; only mono is supported (encode --convert takes it)',
    });
  });
  test('takes only bytes', () => {
    assert.throws(() => adpcm68.readWav([1, 2, 3]), TypeError);
  });
});

describe('writeWav', () => {
  test('round-trips through readWav at any rate the tool takes', () => {
    const samples = testSound(501);
    for (const rate of [1, 8000, 44100, 1000000]) {
      assert.deepEqual(adpcm68.readWav(adpcm68.writeWav(samples, rate)), {
        samples,
        sampleRate: rate,
        channels: 1,
      });
    }
  });
  test('refuses rates the tool refuses', () => {
    assert.equal(adpcm68.maxRate, 1000000); // the tool's highest --rate
    assert.throws(() => adpcm68.wavHeader(2, adpcm68.maxRate + 1), /from 1 to 1000000 Hz/);
    assert.throws(() => adpcm68.wavHeader(2 ** 31), RangeError); // past a 32-bit header's data size
    for (const rate of [0, 1000001, 44100.5, -8000]) {
      assert.throws(() => adpcm68.writeWav(new Int16Array(2), rate), RangeError, String(rate));
      assert.throws(() => adpcm68.wavHeader(2, rate), RangeError, String(rate));
    }
  });
  test('begins with wavHeader\'s header, which takes the counts a header can state', () => {
    for (const [count, rate] of [[0, 44100], [1, 8000], [12345, 22050]])
      assert.deepEqual(adpcm68.wavHeader(count, rate), adpcm68.writeWav(testSound(count), rate).subarray(0, 44));
    const largest = (0xffffffff - 36) / 2 - 0.5;
    assert.equal(new DataView(adpcm68.wavHeader(largest).buffer).getUint32(40, true), 2 * largest);
    for (const count of [largest + 1, -1, 1.5])
      assert.throws(() => adpcm68.wavHeader(count), RangeError, String(count));
  });
});

describe('encode and decode', () => {
  test('leave out an odd last sample', () => {
    const samples = testSound(11);
    assert.deepEqual(adpcm68.encode(samples), adpcm68.encode(samples.subarray(0, 10)), 'quality 0');
    assert.equal(adpcm68.encode(samples).length, 5);
    assert.equal(adpcm68.encode(new Int16Array(1)).length, 0);
    assert.equal(adpcm68.decode(new Uint8Array(0)).length, 0);
  });
  test('refuse qualities outside 0 to maxQuality', () => {
    assert.equal(adpcm68.maxQuality, 4);
    for (const quality of [-1, 5, 1.5, '1'])
      assert.throws(() => adpcm68.encode(new Int16Array(4), { quality }), RangeError);
  });
  test('refuse at once a search longer than it takes', () => {
    // Claims 2^31 samples without holding them.
    class Huge extends Int16Array {
      get length() {
        return 2 ** 31;
      }
    }
    assert.throws(() => adpcm68.encode(new Huge(4), { quality: 1 }), {
      name: 'RangeError',
      message: 'too long: the search takes at most 2147483647 samples',
    });
  });
  test('take typed arrays only', () => {
    assert.throws(() => adpcm68.encode(new Float32Array(4)), TypeError);
    assert.throws(() => adpcm68.decode(new Int16Array(4)), TypeError);
  });
  test('read a view at any offset into its buffer', () => {
    const samples = testSound(1000);
    const buffer = new Int16Array(1003);
    buffer.set(samples, 3);
    assert.deepEqual(adpcm68.encode(buffer.subarray(3)), adpcm68.encode(samples));
  });
});

describe('the streaming coders equal the whole ones', () => {
  const samples = testSound(20000, 3);
  const whole = adpcm68.encode(samples);
  const concat = (pieces, Type) => {
    const out = new Type(pieces.reduce((n, piece) => n + piece.length, 0));
    let at = 0;
    for (const piece of pieces) out.set(piece, (at += piece.length) - piece.length);
    return out;
  };
  for (const size of [1, 3, 4096, 4097, 19999]) {
    test(`in pieces of ${size}`, () => {
      const encoder = new adpcm68.StreamEncoder();
      const pieces = [];
      for (let at = 0; at < samples.length; at += size) pieces.push(encoder.push(samples.subarray(at, at + size)));
      pieces.push(encoder.finish());
      assert.deepEqual(concat(pieces, Uint8Array), whole);

      const decoder = new adpcm68.StreamDecoder();
      const decoded = [];
      for (let at = 0; at < whole.length; at += size) decoded.push(decoder.push(whole.subarray(at, at + size)));
      decoded.push(decoder.finish());
      assert.deepEqual(concat(decoded, Int16Array), adpcm68.decode(whole));
    });
  }
  test('drop an odd last sample and refuse use after finish', () => {
    const encoder = new adpcm68.StreamEncoder();
    assert.equal(encoder.push(samples.subarray(0, 5)).length, 2);
    assert.equal(encoder.finish().length, 0);
    assert.throws(() => encoder.push(samples), /finished/);
  });
});

test('version is the library\'s', () => {
  assert.match(adpcm68.version, /^\d+\.\d+\.\d+/);
});
