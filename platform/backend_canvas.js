// The page's side of the canvas backend (backend_canvas.cpp): the canvas
// (Module.canvas), its size in device pixels, the put of a picture, the
// animation frame at which the backend draws, the queue of key and click
// events, and the player's sleep.
mergeInto(LibraryManager.library, {
  $canvas_host: {
    // KeyboardEvent.code to the key's set 1 make code (0xE0nn: extended;
    // 0xE11D: Pause), as the SDL backend maps the same keys.
    codes: {
      Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
      Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Minus: 0x0C, Equal: 0x0D, Backspace: 0x0E,
      Tab: 0x0F, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
      KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1A, BracketRight: 0x1B, Enter: 0x1C,
      ControlLeft: 0x1D, KeyA: 0x1E, KeyS: 0x1F, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22, KeyH: 0x23,
      KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, ShiftLeft: 0x2A,
      Backslash: 0x2B, KeyZ: 0x2C, KeyX: 0x2D, KeyC: 0x2E, KeyV: 0x2F, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32,
      Comma: 0x33, Period: 0x34, Slash: 0x35, ShiftRight: 0x36, NumpadMultiply: 0x37, AltLeft: 0x38,
      Space: 0x39, CapsLock: 0x3A, F1: 0x3B, F2: 0x3C, F3: 0x3D, F4: 0x3E, F5: 0x3F, F6: 0x40, F7: 0x41,
      F8: 0x42, F9: 0x43, F10: 0x44, NumLock: 0x45, ScrollLock: 0x46, Numpad7: 0x47, Numpad8: 0x48,
      Numpad9: 0x49, NumpadSubtract: 0x4A, Numpad4: 0x4B, Numpad5: 0x4C, Numpad6: 0x4D, NumpadAdd: 0x4E,
      Numpad1: 0x4F, Numpad2: 0x50, Numpad3: 0x51, Numpad0: 0x52, NumpadDecimal: 0x53,
      IntlBackslash: 0x56, F11: 0x57, F12: 0x58, NumpadEnter: 0xE01C, ControlRight: 0xE01D,
      NumpadDivide: 0xE035, PrintScreen: 0xE037, AltRight: 0xE038, Home: 0xE047, ArrowUp: 0xE048,
      PageUp: 0xE049, ArrowLeft: 0xE04B, ArrowRight: 0xE04D, End: 0xE04F, ArrowDown: 0xE050,
      PageDown: 0xE051, Insert: 0xE052, Delete: 0xE053, MetaLeft: 0xE05B, MetaRight: 0xE05C,
      ContextMenu: 0xE05D, Pause: 0xE11D,
    },
    SPACE: 0x39,
    keys: [],            // [key, pressed, repeat], oldest first
    listening: false,
    resized: false,
    frame_request: 0,
    width: 0,
    height: 0,
    // Keys the page would scroll by while the animation plays.
    scrolling: { Space: 1, ArrowUp: 1, ArrowDown: 1, ArrowLeft: 1, ArrowRight: 1, PageUp: 1, PageDown: 1 },
    wake: null,          // ends the player's sleep under way
    channel: null,       // a MessageChannel: a yield to the event loop with no timer
    on_key: function (event) {
      const key = canvas_host.codes[event.code];
      if (!key) return;
      if (canvas_host.scrolling[event.code]) event.preventDefault();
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

  // The picture (RGBA bytes in the module's memory) onto the canvas, which
  // takes its size.
  canvas_js_put__deps: ['$canvas_host'],
  canvas_js_put: function (pointer, width, height, time_ms) {
    const canvas = Module['canvas'];
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    // Straight from the module's memory, with no copy of our own (a view is
    // cheap; the memory's buffer may have grown since the last put).
    const pixels = new Uint8ClampedArray(HEAPU8.buffer, pointer, width * height * 4);
    canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
    // For the page's counters: when it was put, and the player's clock (ms
    // since the run started) when it was presented.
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
  // browser: a timer to within SPIN_MS of the time (timers fire up to a few
  // ms late, 4 ms for short ones set from a timer), then yields through a
  // MessageChannel, which wait for no timer, to the time itself; a late wake
  // would lengthen the image's hold. A key, a click or a resize ends it early.
  // Asyncify resumes the module from the timer's or the message's task.
  canvas_js_sleep_until__deps: ['$canvas_host'],
  canvas_js_sleep_until: function (deadline_ms) {
    const SPIN_MS = 2;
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
      if (left > SPIN_MS) timer = setTimeout(step, left - SPIN_MS);
      else canvas_host.channel.port2.postMessage(0);
    });
  },
});
