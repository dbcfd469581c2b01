// The SDL2 host backend: one window showing the mode's picture through the
// DAC, key events turned into scan code set 1 bytes at port 0x60.
//
// Full screen by default: under an X server without a window manager (Xvfb)
// a full-screen window asked for at another size keeps that size while SDL
// renders as if it were full screen, so the window is made at the desktop's
// size and the output's size is taken as it is. Every mode is shown at the
// 4:3 aspect of a monitor of the time (320 x 200 and 640 x 400 too), centred
// on black, scaled as KRF_SCALE says (scaler.h), at the output's own pixels
// (the display's real pixels on a high-density one) into a canvas of the
// output's size: the window's own framebuffer when nothing but the processor
// would draw (no GPU, or Mesa's llvmpipe), else a texture that a GPU's
// renderer copies to the window (or SDL's software renderer, when
// SDL_RENDER_DRIVER asks for one or the framebuffer is not XRGB). The picture
// room (picture.h) keeps the picture and names the areas of the canvas to
// draw: its black bars once per size; then for each picture only the output
// rows that its changed lines reach, and the framebuffer sends only those
// bands to the display. Closing the window holds Escape down, so that
// playback ends the normal way. A key's release is held back until the
// program has polled the keyboard twice while it was down (host_keys.cpp).
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture.h"
#include "vpc_internal.h"

namespace {

static_assert(SDL_NUM_SCANCODES <= HOST_KEY_IDS, "an SDL scancode names a host key");

struct SdlState {
    SDL_Window* window = nullptr;
    // The picture is drawn into the window's own framebuffer (surface) when
    // nothing but the processor would draw it, else into a texture of the
    // output's size that the renderer (a GPU's) copies to the window.
    SDL_Renderer* renderer = nullptr;
    SDL_Surface* surface = nullptr;   // the window's framebuffer, as last seen
    SDL_Texture* texture = nullptr;   // the output's size: the scaled picture and its bars
    int canvas_width = 0, canvas_height = 0;  // the surface's or the texture's size
    // XRGB when the window is XRGB (X11), so that the software renderer copies
    // the texture instead of converting each pixel; the bytes are the same.
    Uint32 texture_format = SDL_PIXELFORMAT_ARGB8888;
    std::int64_t refresh_ns = 1000000000 / 60;
    ScaleMode scale_mode = ScaleMode::sharp;
    PictureRoom room{PictureOrder::argb};  // the picture, and what the canvas holds of it
    bool shown_all = false;           // the window shows the whole canvas but for `updated`
    std::vector<SDL_Rect> updated;    // what the last draw changed on the canvas
};

SdlState sdl;

// The canvas at the output's size: the window's surface as it is now, or a
// streaming texture made again when the size differs. A new one holds
// nothing yet.
bool canvas_of_output()
{
    if (!sdl.renderer) {
        SDL_Surface* surface = SDL_GetWindowSurface(sdl.window);
        if (!surface) return false;
        if (surface != sdl.surface || surface->w != sdl.canvas_width || surface->h != sdl.canvas_height) {
            sdl.surface = surface;
            sdl.canvas_width = surface->w;
            sdl.canvas_height = surface->h;
            sdl.room.output_lost();
            sdl.shown_all = false;
        }
        return true;
    }
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl.renderer, &w, &h);
    if (sdl.texture && sdl.canvas_width == w && sdl.canvas_height == h) return true;
    if (sdl.texture) SDL_DestroyTexture(sdl.texture);
    sdl.texture = SDL_CreateTexture(sdl.renderer, sdl.texture_format, SDL_TEXTUREACCESS_STREAMING, w, h);
    sdl.canvas_width = sdl.texture ? w : 0;
    sdl.canvas_height = sdl.texture ? h : 0;
    sdl.room.output_lost();
    sdl.shown_all = false;
    return sdl.texture != nullptr;
}

// One area of the canvas rendered by the picture room, and noted for the
// window.
bool render_area(const PictureArea& area)
{
    const SDL_Rect rect{area.area.x, area.area.y, area.area.w, area.area.h};
    void* pixels = nullptr;
    int pitch = 0;
    if (sdl.renderer) {
        if (SDL_LockTexture(sdl.texture, &rect, &pixels, &pitch) != 0) return false;
    } else {
        if (SDL_MUSTLOCK(sdl.surface) && SDL_LockSurface(sdl.surface) != 0) return false;
        pitch = sdl.surface->pitch;
        pixels = static_cast<std::uint8_t*>(sdl.surface->pixels) + static_cast<std::size_t>(rect.y) * pitch +
                 static_cast<std::size_t>(rect.x) * 4;
    }
    sdl.room.render(area, static_cast<std::uint32_t*>(pixels), static_cast<std::size_t>(pitch) / 4);
    if (sdl.renderer)
        SDL_UnlockTexture(sdl.texture);
    else if (SDL_MUSTLOCK(sdl.surface))
        SDL_UnlockSurface(sdl.surface);
    sdl.updated.push_back(rect);
    return true;
}

