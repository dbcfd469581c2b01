// The video writer's frame half of the web build: the rows that name one of
// the project's own writers (video_frames.h), GIF (gif_writer.h), APNG and
// a single PNG (png_writer.h), with the times and quirks of the rows that
// libav's half writes natively: a picture less than the row's shortest frame
// after the one before it replaces that one's picture, a frame longer than
// the container holds is written again as often as needed, and the last one
// lasts until the end time. A frame's delay is known when the frame after it
// comes, so each frame is written then, through the hidden file's
// descriptor as it goes.
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "gif_writer.h"
#include "png_writer.h"
#include "temp_output.h"
#include "video_frames.h"

namespace video_detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct FrameState {
    bool open = false;
    Target target;
    int fd = -1;
    int width = 0, height = 0;
    VideoAspect aspect;
    // The picture waiting for its duration: palette indices and palette
    // (GIF, PNG), or RGB (APNG).
    bool has_pending = false;
    std::int64_t pending_ms = 0;
    Bytes pixels, palette, rgb;
    std::optional<GifFrames> gif;
    std::optional<ApngFrames> apng;
    std::int64_t frames = 0;
};

FrameState state;

bool write_bytes(const Bytes& bytes)
{
    return output_write_all(state.fd, bytes) || fail("Unable to write output file");
}

// A time in ticks of the row's clock, to the nearest (half away from zero),
// as libav rescales a time.
std::int64_t tick(std::int64_t ms)
{
    const std::int64_t scaled = ms * state.target.ticks_per_second;
    return scaled >= 0 ? (scaled + 500) / 1000 : -((-scaled + 500) / 1000);
}

// num / den as the nearest fraction of terms at most `largest`, as libav
// reduces a frame's delay (av_reduce): exact when the reduced terms fit,
// else the continued fraction's last convergent that fits, or the
// semiconvergent after it when that is nearer.
ApngDelay reduced(std::int64_t num, std::int64_t den, std::int64_t largest)
{
    const std::int64_t divisor = std::gcd(num, den);
    if (divisor > 0) {
        num /= divisor;
        den /= divisor;
    }
    if (num <= largest && den <= largest) return {static_cast<int>(num), static_cast<int>(den)};
    std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    while (den != 0) {
        const std::int64_t whole = num / den, rest = num - den * whole;
        const std::int64_t p2 = whole * p1 + p0, q2 = whole * q1 + q0;
        if (p2 > largest || q2 > largest) {
            std::int64_t step = whole;
            if (p1 != 0) step = (largest - p0) / p1;
            if (q1 != 0) step = std::min(step, (largest - q0) / q1);
            if (den * (2 * step * q1 + q0) > num * q1) {
                p1 = step * p1 + p0;
                q1 = step * q1 + q0;
            }
            break;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        num = den;
        den = rest;
    }
    return {static_cast<int>(p1), static_cast<int>(q1)};
}

// The pending picture written as one frame that starts at `start_ms`; `last`:
// the file's last frame, lasting duration_ms (else the next one starts
// duration_ms later).
bool write_frame(std::int64_t start_ms, std::int64_t duration_ms, bool last)
{
    ++state.frames;
    switch (state.target.own) {
    case OwnFormat::gif: {
        // GIF counts hundredths; the last frame lasts at least two.
        const std::int64_t delay = last ? std::clamp<std::int64_t>((duration_ms + 5) / 10, 2, 65535)
                                        : std::min<std::int64_t>(tick(start_ms + duration_ms) - tick(start_ms), 65535);
        if (!state.gif) {
            state.gif.emplace(state.width, state.height, state.palette);
            if (!write_bytes(gif_start(state.width, state.height, state.palette, state.aspect))) return false;
        }
        return write_bytes(state.gif->add(state.pixels, state.palette, static_cast<int>(delay)));
    }
    case OwnFormat::apng: return write_bytes(state.apng->add(state.rgb, reduced(duration_ms, 1000, 65535)));
    case OwnFormat::png:
    case OwnFormat::none: break;
    }
    return true;
}

// The pending picture for duration_ms, in parts that the container holds.
bool write_pending(std::int64_t duration_ms, bool last)
{
    if (!state.has_pending) return true;
    state.has_pending = false;
    for (const std::int64_t final_part = last_part_ms(state.target, duration_ms); duration_ms > final_part;) {
        const std::int64_t part = state.target.longest_frame_ms;
        if (!write_frame(state.pending_ms, part, false)) return false;
        state.pending_ms += part;
        duration_ms -= part;
    }
    return write_frame(state.pending_ms, duration_ms, last);
}

// Makes room for a picture at time_ms: the pending one is written first,
// unless the picture comes too soon after it and takes its place.
bool picture_at(std::int64_t time_ms)
{
    if (state.has_pending) {
        if (time_ms < state.pending_ms) return fail("Video frame times go backwards");
        if (tick(time_ms) - tick(state.pending_ms) < state.target.shortest_ticks) return true;
        if (!write_pending(time_ms - state.pending_ms, false)) return false;
    }
    state.pending_ms = time_ms;
    state.has_pending = true;
    return true;
}

}  // namespace

