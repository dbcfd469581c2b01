// The page: a KRF file plays on the canvas at once; any other file (FLI,
// FLC, CEL) is converted by krfmake first, then played. krfinfo's report
// stands beside the canvas, and #status says how the player ended.
//
// Page parameters, for unattended runs as the native settings are:
//   src=URL          a file on the same site, loaded at once
//   scale=sharp|integer|nearest   as KRF_SCALE (default sharp)
//   options=...      krfshow's options, -S<x> and -F<x>, separated by spaces
//   virtual_time=1   as KRF_VIRTUAL_TIME=1: time moves only while the player waits
//   key_at_ms=N      as KRF_KEY_AT_MS=N: a key goes down after N ms
//   headless=1       no canvas: the player's decoding and timing alone (benchmarks)
//
// Module.pictures holds, for each picture put on the canvas in the last run,
// [when it was put (performance.now()), the player's clock when it was
// presented (ms since the run started)]; Module.play_start_ms is when the
// last run started, Module.play_ms how long it took.
'use strict';

const params = new URLSearchParams(location.search);
const settings = {
  scale: params.get('scale') || 'sharp',
  options: params.get('options') || '',
  virtual_time: params.get('virtual_time') === '1' ? 1 : 0,
  key_at_ms: params.has('key_at_ms') ? Number(params.get('key_at_ms')) : -1,
  headless: params.get('headless') === '1' ? 1 : 0,
};

const element = id => document.getElementById(id);
let printed = [];  // the lines the program under way printed
let playing = null;  // the promise of the player under way
let last_krf = null;
let save_url = null;

// The module's settings, read by krf.js as it loads.
var Module = {
  canvas: element('canvas'),
  print: line => printed.push(line),
  printErr: line => console.warn(line),
  // Each picture put on the canvas, by the time it was put (the tests count them).
  pictures: [],
  onPicture: (put_ms, clock_ms) => { if (Module.pictures.length < 100000) Module.pictures.push([put_ms, clock_ms]); },
  onRuntimeInitialized: () => {
    set_status('Choose a KRF, FLI or FLC file, or drop one on the page.');
    const src = params.get('src');
    if (src) load_url(src);
  },
};

function set_status(text) { element('status').textContent = text; }

// How a program ended: its message (what it printed), then its exit code.
function ending(code) {
  const message = printed.join('\n').trim();
  return (message ? message + '\n' : '') + 'exit code ' + code;
}

// What a program printed without a line end at the end (krfshow's messages
// have none) goes to print too.
function flush_output() {
  const stream = FS.getStream(1);
  if (stream && stream.tty) stream.stream_ops.flush(stream);
}

function run_program(name, types, args) {
  printed = [];
  const code = Module.ccall(name, 'number', types, args);
  flush_output();
  return code;
}

async function stop_player() {
  if (!playing) return;
  Module._krf_page_stop();
  await playing;
}

