// The web page's canvas as the host backend (the WebAssembly build): the
// mode's picture through the DAC, scaled as the window scales it (scaler.h,
// the same three settings, 4:3 for every mode, black bars) at the canvas's
// device pixels, put on the canvas at the browser's next animation frame.
// The page's keys and clicks come in as scan code set 1 bytes, as the SDL
// backend's keys do (host_keys.cpp). The real-time idle call sleeps by
// yielding to the browser's event loop (emscripten_sleep, through ASYNCIFY),
// so an idle or hidden page takes no processor; the clock follows the
// monotonic clock, which is the page's performance.now().
//
// The scaler is handed the DAC's colours as 0xFFBBGGRR, so that its output
// pixels, little-endian in memory, are the canvas's RGBA bytes: the scaler
// treats the three channels alike, and the bars are black either way.
//
// The page's side is backend_canvas.js: the canvas's size, the put, the key
// and click queue, the refresh period measured from requestAnimationFrame.
#include <emscripten.h>

#include <cmath>

#include "scaler.h"
#include "vpc_internal.h"

extern "C" {
int canvas_js_open();
void canvas_js_close();
void canvas_js_output_size(int* width, int* height);
void canvas_js_put(const std::uint32_t* rgba, int width, int height, int now);
int canvas_js_take_key(int* key, int* pressed, int* repeat);
int canvas_js_resized();
double canvas_js_refresh_ms();
double canvas_js_now_ms();
}

namespace {

std::vector<std::uint32_t> picture;  // the mode's picture through the DAC, 0xFFBBGGRR
int picture_width = 0, picture_height = 0;
std::vector<std::uint32_t> output;  // the canvas's pixels, RGBA bytes
int output_width = 0, output_height = 0;
ScaleMode scale_mode = ScaleMode::sharp;
Scaler scaler;
bool virtual_time = false;
bool is_open = false;
double last_yield_ms = 0;

// Virtual time never sleeps; it lets the page take its events in this often.
constexpr double VIRTUAL_TIME_YIELD_MS = 100;

void draw(bool now)
{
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
    canvas_js_put(output.data(), width, height, now);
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
    draw(virtual_time);
}

// Text mode: the last picture stays, put at once.
void canvas_hide() { draw(true); }

void canvas_take_events(bool program_poll)
{
    if (virtual_time) {
        const double now = canvas_js_now_ms();
        if (now - last_yield_ms >= VIRTUAL_TIME_YIELD_MS) {
            emscripten_sleep(0);
            last_yield_ms = canvas_js_now_ms();
        }
    }
    if (canvas_js_resized()) draw(virtual_time);
    host_keys_poll_start(program_poll);
    int key = 0, pressed = 0, repeat = 0;
    while (canvas_js_take_key(&key, &pressed, &repeat)) {
        const auto set1 = static_cast<std::uint16_t>(key);
        host_key_event(key_id(set1), pressed != 0, repeat != 0, set1_key_bytes(set1, pressed != 0));
    }
    host_keys_poll_end(program_poll);
}

// Virtual time: every picture is drawn (the refresh limit would count wall
// time, and a run must not depend on it).
std::int64_t canvas_refresh_ns()
{
    if (virtual_time) return 0;
    return static_cast<std::int64_t>(std::llround(canvas_js_refresh_ms() * 1e6));
}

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

void canvas_sleep_until_ns(std::int64_t deadline_ns)
{
    const std::int64_t left_ns = deadline_ns - host_now_ns();
    if (left_ns <= 0) return;
    emscripten_sleep(static_cast<unsigned>((left_ns + 999999) / 1000000));
}

}  // namespace

// The page draws the last picture again when the canvas's size changes after
// the player ended (a full-screen switch).
extern "C" EMSCRIPTEN_KEEPALIVE void canvas_backend_redraw()
{
    if (!is_open) draw(true);
}

const HostBackend canvas_backend = {
    .name = "canvas",
    .shows_pictures = true,
    // A long hold still takes the page's keys and clicks in every 10 ms.
    .events_wait_ns = 10000000,
    .open = canvas_open,
    .close = canvas_close,
    .show = canvas_show,
    .hide = canvas_hide,
    .take_events = canvas_take_events,
    .refresh_ns = canvas_refresh_ns,
    .read_back = canvas_read_back,
    .sleep_until_ns = canvas_sleep_until_ns,
};
