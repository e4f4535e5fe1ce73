// SPDX-License-Identifier: MIT
// The page in headless Chromium (Debian's, found on PATH; the driver
// downloads no browser), served from 127.0.0.1 and opened from the file
// system: the package's bytes against the native tool's over the corpus at
// every quality, and the page's own work through its controls: open, encode
// in the worker, play, download, record from a fake capture device, refuse.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';

import { runTool, scratch, streamCorpus, testSound, tool, wavCorpus, wavImage, webDir } from './native.mjs';

const adpcm68 = await import(pathToFileURL(join(webDir, 'adpcm68.mjs')).href);
await adpcm68.ready;

const TONE_HZ = 1000;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  throw new Error('chromium not found on PATH (scripts/install-deps web)');
}

// Serves build/web/ and nothing else, from 127.0.0.1.
function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(dir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dir) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const type = types[file.slice(file.lastIndexOf('.'))] || 'application/octet-stream';
    response.writeHead(200, { 'content-type': type }).end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let work;
let server;
let origin;
let browser;
let downloads;

before(async () => {
  work = scratch();
  downloads = join(work.dir, 'downloads');
  // The fake capture device plays this tone, over and over.
  const tone = new Int16Array(44100);
  for (let i = 0; i < tone.length; ++i) tone[i] = Math.round(12000 * Math.sin((2 * Math.PI * TONE_HZ * i) / 44100));
  writeFileSync(join(work.dir, 'tone.wav'), wavImage(tone));
  server = await serve(webDir);
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${join(work.dir, 'profile')}`,
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${join(work.dir, 'tone.wav')}`,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  work.remove();
});

// A page at `url` once the package is ready, recording every request it
// makes and every breach of its security policy.
async function openPage(url) {
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url);
  await page.waitForFunction(() => /^Ready/.test(document.getElementById('status').textContent));
  return { page, requests };
}

