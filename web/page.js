// The page: a KRF file plays on the canvas at once; any other file (FLI,
// FLC, CEL) is converted by krfmake first, then played. krfinfo's and
// krfmake's reports stand beside the canvas.
//
// The report under the picture says in a sentence what happened (#summary),
// with the programs' own last message below it. For unattended runs and
// tests, #status holds that message as the program printed it, and its
// data-exit-code attribute the exit code (empty while a run goes on).
//
// Page parameters, each also a control of the page's settings:
//   src=URL          a file on the same site, loaded at once
//   scale=sharp|integer|nearest   as KRF_SCALE (default sharp)
//   mode=1..5        krfshow's -F<x>: the display mode
//   hold=1..255      krfshow's -S<x>: each image held x ms
//   once=1           one pass, not a loop
//   paused=1         paused at the first image
// and for unattended runs, as the native settings are:
//   options=...      krfshow's options, -S<x> and -F<x>, separated by spaces
//                    (mode= and hold= take the place of their own)
//   virtual_time=1   as KRF_VIRTUAL_TIME=1: time moves only while the player waits
//   key_at_ms=N      as KRF_KEY_AT_MS=N: a key goes down after N ms
//   headless=1       no canvas: the player's decoding and timing alone (benchmarks)
//
// krfshow and krfinfo run in a Web Worker of their own (player.js), which
// holds the module, its files and the canvas (handed over as an
// OffscreenCanvas): the page's thread never waits for a program. The page
// measures the canvas's box, takes the keys, clicks and resizes in and hands
// on those that are the player's; krfmake and krfexport run in workers of
// their own (convert.js).
//
// Module is what the page knows of its programs, for unattended runs and
// tests: Module.pictures holds, for each picture put on the canvas in the
// last run, [when it was put (performance.now()), the player's clock when it
// was presented (ms since the run started)]; Module.play_start_ms is when the
// last run started, Module.play_ms how long it took; Module.position the
// images shown of the pass under way, Module.holding 1 while the player
// waits in a pause; Module.files what the player's file system holds;
// Module.export_ms how long the last export took, from the click to the
// file's bytes.
'use strict';

const params = new URLSearchParams(location.search);
const SCALES = ['sharp', 'integer', 'nearest'];
const settings = {
  scale: SCALES.includes(params.get('scale')) ? params.get('scale') : 'sharp',
  mode: /^[1-5]$/.test(params.get('mode') || '') ? params.get('mode') : '',
  hold: /^\d+$/.test(params.get('hold') || '') && params.get('hold') >= 1 && params.get('hold') <= 255
    ? String(Number(params.get('hold'))) : '',
  once: params.get('once') === '1',
  paused: params.get('paused') === '1',
  src: params.get('src') || '',
  options: params.get('options') || '',
  virtual_time: params.get('virtual_time') === '1' ? 1 : 0,
  key_at_ms: params.has('key_at_ms') ? Number(params.get('key_at_ms')) : -1,
  headless: params.get('headless') === '1' ? 1 : 0,
};

// krfshow's options: those of options=, with mode's -F and hold's -S in place of theirs.
function player_options() {
  const words = settings.options.split(/\s+/).filter(word => word &&
    !(settings.mode && /^-F/i.test(word)) && !(settings.hold && /^-S/i.test(word)));
  if (settings.mode) words.push('-F' + settings.mode);
  if (settings.hold) words.push('-S' + settings.hold);
  return words.join(' ');
}

// The page's address with the parameters that are set (src only for a file of the site).
function settings_url() {
  const query = new URLSearchParams();
  if (settings.src) query.set('src', settings.src);
  if (settings.scale !== 'sharp') query.set('scale', settings.scale);
  if (settings.mode) query.set('mode', settings.mode);
  if (settings.hold) query.set('hold', settings.hold);
  if (settings.once) query.set('once', '1');
  if (settings.paused) query.set('paused', '1');
  for (const name of ['options', 'virtual_time', 'key_at_ms', 'headless'])
    if (params.has(name)) query.set(name, params.get(name));
  const text = query.toString();
  return location.pathname + (text ? '?' + text : '');
}

