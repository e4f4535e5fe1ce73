// SPDX-License-Identifier: MIT
// Puts the package and the page together in build/web/ from the module that
// emcmake built and the sources under web/:
//   node web/tools/bundle.mjs MODULE.wasm OUT_DIR
import { readFileSync, writeFileSync, mkdirSync, copyFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [wasmPath, outDir] = process.argv.slice(2);
if (!wasmPath || !outDir) {
  console.error('usage: node bundle.mjs MODULE.wasm OUT_DIR');
  process.exit(1);
}
const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const root = join(web, '..');
const read = (path) => readFileSync(join(web, path), 'utf8');

const versionHeader = readFileSync(join(root, 'include/adpcm68/version.h'), 'utf8');
const version = /ADPCM68_VERSION_STRING\s+"([^"]+)"/.exec(versionHeader)[1];
const wasm = `const ADPCM68_WASM = '${readFileSync(wasmPath).toString('base64')}';\n`;
const core = read('src/core.js');

// Each file is written beside its name and then renamed, so that none is
// ever seen half written.
function write(name, text) {
  const path = join(outDir, name);
  writeFileSync(`${path}.part`, text);
  renameSync(`${path}.part`, path);
}

mkdirSync(outDir, { recursive: true });
const banner = `// adpcm68 ${version}: ADPCM68 streams in JavaScript, over the library's own C++ compiled to WebAssembly.\n`;
write('adpcm68.mjs', banner + core + wasm + read('src/package-tail.mjs'));
write('adpcm68.js', `${banner}(() => {\n${core}${wasm}${read('src/page-tail.js')}})();\n`);
const manifest = JSON.parse(read('package/package.json'));
manifest.version = version;
write('package.json', `${JSON.stringify(manifest, null, 2)}\n`);
for (const name of ['adpcm68.d.ts', 'README.md']) copyFileSync(join(web, 'package', name), join(outDir, name));
for (const name of ['index.html', 'page.js', 'page.css']) copyFileSync(join(web, 'page', name), join(outDir, name));