// The bytes of the next file downloaded under `name`, once whole.
async function downloaded(name) {
  const path = join(downloads, name);
  for (let waited = 0; waited < 20000; waited += 100) {
    if (existsSync(path) && !readdirSync(downloads).some((file) => file.endsWith('.crdownload')))
      return readFileSync(path);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${name} was not downloaded`);
}

async function upload(page, name, bytes) {
  const path = join(work.dir, name);
  writeFileSync(path, bytes);
  await (await page.$('#files')).uploadFile(path);
}

// The card of the file called `name`, once it is in the list.
async function card(page, name) {
  await page.waitForFunction(
    (title) => [...document.querySelectorAll('#list h3')].some((h) => h.textContent === title),
    {},
    name,
  );
  return page.evaluateHandle(
    (title) => [...document.querySelectorAll('#list li')].find((li) => li.querySelector('h3').textContent === title),
    name,
  );
}

async function clickButton(cardHandle, text) {
  const button = await cardHandle.evaluateHandle(
    (li, label) => [...li.querySelectorAll('button')].find((b) => b.textContent === label),
    text,
  );
  await button.click();
}

// A request for one of the page's own files, a blob it made, or the
// browser's own data: icons of the audio controls.
const ownRequest = (url, own) => url.startsWith(own) || url.startsWith('blob:') || url.startsWith('data:');

const base64 = (bytes) => Buffer.from(bytes).toString('base64');

describe('the package in Chromium', () => {
  test('encodes the corpus to the tool\'s bytes at every quality, and decodes it to the tool\'s WAV', async () => {
    const { page } = await openPage(`${origin}/`);
    const files = [{ name: 'sound', bytes: wavImage(testSound(44100)) }, ...wavCorpus()];
    for (const quality of [0, 1, 2, 3, 4]) {
      const results = await page.evaluate(
        (inputs, q) =>
          inputs.map((text) => {
            const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
            try {
              const stream = adpcm68.encode(adpcm68.readWav(bytes).samples, { quality: q });
              return { bytes: btoa(String.fromCharCode(...stream)) };
            } catch (error) {
              return { refusal: `${error.name}: ${error.message}` };
            }
          }),
        files.map(({ bytes }) => base64(bytes)),
        quality,
      );
      files.forEach(({ name, bytes }, i) => {
        const native = runTool(work.dir, 'encode', bytes, ['--quality', String(quality)]);
        const expected = native.bytes ? { bytes: base64(native.bytes) } : { refusal: `FormatError: ${native.refusal}` };
        assert.deepEqual(results[i], expected, `${name} at quality ${quality}`);
      });
    }
    const streams = streamCorpus();
    const wavs = await page.evaluate(
      (inputs) =>
        inputs.map((text) => {
          const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
          const wav = adpcm68.writeWav(adpcm68.decode(bytes), 8000);
          let binary = '';
          for (const byte of wav) binary += String.fromCharCode(byte);
          return btoa(binary);
        }),
      streams.map(({ bytes }) => base64(bytes)),
    );
    streams.forEach(({ name, bytes }, i) =>
      assert.equal(wavs[i], base64(runTool(work.dir, 'decode', bytes, ['--raw', '--rate', '8000']).bytes), name),
    );
    await page.close();
  });

  test('loads as an ES module too, with the same bytes', async () => {
    const { page } = await openPage(`${origin}/`);
    const wav = wavImage(testSound(5000, 2));
    const stream = await page.evaluate(async (text) => {
      const module = await import('/adpcm68.mjs');
      await module.ready;
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      return btoa(String.fromCharCode(...module.encode(module.readWav(bytes).samples, { quality: 1 })));
    }, base64(wav));
    assert.equal(stream, base64(runTool(work.dir, 'encode', wav, ['--quality', '1']).bytes));
    await page.close();
  });
});

describe('the page', () => {
  test('encodes an opened WAV file in its worker to the tool\'s bytes, with compare\'s SNR', async () => {
    const { page, requests } = await openPage(`${origin}/index.html`);
    const wav = wavImage(testSound(2 * 44100, 5), 22050);
    await upload(page, 'speech.wav', wav);
    const source = await card(page, 'speech.wav');
    assert.match(await source.evaluate((li) => li.querySelector('.kind').textContent), /WAV file, 16-bit mono, 22050 Hz; 0:04\.0/);
    for (const quality of ['0', '1']) {
      await page.select('#quality', quality);
      await clickButton(source, 'Encode');
      await page.waitForFunction((li) => /^Encoded/.test(li.querySelector('.result').textContent), {}, source);
      await clickButton(source, 'Download .adpcm68');
      const stream = await downloaded('speech.adpcm68');
      const native = runTool(work.dir, 'encode', wav, ['--quality', quality]).bytes;
      assert.deepEqual(stream, native, `quality ${quality}`);
      writeFileSync(join(work.dir, 'ref.wav'), wav.subarray(0, 44 + 4 * native.length));
      writeFileSync(join(work.dir, 'test.wav'), runTool(work.dir, 'decode', native, ['--rate', '22050']).bytes);
      const compare = execFileSync(tool, ['compare', join(work.dir, 'ref.wav'), join(work.dir, 'test.wav')], { encoding: 'utf8' });
      const snr = /^SNR\s+(\S+ dB)/m.exec(compare)[1];
      const shown = await source.evaluate((li) => li.querySelector('.result').textContent);
      assert.ok(shown.includes(`SNR ${snr}`), `${shown} against ${snr}`);
      readdirSync(downloads).forEach((file) => rmSync(join(downloads, file)));
    }
    assert.deepEqual(requests.filter((url) => !ownRequest(url, `${origin}/`)), []);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    await page.close();
  });

  test('takes what the browser decodes, mixed to mono at 44100 Hz', async () => {
    const { page } = await openPage(`${origin}/`);
    // One second of a tone at 48000 Hz in two channels: the library's reader
    // refuses it, the browser's decoder takes it.
    const frames = new Int16Array(2 * 48000);
    for (let i = 0; i < 48000; ++i) frames[2 * i] = frames[2 * i + 1] = Math.round(10000 * Math.sin((2 * Math.PI * 500 * i) / 48000));
    await upload(page, 'stereo.wav', wavImage(frames, 48000, { channels: 2 }));
    const entry = await card(page, 'stereo.wav');
    assert.equal(
      await entry.evaluate((li) => li.querySelector('.kind').textContent),
      'WAV file the library does not take as it is (2 channels; only mono is supported (encode --convert takes it)); ' +
        'the browser decoded it (2 channels) and mixed it to mono at 44100 Hz; 0:01.0',
    );
    await clickButton(entry, 'Encode');
    await clickButton(await card(page, 'stereo.adpcm68'), 'Download .adpcm68');
    const samples = adpcm68.decode(new Uint8Array(await downloaded('stereo.adpcm68')));
    assert.ok(Math.abs(samples.length - 44100) <= 4, `${samples.length} samples`);
    let crossings = 0;
    for (let i = 1; i < samples.length; ++i) if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    assert.ok(Math.abs(crossings - 500) <= 2, `${crossings} rising crossings in 1 s`);
    await page.close();
  });

  test('cancels an encoding in progress, leaving no stream', async () => {
    const { page } = await openPage(`${origin}/`);
    await upload(page, 'long.wav', wavImage(testSound(20 * 44100, 13)));
    const source = await card(page, 'long.wav');
    await page.select('#quality', '4');
    await clickButton(source, 'Encode');
    const during = await source.evaluate((li) => {
      const progress = li.querySelector('progress');
      return { shown: !progress.hidden, determinate: progress.hasAttribute('value'), focus: document.activeElement.textContent };
    });
    assert.deepEqual(during, { shown: true, determinate: false, focus: 'Cancel encoding' });
    await page.keyboard.press('Enter');
    await page.waitForFunction((li) => li.querySelector('.result').textContent === 'Encoding cancelled.', {}, source);
    const after = await source.evaluate((li) => ({
      encodable: !li.querySelector('button').disabled,
      progress: li.querySelector('progress').hidden,
      cards: document.querySelectorAll('#list li').length,
    }));
    assert.deepEqual(after, { encodable: true, progress: true, cards: 1 });
    await page.close();
  });

  test('decodes an opened stream at the rate given, plays it and downloads the tool\'s WAV', async () => {
    const { page } = await openPage(`${origin}/`);
    const stream = runTool(work.dir, 'encode', wavImage(testSound(3 * 8000, 9), 8000)).bytes;
    await upload(page, 'memo.adpcm68', stream);
    const entry = await card(page, 'memo.adpcm68');
    const rate = await entry.$('input[type=number]');
    await rate.click({ clickCount: 3 });
    await rate.type('8000');
    await rate.press('Enter');
    await page.keyboard.press('Tab');
    await page.waitForFunction((li) => /0:03\.0/.test(li.querySelector('.kind').textContent), {}, entry);
    const played = await entry.evaluate(async (li) => {
      const audio = li.querySelector('audio');
      await audio.play();
      await new Promise((resolve) => setTimeout(resolve, 700));
      return { time: audio.currentTime, duration: audio.duration };
    });
    assert.ok(played.time > 0.1, `played to ${played.time} s`);
    assert.ok(Math.abs(played.duration - 3) < 0.01, `lasts ${played.duration} s`);
    await clickButton(entry, 'Download .wav');
    assert.deepEqual(await downloaded('memo.wav'), runTool(work.dir, 'decode', stream, ['--rate', '8000']).bytes);
    await page.close();
  });

  test('records two seconds of the capture device\'s tone into a stream', async () => {
    const { page } = await openPage(`${origin}/`);
    await page.click('#record');
    await page.waitForFunction(() => parseFloat(document.getElementById('recorded').textContent) >= 2.2);
    await page.click('#stop');
    await page.waitForFunction(() => /^Recorded/.test(document.getElementById('status').textContent));
    const name = await page.evaluate(() => document.querySelector('#list li:last-child h3').textContent);
    assert.match(name, /^recording-.*\.adpcm68$/);
    await clickButton(await card(page, name), 'Download .adpcm68');
    const samples = adpcm68.decode(new Uint8Array(await downloaded(name)));
    assert.ok(samples.length >= 2 * 44100 && samples.length < 5 * 44100, `${samples.length} samples`);
    // The tone's pitch, from its rising zero crossings past the first 0.2 s.
    const from = Math.floor(0.2 * 44100);
    let crossings = 0;
    let peak = 0;
    for (let i = from + 1; i < samples.length; ++i) {
      if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
      peak = Math.max(peak, Math.abs(samples[i]));
    }
    const hz = crossings / ((samples.length - from) / 44100);
    assert.ok(Math.abs(hz - TONE_HZ) < 0.02 * TONE_HZ, `${hz} Hz`);
    assert.ok(peak > 6000, `peak ${peak}`);
    await page.close();
  });

  test('shows the reader\'s words for a file it refuses and the browser cannot decode', async () => {
    const { page } = await openPage(`${origin}/`);
    const noData = wavImage(testSound(100)).subarray(0, 36);
    noData.writeUInt32LE(28, 4);
    await upload(page, 'broken.wav', noData);
    const entry = await card(page, 'broken.wav');
    const words = runTool(work.dir, 'encode', noData).refusal;
    assert.equal(await entry.evaluate((li) => li.querySelector('.error').textContent), `cannot open broken.wav: ${words}`);
    await upload(page, 'notes.txt', Buffer.from('no sound here'));
    const other = await card(page, 'notes.txt');
    assert.match(await other.evaluate((li) => li.querySelector('.error').textContent), /not a WAV file, nor a sound/);
    await page.close();
  });

  test('works opened from the file system, its worker included', async () => {
    const { page, requests } = await openPage(pathToFileURL(join(webDir, 'index.html')).href);
    const wav = wavImage(testSound(44100, 11));
    await upload(page, 'local.wav', wav);
    const entry = await card(page, 'local.wav');
    await clickButton(entry, 'Encode');
    await page.waitForFunction((li) => /^Encoded/.test(li.querySelector('.result').textContent), {}, entry);
    const stream = await card(page, 'local.adpcm68');
    await clickButton(stream, 'Download .adpcm68');
    assert.deepEqual(await downloaded('local.adpcm68'), runTool(work.dir, 'encode', wav).bytes);
    const own = pathToFileURL(webDir).href;
    assert.deepEqual(requests.filter((url) => !ownRequest(url, own)), []);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    await page.close();
  });

  test('names every control and reaches them by keyboard', async () => {
    const { page } = await openPage(`${origin}/`);
    await upload(page, 'named.wav', wavImage(testSound(4410)));
    await card(page, 'named.wav');
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll('input, select, button, meter, audio, progress, canvas')]
        .filter((node) => !(node.labels && node.labels.length) && !node.getAttribute('aria-label') && !node.textContent.trim())
        .map((node) => node.outerHTML),
    );
    assert.deepEqual(unnamed, []);
    const reached = new Set();
    for (let i = 0; i < 30; ++i) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
    }
    for (const control of ['files', 'quality', 'record', 'Encode']) assert.ok(reached.has(control), `${control} by Tab`);
    await page.close();
  });
});
