// krfmake in a Web Worker, off the page's thread: the page (page.js) posts a
// file's name and bytes, the worker converts them in its own copy of the
// module (krf.js) and posts back what krfmake printed, its exit code and the
// KRF file's bytes, with the frames done as it goes. The page ends a
// conversion by ending the worker.
//
// krfexport runs there too, for the page's exports:
//   from the page  {export: OUT, name, bytes, image}
//                                              krfexport NAME OUT (a KRF file's bytes):
//                                              OUT NAME.flc, .gif, .apng, or NAME.png,
//                                              image `image` (from 1) alone
//   to the page    {code, lines, out, out_name, left}      its lines, the output's bytes (code 0)
//
//   from the page  {name, bytes}
//   to the page    {ready: true}                          the module is loaded
//                  {frame: N}                             krfmake read frame N (at most every 50 ms)
//                  {code, lines, krf, krf_name, left}     the end: krfmake's lines but the
//                                                         frames', the KRF's bytes (code 0), and
//                                                         what its folders still hold (nothing)
'use strict';

const PROGRESS_MS = 50;
let printed = [];
let frame = 0, posted_ms = 0;

var Module = {
  print: line => {
    const match = /^Current frame: (\d+)/.exec(line);
    if (!match) return void printed.push(line);
    frame = Number(match[1]);
    const now = performance.now();
    if (now - posted_ms >= PROGRESS_MS) {
      posted_ms = now;
      postMessage({ frame });
    }
  },
  printErr: line => console.warn(line),
  onRuntimeInitialized: () => postMessage({ ready: true }),
};
importScripts('krf.js');

function names(folder) { return FS.readdir(folder).filter(name => name !== '.' && name !== '..'); }

// Runs the page's entry `entry` (krf_page_convert or krf_page_export) on the
// input's bytes as /input/NAME, with `output` and `more` as its further
// arguments, in /files, so that the program's messages name the file as its
// user does; the output's bytes come back when it ends with 0. Neither file
// stays: {code, lines, out, left}, left what the folders still hold.
function run_on_input(entry, name, bytes, output, more = []) {
  FS.mkdirTree('/input');
  FS.mkdirTree('/files');
  FS.chdir('/files');
  const input = '/input/' + name;
  FS.writeFile(input, bytes);
  printed = [];
  frame = 0;
  const code = Module.ccall(entry, 'number', ['string', 'string', ...more.map(() => 'number')],
                            [input, output, ...more]);
  const stream = FS.getStream(1);
  if (stream && stream.tty) stream.stream_ops.flush(stream);
  FS.unlink(input);
  let out = null;
  if (code === 0) {
    out = FS.readFile(output);
    FS.unlink(output);
  }
  const left = [...names('/files').map(n => '/files/' + n), ...names('/input').map(n => '/input/' + n)];
  return { code, lines: printed, out, left };
}

// A conversion makes /files/NAME.krf (an FLI named *.krf too); an export
// writes /files/OUT, a single picture (OUT NAME.png) of image `image`.
onmessage = ({ data: { name, bytes, export: out_name, image = 1 } }) => {
  if (out_name !== undefined) {
    const { code, lines, out, left } = run_on_input('krf_page_export', name, bytes, out_name, [image]);
    return postMessage({ code, lines, out, out_name, left }, out ? [out.buffer] : []);
  }
  const krf_name = name.replace(/\.[^.]*$/, '') + '.krf';
  const { code, lines, out: krf, left } = run_on_input('krf_page_convert', name, bytes, krf_name);
  postMessage({ code, lines, krf, krf_name, left }, krf ? [krf.buffer] : []);
};