// Brings the canvas up to date with the picture, in the areas that the
// picture room names; one that cannot be drawn leaves the canvas to be drawn
// whole the next time.
void draw()
{
    if (!canvas_of_output()) return;
    for (const PictureArea& area : sdl.room.update(sdl.scale_mode, sdl.canvas_width, sdl.canvas_height))
        if (!render_area(area)) {
            sdl.room.output_lost();
            return;
        }
}

// What the canvas holds, to the window: the surface's updated rectangles
// (all of it when the window may show something else); the whole texture.
void show_canvas()
{
    if (!sdl.renderer) {
        if (!sdl.surface) return;
        if (!sdl.shown_all)
            SDL_UpdateWindowSurface(sdl.window);
        else if (!sdl.updated.empty())
            SDL_UpdateWindowSurfaceRects(sdl.window, sdl.updated.data(), static_cast<int>(sdl.updated.size()));
        sdl.shown_all = true;
    } else if (sdl.texture) {
        SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
        SDL_RenderPresent(sdl.renderer);
    }
    sdl.updated.clear();
}

void render()
{
    if (!sdl.room.has_picture()) return;
    draw();
    show_canvas();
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
    host_keys_reset();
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
    // A renderer as SDL_RENDER_DRIVER asks; else a GPU's, or none: the
    // picture goes into the window's framebuffer.
    const bool renderer_asked = SDL_getenv("SDL_RENDER_DRIVER") != nullptr;
    sdl.window = SDL_CreateWindow("krfshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (sdl.window) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, renderer_asked ? 0 : SDL_RENDERER_ACCELERATED);
    if (sdl.renderer && !renderer_asked && rasterises_in_software(sdl.renderer)) {
        // A GL that rasterises on the processor (Mesa's llvmpipe under Xvfb
        // or without a GPU driver) wakes a thread per core for every picture;
        // drawing into the window's native framebuffer (X11 shared memory)
        // costs a fraction of that. The window is made again, as one without GL.
        SDL_DestroyRenderer(sdl.renderer);
        SDL_DestroyWindow(sdl.window);
        sdl.renderer = nullptr;
        sdl.window = SDL_CreateWindow("krfshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    }
    // The framebuffer takes the scaler's pixels as they are only when it is
    // XRGB or ARGB; another one goes through SDL's software renderer.
    const Uint32 window_format = sdl.window ? SDL_GetWindowPixelFormat(sdl.window) : Uint32{SDL_PIXELFORMAT_UNKNOWN};
    const bool framebuffer_fits = window_format == SDL_PIXELFORMAT_RGB888 || window_format == SDL_PIXELFORMAT_ARGB8888;
    if (sdl.window && !sdl.renderer && !framebuffer_fits)
        sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
    if (!sdl.window || (!sdl.renderer && !framebuffer_fits)) {
        sdl_close();
        return false;
    }
    // The framebuffer itself, not a GL texture standing for it.
    if (!sdl.renderer) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!config.windowed) SDL_ShowCursor(SDL_DISABLE);
    sdl.scale_mode = config.scale;
    sdl.texture_format = window_format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888;
    return true;
}

void sdl_close()
{
    if (sdl.texture) SDL_DestroyTexture(sdl.texture);
    if (sdl.renderer) SDL_DestroyRenderer(sdl.renderer);
    if (sdl.window) SDL_DestroyWindow(sdl.window);
    sdl = SdlState{};
    host_keys_reset();
    // SDL's video subsystem stays up until the process ends: quitting it
    // unloads the X libraries it opened, and what they still hold (D-Bus among
    // them) would then read as leaks under LeakSanitizer.
}

// The picture through the DAC (picture.h: the changed lines, or every line),
// drawn at once.
void sdl_show(const VpcFrame& frame)
{
    if (!sdl.window) return;
    sdl.room.present(frame);
    if (!(SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_SHOWN)) {
        SDL_ShowWindow(sdl.window);
        SDL_RaiseWindow(sdl.window);
    }
    render();
}

std::vector<std::uint32_t> sdl_read_back(int& width, int& height)
{
    width = height = 0;
    if (!sdl.room.has_picture() || (!sdl.renderer && !sdl.window)) return {};
    draw();
    std::vector<std::uint32_t> pixels;
    if (!sdl.renderer) {
        show_canvas();
        SDL_Surface* surface = sdl.surface;
        if (!surface || (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)) return {};
        width = surface->w;
        height = surface->h;
        pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * width],
                        static_cast<const std::uint8_t*>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch,
                        static_cast<std::size_t>(width) * 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
        SDL_GetRendererOutputSize(sdl.renderer, &width, &height);
        pixels.resize(static_cast<std::size_t>(width) * height);
        if (sdl.texture) SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
        if (SDL_RenderReadPixels(sdl.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0) {
            width = height = 0;
            return {};
        }
        SDL_RenderPresent(sdl.renderer);
        sdl.updated.clear();
    }
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

std::int64_t sdl_refresh_ns() { return sdl.refresh_ns; }

void sdl_hide()
{
    if (sdl.window) SDL_HideWindow(sdl.window);
    sdl.room.forget();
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
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                sdl.shown_all = false;  // a new framebuffer, or one shown again: all of it
                render();
            }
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
