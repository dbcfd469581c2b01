// The SDL2 host backend: one window showing the mode's picture through the
// DAC, key events turned into scan code set 1 bytes at port 0x60.
//
// Full screen by default: under an X server without a window manager (Xvfb)
// a full-screen window asked for at another size keeps that size while SDL
// renders as if it were full screen, so the window is made at the desktop's
// size and the renderer's output size is taken as it is. Every mode is shown
// at the 4:3 aspect of a monitor of the time (320 x 200 and 640 x 400 too),
// centred on black, scaled as KRF_SCALE says (scaler.h), at the output's own
// pixels (the display's real pixels on a high-density one) into a texture of
// the output's size: its black bars once per texture and size, then, at each
// picture, only the output rows that the changed lines reach, in that band of
// the texture. With SDL's software renderer the window's framebuffer keeps
// what it was given, so only those bands are copied into it too; a GPU
// renderer gets the whole texture. Closing the window holds Escape down, so
// that playback ends the normal way. A key's release is held back until the
// program has polled the keyboard twice while it was down (see HeldRelease).
#include <SDL.h>

#include <algorithm>
#include <array>
#include <vector>

#include "scaler.h"
#include "vpc_internal.h"

namespace {

// A key's release is held back until the program has polled the keyboard
// twice while the key was down: krfshow ends a pass at one check and ends the
// run at the check after the rewind, so a tap between two of its checks ends
// playback as a held key does. `polls`: program polls since the press.
constexpr int POLLS_BEFORE_RELEASE = 2;
struct HeldRelease {
    std::vector<std::uint8_t> bytes;
    int polls;
};

struct SdlState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool software = false;            // SDL's software renderer: the window's framebuffer is the target
    SDL_Texture* texture = nullptr;   // the output's size: the scaled picture and its bars
    int texture_width = 0, texture_height = 0;
    // XRGB when the window is XRGB (X11), so that the software renderer copies
    // the texture instead of converting each pixel; the bytes are the same.
    Uint32 texture_format = SDL_PIXELFORMAT_ARGB8888;
    std::int64_t refresh_ns = 1000000000 / 60;
    ScaleMode scale_mode = ScaleMode::sharp;
    Scaler scaler;
    std::vector<std::uint32_t> rgb;   // the mode's picture through the DAC
    int picture_width = 0, picture_height = 0;
    bool have_picture = false;
    std::vector<ScaleLines> changed;  // source lines changed since the texture was drawn
    bool texture_current = false;     // the texture holds `rgb` scaled, but for `changed`
    bool bars_current = false;        // the texture's bars are black for the scaler's rectangle
    bool target_current = false;      // the software target holds the texture as last drawn
    std::vector<HeldRelease> held_releases;
    std::array<int, SDL_NUM_SCANCODES> press_polls = [] {  // program polls since the key went down
        std::array<int, SDL_NUM_SCANCODES> polls;
        polls.fill(POLLS_BEFORE_RELEASE);
        return polls;
    }();
};

SdlState sdl;

// A streaming texture of w x h, made again when the size differs.
bool texture_of_size(int w, int h)
{
    if (sdl.texture && sdl.texture_width == w && sdl.texture_height == h) return true;
    if (sdl.texture) SDL_DestroyTexture(sdl.texture);
    sdl.texture = SDL_CreateTexture(sdl.renderer, sdl.texture_format, SDL_TEXTUREACCESS_STREAMING, w, h);
    sdl.texture_width = sdl.texture ? w : 0;
    sdl.texture_height = sdl.texture ? h : 0;
    sdl.texture_current = sdl.bars_current = sdl.target_current = false;
    return sdl.texture != nullptr;
}

