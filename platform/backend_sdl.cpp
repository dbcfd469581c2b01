// The SDL2 host backend: one window showing the mode's picture through the
// DAC, key events turned into scan code set 1 bytes at port 0x60.
//
// Full screen by default: under an X server without a window manager (Xvfb)
// a full-screen window asked for at another size keeps that size while SDL
// renders as if it were full screen, so the window is made at the desktop's
// size and the renderer's output size is taken as it is. Every mode is shown
// at the 4:3 aspect of a monitor of the time (320 x 200 and 640 x 400 too),
// centred on black, scaled as KRF_SCALE says (scaler.h): nearest hands the
// mode's picture to the renderer to stretch; sharp and integer render it at
// the output's own pixels (the display's real pixels on a high-density one)
// into a texture of the output's size, again after a resize. Closing the
// window holds Escape down, so that playback ends the normal way. A key's
// release is held back until the program has polled the keyboard twice while
// it was down (host_keys.cpp).
#include <SDL.h>

#include <algorithm>
#include <vector>

#include "scaler.h"
#include "vpc_internal.h"

static_assert(SDL_NUM_SCANCODES <= HOST_KEY_IDS, "an SDL scancode names a host key");

namespace {

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;  // nearest: the mode's size; sharp, integer: the output's
int texture_width = 0, texture_height = 0;
std::vector<std::uint32_t> rgb;  // the mode's picture through the DAC
int picture_width = 0, picture_height = 0;
bool have_picture = false;
ScaleMode scale_mode = ScaleMode::sharp;
Scaler scaler;
bool scaled_current = false;  // the texture holds `rgb` scaled to the output
bool bars_current = false;    // the texture's bars are black for the scaler's rectangle
// XRGB when the window is XRGB (X11), so that the software renderer copies
// the texture instead of converting each pixel; the bytes are the same.
Uint32 texture_format = SDL_PIXELFORMAT_ARGB8888;
std::int64_t refresh_ns = 1000000000 / 60;

// A streaming texture of w x h, made again when the size differs.
bool texture_of_size(int w, int h)
{
    if (texture && texture_width == w && texture_height == h) return true;
    if (texture) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, texture_format, SDL_TEXTUREACCESS_STREAMING, w, h);
    texture_width = texture ? w : 0;
    texture_height = texture ? h : 0;
    scaled_current = bars_current = false;
    return texture != nullptr;
}

void draw()
{
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
    if (scale_mode == ScaleMode::nearest) {
        const ScaleRect r = scale_rect(ScaleMode::nearest, picture_width, picture_height, 4, 3, out_w, out_h);
        const SDL_Rect dest{r.x, r.y, r.w, r.h};
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, &dest);
        return;
    }
    // The scaled picture covers the output: once per texture and size with
    // its black bars, then the picture's rectangle alone.
    if (scaler_prepare(scaler, scale_mode, picture_width, picture_height, out_w, out_h))
        scaled_current = bars_current = false;
    if (!texture_of_size(out_w, out_h)) return;
    if (!scaled_current) {
        const ScaleRect r = scaler.rect;
        const SDL_Rect picture_rect{r.x, r.y, r.w, r.h};
        const bool rect_only = bars_current && r.w > 0 && r.h > 0;
        const ScalePicture picture{picture_width, picture_height, rgb.data()};
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, rect_only ? &picture_rect : nullptr, &pixels, &pitch) != 0) return;
        auto* out = static_cast<std::uint32_t*>(pixels);
        if (rect_only)
            scaler_render_picture(scaler, picture, out, static_cast<std::size_t>(pitch) / 4);
        else
            scaler_render(scaler, picture, out, static_cast<std::size_t>(pitch) / 4);
        SDL_UnlockTexture(texture);
        scaled_current = bars_current = true;
    }
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
}

void render()
{
    if (!have_picture) return;
    draw();
    SDL_RenderPresent(renderer);
}

