// The cost of presenting pictures in each KRF_SCALE setting, beside the floor
// of writing the same pixels once (a memset of their bytes), all in the same
// run.
//
//   scale_bench [--output WxH] [--runs N] [--samples DIR]
//
// For each mode's picture size (320 x 200, 640 x 400, 640 x 480, 800 x 600,
// 1024 x 768) on an output of 1920 x 1080 (default), one whole picture:
//   memset     the window's bytes written once: the floor
//   scaler     scaler_render_picture alone, into memory: the picture's
//              rectangle, as each whole picture after the first
//   present    what the SDL backend does for a picture in which everything
//              changed where no GPU draws: the picture room's DAC conversion
//              and its area, the picture's rectangle, rendered into the
//              window's framebuffer (a window-sized surface in memory here)
// Then, per sample animation (each FLI/FLC in DIR that krfmake converts,
// default the project's samples folder), the presents of its first pass as
// krfshow makes them on the headless virtual PC in virtual time (its real
// changes), replayed through the backend's steps:
//   pass       the picture room: the changed lines through the DAC, the
//              output rows they reach rendered band by band into the
//              framebuffer
//   whole      the same presents, each one a whole redraw (as before bands)
//   floor      a memset of the bytes of the changed bands only
// Median and fastest of N runs (default 200; a pass: N / 20, at least 3) each,
// in ms. Prints Markdown.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "dos.h"
#include "krf.h"
#include "player.h"
#include "program_run.h"
#include "picture.h"
#include "scaler.h"
#include "vpc.h"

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

// A mode's picture: palette indices and a DAC; for the scaler alone, its
// colours.
struct ModePicture {
    int width, height;
    std::vector<std::uint8_t> indices;
    std::array<DacEntry, 256> dac;
    std::vector<std::uint32_t> rgb;

    // A present of it in which everything changed.
    VpcFrame frame(const VpcLines& all) const
    {
        return VpcFrame{.time_ms = 0,
                        .text_mode = false,
                        .width = static_cast<std::uint16_t>(width),
                        .height = static_cast<std::uint16_t>(height),
                        .pixels = indices,
                        .dac = std::span<const DacEntry, 256>(dac),
                        .all_changed = true,
                        .changed = std::span<const VpcLines>(&all, 1)};
    }
};

ModePicture random_picture(int w, int h)
{
    ModePicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h), {}, {}};
    std::mt19937 random(42);
    for (auto& i : p.indices) i = static_cast<std::uint8_t>(random());
    for (auto& e : p.dac)
        e = {static_cast<std::uint8_t>(random() % 64), static_cast<std::uint8_t>(random() % 64),
             static_cast<std::uint8_t>(random() % 64)};
    p.rgb.resize(p.indices.size());
    picture_convert(picture_colours(p.dac, PictureOrder::argb), p.indices, p.rgb.data());
    return p;
}

// A window's framebuffer in memory: window-sized, XRGB as under X11.
struct SoftwareWindow {
    SDL_Surface* surface = nullptr;
    SoftwareWindow(int w, int h) { surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888); }
    ~SoftwareWindow()
    {
        if (surface) SDL_FreeSurface(surface);
    }
};

// The SDL backend's drawing where no GPU draws: the picture room's areas
// rendered straight into the window's framebuffer (here the SoftwareWindow's
// surface), its bars once, then the rectangle or bands of it. Sending the
// areas to the display (SDL_UpdateWindowSurfaceRects) is not part of it.
struct BackendCanvas {
    SDL_Surface* surface;
    PictureRoom room{PictureOrder::argb};
    explicit BackendCanvas(SoftwareWindow& window) : surface(window.surface) {}

    // A present as the backend's show draws it; the areas drawn.
    std::vector<PictureArea> show(const VpcFrame& frame, ScaleMode mode)
    {
        room.present(frame);
        const std::size_t pitch = static_cast<std::size_t>(surface->pitch) / 4;
        auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
        std::vector<PictureArea> areas = room.update(mode, surface->w, surface->h);
        for (const PictureArea& a : areas)
            room.render(a, pixels + static_cast<std::size_t>(a.area.y) * pitch + a.area.x, pitch);
        return areas;
    }
};

Timing present_whole(SoftwareWindow& window, ModePicture& picture, ScaleMode mode, int runs)
{
    BackendCanvas backend(window);
    const VpcLines all{0, static_cast<std::uint16_t>(picture.height)};
    const VpcFrame frame = picture.frame(all);
    return time_runs(runs, [&] { backend.show(frame, mode); });
}

