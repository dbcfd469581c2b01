// The host backend: where the virtual PC's picture goes and where the host's
// key and window events come from. One backend serves a run, chosen by
// vpc_start by the name in VpcConfig::video from the table of backends.cpp;
// the clock, the idle call and presenting (vpc.cpp) only ever call through
// this table of functions.
//
//   headless_backend  no window: pictures go to the present observer only,
//                     no host events but SIGINT, no refresh limit.
//   sdl_backend       an SDL2 window showing the mode's picture through the
//                     DAC, scaled to the output rectangle; key events become
//                     scan code set 1 bytes at port 0x60 (backend_sdl.cpp).
//   canvas_backend    the web page's canvas (the WebAssembly build only,
//                     backend_canvas.cpp): the picture through the same
//                     scaler at the canvas's device pixels, the page's keys
//                     and clicks as scan code bytes, waits that yield to the
//                     browser.
//
// Who calls what, and when
//   open          at the first graphics mode set of a run; false when the host
//                 has no display for it (the run goes on headless).
//   close         vpc_stop, and vpc_start before a new run.
//   show          a present of a graphics picture (at most once per
//                 refresh_ns when that is not 0); the frame's spans live
//                 until it returns. The frame says which lines changed since
//                 the picture before it: a backend may redraw only those, or
//                 ignore that and redraw everything.
//   hide          a present of text mode: the graphics picture goes away.
//   take_events   the idle call (program_poll false) and the host-event poll
//                 of key_pressed (program_poll true): host keys become key
//                 bytes (queue_key_byte_now), a closed window holds Escape
//                 down (host_hold_escape).
//   refresh_ns    the display's refresh period: the least time between two
//                 pictures shown; 0: no limit.
//   read_back     what the host shows now, 0xRRGGBB a pixel, with its size;
//                 empty when nothing is shown.
//   sleep_until_ns  the real-time idle call's sleep to a time of the
//                 monotonic clock (host_now_ns); nullptr: the host's own
//                 clock_nanosleep. A browser yields to its event loop instead.
//
// Fields
//   shows_pictures  false: show, hide and read_back do nothing, and a present
//                   with no observer is skipped before it compares anything.
//   events_wait_ns  the longest the idle call may sleep before it takes the
//                   host's events in; 0: events come only with SIGINT, which
//                   ends a sleep by itself.
//
// Beside the backend
//   A screen capture needs no backend of its own: vpc_set_hooks (vpc.h) tells
//   it of every mode set and of every move of the clock, before the move, and
//   vpc_visible_video_memory and vpc_dac give what the screen held until then.
//   A backend that shows pictures keeps a PictureRoom (picture.h): show hands
//   it the frame (the changed lines through the DAC, unless everything
//   changed), and its draw step asks it for the areas of its output to render
//   (the bars once per size, else the bands of output rows that the changed
//   lines reach) and puts those on its surface.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vpc.h"

struct HostBackend {
    const char* name;
    bool shows_pictures;
    std::int64_t events_wait_ns;
    bool (*open)(const VpcConfig& config);
    void (*close)();
    void (*show)(const VpcFrame& frame);
    void (*hide)();
    void (*take_events)(bool program_poll);
    std::int64_t (*refresh_ns)();
    std::vector<std::uint32_t> (*read_back)(int& width, int& height);
    void (*sleep_until_ns)(std::int64_t deadline_ns);
};

extern const HostBackend headless_backend;
extern const HostBackend sdl_backend;
extern const HostBackend canvas_backend;

// The backend of that name in the table (backends.cpp) that the program links
// in; nullptr when it has none of that name.
const HostBackend* host_backend_named(std::string_view name);

// Host key events as the keyboard sends them (host_keys.cpp), for the
// backends with a keyboard. A key is its set 1 make code, 0xE0nn for the
// extended ones, KEY_PAUSE for Pause; `id` names the host's key (0 to
// HOST_KEY_IDS - 1) so that its release can be held back.
//   set1_key_bytes(key, pressed)  the bytes of a press or release (Pause: six
//                       bytes at the press, none at the release; key 0: none).
//   host_keys_reset()   at the backend's open and close: nothing held.
//   host_keys_poll_start(program_poll), host_keys_poll_end(program_poll)
//                       around the backend's taking of its events: a release
//                       is held back until the program has polled the
//                       keyboard twice while the key was down.
//   host_key_event(id, pressed, repeat, bytes)  one host key event, its bytes
//                       to port 0x60 now or, for an early release, later.
constexpr std::uint16_t KEY_PAUSE = 0xE11D;
constexpr int HOST_KEY_IDS = 512;
std::vector<std::uint8_t> set1_key_bytes(std::uint16_t key, bool pressed);
void host_keys_reset();
void host_keys_poll_start(bool program_poll);
void host_key_event(int id, bool pressed, bool repeat, std::vector<std::uint8_t> bytes);
void host_keys_poll_end(bool program_poll);

// The SDL backend's key translation (sdl_scancodes.cpp), for its tests: the
// set 1 make code of a host scancode (0xE0nn for the extended keys, 0 for
// none), and the bytes the keyboard sends for its press or release (Pause:
// six bytes at the press).
std::uint16_t sdl_scancode_to_set1(int sdl_scancode);
std::vector<std::uint8_t> sdl_key_bytes(int sdl_scancode, bool pressed);