// Whether an accelerated renderer's OpenGL is one of Mesa's software
// rasterisers (its GL_RENDERER string names it).
bool rasterises_in_software(SDL_Renderer* accelerated)
{
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(accelerated, &info) != 0 || !info.name) return false;
    if (SDL_strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    constexpr unsigned int GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
    const char* name = reinterpret_cast<const char*>(get_string(GL_RENDERER_NAME));
    if (!name) return false;
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (SDL_strstr(name, software)) return true;
    return false;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// D-Bus, which SDL's X11 driver opens, keeps a buffer that it never frees; that
// leak is the host library's, not the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

// The backend's calls, reached through sdl_backend only.
static bool sdl_open(const VpcConfig& config);
static void sdl_close();
static void sdl_show(const VpcFrame& frame);
static void sdl_hide();
static void sdl_poll_events(bool program_poll);
static std::int64_t sdl_refresh_ns();
static std::vector<std::uint32_t> sdl_read_back(int& width, int& height);

// The set 1 make code of a host key, 0xE0nn for the extended ones; 0 for a
// key the PC keyboard does not have. Pause is handled by its caller.
std::uint16_t sdl_scancode_to_set1(int scancode)
{
    static const std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                             0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                             0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return letters[scancode - SDL_SCANCODE_A];
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0)
        return static_cast<std::uint16_t>(0x02 + scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10)
        return static_cast<std::uint16_t>(0x3B + scancode - SDL_SCANCODE_F1);
    switch (scancode) {
    case SDL_SCANCODE_RETURN: return 0x1C;
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
    case SDL_SCANCODE_BACKSLASH: return 0x2B;
    case SDL_SCANCODE_NONUSHASH: return 0x2B;
    case SDL_SCANCODE_SEMICOLON: return 0x27;
    case SDL_SCANCODE_APOSTROPHE: return 0x28;
    case SDL_SCANCODE_GRAVE: return 0x29;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_SLASH: return 0x35;
    case SDL_SCANCODE_CAPSLOCK: return 0x3A;
    case SDL_SCANCODE_F11: return 0x57;
    case SDL_SCANCODE_F12: return 0x58;
    case SDL_SCANCODE_PRINTSCREEN: return 0xE037;
    case SDL_SCANCODE_SCROLLLOCK: return 0x46;
    case SDL_SCANCODE_INSERT: return 0xE052;
    case SDL_SCANCODE_HOME: return 0xE047;
    case SDL_SCANCODE_PAGEUP: return 0xE049;
    case SDL_SCANCODE_DELETE: return 0xE053;
    case SDL_SCANCODE_END: return 0xE04F;
    case SDL_SCANCODE_PAGEDOWN: return 0xE051;
    case SDL_SCANCODE_RIGHT: return 0xE04D;
    case SDL_SCANCODE_LEFT: return 0xE04B;
    case SDL_SCANCODE_DOWN: return 0xE050;
    case SDL_SCANCODE_UP: return 0xE048;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 0x45;
    case SDL_SCANCODE_KP_DIVIDE: return 0xE035;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
    case SDL_SCANCODE_KP_MINUS: return 0x4A;
    case SDL_SCANCODE_KP_PLUS: return 0x4E;
    case SDL_SCANCODE_KP_ENTER: return 0xE01C;
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
    case SDL_SCANCODE_APPLICATION: return 0xE05D;
    case SDL_SCANCODE_LCTRL: return 0x1D;
    case SDL_SCANCODE_LSHIFT: return 0x2A;
    case SDL_SCANCODE_LALT: return 0x38;
    case SDL_SCANCODE_LGUI: return 0xE05B;
    case SDL_SCANCODE_RCTRL: return 0xE01D;
    case SDL_SCANCODE_RSHIFT: return 0x36;
    case SDL_SCANCODE_RALT: return 0xE038;
    case SDL_SCANCODE_RGUI: return 0xE05C;
    default: return 0;
    }
}

// The bytes the keyboard sends for a press or release of a host key.
std::vector<std::uint8_t> sdl_key_bytes(int scancode, bool pressed)
{
    return set1_key_bytes(scancode == SDL_SCANCODE_PAUSE ? KEY_PAUSE : sdl_scancode_to_set1(scancode), pressed);
}