Timing scaler_alone(ModePicture& picture, ScaleMode mode, int out_w, int out_h, int runs)
{
    Scaler scaler;
    scaler_prepare(scaler, mode, picture.width, picture.height, out_w, out_h);
    std::vector<std::uint32_t> output(static_cast<std::size_t>(out_w) * out_h);
    scaler_render(scaler, ScalePicture{picture.width, picture.height, picture.rgb.data()}, output.data(), out_w);
    std::uint32_t* rect = output.data() + static_cast<std::size_t>(scaler.rect().y) * out_w + scaler.rect().x;
    return time_runs(runs, [&] {
        scaler_render_picture(scaler, ScalePicture{picture.width, picture.height, picture.rgb.data()}, rect, out_w);
    });
}

// One present of a sample's first pass, as the headless virtual PC made it.
struct RecordedPresent {
    std::vector<std::uint8_t> pixels;
    std::array<DacEntry, 256> dac;
    bool all_changed = true;
    std::vector<VpcLines> changed;
};

struct RecordedPass {
    int width = 0, height = 0;
    std::vector<RecordedPresent> presents;

    // Present i again, as it was or (whole) as one in which everything changed.
    VpcFrame frame(std::size_t i, bool whole, const VpcLines& all) const
    {
        const RecordedPresent& p = presents[i];
        return VpcFrame{.time_ms = 0,
                        .text_mode = false,
                        .width = static_cast<std::uint16_t>(width),
                        .height = static_cast<std::uint16_t>(height),
                        .pixels = p.pixels,
                        .dac = std::span<const DacEntry, 256>(p.dac),
                        .all_changed = whole || p.all_changed,
                        .changed = whole ? std::span<const VpcLines>(&all, 1) : std::span<const VpcLines>(p.changed)};
    }
};

// krfshow's first pass over `krf` on the headless virtual PC in virtual time,
// every present of it kept: a pass ends where the count of images played
// starts again.
RecordedPass record_first_pass(const std::string& krf)
{
    RecordedPass pass;
    std::FILE* file = std::fopen(krf.c_str(), "rb");
    if (!file) return pass;
    std::array<std::uint8_t, ANIM_HEADER_SIZE> bytes{};
    const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    if (!read) return pass;
    const AnimHeader header = decode_anim_header(bytes);
    const int delay = std::clamp(static_cast<int>(header.delay), 1, 255);

    VpcConfig config = vpc_config_unattended();
    config.escape_at_ms = (header.record_count + 2.0) * delay;  // past the first pass
    vpc_start(config);
    unsigned last_images = 0;
    bool first = true;
    vpc_set_present_observer([&](const VpcFrame& frame) {
        if (frame.text_mode || !first) return;
        if (krfshow::player.pass_images < last_images) {
            first = false;
            return;
        }
        last_images = krfshow::player.pass_images;
        RecordedPresent present;
        present.pixels.assign(frame.pixels.begin(), frame.pixels.end());
        std::copy(frame.dac.begin(), frame.dac.end(), present.dac.begin());
        present.all_changed = frame.all_changed;
        present.changed.assign(frame.changed.begin(), frame.changed.end());
        pass.width = frame.width;
        pass.height = frame.height;
        pass.presents.push_back(std::move(present));
    });
    {
        QuietStdout quiet;
        run_program(krfshow::krfshow_main, "krfshow", {krf, "-S" + std::to_string(delay)});
    }
    vpc_stop();
    return pass;
}

struct PassTimes {
    Timing bands, whole, floor;
};

