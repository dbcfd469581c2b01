// The web page's canvas as the host backend (the WebAssembly build): the
// mode's picture through the DAC, scaled as the window scales it (scaler.h,
// the same three settings, 4:3 for every mode, black bars) at the canvas's
// device pixels. A present only takes the picture through the DAC; the
// scaling and the put happen at the browser's next animation frame
// (requestAnimationFrame calls canvas_backend_frame), while the player
// sleeps, so that they never lengthen a hold, and a hidden page, which gets
// no frames, draws nothing. The page's keys and clicks come in as scan code
// set 1 bytes, as the SDL backend's keys do (host_keys.cpp). The real-time
// idle call sleeps by yielding to the browser's event loop (ASYNCIFY), so an
// idle or hidden page takes no processor; the clock follows the monotonic
// clock, which is the page's performance.now().
//
// Virtual time never sleeps: every 100 ms of the page's time the run yields
// once, so that the page takes its events in, and draws the picture then;
// the last picture is drawn at the return to text mode, and stays.
//
// The scaler is handed the DAC's colours as 0xFFBBGGRR, so that its output
// pixels, little-endian in memory, are the canvas's RGBA bytes: the scaler
// treats the three channels alike, and the bars are black either way.
//
// The page's side is backend_canvas.js: the canvas's size, the put, the key
// and click queue, the animation frames, the sleep.
#include <emscripten.h>

#include "scaler.h"
#include "vpc_internal.h"

extern "C" {
int canvas_js_open();
void canvas_js_close();
void canvas_js_output_size(int* width, int* height);
void canvas_js_put(const std::uint32_t* rgba, int width, int height, double time_ms);
void canvas_js_request_frame();
int canvas_js_take_key(int* key, int* pressed, int* repeat);
int canvas_js_resized();
double canvas_js_now_ms();
void canvas_js_sleep_until(double deadline_ms);
}

namespace {

std::vector<std::uint32_t> picture;  // the mode's picture through the DAC, 0xFFBBGGRR
int picture_width = 0, picture_height = 0;
double picture_time_ms = 0;  // the clock when it was presented
bool picture_drawn = true;   // the canvas shows `picture`
std::vector<std::uint32_t> output;  // the canvas's pixels, RGBA bytes
int output_width = 0, output_height = 0;
ScaleMode scale_mode = ScaleMode::sharp;
Scaler scaler;
bool virtual_time = false;
bool is_open = false;
double last_yield_ms = 0;

// Virtual time never sleeps; it lets the page take its events in this often.
constexpr double VIRTUAL_TIME_YIELD_MS = 100;

void draw()
{
    picture_drawn = true;
    if (picture.empty()) return;
    int width = 0, height = 0;
    canvas_js_output_size(&width, &height);
    if (width <= 0 || height <= 0) return;
    output.resize(static_cast<std::size_t>(width) * height);
    output_width = width;
    output_height = height;
    scaler_prepare(scaler, scale_mode, picture_width, picture_height, width, height);
    const ScalePicture source{picture_width, picture_height, picture.data()};
    scaler_render(scaler, source, output.data(), static_cast<std::size_t>(width));
    canvas_js_put(output.data(), width, height, picture_time_ms);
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
    scale_mode = config.scale;
    scaler = Scaler{};
    virtual_time = config.virtual_time;
    last_yield_ms = canvas_js_now_ms();
    host_keys_reset();
    is_open = true;
    return true;
}

// The picture stays on the canvas (and is drawn again at a resize) until the
// next run shows another.
void canvas_close()
{
    if (is_open) canvas_js_close();
    is_open = false;
    host_keys_reset();
}

void canvas_show(const VpcFrame& frame)
{
    std::uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        const DacEntry& e = frame.dac[i];
        colours[i] = 0xFF000000u | std::uint32_t{dac_eight_bits(e.blue)} << 16 |
                     std::uint32_t{dac_eight_bits(e.green)} << 8 | dac_eight_bits(e.red);
    }
    picture.resize(frame.pixels.size());
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) picture[i] = colours[frame.pixels[i]];
    picture_width = frame.width;
    picture_height = frame.height;
    picture_time_ms = frame.time_ms;
    picture_drawn = false;
    if (!virtual_time) canvas_js_request_frame();
}

// Text mode: the last picture stays, drawn now if it is not yet.
void canvas_hide()
{
    if (!picture_drawn) draw();
}

void canvas_take_events(bool program_poll)
{
    if (virtual_time) {
        const double now = canvas_js_now_ms();
        if (now - last_yield_ms >= VIRTUAL_TIME_YIELD_MS) {
            if (!picture_drawn) draw();
            canvas_js_sleep_until(0);
            last_yield_ms = canvas_js_now_ms();
        }
    }
    if (canvas_js_resized()) draw();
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
    width = output_width;
    height = output_height;
    std::vector<std::uint32_t> pixels(output.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        const std::uint32_t p = output[i];
        pixels[i] = (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }
    return pixels;
}

// host_now_ns is performance.now() in ns: the deadline in its ms.
void canvas_sleep_until_ns(std::int64_t deadline_ns) { canvas_js_sleep_until(static_cast<double>(deadline_ns) / 1e6); }

}  // namespace

// The browser's animation frame, while a picture waits to be drawn.
extern "C" EMSCRIPTEN_KEEPALIVE void canvas_backend_frame()
{
    if (!picture_drawn) draw();
}

// The page draws the last picture again when the canvas's size changes after
// the player ended (a full-screen switch).
extern "C" EMSCRIPTEN_KEEPALIVE void canvas_backend_redraw()
{
    if (!is_open) draw();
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
