// SPDX-License-Identifier: MIT
// The page: opens streams, WAV files and what the browser decodes, plays
// them, encodes in a Web Worker and records through the streaming encoder.
// All coding is the package's (window.adpcm68, from adpcm68.js).
'use strict';

const RATE = 44100;
const $ = (id) => document.getElementById(id);
const list = $('list');
let nextId = 0;

function say(text) {
  $('status').textContent = text;
}

function element(tag, properties = {}, children = []) {
  const node = Object.assign(document.createElement(tag), properties);
  for (const child of children) node.append(child);
  return node;
}

function duration(samples, rate) {
  const seconds = samples / rate;
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`;
}

function baseName(name) {
  return name.replace(/\.[^.]*$/, '') || name;
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = element('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The SNR of `test` against `reference` over all samples, as compare
// reports it: inf dB where they are identical.
function snr(reference, test) {
  let signal = 0;
  let noise = 0;
  for (let i = 0; i < reference.length; ++i) {
    const error = test[i] - reference[i];
    signal += reference[i] * reference[i];
    noise += error * error;
  }
  if (noise === 0) return 'inf dB (the samples are identical)';
  return signal === 0 ? '-inf dB' : `${(10 * Math.log10(signal / noise)).toFixed(2)} dB`;
}

function drawWaveform(canvas, samples) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.fillStyle = '#fff';
  context.fillRect(0, 0, width, height);
  context.fillStyle = '#1f5f8b';
  const perColumn = Math.max(1, Math.floor(samples.length / width));
  for (let x = 0; x < width; ++x) {
    let low = 0;
    let high = 0;
    const start = Math.floor((x * samples.length) / width);
    for (let i = start; i < Math.min(samples.length, start + perColumn); ++i) {
      if (samples[i] < low) low = samples[i];
      if (samples[i] > high) high = samples[i];
    }
    const top = ((32768 - high) / 65536) * height;
    const bottom = ((32768 - low) / 65536) * height;
    context.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}

// ---------------------------------------------------------------- what a file is

function isWav(bytes) {
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return bytes.length >= 12 && tag(0) === 'RIFF' && tag(8) === 'WAVE';
}

// The browser's own decoding, resampled to 44100 Hz as it decodes and
// mixed to mono by an offline audio context, then rounded to 16 bits.
async function browserDecode(bytes) {
  const probe = new OfflineAudioContext(1, 1, RATE);
  const decoded = await probe.decodeAudioData(bytes.slice().buffer);
  const frames = Math.max(1, Math.ceil(decoded.duration * RATE));
  const context = new OfflineAudioContext(1, frames, RATE);
  const source = context.createBufferSource();
  source.buffer = decoded;
  source.connect(context.destination);
  source.start();
  const mixed = (await context.startRendering()).getChannelData(0);
  const samples = new Int16Array(mixed.length);
  for (let i = 0; i < mixed.length; ++i)
    samples[i] = Math.max(-32768, Math.min(32767, Math.round(mixed[i] * 32768)));
  // decodeAudioData hands back the sound at the probe's rate already, so
  // the file's own rate is not known here.
  const layout = `${decoded.numberOfChannels} channel${decoded.numberOfChannels > 1 ? 's' : ''}`;
  return { samples, layout };
}

// What to show and code for a file: a stream, or samples to encode.
async function open(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (/\.adpcm68$/i.test(file.name)) return streamEntry(file.name, bytes, 'ADPCM68 stream');
  let refusal = null;
  if (isWav(bytes)) {
    try {
      const { samples, sampleRate } = adpcm68.readWav(bytes);
      return { kind: `WAV file, 16-bit mono, ${sampleRate} Hz`, samples, rate: sampleRate };
    } catch (error) {
      if (error.name !== 'FormatError') throw error;
      refusal = error.message;
    }
  }
  try {
    const { samples, layout } = await browserDecode(bytes);
    const kind = refusal
      ? `WAV file the library does not take as it is (${refusal}); the browser decoded it (${layout}) and mixed it to mono at 44100 Hz`
      : `decoded by the browser (${layout}), mixed to mono at 44100 Hz`;
    return { kind, samples, rate: RATE };
  } catch {
    if (refusal) throw new Error(`cannot open ${file.name}: ${refusal}`);
    return { unknown: bytes };
  }
}

function streamEntry(name, stream, kind) {
  return { kind, stream, samples: adpcm68.decode(stream), rate: RATE, name };
}

// ---------------------------------------------------------------- encoding in a worker

function workerMain() {
  const encode = async ({ module, samples, quality }) => {
    const codec = await adpcm68Core(module);
    if (quality > 0) return codec.encode(samples, { quality });
    // The greedy encoder in pieces, the same bytes, with progress between.
    const piece = 1 << 20;
    const encoder = new codec.StreamEncoder();
    const stream = new Uint8Array(samples.length >> 1);
    let written = 0;
    for (let at = 0; at < samples.length; at += piece) {
      const bytes = encoder.push(samples.subarray(at, at + piece));
      stream.set(bytes, written);
      written += bytes.length;
      self.postMessage({ done: Math.min(samples.length, at + piece) / samples.length });
    }
    encoder.finish();
    return stream;
  };
  self.onmessage = ({ data }) =>
    encode(data).then(
      (stream) => self.postMessage({ stream }, [stream.buffer]),
      (error) => self.postMessage({ error: error.message }),
    );
}

const workerUrl = URL.createObjectURL(
  new Blob([`${adpcm68.workerSource}\n(${workerMain})();\n`], { type: 'text/javascript' }),
);

// Resolves with the stream; `progress` gets the share done where it is
// known (quality 0) and null where the search cannot tell. cancel() ends
// the worker and rejects.
function encodeInWorker(samples, quality, progress) {
  const worker = new Worker(workerUrl);
  let cancel;
  const done = new Promise((resolve, reject) => {
    cancel = () => {
      worker.terminate();
      reject(new Error('cancelled'));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || 'the encoder failed'));
    };
    worker.onmessage = ({ data }) => {
      if (data.stream || data.error) {
        worker.terminate();
        if (data.stream) resolve(data.stream);
        else reject(new Error(data.error));
      } else progress(data.done);
    };
  });
  adpcm68.module.then((module) => worker.postMessage({ module, samples, quality }, [samples.buffer]));
  progress(quality > 0 ? null : 0);
  return { done, cancel };
}

// ---------------------------------------------------------------- a file's card

function addCard(name, entry) {
  $('empty').hidden = true;
  const id = `file-${nextId++}`;
  const card = element('li', { className: 'file' });
  card.setAttribute('aria-labelledby', id);
  const title = element('h3', { id, textContent: name });
  const kind = element('p', { className: 'kind' });
  const canvas = element('canvas', { width: 800, height: 80 });
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', `Waveform of ${name}`);
  const audio = element('audio', { controls: true, preload: 'auto' });
  audio.setAttribute('aria-label', `Play ${name}`);
  const controls = element('div', { className: 'controls' });
  const result = element('p', { className: 'result' });
  result.setAttribute('aria-live', 'polite');
  card.append(title, kind, canvas, audio, controls, result);
  list.append(card);

  let rate = entry.rate;
  let url = null;
  const setAudio = () => {
    if (url) URL.revokeObjectURL(url);
    url = URL.createObjectURL(new Blob([adpcm68.writeWav(entry.samples, rate)], { type: 'audio/wav' }));
    audio.src = url;
    kind.textContent = `${entry.kind}; ${duration(entry.samples.length, rate)}`;
  };
  setAudio();
  drawWaveform(canvas, entry.samples);
  const button = (text, action) => {
    const node = element('button', { type: 'button', textContent: text });
    node.addEventListener('click', action);
    controls.append(node);
    return node;
  };

  if (entry.stream) {
    const rateId = `${id}-rate`;
    const rateInput = element('input', { type: 'number', id: rateId, min: 1, max: adpcm68.maxRate, value: rate });
    const label = element('label', { htmlFor: rateId, textContent: 'Recorded at (Hz)' });
    rateInput.addEventListener('change', () => {
      const value = Number(rateInput.value);
      if (!Number.isInteger(value) || value < 1 || value > adpcm68.maxRate) {
        result.textContent = `The rate must be a whole number from 1 to ${adpcm68.maxRate} Hz.`;
        return;
      }
      rate = value;
      result.textContent = '';
      setAudio();
    });
    controls.append(label, rateInput);
    button('Download .wav', () =>
      download(adpcm68.writeWav(entry.samples, rate), `${baseName(name)}.wav`, 'audio/wav'),
    );
    button('Download .adpcm68', () =>
      download(entry.stream, /\.adpcm68$/i.test(name) ? name : `${baseName(name)}.adpcm68`, 'application/octet-stream'),
    );
    return card;
  }

  const encodeButton = button('Encode', () => startEncoding());
  const progress = element('progress', { max: 1, hidden: true });
  progress.setAttribute('aria-label', `Encoding ${name}`);
  const cancelButton = element('button', { type: 'button', textContent: 'Cancel encoding', hidden: true });
  controls.append(progress, cancelButton);
  let encoded = null;
  const downloadStream = button('Download .adpcm68', () =>
    download(encoded, `${baseName(name)}.adpcm68`, 'application/octet-stream'),
  );
  downloadStream.disabled = true;

  function startEncoding() {
    const quality = Number($('quality').value);
    const samples = entry.samples.slice();
    const started = performance.now();
    encodeButton.disabled = true;
    progress.hidden = cancelButton.hidden = false;
    result.textContent = `Encoding at quality ${quality}…`;
    const job = encodeInWorker(samples, quality, (share) => {
      if (share === null) progress.removeAttribute('value');
      else progress.value = share;
    });
    cancelButton.onclick = job.cancel;
    cancelButton.focus();
    job.done
      .then((stream) => {
        encoded = stream;
        const decoded = adpcm68.decode(stream);
        const seconds = ((performance.now() - started) / 1000).toFixed(1);
        result.textContent = `Encoded at quality ${quality} in ${seconds} s: ${stream.length} bytes, SNR ${snr(
          entry.samples.subarray(0, decoded.length),
          decoded,
        )}.`;
        downloadStream.disabled = false;
        const streamName = `${baseName(name)}.adpcm68`;
        addCard(streamName, { kind: `ADPCM68 stream, encoded here at quality ${quality}`, stream, samples: decoded, rate: entry.rate });
        say(`${name} encoded; ${streamName} added to the list.`);
      })
      .catch((error) => {
        result.textContent = error.message === 'cancelled' ? 'Encoding cancelled.' : `Encoding failed: ${error.message}`;
      })
      .finally(() => {
        encodeButton.disabled = false;
        progress.hidden = cancelButton.hidden = true;
        encodeButton.focus();
      });
  }
  return card;
}

// A card for a file that could not be opened, with its words, and for one
// that is no known sound, a way to take it as a stream all the same.
function addProblem(name, text, bytes) {
  $('empty').hidden = true;
  const card = element('li', { className: 'file problem' }, [
    element('h3', { textContent: name }),
    element('p', { className: 'error', textContent: text }),
  ]);
  card.setAttribute('role', 'alert');
  if (bytes) {
    const button = element('button', { type: 'button', textContent: 'Open it as an ADPCM68 stream' });
    button.addEventListener('click', () => {
      card.remove();
      addCard(name, streamEntry(name, bytes, 'taken as an ADPCM68 stream'));
    });
    card.append(button);
  }
  list.append(card);
}

async function openFiles(files) {
  await adpcm68.ready;
  for (const file of files) {
    say(`Opening ${file.name}…`);
    try {
      const entry = await open(file);
      if (entry.unknown)
        addProblem(
          file.name,
          `${file.name} is not a WAV file, nor a sound this browser decodes, nor named .adpcm68.`,
          entry.unknown,
        );
      else addCard(file.name, entry);
    } catch (error) {
      addProblem(file.name, error.message);
    }
  }
  say(`${files.length} file${files.length === 1 ? '' : 's'} opened.`);
}

$('files').addEventListener('change', (event) => {
  openFiles([...event.target.files]);
  event.target.value = '';
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  openFiles([...event.dataTransfer.files]);
});

// ---------------------------------------------------------------- recording

let recording = null;

async function startRecording() {
  await adpcm68.ready;
  let media;
  try {
    media = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    say(`Cannot record: ${error.message || error.name}`);
    return;
  }
  // The context resamples the input to 44100 Hz; one channel, mixed down.
  const context = new AudioContext({ sampleRate: RATE });
  const input = context.createMediaStreamSource(media);
  const tap = context.createScriptProcessor(4096, 1, 1);
  const encoder = new adpcm68.StreamEncoder();
  const pieces = [];
  let count = 0;
  tap.onaudioprocess = ({ inputBuffer }) => {
    const floats = inputBuffer.getChannelData(0);
    const samples = new Int16Array(floats.length);
    let peak = 0;
    for (let i = 0; i < floats.length; ++i) {
      samples[i] = Math.max(-32768, Math.min(32767, Math.round(floats[i] * 32768)));
      peak = Math.max(peak, Math.abs(floats[i]));
    }
    pieces.push(encoder.push(samples));
    count += samples.length;
    $('level').value = Math.min(1, peak);
    $('recorded').textContent = `${(count / RATE).toFixed(1)} s`;
  };
  input.connect(tap);
  tap.connect(context.destination);
  recording = { media, context, encoder, pieces };
  $('record').disabled = true;
  $('stop').disabled = false;
  $('stop').focus();
  say('Recording…');
}

async function stopRecording() {
  if (!recording) return;
  const { media, context, encoder, pieces } = recording;
  recording = null;
  for (const track of media.getTracks()) track.stop();
  await context.close();
  pieces.push(encoder.finish());
  const stream = new Uint8Array(pieces.reduce((n, piece) => n + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    stream.set(piece, at);
    at += piece.length;
  }
  const stamp = new Date().toISOString().replace(/[:.]/g, '-').slice(0, 19);
  const name = `recording-${stamp}.adpcm68`;
  addCard(name, streamEntry(name, stream, 'ADPCM68 stream recorded here'));
  $('record').disabled = false;
  $('stop').disabled = true;
  $('level').value = 0;
  $('record').focus();
  say(`Recorded ${$('recorded').textContent}; ${name} added to the list.`);
}

$('record').addEventListener('click', startRecording);
$('stop').addEventListener('click', stopRecording);
adpcm68.ready.then(
  () => say(`Ready (adpcm68 ${adpcm68.version}).`),
  (error) => say(`This browser cannot run the codec: ${error.message}`),
);
