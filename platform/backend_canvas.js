// The page's side of the canvas backend (backend_canvas.cpp): the canvas
// (Module.canvas), its size in device pixels, the put of a picture, the
// animation frame at which the backend draws, the queue of key and click
// events, and the player's sleep.
mergeInto(LibraryManager.library, {
  $canvas_host: {
    SPACE: 0x39,         // the set 1 make code a click or a tap gives
    keys: [],            // [key, pressed, repeat], oldest first
    listening: false,
    resized: false,
    frame_request: 0,
    width: 0,
    height: 0,
    context: null,       // the canvas's 2D context
    image: null,         // the ImageData over the picture in the module's memory
    image_buffer: null,  // the memory's buffer and the place it views
    image_pointer: 0,
    // The keys the player owns while it plays: Escape ends it. They act only
    // where the picture or the page itself has the focus, and never with a
    // modifier: Tab, the shortcuts (Ctrl+C) and the page's controls work as
    // on any page, and the player goes on.
    // KeyboardEvent.code to the key's set 1 make code.
    owned: { Escape: 0x01 },
    wake: null,          // ends the player's sleep under way
    channel: null,       // a MessageChannel: a yield to the event loop with no timer
    on_key: function (event) {
      const key = canvas_host.owned[event.code];
      if (!key || event.ctrlKey || event.altKey || event.metaKey) return;
      const target = event.target;
      if (target !== Module['canvas'] && target !== document.body && target !== document.documentElement) return;
      event.preventDefault();
      canvas_host.keys.push([key, event.type === 'keydown' ? 1 : 0, event.repeat ? 1 : 0]);
      if (canvas_host.wake) canvas_host.wake();
    },
    // A click or a tap is a key: touch devices have no keyboard.
    on_pointer: function (event) {
      event.preventDefault();
      canvas_host.keys.push([canvas_host.SPACE, 1, 0], [canvas_host.SPACE, 0, 0]);
      if (canvas_host.wake) canvas_host.wake();
    },
    on_resize: function () {
      canvas_host.resized = true;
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
    const canvas = Module['canvas'];
    if (!canvas) return 0;
    canvas_host.keys = [];
    canvas_host.resized = false;
    if (!canvas_host.listening) {
      window.addEventListener('keydown', canvas_host.on_key);
      window.addEventListener('keyup', canvas_host.on_key);
      canvas.addEventListener('pointerdown', canvas_host.on_pointer);
      window.addEventListener('resize', canvas_host.on_resize);
      document.addEventListener('fullscreenchange', canvas_host.on_resize);
      canvas_host.listening = true;
    }
    return 1;
  },

  canvas_js_close__deps: ['$canvas_host'],
  canvas_js_close: function () {
    const canvas = Module['canvas'];
    window.removeEventListener('keydown', canvas_host.on_key);
    window.removeEventListener('keyup', canvas_host.on_key);
    canvas.removeEventListener('pointerdown', canvas_host.on_pointer);
    canvas_host.listening = false;
    if (canvas_host.frame_request) cancelAnimationFrame(canvas_host.frame_request);
    canvas_host.frame_request = 0;
    canvas_host.keys = [];
  },

  // The canvas's box in device pixels (devicePixelRatio): the size the
  // picture is scaled to.
  canvas_js_output_size__deps: ['$canvas_host'],
  canvas_js_output_size: function (width_pointer, height_pointer) {
    const canvas = Module['canvas'];
    const ratio = window.devicePixelRatio || 1;
    const box = canvas.getBoundingClientRect();
    HEAP32[width_pointer >> 2] = Math.round(box.width * ratio);
    HEAP32[height_pointer >> 2] = Math.round(box.height * ratio);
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
      canvas_host.context = null;
    }
    // Opaque: every pixel put is (bars included), so the compositor need not
    // blend the canvas with the page under it.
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
