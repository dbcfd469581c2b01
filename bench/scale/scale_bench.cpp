// The cost of presenting one picture in each KRF_SCALE setting, beside the
// floor of writing the window's pixels once (a memset of its bytes), all in
// the same run.
//
//   scale_bench [--output WxH] [--runs N]
//
// For each mode's picture size (320 x 200, 640 x 400, 640 x 480, 800 x 600,
// 1024 x 768) on an output of 1920 x 1080 (default):
//   memset     the window's bytes written once: the floor
//   scaler     scaler_render_picture alone (sharp, integer), into memory:
//              the picture's rectangle, as each picture after the first
//   present    what the SDL backend does per picture before handing it to
//              the display, with SDL's software renderer drawing into a
//              window-sized surface in memory: the DAC conversion, then
//              nearest: the mode-sized texture updated, the target cleared
//              and the texture stretched onto it; sharp and integer: the
//              picture's rectangle of the window-sized texture locked,
//              rendered, unlocked, the texture copied
// Median and fastest of N runs (default 200) each, in ms. Prints Markdown.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scaler.h"

namespace {

struct Timing {
    double median_ms = 0, fastest_ms = 0;
};

template <typename Work>
Timing time_runs(int runs, Work work)
{
    std::vector<double> ms;
    work();  // warm: tables made, pages touched
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

// What the backend keeps per picture: palette indices and the DAC's colours.
struct ModePicture {
    int width, height;
    std::vector<std::uint8_t> indices;
    std::uint32_t colours[256];
    std::vector<std::uint32_t> rgb;
};

ModePicture random_picture(int w, int h)
{
    ModePicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h), {}, {}};
    std::mt19937 random(42);
    for (auto& i : p.indices) i = static_cast<std::uint8_t>(random());
    for (auto& c : p.colours) c = 0xFF000000u | (random() & 0xFCFCFC);
    p.rgb.resize(p.indices.size());
    return p;
}

void dac_convert(ModePicture& p)
{
    for (std::size_t i = 0; i < p.indices.size(); ++i) p.rgb[i] = p.colours[p.indices[i]];
}

