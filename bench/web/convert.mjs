// SPDX-License-Identifier: MIT
// One conversion through the JavaScript package, as the tool does one: read
// the file, code it, write the output under a temporary name, flush it and
// only then give it its name.
//   node bench/web/convert.mjs encode|decode|decode-streamed IN OUT [WEB_DIR]
// encode and decode take whole arrays (readWav, encode; decode, writeWav)
// and print the time of encode() or decode() alone, on what is in memory;
// decode-streamed writes wavHeader's header and then the samples of a
// StreamDecoder a piece at a time, as they are decoded.
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [direction, input, output, webDir = 'build/web'] = process.argv.slice(2);
const adpcm68 = await import(pathToFileURL(join(resolve(webDir), 'adpcm68.mjs')).href);
await adpcm68.ready;

const PIECE = 1 << 20;
const bytes = readFileSync(input); // a Buffer is a Uint8Array: no copy
const temporary = `${output}.part`;
const file = openSync(temporary, 'w');
const write = (data) => {
  const view = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  for (let at = 0; at < view.length; ) at += writeSync(file, view, at, Math.min(1 << 24, view.length - at));
};

if (direction === 'decode-streamed') {
  write(adpcm68.wavHeader(2 * bytes.length));
  const decoder = new adpcm68.StreamDecoder();
  for (let at = 0; at < bytes.length; at += PIECE) write(decoder.push(bytes.subarray(at, at + PIECE)));
  decoder.finish();
} else {
  const source = direction === 'encode' ? adpcm68.readWav(bytes).samples : bytes;
  const start = process.hrtime.bigint();
  const coded = direction === 'encode' ? adpcm68.encode(source) : adpcm68.decode(source);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  write(direction === 'encode' ? coded : adpcm68.writeWav(coded));
  console.log(`${direction}() ${seconds.toFixed(3)} s`);
}
fsyncSync(file);
closeSync(file);
renameSync(temporary, output);
