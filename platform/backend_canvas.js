// The page's side of the canvas backend (backend_canvas.cpp), in the
// player's Web Worker (web/player.js): the canvas (Module.canvas, an
// OffscreenCanvas whose placeholder is the page's <canvas>), its size in
// device pixels as the page last gave it (Module.canvas_size), the put of a
// picture, the worker's animation frame at which the backend draws, the
// queue of the key and click events that the page hands on
// (Module.canvas_event), and the player's sleep.
mergeInto(LibraryManager.library, {
  $canvas_host: {
    SPACE: 0x39,         // the set 1 make code a click or a tap gives
    keys: [],            // [key, pressed, repeat], oldest first
    is_open: false,
    resized: false,
    frame_request: 0,
    context: null,       // the canvas's 2D context
    image: null,         // the ImageData over the picture in the module's memory
    image_buffer: null,  // the memory's buffer and the place it views
    image_pointer: 0,
    // The keys the player owns while it plays: Escape ends it. The page
    // hands on only those that act where they were pressed (the picture or
    // the page itself has the focus, no modifier), by KeyboardEvent.code;
    // here they become their set 1 make codes.
    owned: { Escape: 0x01 },
    wake: null,          // ends the player's sleep under way
    channel: null,       // a MessageChannel: a yield to the event loop with no timer
    // An event of the page while a run goes on: {key: code, down, repeat},
    // {click: true} (a click or a tap is a key: touch devices have no
    // keyboard), or {resized: true} (the canvas's box or the pixel ratio
    // changed: Module.canvas_size is the new size).
    on_event: function (event) {
      if (!canvas_host.is_open) return;
      if (event.key !== undefined) {
        const key = canvas_host.owned[event.key];
        if (!key) return;
        canvas_host.keys.push([key, event.down ? 1 : 0, event.repeat ? 1 : 0]);
      } else if (event.click) {
        canvas_host.keys.push([canvas_host.SPACE, 1, 0], [canvas_host.SPACE, 0, 0]);
      } else if (event.resized) {
        canvas_host.resized = true;
      } else {
        return;
      }
      if (canvas_host.wake) canvas_host.wake();
    },
    on_frame: function () {
      canvas_host.frame_request = 0;
      Module['_canvas_backend_frame']();
    },
  },

  canvas_js_open__deps: ['$canvas_host'],
  canvas_js_open: function () {
    // The page ends a sleep under way when it changes what the run waits for.
    Module['canvas_wake'] = function () { if (canvas_host.wake) canvas_host.wake(); };
    Module['canvas_event'] = canvas_host.on_event;
    if (!Module['canvas']) return 0;
    canvas_host.keys = [];
    canvas_host.resized = false;
    canvas_host.is_open = true;
    return 1;
  },

  canvas_js_close__deps: ['$canvas_host'],
  canvas_js_close: function () {
    canvas_host.is_open = false;
    if (canvas_host.frame_request) cancelAnimationFrame(canvas_host.frame_request);
    canvas_host.frame_request = 0;
    canvas_host.keys = [];
  },

  // The canvas's box in device pixels, as the page measured it: the size
  // the picture is scaled to.
  canvas_js_output_size: function (width_pointer, height_pointer) {
    const size = Module['canvas_size'] || [0, 0];
    HEAP32[width_pointer >> 2] = size[0];
    HEAP32[height_pointer >> 2] = size[1];
  },

  // Columns [left, left + columns) of rows [top, top + rows) of the picture
  // (width x height RGBA bytes in the module's memory) onto the canvas,
  // which takes its size.
  canvas_js_put__deps: ['$canvas_host'],
  canvas_js_put: function (pointer, width, height, left, top, columns, rows) {
    const canvas = Module['canvas'];
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    // Opaque: every pixel put is (bars included), so the compositor need not
    // blend the canvas with the page under it. A change of size clears the
    // canvas but keeps its context.
    if (!canvas_host.context) canvas_host.context = canvas.getContext('2d', { alpha: false });
    // Straight from the module's memory, with no copy of our own: one view
    // while the memory, the place and the size stay (the memory's buffer
    // changes when it grows).
    let image = canvas_host.image;
    if (!image || canvas_host.image_buffer !== HEAPU8.buffer || canvas_host.image_pointer !== pointer ||
        image.width !== width || image.height !== height) {
      image = canvas_host.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pointer, width * height * 4),
                                                width, height);
      canvas_host.image_buffer = HEAPU8.buffer;
      canvas_host.image_pointer = pointer;
    }
    canvas_host.context.putImageData(image, 0, 0, left, top, columns, rows);
  },

  // A draw put a picture on the canvas. For the page's counters: when, and
  // the player's clock (ms since the run started) when it was presented.
  canvas_js_drawn: function (time_ms) {
    if (Module['onPicture']) Module['onPicture'](performance.now(), time_ms);
  },

  canvas_js_request_frame__deps: ['$canvas_host'],
  canvas_js_request_frame: function () {
    if (!canvas_host.frame_request) canvas_host.frame_request = requestAnimationFrame(canvas_host.on_frame);
  },

  canvas_js_take_key__deps: ['$canvas_host'],
  canvas_js_take_key: function (key_pointer, pressed_pointer, repeat_pointer) {
    const event = canvas_host.keys.shift();
    if (!event) return 0;
    HEAP32[key_pointer >> 2] = event[0];
    HEAP32[pressed_pointer >> 2] = event[1];
    HEAP32[repeat_pointer >> 2] = event[2];
    return 1;
  },

  canvas_js_resized__deps: ['$canvas_host'],
  canvas_js_resized: function () {
    const resized = canvas_host.resized;
    canvas_host.resized = false;
    return resized ? 1 : 0;
  },

  canvas_js_now_ms: function () { return performance.now(); },

  // The player's sleep to a time of performance.now(), yielding to the
  // browser: one timer of the whole milliseconds left (a timer fires 0.3 to
  // 0.7 ms late in Chromium, so that it wakes within a millisecond of the
  // time, before the tick after it), then, when it woke early, yields through
  // a MessageChannel, which wait for no timer, to the time itself. A timer
  // set from a timer's task waits at least 4 ms in browsers, so that a
  // shorter sleep yields through the channel alone. A key, a click or a
  // resize ends it early.
  // Asyncify resumes the module from the timer's or the message's task.
  canvas_js_sleep_until__deps: ['$canvas_host'],
  canvas_js_sleep_until: function (deadline_ms) {
    const LEAST_TIMER_MS = 4;
    return Asyncify.handleSleep(function (wakeUp) {
      let timer = 0, done = false;
      const wake = function () {
        if (done) return;
        done = true;
        clearTimeout(timer);
        canvas_host.wake = null;
        wakeUp();
      };
      const step = function () {
        if (done) return;
        if (performance.now() >= deadline_ms) return wake();
        canvas_host.channel.port2.postMessage(0);
      };
      if (!canvas_host.channel) canvas_host.channel = new MessageChannel();
      canvas_host.channel.port1.onmessage = step;
      canvas_host.wake = wake;
      // Never a wake before the first yield: a sleep to a time already past
      // still lets the page take its events in (virtual time's yields).
      const left = deadline_ms - performance.now();
      if (left >= LEAST_TIMER_MS) timer = setTimeout(step, Math.floor(left));
      else canvas_host.channel.port2.postMessage(0);
    });
  },
});