// SDL's software renderer on a window-sized surface in memory, as the
// backend's renderer draws into the window's framebuffer (XRGB under X11;
// textures in the same format, as the backend makes them).
struct SoftwareWindow {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    SoftwareWindow(int w, int h)
    {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
        if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~SoftwareWindow()
    {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
};

Timing present_nearest(SoftwareWindow& window, ModePicture& picture, int out_w, int out_h, int runs)
{
    SDL_Texture* texture = SDL_CreateTexture(window.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                             picture.width, picture.height);
    const ScaleRect r = scale_rect(ScaleMode::nearest, picture.width, picture.height, 4, 3, out_w, out_h);
    const SDL_Rect dest{r.x, r.y, r.w, r.h};
    const Timing t = time_runs(runs, [&] {
        dac_convert(picture);
        SDL_UpdateTexture(texture, nullptr, picture.rgb.data(), picture.width * 4);
        SDL_SetRenderDrawColor(window.renderer, 0, 0, 0, 255);
        SDL_RenderClear(window.renderer);
        SDL_RenderCopy(window.renderer, texture, nullptr, &dest);
    });
    SDL_DestroyTexture(texture);
    return t;
}

Timing present_scaled(SoftwareWindow& window, ModePicture& picture, ScaleMode mode, int out_w, int out_h, int runs)
{
    SDL_Texture* texture =
        SDL_CreateTexture(window.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, out_w, out_h);
    Scaler scaler;
    bool bars = false;  // as the backend: the whole texture once, then the picture's rectangle
    const Timing t = time_runs(runs, [&] {
        dac_convert(picture);
        if (scaler_prepare(scaler, mode, picture.width, picture.height, out_w, out_h)) bars = false;
        const SDL_Rect rect{scaler.rect.x, scaler.rect.y, scaler.rect.w, scaler.rect.h};
        const ScalePicture scaled{picture.width, picture.height, picture.rgb.data()};
        void* pixels = nullptr;
        int pitch = 0;
        SDL_LockTexture(texture, bars ? &rect : nullptr, &pixels, &pitch);
        auto* out = static_cast<std::uint32_t*>(pixels);
        if (bars)
            scaler_render_picture(scaler, scaled, out, static_cast<std::size_t>(pitch) / 4);
        else
            scaler_render(scaler, scaled, out, static_cast<std::size_t>(pitch) / 4);
        bars = true;
        SDL_UnlockTexture(texture);
        SDL_RenderCopy(window.renderer, texture, nullptr, nullptr);
    });
    SDL_DestroyTexture(texture);
    return t;
}

Timing scaler_alone(ModePicture& picture, ScaleMode mode, int out_w, int out_h, int runs)
{
    dac_convert(picture);
    Scaler scaler;
    scaler_prepare(scaler, mode, picture.width, picture.height, out_w, out_h);
    std::vector<std::uint32_t> output(static_cast<std::size_t>(out_w) * out_h);
    scaler_render(scaler, ScalePicture{picture.width, picture.height, picture.rgb.data()}, output.data(), out_w);
    std::uint32_t* rect = output.data() + static_cast<std::size_t>(scaler.rect.y) * out_w + scaler.rect.x;
    return time_runs(runs, [&] {
        scaler_render_picture(scaler, ScalePicture{picture.width, picture.height, picture.rgb.data()}, rect, out_w);
    });
}

std::string cell(const Timing& t, double floor_ms)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.3f (%.3f) | %.2f", t.median_ms, t.fastest_ms, t.median_ms / floor_ms);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int out_w = 1920, out_h = 1080, runs = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--output" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &out_w, &out_h) == 2) {
            ++i;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: scale_bench [--output WxH] [--runs N]\n");
            return 2;
        }
    }
    SoftwareWindow window(out_w, out_h);
    if (!window.renderer) {
        std::fprintf(stderr, "scale_bench: no software renderer: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<std::uint8_t> window_bytes(static_cast<std::size_t>(out_w) * out_h * 4);
    const Timing floor = time_runs(runs, [&] {
        std::memset(window_bytes.data(), static_cast<int>(window_bytes[0] + 1), window_bytes.size());
    });

    std::printf("Output %dx%d; median (fastest) of %d runs in ms, and the median against the floor.\n\n", out_w, out_h,
                runs);
    std::printf("Floor, a memset of the window's %zu bytes: %.3f (%.3f) ms\n\n", window_bytes.size(), floor.median_ms,
                floor.fastest_ms);
    std::printf("| mode's picture | scaled to | nearest present | x floor | sharp present | x floor | sharp scaler "
                "| x floor | integer present | x floor | integer scaler | x floor | goal: sharp present at most 3 x "
                "floor |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    const std::pair<int, int> sizes[] = {{320, 200}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
    for (const auto& [w, h] : sizes) {
        ModePicture picture = random_picture(w, h);
        const ScaleRect sharp_rect = scale_rect(ScaleMode::sharp, w, h, 4, 3, out_w, out_h);
        const ScaleRect integer_rect = scale_rect(ScaleMode::integer, w, h, 4, 3, out_w, out_h);
        const Timing nearest = present_nearest(window, picture, out_w, out_h, runs);
        const Timing sharp = present_scaled(window, picture, ScaleMode::sharp, out_w, out_h, runs);
        const Timing sharp_alone = scaler_alone(picture, ScaleMode::sharp, out_w, out_h, runs);
        const Timing integer = present_scaled(window, picture, ScaleMode::integer, out_w, out_h, runs);
        const Timing integer_alone = scaler_alone(picture, ScaleMode::integer, out_w, out_h, runs);
        std::printf("| %dx%d | %dx%d; integer %dx%d | %s | %s | %s | %s | %s | %s |\n", w, h, sharp_rect.w,
                    sharp_rect.h, integer_rect.w, integer_rect.h, cell(nearest, floor.median_ms).c_str(),
                    cell(sharp, floor.median_ms).c_str(), cell(sharp_alone, floor.median_ms).c_str(),
                    cell(integer, floor.median_ms).c_str(), cell(integer_alone, floor.median_ms).c_str(),
                    sharp.median_ms <= 3 * floor.median_ms ? "met" : "missed");
    }
    return 0;
}