const element = id => document.getElementById(id);
let printed = [];  // the lines the program under way printed
let playing = null;  // the promise of the player under way
let last_krf = null;
let save_url = null;
let fault_byte = null;  // where krfinfo found the file opened last at fault
let images = 0, delay_ms = 0;  // the file's image records and delay (krfinfo)
let paused = false;  // the player under way holds its image
let playing_name = '';  // the file it plays
let run = { hold_ms: 0, once: false };  // its hold of each image (0: none known) and whether it plays once

const canvas = element('canvas');
var Module = { pictures: [], play_start_ms: 0, play_ms: 0, position: 0, holding: 0, files: [] };
let last_bytes = null;  // the bytes of the KRF file played last (for its export)

// The player's worker, and the requests to it under way by their ids.
let player = null;
let player_ready = false;  // its module is loaded
const requests = new Map();
let request_id = 0;

function on_player_message({ data }) {
  if (data.picture) {
    if (Module.pictures.length < 100000) Module.pictures.push(data.picture);
  } else if (data.position !== undefined && data.id === undefined) {
    Module.position = data.position;
    Module.holding = data.holding;
    if (paused) show_position();
  } else if (data.started !== undefined) {
    Module.play_start_ms = data.started;
  } else if (data.id !== undefined) {
    const pending = requests.get(data.id);
    requests.delete(data.id);
    if (pending) pending.resolve(data);
  } else if (data.ready) {
    player_ready = true;
    send_canvas_size();
    player_started.resolve();
    // A file of ?src= is loading already.
    if (!params.get('src')) report('Choose a KRF, FLI or FLC file, drop one on the page, or play the demo.');
  } else if (data.abort !== undefined) {
    // The module stopped: before it loaded, its WebAssembly is missing.
    player_failed(data.abort);
  }
}

// The player's module loaded (or failed to).
const player_started = {};
player_started.promise = new Promise((resolve, reject) => Object.assign(player_started, { resolve, reject }));
player_started.promise.catch(() => {});

// A request to the player's worker once its module loaded, answered by its
// message of the same id (an error when the worker failed).
async function request(message, transfer = []) {
  await player_started.promise;
  const id = ++request_id;
  return new Promise((resolve, reject) => {
    if (!player) return reject(new Error('the player did not start'));
    requests.set(id, { resolve, reject });
    player.postMessage({ ...message, id }, transfer);
  });
}

// The player's worker failed: before its module loaded, a file of the page
// is missing; later, the requests under way end with its error.
function player_failed(message) {
  const pending = [...requests.values()];
  requests.clear();
  for (const { reject } of pending) reject(new Error(message));
  player_started.reject(new Error(message));
  if (!player_ready) report(page_missing_words(), { message, error: true });
  else report('The player stopped: reload the page to play again.', { message, error: true });
  player = null;
}

function tell_player(message) { if (player) player.postMessage(message); }

// The canvas's box in device pixels: the size the player scales the picture to.
function canvas_size() {
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.getBoundingClientRect();
  return [Math.round(box.width * ratio), Math.round(box.height * ratio)];
}

function send_canvas_size() {
  sent_size = canvas_size();
  tell_player({ size: sent_size });
}

function start_player() {
  if (!canvas.transferControlToOffscreen) {
    report('This browser cannot draw from a Web Worker (OffscreenCanvas), which this page needs.', { error: true });
    return;
  }
  try {
    player = new Worker('player.js');
  } catch (error) {
    // Opened as a file: no worker can start.
    report(page_missing_words(), { message: String(error && error.message || error), error: true });
    return;
  }
  player.onmessage = on_player_message;
  player.onerror = event => {
    event.preventDefault();
    player_failed(String(event.message || 'player.js did not load'));
  };
  const offscreen = canvas.transferControlToOffscreen();
  player.postMessage({ canvas: offscreen, origin: performance.timeOrigin }, [offscreen]);
  send_canvas_size();
  // The module compiled here, while the worker loads its scripts, and handed
  // to it: its first picture comes about 10 ms sooner than after a compile
  // of its own (bench/web/README.md).
  // A server that does not say application/wasm gets the bytes compiled.
  const wasm_file = () => fetch('krf.wasm', { credentials: 'same-origin' });
  WebAssembly.compileStreaming(wasm_file())
    .catch(() => wasm_file().then(response => {
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      return response.arrayBuffer();
    }).then(bytes => WebAssembly.compile(bytes)))
    .then(wasm => tell_player({ wasm }),
          error => player_failed('krf.wasm did not load: ' + (error && error.message || error)));
}

