// krfmake in a Web Worker, off the page's thread: the page (page.js) posts a
// file's name and bytes, the worker converts them in its own copy of the
// module (krf.js) and posts back what krfmake printed, its exit code and the
// KRF file's bytes, with the frames done as it goes. The page ends a
// conversion by ending the worker.
//
// krfexport runs there too, for the page's exports:
//   from the page  {export: OUT, name, bytes}  krfexport NAME OUT (a KRF file's bytes)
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

// The input as /input/NAME, its conversion as /files/NAME.krf (an FLI named
// *.krf too); krfmake runs in /files, so that its messages name the file as
// its user does.
onmessage = ({ data: { name, bytes, export: out_name } }) => {
  if (out_name !== undefined) return export_file(name, bytes, out_name);
  FS.mkdirTree('/input');
  FS.mkdirTree('/files');
  FS.chdir('/files');
  const input = '/input/' + name;
  const krf_name = name.replace(/\.[^.]*$/, '') + '.krf';
  FS.writeFile(input, bytes);
  bytes = null;
  printed = [];
  frame = 0;
  const code = Module.ccall('krf_page_convert', 'number', ['string', 'string'], [input, krf_name]);
  const stream = FS.getStream(1);
  if (stream && stream.tty) stream.stream_ops.flush(stream);
  FS.unlink(input);
  let krf = null;
  if (code === 0) {
    krf = FS.readFile(krf_name);
    FS.unlink(krf_name);
  }
  const left = [...names('/files').map(n => '/files/' + n), ...names('/input').map(n => '/input/' + n)];
  postMessage({ code, lines: printed, krf, krf_name, left }, krf ? [krf.buffer] : []);
};

// krfexport of /input/NAME into /files/OUT.
function export_file(name, bytes, out_name) {
  FS.mkdirTree('/input');
  FS.mkdirTree('/files');
  FS.chdir('/files');
  const input = '/input/' + name;
  FS.writeFile(input, bytes);
  bytes = null;
  printed = [];
  const code = Module.ccall('krf_page_export', 'number', ['string', 'string'], [input, out_name]);
  const stream = FS.getStream(1);
  if (stream && stream.tty) stream.stream_ops.flush(stream);
  FS.unlink(input);
  let out = null;
  if (code === 0) {
    out = FS.readFile(out_name);
    FS.unlink(out_name);
  }
  const left = [...names('/files').map(n => '/files/' + n), ...names('/input').map(n => '/input/' + n)];
  postMessage({ code, lines: printed, out, out_name, left }, out ? [out.buffer] : []);
}
