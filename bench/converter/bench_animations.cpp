// Three 640 x 480 animations of 40 frames each, in integer arithmetic so that
// every machine makes the same bytes:
//   sprites   eight shaded balls moving over a still background: few changed
//             lines, each mostly the same as before (skip blocks in version 2)
//   plasma    a plasma drifting over the whole frame: every line changes
//             nearly everywhere (LZO blocks over whole frames)
//   scroller  a band of blocky lettering scrolling sideways between still
//             panels, and one ball above it: changed lines whose same
//             percentages lie on both sides of the default 80
#include "bench_animations.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "flic_writer.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int FRAMES = 40;
constexpr std::uint32_t SPEED_MS = 70;

using Pixels = std::vector<std::uint8_t>;

// Entries 0-127: a smooth ramp for backgrounds and the plasma, round the
// colour wheel; 128-255: eight ramps of 16 shades for the balls and letters.
std::vector<std::uint8_t> bench_palette()
{
    std::vector<std::uint8_t> palette(FLIC_PALETTE_SIZE);
    const auto wave = [](int i, int shift) {
        const int phase = (i * 2 + shift) % 256;
        return static_cast<std::uint8_t>(phase < 128 ? phase * 2 : (255 - phase) * 2);
    };
    for (int i = 0; i < 128; ++i) {
        palette[3 * i + 0] = wave(i, 0);
        palette[3 * i + 1] = wave(i, 85);
        palette[3 * i + 2] = wave(i, 170);
    }
    for (int ramp = 0; ramp < 8; ++ramp)
        for (int shade = 0; shade < 16; ++shade) {
            const int entry = 128 + ramp * 16 + shade;
            const int light = 40 + shade * 14;
            palette[3 * entry + 0] = static_cast<std::uint8_t>(ramp & 1 ? light : light / 3);
            palette[3 * entry + 1] = static_cast<std::uint8_t>(ramp & 2 ? light : light / 3);
            palette[3 * entry + 2] = static_cast<std::uint8_t>(ramp & 4 ? light : light / 3);
        }
    return palette;
}

// Goes from 0 to span and back as step runs on.
int bounce(int step, int span)
{
    const int at = step % (2 * span);
    return at < span ? at : 2 * span - at;
}

void draw_ball(Pixels& frame, int cx, int cy, int radius, int ramp)
{
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if (x < 0 || x >= WIDTH || y < 0 || y >= HEIGHT) continue;
            // Lit from the upper left: the shade falls with the distance
            // from a point up and left of the centre.
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > radius * radius) continue;
            const int lx = dx + radius / 3, ly = dy + radius / 3;
            const int shade = 15 - std::min(15, 15 * (lx * lx + ly * ly) / (2 * radius * radius));
            frame[y * WIDTH + x] = static_cast<std::uint8_t>(128 + ramp * 16 + shade);
        }
}

Pixels still_background()
{
    Pixels frame(WIDTH * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            frame[y * WIDTH + x] =
                static_cast<std::uint8_t>(((x * 3 + y * 2) / 16 + ((x / 64 + y / 64) % 2) * 24) % 128);
    return frame;
}

std::vector<FlicImage> sprites_images(const std::vector<std::uint8_t>& palette)
{
    struct Ball {
        int radius, x0, y0, vx, vy, ramp;
    };
    constexpr std::array<Ball, 8> balls = {{
        {48, 10, 30, 7, 5, 0},
        {40, 300, 100, 5, 9, 1},
        {36, 500, 20, 9, 4, 2},
        {30, 120, 300, 6, 7, 3},
        {26, 420, 380, 11, 6, 4},
        {24, 200, 200, 4, 10, 5},
        {22, 580, 260, 8, 8, 6},
        {20, 60, 420, 10, 3, 7},
    }};
    const Pixels background = still_background();
    std::vector<FlicImage> images;
    for (int n = 0; n < FRAMES; ++n) {
        FlicImage image{background, palette};
        for (const Ball& ball : balls)
            draw_ball(image.pixels, ball.radius + bounce(ball.x0 + n * ball.vx, WIDTH - 2 * ball.radius),
                      ball.radius + bounce(ball.y0 + n * ball.vy, HEIGHT - 2 * ball.radius), ball.radius, ball.ramp);
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<FlicImage> plasma_images(const std::vector<std::uint8_t>& palette)
{
    // A triangle wave of period 256 and height 32, summed over four directions.
    std::array<int, 256> wave;
    for (int i = 0; i < 256; ++i) wave[i] = bounce(i, 128) / 4;
    std::vector<FlicImage> images;
    for (int n = 0; n < FRAMES; ++n) {
        FlicImage image{Pixels(WIDTH * HEIGHT), palette};
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                const int rx = std::abs(x - 320 - n * 3), ry = std::abs(y - 240);
                const int value = wave[(x + n * 5) & 255] + wave[(y * 2 + n * 3) & 255] +
                                  wave[((x + y) / 2 + n * 7) & 255] + wave[((rx + ry) * 3 / 4) & 255];
                image.pixels[y * WIDTH + x] = static_cast<std::uint8_t>(value);
            }
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<FlicImage> scroller_images(const std::vector<std::uint8_t>& palette)
{
    constexpr int band_top = 200, band_height = 160, cell = 20;
    const Pixels background = still_background();
    // Letters of 5 x 8 cells, one bit per cell, from a small hash.
    const auto lit = [](int column, int row) {
        unsigned h = static_cast<unsigned>(column) * 2654435761u ^ static_cast<unsigned>(row) * 40503u;
        h ^= h >> 13;
        return (h * 2246822519u >> 29) < 3;
    };
    std::vector<FlicImage> images;
    for (int n = 0; n < FRAMES; ++n) {
        FlicImage image{background, palette};
        const int scrolled = n * 6;
        for (int y = band_top; y < band_top + band_height; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                const int column = (x + scrolled) / cell, row = (y - band_top) / cell;
                image.pixels[y * WIDTH + x] = static_cast<std::uint8_t>(lit(column, row) ? 128 + 16 * (column % 8) + 12
                                                                                         : 128 + 7 * 16 + 2);
            }
        draw_ball(image.pixels, 40 + bounce(n * 23, WIDTH - 80), 40 + bounce(n * 9, band_top - 80), 40, 3);
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<std::uint8_t> flc_of(const std::vector<FlicImage>& images)
{
    return flic_build(flic_animation(FLIC_TYPE_FLC, WIDTH, HEIGHT, SPEED_MS, images, true));
}

}  // namespace

std::vector<BenchAnimation> bench_animations()
{
    const std::vector<std::uint8_t> palette = bench_palette();
    return {
        {"made_640x480_sprites.flc", flc_of(sprites_images(palette))},
        {"made_640x480_plasma.flc", flc_of(plasma_images(palette))},
        {"made_640x480_scroller.flc", flc_of(scroller_images(palette))},
    };
}
