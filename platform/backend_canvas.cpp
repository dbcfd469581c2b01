// The web page's canvas as the host backend (the WebAssembly build): the
// mode's picture through the DAC, scaled as the window scales it (scaler.h,
// the same three settings, 4:3 for every mode, black bars) at the canvas's
// device pixels. A present only takes the picture's changed lines through
// the DAC; the scaling and the put happen at the browser's next animation
// frame (requestAnimationFrame calls canvas_backend_frame), while the player
// sleeps, so that they never lengthen a hold, and a hidden page, which gets
// no frames, draws nothing. The canvas gets its black bars once per size;
// then a draw scales and puts only the bands of output rows that the lines
// changed since the last draw reach (the whole rectangle after a change of
// the DAC), and nothing when nothing changed. The page's keys and clicks come in as scan code
// set 1 bytes, as the SDL backend's keys do (host_keys.cpp). The real-time
// idle call sleeps by yielding to the browser's event loop (ASYNCIFY), so an
// idle or hidden page takes no processor; the clock follows the monotonic
// clock, which is the page's performance.now().
//
// The page takes its events in only while the run yields, and a run need not
// sleep (an animation whose delay is 0 waits for nothing): the host-event poll
// yields once when the last yield is REAL_TIME_YIELD_MS ago, so that no file
// holds the page. Virtual time never sleeps: every 100 ms of the page's time
// the run yields once, and draws the picture then; the last picture is drawn
// at the return to text mode, and stays.
//
// The picture room (picture.h) keeps the picture, with the DAC's colours as
// 0xFFBBGGRR, so that the scaler's output pixels, little-endian in memory,
// are the canvas's RGBA bytes, and names the areas of the canvas to draw.
//
// The page's side is backend_canvas.js: the canvas's size, the put, the key
// and click queue, the animation frames, the sleep.
#include <emscripten.h>

#include "picture.h"
#include "vpc_internal.h"

extern "C" {
int canvas_js_open();
void canvas_js_close();
void canvas_js_output_size(int* width, int* height);
void canvas_js_put(const std::uint32_t* rgba, int width, int height, int left, int top, int columns, int rows);
void canvas_js_drawn(double time_ms);
void canvas_js_request_frame();
int canvas_js_take_key(int* key, int* pressed, int* repeat);
int canvas_js_resized();
double canvas_js_now_ms();
void canvas_js_sleep_until(double deadline_ms);
}

