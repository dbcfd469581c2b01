// krfshow as a process in a real X server (Xvfb), with the SDL2 backend: the
// full-screen window shows each image of a KRF file made by krfmake, scaled
// to 4:3 and centred with black bars, in the colours of its palette; a key
// typed into the window (xdotool) ends it with exit code 0, nothing printed
// and no window left; the screen capture recorded every image. Skipped
// without Xvfb or xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flic_writer.h"
#include "krf_reader.h"
#include "peers.h"
#include "temp_dir.h"
#include "xvfb_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A 16:10 screen, so the 4:3 picture has bars left and right.
constexpr int SCREEN_W = 1280, SCREEN_H = 800;
constexpr int ANIM_W = 320, ANIM_H = 200;
constexpr int IMAGES = 4;

// A palette whose 256 colours differ from each other after the 6-bit DAC.
Bytes distinct_palette()
{
    Bytes palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[i * 3] = static_cast<std::uint8_t>((i & 63) << 2);
        palette[i * 3 + 1] = static_cast<std::uint8_t>((i >> 6) * 80);
        palette[i * 3 + 2] = static_cast<std::uint8_t>((255 - i) & 0xFC);
    }
    return palette;
}

// Blocks of 16 x 10 pixels in colours that move with the image, and a
// one-pixel frame around the picture, so that a shift, a stretch or a lost
// edge shows.
Bytes block_image(int image)
{
    Bytes pixels(ANIM_W * ANIM_H);
    for (int y = 0; y < ANIM_H; ++y)
        for (int x = 0; x < ANIM_W; ++x) {
            const bool edge = x == 0 || y == 0 || x == ANIM_W - 1 || y == ANIM_H - 1;
            pixels[y * ANIM_W + x] =
                edge ? 255 : static_cast<std::uint8_t>(((x / 16) * 7 + (y / 10) * 13 + image * 41) % 250 + 1);
        }
    return pixels;
}

std::uint32_t dac_rgb(const Bytes& palette, std::uint8_t index)
{
    auto eight = [](std::uint8_t six) { return static_cast<std::uint32_t>(six << 2 | six >> 4); };
    return eight(palette[index * 3]) << 16 | eight(palette[index * 3 + 1]) << 8 | eight(palette[index * 3 + 2]);
}

// The fraction of the screen that shows `image` as krfshow must: the picture
// scaled to the largest 4:3 rectangle, centred, black around it. Scaling may
// put each edge between two source pixels either way, so a screen pixel
// matches when it has the colour of the source pixel under it or of one next
// to that.
double match(const std::vector<std::uint32_t>& screen, const KrfImage& image)
{
    int w = SCREEN_W, h = SCREEN_W * 3 / 4;
    if (h > SCREEN_H) {
        h = SCREEN_H;
        w = SCREEN_H * 4 / 3;
    }
    const int left = (SCREEN_W - w) / 2, top = (SCREEN_H - h) / 2;
    std::size_t good = 0;
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x) {
            const std::uint32_t got = screen[static_cast<std::size_t>(y) * SCREEN_W + x];
            if (x < left || x >= left + w || y < top || y >= top + h) {
                good += got == 0;
                continue;
            }
            const int sx = (x - left) * ANIM_W / w, sy = (y - top) * ANIM_H / h;
            bool ok = false;
            for (int dy = -1; dy <= 1 && !ok; ++dy)
                for (int dx = -1; dx <= 1 && !ok; ++dx) {
                    const int px = sx + dx, py = sy + dy;
                    if (px < 0 || py < 0 || px >= ANIM_W || py >= ANIM_H) continue;
                    ok = got == dac_rgb(image.palette, image.pixels[py * ANIM_W + px]);
                }
            good += ok;
        }
    return static_cast<double>(good) / (static_cast<double>(SCREEN_W) * SCREEN_H);
}

