// krfshow and krfinfo in a Web Worker, off the page's thread: the worker
// holds the module (krf.js), its file system with the file opened last, and
// the canvas, which the page handed over (transferControlToOffscreen) and
// the canvas backend draws from here, at the worker's animation frames. The
// page (page.js) measures the canvas's box and takes the keys, clicks and
// resizes in, and hands them on; it shows what the worker tells it.
//
//   from the page  {canvas}                   the OffscreenCanvas, once
//                  {size: [w, h]}             the canvas's box in device pixels
//                  {event}                    a key {key: code, down, repeat}, a click {click: true}
//                  {redraw: true}             the last picture again, at the size given last (none
//                                             after a clear, until the next play draws)
//                  {pause: on} {step: true} {stop: true}
//                  {id, open: NAME, bytes}    /files holds NAME alone, with these bytes; krfinfo NAME
//                  {id, clear: true}          /files holds nothing, the canvas is black
//                  {id, play: NAME, options, scale, virtual_time, key_at_ms, headless, once_images, paused}
//                                             krfshow NAME (krf_page_play)
//   to the page    {ready: true}              the module is loaded
//                  {abort: what}              it did not load (a file of the page missing)
//                  {id, lines, files}         a request done: what the program printed but the frames'
//                                             lines, and the files /files holds
//                  {started: ms}              krfshow started (ms of the page's clock)
//                  {picture: [ms, clock_ms]}  a picture on the canvas: when (the page's clock),
//                                             and the player's clock when it was presented
//                  {position: images, holding}  the images of the pass under way, and whether
//                                             the player waits in a pause (at most every
//                                             POSITION_MS, a change of holding at once)
//                  {id, code, lines, play_ms, position}  krfshow ended
//
// The page's clock and the worker's start apart: times go to the page as
// times of its own (performance.timeOrigin of each).
'use strict';

const FILES = '/files';
const POSITION_MS = 25;
let printed = [];
let take_compiled;
const compiled = new Promise(resolve => { take_compiled = resolve; });
let ready = false;  // the module is loaded: the page waits for it before it asks for a program
let page_origin = performance.timeOrigin;  // the page's, once it says
const page_ms = ms => ms + performance.timeOrigin - page_origin;

let position = { images: 0, holding: 0 }, position_timer = 0, position_posted_ms = -Infinity;
function post_position() {
  clearTimeout(position_timer);
  position_timer = 0;
  position_posted_ms = performance.now();
  postMessage({ position: position.images, holding: position.holding });
}

var Module = {
  canvas: null,
  canvas_size: [0, 0],
  print: line => printed.push(line),
  printErr: line => console.warn(line),
  onPicture: (put_ms, clock_ms) => postMessage({ picture: [page_ms(put_ms), clock_ms] }),
  // At once when the pause begins or ends or POSITION_MS passed since the
  // last, else at the end of that time (a fast animation's images).
  onPosition: (images, holding) => {
    const held = holding !== position.holding;
    position = { images, holding };
    const wait_ms = position_posted_ms + POSITION_MS - performance.now();
    if (held || wait_ms <= 0) post_position();
    else if (!position_timer) position_timer = setTimeout(post_position, wait_ms);
  },
  // The module compiled by the page while this worker loaded its scripts,
  // instantiated here.
  instantiateWasm: (imports, receive) => {
    compiled.then(module => WebAssembly.instantiate(module, imports).then(instance => receive(instance, module)))
      .catch(error => postMessage({ abort: String(error && error.message || error) }));
    return {};
  },
  onRuntimeInitialized: () => {
    ready = true;
    postMessage({ ready: true });
  },
  onAbort: what => postMessage({ abort: String(what || '') }),
};
importScripts('krf.js');

// What the program printed without a line end at the end (krfshow's
// messages have none) goes to print too.
function flush_output() {
  const stream = FS.getStream(1);
  if (stream && stream.tty) stream.stream_ops.flush(stream);
}

function files() {
  return FS.readdir(FILES).filter(name => name !== '.' && name !== '..').map(name => FILES + '/' + name);
}

// The picture of the file opened before: black until the next run draws,
// also when the page asks for a redraw (a resize after a file was refused).
let blank = false;
function clear_picture() {
  blank = true;
  const canvas = Module.canvas;
  const context = canvas && canvas.getContext('2d', { alpha: false });
  if (!context) return;
  context.fillStyle = '#000';
  context.fillRect(0, 0, canvas.width, canvas.height);
}

function clear_files() {
  FS.mkdirTree(FILES);
  for (const path of files()) FS.unlink(path);
  FS.chdir(FILES);
}

// The programs run in /files, so that their reports name the file as its
// user does.
function open_file(name, bytes) {
  clear_files();
  FS.writeFile(name, bytes);
  printed = [];
  Module.ccall('krf_page_info', 'number', ['string'], [name]);
  flush_output();
  return printed;
}

async function play(id, { play: name, options, scale, virtual_time, key_at_ms, headless, once_images, paused }) {
  printed = [];
  blank = false;
  position = { images: 0, holding: 0 };
  position_posted_ms = -Infinity;
  const start_ms = performance.now();
  postMessage({ started: page_ms(start_ms) });
  const code = await Module.ccall('krf_page_play', 'number',
    ['string', 'string', 'string', 'number', 'number', 'number', 'number', 'number'],
    [name, options, scale, virtual_time, key_at_ms, headless, once_images, paused], { async: true });
  const play_ms = performance.now() - start_ms;
  flush_output();
  clearTimeout(position_timer);
  position_timer = 0;
  postMessage({ id, code, lines: printed, play_ms, position: Module._krf_page_position() });
}

function wake() { if (Module.canvas_wake) Module.canvas_wake(); }

onmessage = ({ data }) => {
  if (data.canvas) {
    Module.canvas = data.canvas;
    if (data.origin !== undefined) page_origin = data.origin;
  } else if (data.wasm) {
    take_compiled(data.wasm);
  } else if (data.size) {
    Module.canvas_size = data.size;
    if (Module.canvas_event) Module.canvas_event({ resized: true });
  } else if (data.event) {
    if (Module.canvas_event) Module.canvas_event(data.event);
  } else if (data.redraw) {
    if (ready && !blank) Module._canvas_backend_redraw();
  } else if (data.pause !== undefined) {
    Module._krf_page_pause(data.pause ? 1 : 0);
    wake();
  } else if (data.step) {
    Module._krf_page_step();
    wake();
  } else if (data.stop) {
    Module._krf_page_stop();
    wake();
  } else if (data.open !== undefined) {
    const lines = open_file(data.open, data.bytes);
    postMessage({ id: data.id, lines, files: files() });
  } else if (data.clear) {
    clear_files();
    clear_picture();
    postMessage({ id: data.id, lines: [], files: files() });
  } else if (data.play !== undefined) {
    play(data.id, data);
  }
};