// One pass's presents through the backend's steps: band by band, every one
// a whole redraw, and the floor of a memset of the changed bands' bytes.
PassTimes time_pass(SoftwareWindow& window, const RecordedPass& pass, ScaleMode mode, int runs)
{
    BackendCanvas backend(window);
    const VpcLines all{0, static_cast<std::uint16_t>(pass.height)};
    // The areas of each present, for the floor, once the bars are drawn.
    backend.show(pass.frame(0, true, all), mode);
    std::vector<std::vector<PictureArea>> areas;
    for (std::size_t i = 0; i < pass.presents.size(); ++i) areas.push_back(backend.show(pass.frame(i, false, all), mode));

    PassTimes times;
    times.bands = time_runs(runs, [&] {
        for (std::size_t i = 0; i < pass.presents.size(); ++i) backend.show(pass.frame(i, false, all), mode);
    });
    times.whole = time_runs(runs, [&] {
        for (std::size_t i = 0; i < pass.presents.size(); ++i) backend.show(pass.frame(i, true, all), mode);
    });
    std::vector<std::uint8_t> window_bytes(static_cast<std::size_t>(window.surface->w) * window.surface->h * 4);
    const std::size_t row_bytes = static_cast<std::size_t>(backend.room.rect().w) * 4;
    times.floor = time_runs(runs, [&] {
        for (const std::vector<PictureArea>& present : areas)
            for (const PictureArea& a : present)
                std::memset(window_bytes.data() + a.rows.begin * row_bytes, static_cast<int>(window_bytes[0] + 1),
                            (a.rows.end - a.rows.begin) * row_bytes);
    });
    return times;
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
    std::string samples_dir = KRF_SAMPLES_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--output" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &out_w, &out_h) == 2) {
            ++i;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--samples" && i + 1 < argc) {
            samples_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: scale_bench [--output WxH] [--runs N] [--samples DIR]\n");
            return 2;
        }
    }
    SoftwareWindow window(out_w, out_h);
    if (!window.surface) {
        std::fprintf(stderr, "scale_bench: no surface: %s\n", SDL_GetError());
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
        const Timing nearest = present_whole(window, picture, ScaleMode::nearest, runs);
        const Timing sharp = present_whole(window, picture, ScaleMode::sharp, runs);
        const Timing sharp_alone = scaler_alone(picture, ScaleMode::sharp, out_w, out_h, runs);
        const Timing integer = present_whole(window, picture, ScaleMode::integer, runs);
        const Timing integer_alone = scaler_alone(picture, ScaleMode::integer, out_w, out_h, runs);
        std::printf("| %dx%d | %dx%d; integer %dx%d | %s | %s | %s | %s | %s | %s |\n", w, h, sharp_rect.w,
                    sharp_rect.h, integer_rect.w, integer_rect.h, cell(nearest, floor.median_ms).c_str(),
                    cell(sharp, floor.median_ms).c_str(), cell(sharp_alone, floor.median_ms).c_str(),
                    cell(integer, floor.median_ms).c_str(), cell(integer_alone, floor.median_ms).c_str(),
                    sharp.median_ms <= 3 * floor.median_ms ? "met" : "missed");
    }

    namespace fs = std::filesystem;
    std::vector<fs::path> sources;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(samples_dir, error)) {
        std::string extension = entry.path().extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".fli" || extension == ".flc" || extension == ".cel") sources.push_back(entry.path());
    }
    std::sort(sources.begin(), sources.end());
    if (sources.empty()) {
        std::printf("\nNo samples in %s: no passes measured.\n", samples_dir.c_str());
        return 0;
    }
    const int pass_runs = std::max(3, runs / 20);
    std::printf("\nOne pass of each sample, its presents as krfshow makes them (virtual time); median (fastest) "
                "of %d runs in ms: band by band, every present a whole redraw, and the floor, a memset of the "
                "changed bands' bytes.\n\n",
                pass_runs);
    std::printf("| sample | mode's picture | presents | setting | pass | whole redraws | floor | pass x floor | "
                "goal: pass at most 1.5 x floor |\n");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---|\n");
    const fs::path work = fs::temp_directory_path() / ("scale_bench." + std::to_string(getpid()));
    fs::create_directories(work);
    for (const fs::path& source : sources) {
        const std::string krf = (work / (source.filename().string() + ".krf")).string();
        if (convert_quietly(source.string(), krf) != 0) continue;  // not an animation krfmake takes
        const RecordedPass pass = record_first_pass(krf);
        if (pass.presents.empty()) continue;
        for (ScaleMode mode : {ScaleMode::sharp, ScaleMode::integer, ScaleMode::nearest}) {
            const PassTimes t = time_pass(window, pass, mode, pass_runs);
            std::printf("| %s | %dx%d | %zu | %s | %.2f (%.2f) | %.2f (%.2f) | %.2f (%.2f) | %.2f | %s |\n",
                        source.filename().c_str(), pass.width, pass.height, pass.presents.size(),
                        scale_mode_name(mode), t.bands.median_ms, t.bands.fastest_ms, t.whole.median_ms,
                        t.whole.fastest_ms, t.floor.median_ms, t.floor.fastest_ms,
                        t.bands.median_ms / t.floor.median_ms,
                        mode != ScaleMode::sharp ? "" : t.bands.median_ms <= 1.5 * t.floor.median_ms ? "met" : "missed");
        }
    }
    fs::remove_all(work, error);
    return 0;
}