namespace {

// The longest a run goes without yielding to the page: in real time (a
// frame at 60 Hz takes 16.7 ms, so that a click is taken in before the next
// one), and in virtual time, which never sleeps.
constexpr double REAL_TIME_YIELD_MS = 4;
constexpr double VIRTUAL_TIME_YIELD_MS = 100;

// The backend's state, reset by assignment when a run opens it. A close
// keeps it: the last picture stays on the canvas, and is drawn again at a
// resize, until the next run shows another.
struct CanvasState {
    PictureRoom room{PictureOrder::abgr};  // the picture, and what `output` holds of it
    double picture_time_ms = 0;  // the clock when it was presented
    bool picture_drawn = true;   // the canvas shows the room's picture
    std::vector<std::uint32_t> output;  // the canvas's pixels, RGBA bytes
    int output_width = 0, output_height = 0;
    ScaleMode scale_mode = ScaleMode::sharp;
    bool virtual_time = false;
    bool is_open = false;
    double last_yield_ms = 0;    // the page's clock when the run last yielded to it
    bool put_since_draw = false;  // the draw under way put something on the canvas
};

CanvasState canvas;

// Output rows [top, top + rows) of the columns [left, left + columns) onto
// the canvas.
void put_area(int left, int top, int columns, int rows)
{
    if (columns <= 0 || rows <= 0) return;
    canvas_js_put(canvas.output.data(), canvas.output_width, canvas.output_height, left, top, columns, rows);
    canvas.put_since_draw = true;
}

// Brings the canvas up to date with the picture, in the areas that the
// picture room names (the whole of it with its bars once per size, the
// picture's rectangle after a change of everything, else the bands of output
// rows that the changed lines reach), each put on the canvas; nothing when
// nothing changed.
void draw()
{
    if (canvas.picture_drawn) return;
    canvas.picture_drawn = true;
    if (!canvas.room.has_picture()) return;
    int width = 0, height = 0;
    canvas_js_output_size(&width, &height);
    if (width <= 0 || height <= 0) return;
    if (width != canvas.output_width || height != canvas.output_height) {
        canvas.output.assign(static_cast<std::size_t>(width) * height, 0);
        canvas.output_width = width;
        canvas.output_height = height;
        canvas.room.output_lost();
    }
    canvas.put_since_draw = false;
    const std::size_t pitch = static_cast<std::size_t>(width);
    for (const PictureArea& area : canvas.room.update(canvas.scale_mode, width, height)) {
        const ScaleRect& r = area.area;
        canvas.room.render(area, canvas.output.data() + static_cast<std::size_t>(r.y) * pitch + r.x, pitch);
        put_area(r.x, r.y, r.w, r.h);
    }
    if (canvas.put_since_draw) canvas_js_drawn(canvas.picture_time_ms);
}

// The host key of a set 1 key, for holding back its release.
int key_id(std::uint16_t key)
{
    if (key == KEY_PAUSE) return HOST_KEY_IDS - 1;
    return (key & 0xFF) | (key >> 8 ? 0x100 : 0);
}

bool canvas_open(const VpcConfig& config)
{
    if (!canvas_js_open()) return false;
    canvas = CanvasState{};
    canvas.scale_mode = config.scale;
    canvas.virtual_time = config.virtual_time;
    canvas.last_yield_ms = canvas_js_now_ms();
    host_keys_reset();
    canvas.is_open = true;
    return true;
}

// The picture stays on the canvas (and is drawn again at a resize) until the
// next run shows another.
void canvas_close()
{
    if (canvas.is_open) canvas_js_close();
    canvas.is_open = false;
    host_keys_reset();
}

// The picture through the DAC (picture.h: the changed lines, or every line),
// drawn at the next animation frame.
void canvas_show(const VpcFrame& frame)
{
    canvas.room.present(frame);
    canvas.picture_time_ms = frame.time_ms;
    canvas.picture_drawn = false;
    if (!canvas.virtual_time) canvas_js_request_frame();
}

// Text mode: the last picture stays, drawn now if it is not yet.
void canvas_hide() { draw(); }

void canvas_take_events(bool program_poll)
{
    const double since_yield_ms = canvas_js_now_ms() - canvas.last_yield_ms;
    if (since_yield_ms >= (canvas.virtual_time ? VIRTUAL_TIME_YIELD_MS : REAL_TIME_YIELD_MS)) {
        // Real time draws at the browser's animation frame, which the yield lets come.
        if (canvas.virtual_time) draw();
        canvas_js_sleep_until(0);
        canvas.last_yield_ms = canvas_js_now_ms();
    }
    if (canvas_js_resized()) {
        canvas.picture_drawn = false;  // drawn again at the new size, or not at all at the same one
        draw();
    }
    host_keys_poll_start(program_poll);
    int key = 0, pressed = 0, repeat = 0;
    while (canvas_js_take_key(&key, &pressed, &repeat)) {
        const auto set1 = static_cast<std::uint16_t>(key);
        host_key_event(key_id(set1), pressed != 0, repeat != 0, set1_key_bytes(set1, pressed != 0));
    }
    host_keys_poll_end(program_poll);
}

// No limit: a present costs only the DAC's colours, and the animation frame
// draws the latest.
std::int64_t canvas_refresh_ns() { return 0; }

std::vector<std::uint32_t> canvas_read_back(int& width, int& height)
{
    width = canvas.output_width;
    height = canvas.output_height;
    std::vector<std::uint32_t> pixels(canvas.output.size());
    for (std::size_t i = 0; i < canvas.output.size(); ++i) {
        const std::uint32_t p = canvas.output[i];
        pixels[i] = (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }
    return pixels;
}

// host_now_ns is performance.now() in ns: the deadline in its ms.
void canvas_sleep_until_ns(std::int64_t deadline_ns)
{
    canvas_js_sleep_until(static_cast<double>(deadline_ns) / 1e6);
    canvas.last_yield_ms = canvas_js_now_ms();
}

}  // namespace

// The browser's animation frame, while a picture waits to be drawn.
extern "C" EMSCRIPTEN_KEEPALIVE void canvas_backend_frame() { draw(); }

// The page draws the last picture again when the canvas's size changes after
// the player ended (a full-screen switch), or while it holds the player
// between two images (a pause).
extern "C" EMSCRIPTEN_KEEPALIVE void canvas_backend_redraw()
{
    canvas.picture_drawn = false;
    draw();
}

const HostBackend canvas_backend = {
    .name = "canvas",
    .shows_pictures = true,
    // The page's keys, clicks and resizes end a sleep themselves.
    .events_wait_ns = 0,
    .open = canvas_open,
    .close = canvas_close,
    .show = canvas_show,
    .hide = canvas_hide,
    .take_events = canvas_take_events,
    .refresh_ns = canvas_refresh_ns,
    .read_back = canvas_read_back,
    .sleep_until_ns = canvas_sleep_until_ns,
};