function page_missing_words() {
  if (location.protocol === 'file:')
    return 'This page works only from a web server: opened as a file, it cannot load its WebAssembly. ' +
           'Serve its folder, for example with python3 -m http.server --directory build-web/site.';
  return 'A file of this page is missing on the server (krf.js, krf.wasm or player.js): the page cannot start.';
}

// The exit code of a conversion cancelled, as a shell gives a program that
// Ctrl+C ended.
const CANCELLED = 130;

// The report under the picture: a sentence, and the program's own message
// with its exit code (code null: a run goes on, or no program ran).
function report(summary, { message = '', code = null, error = false } = {}) {
  element('summary').textContent = summary;
  const status = element('status');
  status.textContent = message;
  status.dataset.exitCode = code === null ? '' : String(code);
  element('report').classList.toggle('error', error);
}

// The program's last message: its last line that is not a frame's line.
function last_message() {
  const lines = printed.map(line => line.trim()).filter(line => line && !line.startsWith('Current frame:'));
  return lines.length ? lines[lines.length - 1] : '';
}

// What a program's message means, in a sentence.
const MEANINGS = [
  [/^FLIHead magic|^Not a KRFNIM file/, 'This is not an FLI, FLC or KRF file.'],
  [/^Unsupported resolution/, 'This animation is larger than 1024 × 768 pixels, which no display mode of krfshow shows.'],
  [/^Not enough memory/, 'This animation is too large for the memory a web page can have.'],
  [/^(Unknown parameter|Maximum delay|Graphics mode not supported|Selected resolution too small)/,
   'The display mode or an option chosen for the page is not one that krfshow can use for this file.'],
  [/^(File not found|Unable to)/, 'The page could not keep the file in its memory.'],
];

function plain_words(program, code, message) {
  if (code === 0) return program === 'krfmake' ? 'Converted.' : 'Stopped.';
  for (const [pattern, words] of MEANINGS) if (pattern.test(message)) return words;
  if (program === 'krfmake') return 'The FLI or FLC file is damaged: krfmake cannot convert it.';
  if (fault_byte !== null) return `The file is damaged at byte ${fault_byte}.`;
  return 'krfshow cannot play this file.';
}

// How a program ended, in the report.
function report_end(program, code) {
  const message = last_message();
  report(plain_words(program, code, message), { message, code, error: code !== 0 });
}

async function stop_player() {
  if (!playing) return;
  tell_player({ stop: true });
  await playing;
}

// Hides a control; the focus it had goes to `next` (the picture unless
// said), never to the page's body.
function hide(control, next = canvas) {
  if (control.contains(document.activeElement)) next.focus();
  control.hidden = true;
}