// Rows [band.begin, band.end) of the picture's rectangle rendered into the
// texture, or the whole texture with its bars (whole_texture).
bool render_band(ScaleLines band, bool whole_texture)
{
    const ScaleRect r = sdl.scaler.rect;
    const SDL_Rect area{r.x, r.y + band.begin, r.w, band.end - band.begin};
    const ScalePicture picture{sdl.picture_width, sdl.picture_height, sdl.rgb.data()};
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl.texture, whole_texture ? nullptr : &area, &pixels, &pitch) != 0) return false;
    auto* out = static_cast<std::uint32_t*>(pixels);
    const std::size_t row_pixels = static_cast<std::size_t>(pitch) / 4;
    if (whole_texture)
        scaler_render(sdl.scaler, picture, out, row_pixels);
    else
        scaler_render_rows(sdl.scaler, picture, out, row_pixels, band);
    SDL_UnlockTexture(sdl.texture);
    return true;
}

// Brings the texture up to date with the picture, then the renderer's target
// up to date with the texture.
void draw()
{
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(sdl.renderer, &out_w, &out_h);
    if (scaler_prepare(sdl.scaler, sdl.scale_mode, sdl.picture_width, sdl.picture_height, out_w, out_h))
        sdl.texture_current = sdl.bars_current = false;
    if (!texture_of_size(out_w, out_h)) return;
    const ScaleRect r = sdl.scaler.rect;
    std::vector<ScaleLines> bands;
    if (!sdl.texture_current) {
        // The whole picture: with its bars once per texture and size, then
        // the rectangle alone.
        const bool rect_only = sdl.bars_current && r.w > 0 && r.h > 0;
        if (!render_band(ScaleLines{0, r.h}, !rect_only)) return;
        sdl.texture_current = sdl.bars_current = true;
        sdl.target_current = false;
    } else {
        bands = scaler_bands(sdl.scaler, sdl.changed);
        for (const ScaleLines& band : bands)
            if (!render_band(band, false)) {
                sdl.texture_current = false;
                return;
            }
    }
    sdl.changed.clear();
    if (sdl.software && sdl.target_current) {
        for (const ScaleLines& band : bands) {
            const SDL_Rect area{r.x, r.y + band.begin, r.w, band.end - band.begin};
            SDL_RenderCopy(sdl.renderer, sdl.texture, &area, &area);
        }
        return;
    }
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    sdl.target_current = true;
}

void render()
{
    if (!sdl.have_picture) return;
    draw();
    SDL_RenderPresent(sdl.renderer);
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
    sdl = SdlState{};
    sdl.refresh_ns = 1000000000 / (desktop.refresh_rate > 0 ? desktop.refresh_rate : 60);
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
    sdl.window = SDL_CreateWindow("krfshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (sdl.window) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (sdl.renderer && !SDL_getenv("SDL_RENDER_DRIVER") && rasterises_in_software(sdl.renderer)) {
        // A GL that rasterises on the processor (Mesa's llvmpipe under Xvfb
        // or without a GPU driver) wakes a thread per core for every picture;
        // SDL's own software renderer drawing into the window's native
        // framebuffer (X11 shared memory) costs a fraction of that. The
        // window is made again, as one without GL.
        SDL_DestroyRenderer(sdl.renderer);
        SDL_DestroyWindow(sdl.window);
        sdl.renderer = nullptr;
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        sdl.window = SDL_CreateWindow("krfshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
        if (sdl.window) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (sdl.window && !sdl.renderer) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
    if (!sdl.renderer) {
        sdl_close();
        return false;
    }
    if (!config.windowed) SDL_ShowCursor(SDL_DISABLE);
    SDL_RendererInfo info{};
    sdl.software = SDL_GetRendererInfo(sdl.renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    sdl.scale_mode = config.scale;
    sdl.texture_format = SDL_GetWindowPixelFormat(sdl.window) == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                                        : SDL_PIXELFORMAT_ARGB8888;
    return true;
}

void sdl_close()
{
    if (sdl.texture) SDL_DestroyTexture(sdl.texture);
    if (sdl.renderer) SDL_DestroyRenderer(sdl.renderer);
    if (sdl.window) SDL_DestroyWindow(sdl.window);
    sdl = SdlState{};
    // SDL's video subsystem stays up until the process ends: quitting it
    // unloads the X libraries it opened, and what they still hold (D-Bus among
    // them) would then read as leaks under LeakSanitizer.
}

// The picture through the DAC: every line when everything changed or the
// size did, else only the changed lines, which the next draw renders again.
void sdl_show(const VpcFrame& frame)
{
    if (!sdl.renderer) return;
    std::uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        const DacEntry& e = frame.dac[i];
        colours[i] = 0xFF000000u | std::uint32_t{dac_eight_bits(e.red)} << 16 | std::uint32_t{dac_eight_bits(e.green)} << 8 |
                     dac_eight_bits(e.blue);
    }
    const bool whole = frame.all_changed || !sdl.have_picture || frame.width != sdl.picture_width ||
                       frame.height != sdl.picture_height || sdl.rgb.size() != frame.pixels.size();
    auto convert = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) sdl.rgb[i] = colours[frame.pixels[i]];
    };
    if (whole) {
        sdl.rgb.resize(frame.pixels.size());
        convert(0, frame.pixels.size());
        sdl.texture_current = false;
        sdl.changed.clear();
    } else {
        for (const VpcLines& lines : frame.changed) {
            convert(std::size_t{lines.begin} * frame.width, std::min(std::size_t{lines.end} * frame.width, frame.pixels.size()));
            sdl.changed.push_back({lines.begin, lines.end});
        }
    }
    sdl.picture_width = frame.width;
    sdl.picture_height = frame.height;
    sdl.have_picture = true;
    if (!(SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_SHOWN)) {
        SDL_ShowWindow(sdl.window);
        SDL_RaiseWindow(sdl.window);
    }
    render();
}