async function play(path) {
  await stop_player();
  last_krf = path;
  hide(element('again'));
  set_status('playing ' + path.replace(/^.*\//, ''));
  Module.pictures = [];
  printed = [];
  element('stop').hidden = false;
  const start_ms = Module.play_start_ms = performance.now();
  playing = Promise.resolve(Module.ccall('krf_page_play', 'number',
    ['string', 'string', 'string', 'number', 'number', 'number'],
    [path, settings.options, settings.scale, settings.virtual_time, settings.key_at_ms, settings.headless],
    { async: true }));
  const code = await playing;
  Module.play_ms = performance.now() - start_ms;
  flush_output();
  playing = null;
  set_status(ending(code));
  element('again').hidden = false;
  hide(element('stop'), element('again'));
}

function show_info(path) {
  run_program('krf_page_info', ['string'], [path]);
  element('info').textContent = printed.join('\n');
}

// Hides a control; the focus it had goes to `next` (the picture unless
// said), never to the page's body.
function hide(control, next = Module.canvas) {
  if (control.contains(document.activeElement)) next.focus();
  control.hidden = true;
}

// The module's file system holds the file opened last and what was made of
// it, nothing more: a KRF file as /files/NAME, any other file as
// /input/NAME and its conversion as /files/NAME.krf (an FLI named *.krf
// too). The programs run in /files, so that their reports name the file as
// its user does.
const FILES = '/files', INPUT = '/input';

function remove_files() {
  for (const folder of [FILES, INPUT]) {
    FS.mkdirTree(folder);
    for (const name of FS.readdir(folder)) if (name !== '.' && name !== '..') FS.unlink(folder + '/' + name);
  }
}

// A file's bytes into the module's file system, then: a KRF file plays; any
// other is krfmake's to convert (or to refuse, with its message).
async function open_file(name, bytes) {
  await stop_player();
  remove_files();
  FS.chdir(FILES);
  const named = name.replace(/^.*[\\/]/, '');
  const base = named && named !== '.' && named !== '..' ? named : 'animation';
  const is_krf = bytes.length >= 6 && String.fromCharCode(...bytes.subarray(0, 6)) === 'KRFNIM';
  const save = element('save');
  hide(save);
  hide(element('again'));
  last_krf = null;
  if (save_url) URL.revokeObjectURL(save_url);
  save_url = null;
  element('info').textContent = '';
  element('convert').textContent = '';
  element('convert').hidden = element('convert-heading').hidden = is_krf;
  if (is_krf) {
    FS.writeFile(base, bytes);
    show_info(base);
    return play(base);
  }
  const input = INPUT + '/' + base;
  FS.writeFile(input, bytes);
  bytes = null;
  const krf = base.replace(/\.[^.]*$/, '') + '.krf';
  set_status('converting ' + base);
  const code = run_program('krf_page_convert', ['string', 'string'], [input, krf]);
  FS.unlink(input);
  // The report, without the line per frame.
  element('convert').textContent = printed.filter(line => !line.startsWith('Current frame:')).join('\n').trim();
  if (code !== 0) {
    set_status(ending(code));
    return;
  }
  save_url = URL.createObjectURL(new Blob([FS.readFile(krf)], { type: 'application/octet-stream' }));
  save.href = save_url;
  save.download = krf;
  save.hidden = false;
  show_info(krf);
  return play(krf);
}

async function load_url(src) {
  const url = new URL(src, location.href);
  if (url.origin !== location.origin) {
    set_status('src: only a file on this site can be loaded (' + url.origin + ' is another)');
    return;
  }
  set_status('loading ' + src);
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
    await open_file(url.pathname, new Uint8Array(await response.arrayBuffer()));
  } catch (error) {
    set_status('src: ' + src + ': ' + error.message);
  }
}

async function open_picked(file) {
  if (!file) return;
  try {
    await open_file(file.name, new Uint8Array(await file.arrayBuffer()));
  } catch (error) {
    set_status(file.name + ': ' + error.message);
  }
}

element('file').addEventListener('change', event => {
  const file = event.target.files[0];
  // The same file picked again is a change again.
  event.target.value = '';
  open_picked(file);
});
element('again').addEventListener('click', () => { if (last_krf) play(last_krf); });
element('stop').addEventListener('click', stop_player);
function toggle_full_screen() {
  const screen = element('screen');
  if (document.fullscreenElement) document.exitFullscreen();
  else if (screen.requestFullscreen) screen.requestFullscreen();
}
element('fullscreen').addEventListener('click', toggle_full_screen);
// F: full screen, where the picture or the page itself has the focus (as the
// player's own keys, backend_canvas.js).
document.addEventListener('keydown', event => {
  if (event.code !== 'KeyF' || event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
  if (event.target !== Module.canvas && event.target !== document.body) return;
  event.preventDefault();
  toggle_full_screen();
});
// After the player ended, the last picture is drawn again at the new size.
const redraw = () => { if (!playing && Module._canvas_backend_redraw) Module._canvas_backend_redraw(); };
window.addEventListener('resize', redraw);
document.addEventListener('fullscreenchange', redraw);
document.addEventListener('dragover', event => { event.preventDefault(); document.body.classList.add('dropping'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', event => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  open_picked(event.dataTransfer.files[0]);
});
