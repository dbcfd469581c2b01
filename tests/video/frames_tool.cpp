// The video writer of this test build (libav's frame half or the web build's
// own one, as it is linked) writes one file of palette frames:
//   frames_tool OUT WIDTH HEIGHT END_MS TIME:PICTURE:PALETTE...
// picture k: a pattern of indices that changes with k in the right half (from
// k = 100 on, noise throughout, which fills the GIF coder's table); palette
// p: 256 colours, another set for each p (from p = 10 on, each colour four
// times: entry e and e + 64 alike). Exit code 0, or 1 with the writer's
// message.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "video.h"

namespace {

std::vector<std::uint8_t> picture(int k, int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height);
    if (k >= 100) {
        std::uint32_t seed = static_cast<std::uint32_t>(k);
        for (std::uint8_t& pixel : pixels) pixel = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        return pixels;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * width + x] =
                static_cast<std::uint8_t>(x < width / 2 ? (x ^ y) : (x * (k + 1) + y * (k + 3) + k));
    return pixels;
}

std::vector<std::uint8_t> palette(int p)
{
    std::vector<std::uint8_t> colours(768);
    for (int e = 0; e < 256; ++e) {
        if (p >= 10 && e >= 64) {
            std::copy_n(&colours[3 * (e % 64)], 3, &colours[3 * e]);
            continue;
        }
        colours[3 * e] = static_cast<std::uint8_t>(e * 7 + p * 13);
        colours[3 * e + 1] = static_cast<std::uint8_t>(e * 3 + p);
        colours[3 * e + 2] = static_cast<std::uint8_t>(255 - e + p * 5);
    }
    return colours;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) return 2;
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    bool written = video_open(argv[1], width, height, video_four_thirds_aspect(320, 200));
    for (int i = 5; written && i < argc; ++i) {
        long long time_ms = 0;
        int k = 0, p = 0;
        if (std::sscanf(argv[i], "%lld:%d:%d", &time_ms, &k, &p) != 3) return 2;
        written = video_add_indexed(time_ms, picture(k, width, height), palette(p));
    }
    if (written) written = video_finish(std::atoll(argv[4]));
    if (written) return 0;
    std::printf("%s\n", video_error().c_str());
    video_discard();
    return 1;
}