std::vector<std::uint32_t> sdl_read_back(int& width, int& height)
{
    width = height = 0;
    if (!sdl.renderer || !sdl.have_picture) return {};
    SDL_GetRendererOutputSize(sdl.renderer, &width, &height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    draw();
    if (SDL_RenderReadPixels(sdl.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0) {
        width = height = 0;
        return {};
    }
    SDL_RenderPresent(sdl.renderer);
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

std::int64_t sdl_refresh_ns() { return sdl.refresh_ns; }

void sdl_hide()
{
    if (sdl.window) SDL_HideWindow(sdl.window);
    sdl.have_picture = false;
}

void sdl_poll_events(bool program_poll)
{
    if (program_poll) {
        for (const HeldRelease& release : sdl.held_releases)
            if (release.polls >= POLLS_BEFORE_RELEASE)
                for (std::uint8_t byte : release.bytes) queue_key_byte_now(byte);
        std::erase_if(sdl.held_releases, [](const HeldRelease& r) { return r.polls >= POLLS_BEFORE_RELEASE; });
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            host_hold_escape();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) host_hold_escape();
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                sdl.target_current = false;  // a new framebuffer, or one shown again: all of it
                render();
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const int scancode = event.key.keysym.scancode;
            const bool pressed = event.type == SDL_KEYDOWN;
            std::vector<std::uint8_t> bytes = sdl_key_bytes(scancode, pressed);
            if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) break;
            if (pressed && !event.key.repeat) sdl.press_polls[scancode] = 0;
            if (!pressed && sdl.press_polls[scancode] < POLLS_BEFORE_RELEASE) {
                sdl.held_releases.push_back(HeldRelease{std::move(bytes), sdl.press_polls[scancode]});
                sdl.press_polls[scancode] = POLLS_BEFORE_RELEASE;
                break;
            }
            for (std::uint8_t byte : bytes) queue_key_byte_now(byte);
            break;
        }
        default:
            break;
        }
    }
    // This poll delivers every press queued so far before the program looks.
    if (program_poll) {
        for (HeldRelease& release : sdl.held_releases) ++release.polls;
        for (int& polls : sdl.press_polls) polls = std::min(polls + 1, POLLS_BEFORE_RELEASE);
    }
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
};