bool sdl_open(const VpcConfig& config)
{
    // No X server and no Wayland compositor to ask: SDL's probe of them would
    // only print its own complaints before failing.
    if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) return false;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // With no display SDL falls back on drivers that show nothing; those
    // count only when SDL_VIDEODRIVER asks for them (as the tests do).
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || SDL_strcasecmp(asked, driver) != 0) &&
        (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0) {
        desktop.w = 1024;
        desktop.h = 768;
    }
    refresh_ns = 1000000000 / (desktop.refresh_rate > 0 ? desktop.refresh_rate : 60);
    // High density: the renderer's output size is then the display's pixels.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    int w = desktop.w, h = desktop.h;
    if (config.windowed) {
        flags |= SDL_WINDOW_RESIZABLE;
        w = std::min(960, desktop.w);
        h = std::min(w * 3 / 4, desktop.h);
    } else {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    window = SDL_CreateWindow("krfshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (window) renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer && !SDL_getenv("SDL_RENDER_DRIVER") && rasterises_in_software(renderer)) {
        // A GL that rasterises on the processor (Mesa's llvmpipe under Xvfb
        // or without a GPU driver) wakes a thread per core for every picture;
        // SDL's own software renderer drawing into the window's native
        // framebuffer (X11 shared memory) costs a fraction of that. The
        // window is made again, as one without GL.
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        renderer = nullptr;
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window = SDL_CreateWindow("krfshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
        if (window) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        sdl_close();
        return false;
    }
    if (!config.windowed) SDL_ShowCursor(SDL_DISABLE);
    scale_mode = config.scale;
    scaler = Scaler{};
    texture_format = SDL_GetWindowPixelFormat(window) == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                                : SDL_PIXELFORMAT_ARGB8888;
    host_keys_reset();
    return true;
}

void sdl_close()
{
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    texture_width = texture_height = 0;
    picture_width = picture_height = 0;
    have_picture = false;
    scaled_current = bars_current = false;
    host_keys_reset();
    // SDL's video subsystem stays up until the process ends: quitting it
    // unloads the X libraries it opened, and what they still hold (D-Bus among
    // them) would then read as leaks under LeakSanitizer.
}

void sdl_show(const VpcFrame& frame)
{
    if (!renderer) return;
    if (scale_mode == ScaleMode::nearest && !texture_of_size(frame.width, frame.height)) return;
    std::uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        const DacEntry& e = frame.dac[i];
        colours[i] = 0xFF000000u | std::uint32_t{dac_eight_bits(e.red)} << 16 | std::uint32_t{dac_eight_bits(e.green)} << 8 |
                     dac_eight_bits(e.blue);
    }
    rgb.resize(frame.pixels.size());
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) rgb[i] = colours[frame.pixels[i]];
    picture_width = frame.width;
    picture_height = frame.height;
    if (scale_mode == ScaleMode::nearest) SDL_UpdateTexture(texture, nullptr, rgb.data(), frame.width * 4);
    scaled_current = false;
    have_picture = true;
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) {
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
    }
    render();
}

std::vector<std::uint32_t> sdl_read_back(int& width, int& height)
{
    width = height = 0;
    if (!renderer || !have_picture) return {};
    SDL_GetRendererOutputSize(renderer, &width, &height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    draw();
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0) {
        width = height = 0;
        return {};
    }
    SDL_RenderPresent(renderer);
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

std::int64_t sdl_refresh_ns() { return refresh_ns; }

void sdl_hide()
{
    if (window) SDL_HideWindow(window);
    have_picture = false;
}

void sdl_poll_events(bool program_poll)
{
    host_keys_poll_start(program_poll);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            host_hold_escape();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) host_hold_escape();
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                render();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const int scancode = event.key.keysym.scancode;
            const bool pressed = event.type == SDL_KEYDOWN;
            host_key_event(scancode, pressed, event.key.repeat != 0, sdl_key_bytes(scancode, pressed));
            break;
        }
        default:
            break;
        }
    }
    host_keys_poll_end(program_poll);
}

const HostBackend sdl_backend = {
    .name = "sdl",
    .shows_pictures = true,
    // A long wait still takes the window's events in every 10 ms.
    .events_wait_ns = 10000000,
    .open = sdl_open,
    .close = sdl_close,
    .show = sdl_show,
    .hide = sdl_hide,
    .take_events = sdl_poll_events,
    .refresh_ns = sdl_refresh_ns,
    .read_back = sdl_read_back,
    .sleep_until_ns = nullptr,
};