bool frames_take(const Target& target) { return target.own != OwnFormat::none; }

bool frames_check(const Target&) { return true; }

bool frames_open(const Target& target, int fd, const std::string&, int width, int height, VideoAspect aspect)
{
    frames_free();
    // GIF's sizes are 16 bits; PNG's 31 bits hold every size that fits in memory.
    if (target.own == OwnFormat::gif && (width > 65535 || height > 65535))
        return fail("A GIF picture is at most 65535 x 65535 pixels: " + std::to_string(width) + "x" +
                    std::to_string(height));
    state.open = true;
    state.target = target;
    state.fd = fd;
    state.width = width;
    state.height = height;
    state.aspect = aspect;
    if (target.own == OwnFormat::apng) {
        state.apng.emplace(width, height);
        return write_bytes(state.apng->start(aspect));
    }
    return true;
}

bool frames_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                        std::span<const std::uint8_t> palette)
{
    if (pixels.size() != std::size_t(state.width) * state.height || palette.size() != 768)
        return fail("Video frame of the wrong size");
    if (!picture_at(time_ms)) return false;
    if (state.target.own == OwnFormat::apng) {
        state.rgb.resize(3 * pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) std::copy_n(&palette[3 * pixels[i]], 3, &state.rgb[3 * i]);
    } else {
        state.pixels.assign(pixels.begin(), pixels.end());
        state.palette.assign(palette.begin(), palette.end());
    }
    return true;
}

bool frames_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb)
{
    if (rgb.size() != 3 * std::size_t(state.width) * state.height) return fail("Video frame of the wrong size");
    if (state.target.own == OwnFormat::apng) {
        if (!picture_at(time_ms)) return false;
        state.rgb.assign(rgb.begin(), rgb.end());
        return true;
    }
    Bytes pixels, palette;
    if (!exact_palette_image(rgb, pixels, palette)) return fail("More than 256 colours in one frame: GIF and PNG hold 256");
    if (!picture_at(time_ms)) return false;
    state.pixels = std::move(pixels);
    state.palette = std::move(palette);
    return true;
}

bool frames_complete(std::int64_t end_ms)
{
    if (!state.has_pending && state.frames == 0) return fail("No video frame to write");
    switch (state.target.own) {
    case OwnFormat::png:
        state.has_pending = false;
        state.frames = 1;
        return write_bytes(png_still(state.width, state.height, state.pixels, state.palette, state.aspect));
    case OwnFormat::gif:
        if (!write_pending(std::max<std::int64_t>(end_ms - state.pending_ms, 1), true)) return false;
        return write_bytes(gif_end());
    case OwnFormat::apng: {
        if (!write_pending(std::max<std::int64_t>(end_ms - state.pending_ms, 1), true)) return false;
        if (!write_bytes(ApngFrames::end())) return false;
        // The frame count, now known, in the acTL chunk written at the start.
        const Bytes count = ApngFrames::actl(state.apng->frames());
        return pwrite(state.fd, count.data(), count.size(), ApngFrames::ACTL_OFFSET) ==
                   static_cast<ssize_t>(count.size()) ||
               fail("Unable to write output file");
    }
    case OwnFormat::none: break;
    }
    return fail("No video file is open");
}

bool frames_are_open() { return state.open; }

std::int64_t frames_written() { return state.frames; }

void frames_free() { state = {}; }

}  // namespace video_detail
