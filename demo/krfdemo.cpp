// krfdemo: writes the demo animation, an FLC of 320 x 200 pixels and 300
// frames at 70 ms: shaded balls bouncing over a plasma whose colours flow by
// palette animation. Every motion and the colour flow repeat after exactly
// 300 frames, so the ring frame closes the loop without a jump.
//
// Usage: krfdemo OUTPUT.flc
// -h or --help: the usage text on standard output, exit code 0. An output
// name that begins with '-' is refused as an option (./-name is a file).
// Exit code 0 when written, 1 when the file cannot be written, 2 for wrong arguments.
//
// Palette: entries 0-191 are the plasma's band, recoloured every second frame;
// entries 192-255 are four ramps of 16 shades, one per ball colour.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "flic_writer.h"
#include "options.h"
#include "temp_output.h"

namespace {

const char usage_text[] =
    "Usage: krfdemo OUTPUT.flc\n"
    "Writes the demo animation: an FLC of 320 x 200 pixels, 300 frames at 70 ms.\n";

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr int FRAMES = 300;
constexpr std::uint32_t SPEED_MS = 70;
constexpr int BAND_SIZE = 192;
constexpr int SHADES = 16;
constexpr int RAMP_BASE = BAND_SIZE;

using Pixels = std::vector<std::uint8_t>;
using Palette = std::vector<std::uint8_t>;

std::uint8_t to_byte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// The plasma: a sum of waves over the frame, as band indices 0-191. The
// band's colours wrap around smoothly, so the index wrap does not show.
Pixels plasma()
{
    Pixels out(WIDTH * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const double dx = x - WIDTH * 0.62;
            const double dy = y - HEIGHT * 0.35;
            const double v = std::sin(x / 23.0) + std::sin(y / 17.0 + x / 41.0) + std::sin((x + 2.0 * y) / 37.0) +
                             std::sin(std::sqrt(dx * dx + dy * dy) / 13.0);
            const double t = (v + 4.0) / 8.0 * 2.0;  // two trips round the band
            out[y * WIDTH + x] = static_cast<std::uint8_t>(static_cast<int>(t * BAND_SIZE) % BAND_SIZE);
        }
    }
    return out;
}

// The palette at colour phase `phase` (0 to 1, one full turn of the band).
Palette palette_at(double phase)
{
    Palette pal(FLIC_PALETTE_SIZE, 0);
    constexpr double two_pi = 2.0 * std::numbers::pi;
    for (int i = 0; i < BAND_SIZE; ++i) {
        const double t = static_cast<double>(i) / BAND_SIZE + phase;
        pal[3 * i + 0] = to_byte(0.58 * (0.5 + 0.5 * std::cos(two_pi * (t + 0.00))));
        pal[3 * i + 1] = to_byte(0.45 * (0.5 + 0.5 * std::cos(two_pi * (t + 0.22))));
        pal[3 * i + 2] = to_byte(0.12 + 0.55 * (0.5 + 0.5 * std::cos(two_pi * (t + 0.45))));
    }
    // red, green, blue, gold
    const std::array<std::array<double, 3>, 4> base = {
        {{1.0, 0.25, 0.2}, {0.3, 1.0, 0.35}, {0.3, 0.55, 1.0}, {1.0, 0.8, 0.15}}};
    for (int ramp = 0; ramp < 4; ++ramp) {
        for (int s = 0; s < SHADES; ++s) {
            const double light = static_cast<double>(s) / (SHADES - 1);
            const double shine = std::max(0.0, (light - 0.8) / 0.2) * 0.75;
            const int entry = RAMP_BASE + ramp * SHADES + s;
            for (int c = 0; c < 3; ++c)
                pal[3 * entry + c] = to_byte(base[ramp][c] * (0.1 + 0.9 * light) * (1.0 - shine) + shine);
        }
    }
    return pal;
}

struct Ball {
    int radius;
    int ramp;
    int x_turns;      // trips across and back per loop
    double x_phase;
    int hops;         // bounces per loop
    double hop_phase;
    double hop_height;
};

constexpr std::array<Ball, 5> BALLS = {{
    {26, 0, 1, 0.10, 4, 0.00, 120.0},
    {18, 1, 2, 0.55, 6, 0.30, 95.0},
    {22, 2, 1, 0.80, 5, 0.65, 135.0},
    {14, 3, 3, 0.30, 8, 0.15, 70.0},
    {16, 0, 2, 0.05, 7, 0.50, 110.0},
}};

// 0 to 1 and back to 0 as u goes from 0 to 1.
double triangle(double u)
{
    const double f = u - std::floor(u);
    return 1.0 - std::abs(2.0 * f - 1.0);
}

// A sphere lit from the upper left, as shades of its ramp.
void draw_ball(Pixels& frame, const Ball& ball, double t)
{
    const double r = ball.radius;
    const double cx = r + triangle(ball.x_turns * t + ball.x_phase) * (WIDTH - 2.0 * r);
    const double bounce = std::abs(std::sin(std::numbers::pi * (ball.hops * t + ball.hop_phase)));
    const double cy = HEIGHT - r - bounce * ball.hop_height;
    const double lx = -0.45, ly = -0.6, lz = 0.66;
    for (int y = static_cast<int>(cy - r) - 1; y <= static_cast<int>(cy + r) + 1; ++y) {
        for (int x = static_cast<int>(cx - r) - 1; x <= static_cast<int>(cx + r) + 1; ++x) {
            if (x < 0 || x >= WIDTH || y < 0 || y >= HEIGHT) continue;
            const double nx = (x + 0.5 - cx) / r;
            const double ny = (y + 0.5 - cy) / r;
            const double d2 = nx * nx + ny * ny;
            if (d2 > 1.0) continue;
            const double nz = std::sqrt(1.0 - d2);
            const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
            const double light = 0.12 + 0.88 * std::pow(diffuse, 1.4);
            const int shade = std::clamp(static_cast<int>(light * SHADES), 0, SHADES - 1);
            frame[y * WIDTH + x] = static_cast<std::uint8_t>(RAMP_BASE + ball.ramp * SHADES + shade);
        }
    }
}

std::vector<FlicImage> demo_images()
{
    const Pixels background = plasma();
    std::vector<FlicImage> images;
    images.reserve(FRAMES);
    for (int n = 0; n < FRAMES; ++n) {
        const double t = static_cast<double>(n) / FRAMES;
        FlicImage image{background, palette_at(static_cast<double>(n - n % 2) / FRAMES)};
        for (const Ball& ball : BALLS) draw_ball(image.pixels, ball, t);
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace

int main(int argc, char** argv)
{
    if (option_help_asked(argc, argv)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    // An option is never taken for the output's name: "krfdemo -x" writes no
    // file called -x.
    const char* output = argv[1];
    if (output[0] == '-') {
        std::fprintf(stderr, "krfdemo: %s is an option, not an output name (a file of that name is ./%s)\n", output,
                     output);
        return 2;
    }
    const std::vector<FlicImage> images = demo_images();
    const std::vector<std::uint8_t> bytes =
        flic_build(flic_animation(FLIC_TYPE_FLC, WIDTH, HEIGHT, SPEED_MS, images, true));
    // Written whole beside its name and renamed into place (temp_output.h), so
    // that a full disk or the file-size limit leaves nothing behind and an
    // earlier file under the name stays as it was.
    if (output_refusal(output, -1) || !output_write_file(output, bytes)) {
        std::fprintf(stderr, "krfdemo: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