async function play(path) {
  await stop_player();
  last_krf = path;
  element('export').hidden = false;
  hide(element('again'));
  for (const id of ['pause', 'step', 'stop']) element(id).hidden = false;
  playing_name = path.replace(/^.*\//, '');
  Module.pictures = [];
  Module.position = Module.holding = 0;
  printed = [];
  const options = player_options();
  // The hold and the loop of this run: the settings changed while it plays
  // are the next run's.
  const hold = /(?:^|\s)-S(\d+)(?!\S)/i.exec(options);
  run = { hold_ms: hold ? Number(hold[1]) : delay_ms, once: settings.once };
  playing = request({ play: path, options, scale: settings.scale,
                      virtual_time: settings.virtual_time, key_at_ms: settings.key_at_ms, headless: settings.headless,
                      once_images: run.once ? images : 0, paused: settings.paused ? 1 : 0 });
  set_paused(settings.paused);
  const position_timer = setInterval(show_position, POSITION_MS);
  const { code, lines, play_ms, position } = await playing;
  clearInterval(position_timer);
  Module.play_ms = play_ms;
  Module.position = position;
  Module.holding = 0;
  printed = lines;
  playing = null;
  set_paused(false);
  report_end('krfshow', code);
  element('again').hidden = false;
  hide(element('step'), element('again'));
  hide(element('pause'), element('again'));
  hide(element('stop'), element('again'));
}

// The pause button and the report say whether the player holds its image.
function set_paused(on) {
  paused = on;
  if (playing) report((on ? 'Paused: ' : 'Playing ') + playing_name + '.');
  const button = element('pause');
  button.textContent = on ? 'Go on' : 'Pause';
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  element('step').disabled = !on;
  show_position();
}

function pause(on) {
  if (!playing) return;
  tell_player({ pause: on });
  set_paused(on);
}

function step() {
  if (!playing || !paused) return;
  tell_player({ step: true });
}

// Image N of M of the pass under way, and its time: once a second while it
// plays (a line drawn again costs the page a layout and a paint, about a
// third of what the animation itself costs at four times a second), at once
// when it pauses or steps.
const POSITION_MS = 1000;
function show_position() {
  const position = element('position');
  if (!playing || !images) {
    position.hidden = true;
    return;
  }
  const shown = Module.position;
  const seconds = ms => (ms / 1000).toFixed(1) + ' s';
  const hold = run.hold_ms;
  position.textContent = (paused ? 'Paused at image ' : 'Image ') + shown + ' of ' + images +
    (hold ? ', ' + seconds(shown * hold) + ' of ' + seconds(images * hold) : '') + (run.once ? '' : ' (in a loop)');
  position.hidden = false;
}

// krfinfo's report of the file opened (in the player's worker).
function show_info(lines) {
  printed = lines;
  const text = printed.join('\n');
  element('info').textContent = text;
  const fault = /fault at byte (\d+)/.exec(text);
  fault_byte = fault ? Number(fault[1]) : null;
  const count = /image records\s+(\d+)/.exec(text), delay = /delay\s+(\d+) ms/.exec(text);
  images = count ? Number(count[1]) : 0;
  delay_ms = delay ? Number(delay[1]) : 0;
}

// The player's file system holds the file opened last, or what was made of
// it, nothing more: a KRF file as /files/NAME, the conversion of any other
// file (made in the converter's worker) as /files/NAME.krf (player.js).
async function open_in_player(name, bytes) {
  const { lines, files } = await request({ open: name, bytes });
  Module.files = files;
  return lines;
}

// krfmake's worker (convert.js), started at the first conversion and kept
// for the next; a cancel ends it.
let converter = null;  // {worker, ready: a promise}
let conversion = null;  // the conversion under way: {cancel()}

// A worker of convert.js and the promise that it has loaded its module.
function start_worker() {
  const worker = new Worker('convert.js');
  const ready = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => { if (data.ready) resolve(); };
    worker.onerror = event => { event.preventDefault(); reject(new Error(event.message || 'convert.js did not load')); };
  });
  return { worker, ready };
}

function start_converter() {
  converter ??= start_worker();
  return converter;
}

// krfexport's worker (convert.js too, a module of its own beside the
// converter's, so that an export and a conversion never wait for each
// other), started at the first export and kept for the next.
let exporter = null;  // {worker, ready: a promise}
let export_url = null;

function start_exporter() {
  exporter ??= start_worker();
  return exporter;
}

