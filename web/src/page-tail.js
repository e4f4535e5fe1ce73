// SPDX-License-Identifier: MIT
// The page's copy of the package, as a classic script (a page opened from
// the file system may not load ES modules): window.adpcm68 holds the same
// calls once `ready` resolves, the compiled module, and the source a Web
// Worker needs to make its own instance of it.
const adpcm68Module = WebAssembly.compile(adpcm68Bytes(ADPCM68_WASM));
globalThis.adpcm68 = {
  module: adpcm68Module,
  workerSource: [adpcm68Core, adpcm68FormatError].map(String).join('\n'),
  ready: adpcm68Module.then(async (module) => {
    Object.assign(globalThis.adpcm68, await adpcm68Core(module));
  }),
};
