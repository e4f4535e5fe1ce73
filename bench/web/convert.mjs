// One conversion through the JavaScript package, as the tool does one: read
// the file, code it, write the output under a temporary name, flush it and
// only then give it its name. Prints the time spent in encode() or decode()
// alone, on samples or a stream already in memory.
//   node bench/web/convert.mjs encode|decode IN OUT [WEB_DIR]
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [direction, input, output, webDir = 'build/web'] = process.argv.slice(2);
const adpcm68 = await import(pathToFileURL(join(resolve(webDir), 'adpcm68.mjs')).href);
await adpcm68.ready;

const bytes = new Uint8Array(readFileSync(input));
const source = direction === 'encode' ? adpcm68.readWav(bytes).samples : bytes;
const start = process.hrtime.bigint();
const coded = direction === 'encode' ? adpcm68.encode(source) : adpcm68.decode(source);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const result = direction === 'encode' ? coded : adpcm68.writeWav(coded);

const temporary = `${output}.part`;
const file = openSync(temporary, 'w');
for (let at = 0; at < result.length; ) at += writeSync(file, result, at, Math.min(1 << 24, result.length - at));
fsyncSync(file);
closeSync(file);
renameSync(temporary, output);
console.log(`${direction}() ${seconds.toFixed(3)} s`);
