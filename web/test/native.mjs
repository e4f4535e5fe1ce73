// SPDX-License-Identifier: MIT
// The native tool and the files both test suites compare against: the
// reader's fuzz corpus and a few generated sounds.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const tool = process.env.ADPCM68_TOOL || join(root, 'build/tools/adpcm68');
export const webDir = process.env.ADPCM68_WEB || join(root, 'build/web');

export function scratch() {
  const dir = mkdtempSync(join(tmpdir(), 'adpcm68-web-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// What the native tool makes of `input` (bytes): the output's bytes, or the
// words of its refusal without the "adpcm68: NAME: " before them.
export function runTool(dir, command, input, args = []) {
  const source = join(dir, 'in');
  const target = join(dir, 'out');
  writeFileSync(source, input);
  const run = spawnSync(tool, [command, '-f', '-q', ...args, '-o', target, source], {
    encoding: 'utf8',
  });
  if (run.status === 0) return { bytes: readFileSync(target) };
  if (run.status !== 2) throw new Error(`${tool} ${command}: status ${run.status}: ${run.stderr}`);
  const prefix = `adpcm68: ${source}: `;
  const line = run.stderr.trim();
  if (!line.startsWith(prefix)) throw new Error(`unexpected refusal: ${line}`);
  return { refusal: line.slice(prefix.length) };
}

function corpus(folder, accept) {
  const dir = join(root, 'fuzz/corpus', folder);
  return readdirSync(dir)
    .sort()
    .map((name) => ({ name: `${folder}/${name}`, bytes: readFileSync(join(dir, name)) }))
    .filter(({ bytes }) => accept(bytes));
}

const startsRiff = (bytes) => bytes.subarray(0, 4).toString('latin1') === 'RIFF';

// Every WAV file of the reader's and the buffered conversion's corpora,
// taken and refused alike.
export const wavCorpus = () => [
  ...corpus('wav_reader', () => true),
  ...corpus('buffered', startsRiff),
];
// The decoder's corpus: streams of arbitrary bytes.
export const streamCorpus = () => corpus('decoder', () => true);

// A 16-bit mono WAV image of `samples` at `rate`, written here by hand so
// that the package's own writer is not what the tests read.
export function wavImage(samples, rate = 44100, { channels = 1, bits = 16 } = {}) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE((rate * channels * bits) / 8, 28);
  header.writeUInt16LE((channels * bits) / 8, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Speech-like test sound: a gliding tone with bursts and a little noise,
// from a fixed seed.
export function testSound(count, seed = 1) {
  const samples = new Int16Array(count);
  let state = seed;
  for (let i = 0; i < count; ++i) {
    state = (state * 1103515245 + 12345) >>> 0;
    const noise = (state / 0x100000000 - 0.5) * 2000;
    const envelope = (i >> 11) % 3 === 0 ? 0.2 : 1;
    const tone = Math.sin((2 * Math.PI * (200 + i / 40) * i) / 44100);
    samples[i] = Math.max(-32768, Math.min(32767, Math.round(envelope * 20000 * tone + noise)));
  }
  return samples;
}