// krfexport writes the KRF file `path` (its bytes, a copy that goes to the
// worker) as OUT (a single picture: image `image`), in its worker:
// {code, lines, out, out_name, left}.
async function run_export(path, bytes, out_name, image = 1) {
  const { worker, ready } = start_exporter();
  await ready;
  return new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => resolve(data);
    worker.onerror = event => {
      event.preventDefault();
      worker.terminate();
      exporter = null;
      reject(new Error(event.message));
    };
    worker.postMessage({ export: out_name, image, name: path.replace(/^.*\//, ''), bytes }, [bytes.buffer]);
  });
}

// The image that the picture shows: the player's count in its pass (the
// last image once a pass ended without the next one's first), 1 before any.
function image_shown() {
  const position = Module.position;
  if (position > 0) return position;
  return Module.pictures.length && images ? images : 1;
}

// The file played last, exported as the type chosen, offered for download
// under its own name: NAME.flc, NAME.gif, NAME.apng, or NAME-N.png, image N
// that the picture shows.
let exporting = false;  // an export is under way: the button takes no click until it ends

async function export_file() {
  if (!last_krf || !last_bytes || exporting) return;
  const path = last_krf, bytes = last_bytes.slice(), this_open = opened;
  const type = element('export-type').value;
  const base = path.replace(/^.*\//, '').replace(/\.[^.]*$/, '');
  const image = type === 'png' ? image_shown() : 1;
  const out_name = type === 'png' ? base + '-' + String(image).padStart(4, '0') + '.png' : base + '.' + type;
  // The button keeps the focus while it waits (a disabled one would hand it
  // to the page's body).
  const control = element('export-button');
  exporting = true;
  control.setAttribute('aria-disabled', 'true');
  report('Exporting ' + out_name + ' with krfexport.');
  const start_ms = performance.now();
  let result;
  try {
    result = await run_export(path, bytes, out_name, image);
  } catch (error) {
    result = { error };
  } finally {
    exporting = false;
    control.removeAttribute('aria-disabled');
  }
  // Another file opened meanwhile: the report and the links are its own.
  if (this_open !== opened) return;
  if (result.error) {
    report('krfexport stopped: ' + out_name + ' was not written.',
           { message: String(result.error.message || result.error), error: true });
    return;
  }
  Module.export_ms = performance.now() - start_ms;
  Module.exporter_left = result.left;
  const lines = result.lines.map(line => line.trim()).filter(line => line);
  const message = lines.length ? lines[lines.length - 1] : '';
  if (result.code !== 0) {
    report('krfexport could not write ' + out_name + '.', { message, code: result.code, error: true });
    return;
  }
  if (export_url) URL.revokeObjectURL(export_url);
  const media = { gif: 'image/gif', apng: 'image/apng', png: 'image/png' }[type] || 'application/octet-stream';
  export_url = URL.createObjectURL(new Blob([result.out], { type: media }));
  const link = element('export-link');
  link.href = export_url;
  link.download = out_name;
  link.textContent = 'Save ' + out_name;
  link.hidden = false;
  report('Exported ' + out_name + '.', { message, code: 0 });
  link.click();
}

// The frame count in an FLI, FLC or CEL header (0 if it is none).
function header_frames(bytes) {
  const magic = bytes.length >= 8 ? bytes[4] | bytes[5] << 8 : 0;
  return magic === 0xAF11 || magic === 0xAF12 ? bytes[6] | bytes[7] << 8 : 0;
}

// krfmake converts `bytes` in its worker: {code, lines, krf, krf_name, left},
// or {cancelled: true}. The bytes go to the worker (the page keeps none).
async function convert(name, bytes, on_frame) {
  const { worker, ready } = start_converter();
  await ready;
  return new Promise((resolve, reject) => {
    conversion = {
      cancel: () => {
        worker.terminate();
        converter = null;
        resolve({ cancelled: true });
      },
    };
    worker.onmessage = ({ data }) => {
      if (data.frame !== undefined) return on_frame(data.frame);
      resolve(data);
    };
    worker.onerror = event => {
      event.preventDefault();
      worker.terminate();
      converter = null;
      reject(new Error(event.message));
    };
    worker.postMessage({ name, bytes }, [bytes.buffer]);
  }).finally(() => { conversion = null; });
}

// The picture's box shows the drop hint and the demo until a file is opened.
function leave_empty_view() {
  const empty = element('empty');
  if (!empty.hidden) hide(empty);
}

// A file's bytes into the module's file system, then: a KRF file plays; any
// other is krfmake's to convert (or to refuse, with its message).
let opened = 0;  // files opened so far: an open that another followed leaves the page to it

async function open_file(name, bytes) {
  const this_open = ++opened;
  if (conversion) conversion.cancel();
  await stop_player();
  if (this_open !== opened) return;
  leave_empty_view();
  last_bytes = null;
  Module.files = (await request({ clear: true })).files;
  if (this_open !== opened) return;
  const named = name.replace(/^.*[\\/]/, '');
  const base = named && named !== '.' && named !== '..' ? named : 'animation';
  const is_krf = bytes.length >= 6 && String.fromCharCode(...bytes.subarray(0, 6)) === 'KRFNIM';
  const save = element('save');
  hide(save);
  hide(element('again'));
  hide(element('export'));
  hide(element('export-link'));
  if (export_url) URL.revokeObjectURL(export_url);
  export_url = null;
  last_krf = null;
  fault_byte = null;
  if (save_url) URL.revokeObjectURL(save_url);
  save_url = null;
  element('info').textContent = '';
  element('convert').textContent = '';
  element('convert-report').hidden = is_krf;
  if (is_krf) {
    last_bytes = bytes;
    show_info(await open_in_player(base, bytes));
    if (this_open !== opened) return;
    return play(base);
  }
  const frames = header_frames(bytes);
  const progress = element('progress');
  const converting = frame => {
    report('Converting ' + base + ' with krfmake: frame ' + frame + (frames ? ' of ' + frames : '') + '.');
    if (frames) progress.value = Math.min(frame, frames) / frames;
  };
  progress.removeAttribute('value');
  progress.hidden = element('cancel').hidden = false;
  converting(0);
  const result = await convert(base, bytes, converting).finally(() => {
    if (this_open !== opened) return;
    progress.hidden = true;
    hide(element('cancel'));
  });
  bytes = null;
  if (this_open !== opened) return;
  if (result.cancelled) {
    printed = [];
    report('Conversion cancelled.', { code: CANCELLED });
    return;
  }
  Module.converter_left = result.left;
  printed = result.lines;
  // The report, without the line per frame.
  element('convert').textContent = printed.join('\n').trim();
  if (result.code !== 0) {
    report_end('krfmake', result.code);
    return;
  }
  const krf = result.krf_name;
  last_bytes = result.krf;
  save_url = URL.createObjectURL(new Blob([result.krf], { type: 'application/octet-stream' }));
  save.href = save_url;
  save.download = krf;
  save.hidden = false;
  show_info(await open_in_player(krf, result.krf));
  if (this_open !== opened) return;
  return play(krf);
}

// The files asked for so far (a file of the site, one picked or dropped): a
// file that arrives after another was asked for is left unopened, whatever
// the order in which they arrive.
let asked = 0;

async function load_url(src) {
  const this_ask = ++asked;
  const url = new URL(src, location.href);
  const name = decodeURIComponent(url.pathname.replace(/^.*\//, '')) || src;
  if (url.origin !== location.origin) {
    report('Only a file on this site can be opened: ' + url.origin + ' is another site.', { error: true });
    return;
  }
  settings.src = src;
  update_link();
  report('Loading ' + name + '…');
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    if (this_ask === asked) report('The file ' + name + ' could not be loaded: ' + error.message, { error: true });
    return;
  }
  if (this_ask !== asked) return;
  if (!response.ok) {
    report(response.status === 404 ? 'There is no file ' + name + ' on this site.'
                                   : 'The file ' + name + ' could not be loaded (' + response.status + ' ' +
                                     response.statusText + ').', { error: true });
    return;
  }
  await open_safely(name, async () => new Uint8Array(await response.arrayBuffer()), this_ask);
}

// Opens a file, whatever goes wrong on the way, unless another was asked
// for since (`this_ask`).
async function open_safely(name, read_bytes, this_ask) {
  try {
    const bytes = await read_bytes();
    if (this_ask !== asked) return;
    await open_file(name, bytes);
  } catch (error) {
    if (this_ask !== asked) return;
    playing = null;
    report('The file ' + name + ' could not be opened.', { message: String(error && error.message || error),
                                                          error: true });
  }
}

function open_picked(file) {
  if (!file) return;
  const this_ask = ++asked;
  // A file of the user's own: no address shares it.
  settings.src = '';
  update_link();
  return open_safely(file.name, async () => new Uint8Array(await file.arrayBuffer()), this_ask);
}

element('file').addEventListener('change', event => {
  const file = event.target.files[0];
  // The same file picked again is a change again.
  event.target.value = '';
  open_picked(file);
});
element('demo').addEventListener('click', () => load_url('demo.krf'));
element('pause').addEventListener('click', () => pause(!paused));
element('step').addEventListener('click', step);

// The settings' controls show the page's parameters, and set them.
function update_link() {
  const url = settings_url();
  element('link').href = url;
  if (url !== location.pathname + location.search) history.replaceState(null, '', url);
}
element('scale').value = settings.scale;
element('mode').value = settings.mode;
element('hold').value = settings.hold;
element('once').checked = settings.once;
element('start-paused').checked = settings.paused;
for (const id of ['scale', 'mode', 'hold', 'once', 'start-paused']) {
  element(id).addEventListener('change', () => {
    settings.scale = element('scale').value;
    settings.mode = element('mode').value;
    const hold = Number(element('hold').value);
    settings.hold = Number.isInteger(hold) && hold >= 1 && hold <= 255 ? String(hold) : '';
    settings.once = element('once').checked;
    settings.paused = element('start-paused').checked;
    update_link();
  });
}
update_link();

// The player's keys act only where the picture or the page itself has the
// focus, and never with a modifier: Tab, the shortcuts (Ctrl+C) and the
// page's controls work as on any page, and the player goes on.
function players_key(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || !playing) return false;
  const target = event.target;
  return target === canvas || target === document.body || target === document.documentElement;
}

// The page's own: Space or K pauses and goes on, → shows the next image while paused.
document.addEventListener('keydown', event => {
  if (!players_key(event)) return;
  if (event.code === 'Escape') {
    // The player sees Escape once it goes on (handed on below).
    if (paused) pause(false);
  } else if (event.code === 'Space' || event.code === 'KeyK') {
    event.preventDefault();
    if (!event.repeat) pause(!paused);
  } else if (event.code === 'ArrowRight') {
    event.preventDefault();
    step();
  }
});
// krfshow's own, handed on to it: Escape ends it, a click or a tap on the
// picture too (touch devices have no keyboard).
const PLAYER_KEYS = ['Escape'];
for (const type of ['keydown', 'keyup']) {
  window.addEventListener(type, event => {
    if (!PLAYER_KEYS.includes(event.code) || !players_key(event)) return;
    event.preventDefault();
    tell_player({ event: { key: event.code, down: type === 'keydown', repeat: event.repeat } });
  });
}
canvas.addEventListener('pointerdown', event => {
  if (!playing) return;
  event.preventDefault();
  tell_player({ event: { click: true } });
});
element('again').addEventListener('click', () => {
  if (last_krf) play(last_krf).catch(() => { playing = null; });
});
element('stop').addEventListener('click', stop_player);
element('export-button').addEventListener('click', export_file);
element('cancel').addEventListener('click', () => { if (conversion) conversion.cancel(); });
function toggle_full_screen() {
  const screen = element('screen');
  if (document.fullscreenElement) document.exitFullscreen();
  else if (screen.requestFullscreen) screen.requestFullscreen();
}
element('fullscreen').addEventListener('click', toggle_full_screen);
// F: full screen, where the picture or the page itself has the focus (as the
// player's own keys).
document.addEventListener('keydown', event => {
  if (event.code !== 'KeyF' || event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
  if (event.target !== canvas && event.target !== document.body) return;
  event.preventDefault();
  toggle_full_screen();
});
// A change of the canvas's box in device pixels goes to the player (a
// resize, full screen, a layout that moved, a pixel ratio that changed):
// while it plays it draws at the new size; after it ended, or while it is
// paused, the page has the last picture drawn again.
let sent_size = [0, 0];
function canvas_resized() {
  const size = canvas_size();
  if (size[0] === sent_size[0] && size[1] === sent_size[1]) return;
  sent_size = size;
  tell_player({ size });
  if (!playing || paused) tell_player({ redraw: true });
}
new ResizeObserver(canvas_resized).observe(canvas);
window.addEventListener('resize', canvas_resized);
document.addEventListener('fullscreenchange', canvas_resized);
// A move to a screen of another pixel ratio (or a zoom) changes the canvas's
// device pixels without a resize of the window: it is one for the player.
(function watch_pixel_ratio() {
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
    window.dispatchEvent(new Event('resize'));
    watch_pixel_ratio();
  }, { once: true });
})();
document.addEventListener('dragover', event => { event.preventDefault(); document.body.classList.add('dropping'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', event => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  open_picked(event.dataTransfer.files[0]);
});
if (location.protocol === 'file:') report(page_missing_words(), { error: true });

// Offline once loaded (sw.js); a page opened as a file has no service worker.
if ('serviceWorker' in navigator && location.protocol !== 'file:')
  navigator.serviceWorker.register('sw.js').catch(error => console.warn('service worker: ' + error.message));

start_player();
// A file of ?src= loads while the player's module does.
if (player && params.get('src')) load_url(params.get('src'));