// What the screen capture recorded of the run, in real time: a playable
// file whose frames, at rising times, are the images as the mode shows them,
// every one of them. Before the first image come the screen of the mode set,
// for as long as the window took to open, and perhaps the palette half
// loaded, as a millisecond can end in the middle of loading it.
void expect_recording(const std::string& file, const std::vector<KrfImage>& images)
{
    for (const Peer peer : {Peer::ffmpeg, Peer::ffprobe})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    const DecodedVideo decoded = ffmpeg_pictures(file, ANIM_W, ANIM_H);
    EXPECT_EQ(decoded.errors, "") << "the recording plays";
    const std::vector<Picture>& pictures = decoded.pictures;
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].time_ms, 0);
    std::set<int> seen;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        if (k > 0) {
            EXPECT_GT(pictures[k].time_ms, pictures[k - 1].time_ms);
        }
        const Bytes& rgb_shown = pictures[k].rgb;
        int shown = -1;
        for (int i = 0; i < IMAGES && shown < 0 && rgb_shown.size() == 3 * ANIM_W * ANIM_H; ++i) {
            bool same = true;
            for (int p = 0; p < ANIM_W * ANIM_H && same; ++p) {
                const std::uint32_t rgb = dac_rgb(images[i].palette, images[i].pixels[p]);
                same = rgb_shown[3 * p] == (rgb >> 16) && rgb_shown[3 * p + 1] == ((rgb >> 8) & 0xFF) &&
                       rgb_shown[3 * p + 2] == (rgb & 0xFF);
            }
            if (same) shown = i;
        }
        if (!seen.empty()) {
            EXPECT_GE(shown, 0) << "recorded frame " << k << " at " << pictures[k].time_ms << " ms is no image";
        }
        if (shown >= 0) seen.insert(shown);
    }
    EXPECT_EQ(seen.size(), std::size_t{IMAGES}) << "images in the recording";
}

TEST(KrfshowUnderXvfb, ShowsEachImageScaledAndCentredAndEndsOnAKey)
{
    for (const Peer peer : {Peer::xvfb, Peer::xdotool})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    XvfbServer xvfb(SCREEN_W, SCREEN_H, dir.path("xvfb"));
    Display* display = xvfb.display();
    ASSERT_NE(display, nullptr) << xvfb.error();
    const std::string display_name = xvfb.name();

    // Four images held 300 ms each, made into a KRF file by krfmake.
    std::vector<FlicImage> images;
    for (int i = 0; i < IMAGES; ++i) images.push_back({block_image(i), distinct_palette()});
    flic_write_file(dir.path("blocks.flc"), flic_build(flic_animation(FLIC_TYPE_FLC, ANIM_W, ANIM_H, 300, images, true)));
    {
        Process krfmake({KRFMAKE_PATH, dir.path("blocks.flc"), dir.path("blocks.krf")}, {}, dir.path("make.out"),
                        dir.path("make.err"));
        ASSERT_EQ(krfmake.wait_for(30s), 0) << file_text(dir.path("make.out"));
    }
    const auto krf = parse_krf(read_file_bytes(dir.path("blocks.krf")));
    ASSERT_TRUE(krf);
    const auto expected = replay_krf(*krf);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), std::size_t{IMAGES});

    // Nearest sampling, so that every screen pixel has a source pixel's colour.
    Process krfshow({KRFSHOW_PATH, dir.path("blocks.krf")},
                    {"DISPLAY=" + display_name, "KRF_VIDEO=sdl", "KRF_SCALE=nearest",
                     "KRF_CAPTURE=" + dir.path("show.mkv")},
                    dir.path("show.out"), dir.path("show.err"));
    ASSERT_TRUE(krfshow.started());

    // Screenshots while it plays: each must be one of the images, as a whole,
    // and in a few seconds every image must have been seen.
    std::set<int> seen;
    double worst_after_first = 1.0;  // the poorest match once the window is up
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (seen.size() < IMAGES && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(krfshow.running()) << "krfshow ended by itself: " << file_text(dir.path("show.err"));
        const std::vector<std::uint32_t> screen = grab(display, SCREEN_W, SCREEN_H);
        ASSERT_FALSE(screen.empty());
        int best = -1;
        double best_match = 0;
        for (int i = 0; i < IMAGES; ++i) {
            const double m = match(screen, (*expected)[i]);
            if (m > best_match) best_match = m, best = i;
        }
        // Until the window is up the screen is Xvfb's own.
        if (!seen.empty() || best_match > 0.99) worst_after_first = std::min(worst_after_first, best_match);
        if (best_match > 0.99) seen.insert(best);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(seen.size(), std::size_t{IMAGES}) << "images seen on the screen";
    EXPECT_GT(worst_after_first, 0.99) << "a screenshot that shows no image of the file as a whole";
    EXPECT_EQ(windows_named(display, "krfshow"), 1);

    // A key in the window: the pointer's window has the focus without a window manager.
    {
        Process key({"xdotool", "mousemove", "640", "400", "key", "space"}, {"DISPLAY=" + display_name},
                    dir.path("key.out"), dir.path("key.err"));
        EXPECT_EQ(key.wait_for(10s), 0) << file_text(dir.path("key.err"));
    }
    EXPECT_EQ(krfshow.wait_for(30s), 0) << file_text(dir.path("show.err"));
    EXPECT_EQ(file_text(dir.path("show.out")), "");
    XSync(display, False);
    EXPECT_EQ(windows_named(display, "krfshow"), 0) << "the window outlives krfshow";
    expect_recording(dir.path("show.mkv"), *expected);
}

}  // namespace
