// krfshow full screen in Xvfb at 1280 x 800, 1920 x 1080 and 2560 x 1440, in
// each KRF_SCALE mode, on the worst picture for scaling: 320 x 200 pixels in
// two colours alternating by column and by row. Screenshots must show:
//   sharp    in the largest 4:3 rectangle, each source column's light (in a
//            screen row inside one source row) equal to its share of the
//            picture's width within 2 %, and each source row's likewise;
//            every screen pixel inside one source pixel exactly its colour;
//            black bars
//   integer  every source pixel an exact block of the whole-number factors
//            closest to 4:3, centred, black around
//   nearest  in the largest 4:3 rectangle, only the two colours, 320 columns
//            and 200 rows of the whole or next whole screen pixels each
// Skipped without Xvfb or xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "krf_writer.h"
#include "peers.h"
#include "temp_dir.h"
#include "xvfb_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int SW = 320, SH = 200;
// Two colours far apart in every channel, as 6-bit DAC values.
constexpr std::array<std::uint8_t, 3> COLOUR_A = {60, 50, 40}, COLOUR_B = {10, 20, 30};

std::uint32_t eight_bit_rgb(const std::array<std::uint8_t, 3>& six)
{
    auto eight = [](std::uint8_t v) { return static_cast<std::uint32_t>(v << 2 | v >> 4); };
    return eight(six[0]) << 16 | eight(six[1]) << 8 | eight(six[2]);
}

const std::uint32_t RGB_A = eight_bit_rgb(COLOUR_A), RGB_B = eight_bit_rgb(COLOUR_B);

std::uint32_t source_colour(int x, int y) { return (x + y) % 2 ? RGB_B : RGB_A; }

// Index 1 is A, 2 is B.
std::vector<std::uint8_t> checkerboard_krf()
{
    KrfBytes palette(768, 0);
    std::copy(COLOUR_A.begin(), COLOUR_A.end(), palette.begin() + 3);
    std::copy(COLOUR_B.begin(), COLOUR_B.end(), palette.begin() + 6);
    KrfBytes pixels(SW * SH);
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x) pixels[y * SW + x] = source_colour(x, y) == RGB_A ? 1 : 2;
    return KrfBuilder(2, SW, SH, 100).palette(palette).image_from(KrfBytes(SW * SH, 0), pixels).bytes();
}

double linear_of(int s)
{
    const double v = s / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The light of a colour: its three channels in linear light, summed.
double light_of(std::uint32_t rgb)
{
    return linear_of(rgb >> 16 & 0xFF) + linear_of(rgb >> 8 & 0xFF) + linear_of(rgb & 0xFF);
}

struct Rect {
    int x, y, w, h;
    bool inside(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

Rect four_to_three(int screen_w, int screen_h)
{
    int w = screen_w, h = screen_w * 3 / 4;
    if (h > screen_h) h = screen_h, w = screen_h * 4 / 3;
    return {(screen_w - w) / 2, (screen_h - h) / 2, w, h};
}

// On an axis of n source pixels shown on m screen pixels: the source pixel
// under screen pixel i, and whether i lies inside it.
int source_of(int i, int n, int m) { return static_cast<int>(static_cast<std::int64_t>(i) * n / m); }
bool whole(int i, int n, int m) { return source_of(i, n, m) == (static_cast<std::int64_t>(i + 1) * n - 1) / m; }

class Screen {
public:
    Screen(std::vector<std::uint32_t> pixels, int w, int h) : pixels_(std::move(pixels)), w_(w), h_(h) {}
    std::uint32_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * w_ + x]; }
    int w() const { return w_; }
    int h() const { return h_; }
    bool empty() const { return pixels_.empty(); }
    bool operator==(const Screen&) const = default;

private:
    std::vector<std::uint32_t> pixels_;
    int w_, h_;
};

// Every screen pixel outside `r` is black; the first few that are not, reported.
void expect_black_outside(const Screen& screen, const Rect& r)
{
    int wrong = 0;
    for (int y = 0; y < screen.h(); ++y)
        for (int x = 0; x < screen.w(); ++x)
            if (!r.inside(x, y) && screen.at(x, y) != 0 && ++wrong <= 5)
                ADD_FAILURE() << "bar pixel " << x << ", " << y << " is " << std::hex << screen.at(x, y);
    EXPECT_EQ(wrong, 0) << "pixels of the bars that are not black";
}

void check_sharp(const Screen& screen)
{
    const Rect r = four_to_three(screen.w(), screen.h());
    expect_black_outside(screen, r);
    int wrong = 0;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            if (whole(x, SW, r.w) && whole(y, SH, r.h)) {
                const std::uint32_t want = source_colour(source_of(x, SW, r.w), source_of(y, SH, r.h));
                if (screen.at(r.x + x, r.y + y) != want && ++wrong <= 5)
                    ADD_FAILURE() << "inside one source pixel at " << x << ", " << y << ": " << std::hex
                                  << screen.at(r.x + x, r.y + y) << " against " << want;
            }
    EXPECT_EQ(wrong, 0) << "screen pixels inside one source pixel without its colour";

    // The light of each source pixel along a line of screen pixels: a pixel
    // between source pixels p and p + 1 (colours cp, cq) gives p the share
    // (light - light(cq)) / (light(cp) - light(cq)), and p + 1 the rest.
    // Along one axis: `n` source pixels on `m` screen pixels, `colour(i)`
    // the screen colour of screen pixel i, `source(p)` of source pixel p.
    auto shares = [](int n, int m, auto colour, auto source) {
        std::vector<double> light(n, 0.0);
        for (int i = 0; i < m; ++i) {
            const int p = source_of(i, n, m);
            if (whole(i, n, m)) {
                light[p] += 1;
                continue;
            }
            const double lp = light_of(source(p)), lq = light_of(source(p + 1));
            const double share = (light_of(colour(i)) - lq) / (lp - lq);
            light[p] += share;
            light[p + 1] += 1 - share;
        }
        return light;
    };
    const double scale_x = static_cast<double>(r.w) / SW, scale_y = static_cast<double>(r.h) / SH;
    double worst_x = 0, worst_y = 0;
    for (int y = 0; y < r.h; ++y) {
        if (!whole(y, SH, r.h)) continue;
        const int sy = source_of(y, SH, r.h);
        const auto light = shares(
            SW, r.w, [&](int i) { return screen.at(r.x + i, r.y + y); }, [&](int p) { return source_colour(p, sy); });
        for (double l : light) worst_x = std::max(worst_x, std::fabs(l - scale_x) / scale_x);
    }
    for (int x = 0; x < r.w; ++x) {
        if (!whole(x, SW, r.w)) continue;
        const int sx = source_of(x, SW, r.w);
        const auto light = shares(
            SH, r.h, [&](int i) { return screen.at(r.x + x, r.y + i); }, [&](int p) { return source_colour(sx, p); });
        for (double l : light) worst_y = std::max(worst_y, std::fabs(l - scale_y) / scale_y);
    }
    EXPECT_LE(worst_x, 0.02) << "a source column's light against its share of " << scale_x << " screen pixels";
    EXPECT_LE(worst_y, 0.02) << "a source row's light against its share of " << scale_y << " screen pixels";
}

void check_integer(const Screen& screen, int fx, int fy)
{
    const Rect r{(screen.w() - SW * fx) / 2, (screen.h() - SH * fy) / 2, SW * fx, SH * fy};
    expect_black_outside(screen, r);
    int wrong = 0;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const std::uint32_t want = source_colour(x / fx, y / fy);
            if (screen.at(r.x + x, r.y + y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << " of the " << fx << " x " << fy << " blocks";
        }
    EXPECT_EQ(wrong, 0) << "screen pixels off their source pixel's block";
}

// The lengths of the runs of one colour along a line of screen pixels.
template <typename Colour>
std::vector<int> runs(int m, Colour colour)
{
    std::vector<int> lengths{1};
    for (int i = 1; i < m; ++i) {
        if (colour(i) == colour(i - 1))
            ++lengths.back();
        else
            lengths.push_back(1);
    }
    return lengths;
}

void check_nearest(const Screen& screen)
{
    const Rect r = four_to_three(screen.w(), screen.h());
    expect_black_outside(screen, r);
    int mixed = 0;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const std::uint32_t got = screen.at(r.x + x, r.y + y);
            mixed += got != RGB_A && got != RGB_B;
        }
    EXPECT_EQ(mixed, 0) << "screen pixels of neither colour";
    auto expect_runs = [](const std::vector<int>& lengths, int n, int m, const char* what) {
        EXPECT_EQ(lengths.size(), static_cast<std::size_t>(n)) << what;
        const auto uneven = std::count_if(lengths.begin(), lengths.end(),
                                          [&](int length) { return length < m / n || length > (m + n - 1) / n; });
        EXPECT_EQ(uneven, 0) << what << " not " << m / n << " or " << (m + n - 1) / n << " screen pixels wide";
    };
    expect_runs(runs(r.w, [&](int i) { return screen.at(r.x + i, r.y + r.h / 2); }), SW, r.w, "columns");
    expect_runs(runs(r.h, [&](int i) { return screen.at(r.x + r.w / 2, r.y + i); }), SH, r.h, "rows");
}

// The screen once krfshow's picture is on it and has stayed the same for a
// moment; empty if it did not come.
Screen settled_screen(Display* display, int w, int h, Process& krfshow)
{
    Screen last({}, w, h);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && krfshow.running()) {
        Screen now(grab(display, w, h), w, h);
        if (now.empty()) break;
        // Shown: one of three rows across the middle (one of them lies
        // inside a source row) has half the source columns' worth of A.
        int most_a = 0;
        for (int y = h / 2; y < h / 2 + 3; ++y) {
            int a = 0;
            for (int x = 0; x < w; ++x) a += now.at(x, y) == RGB_A;
            most_a = std::max(most_a, a);
        }
        if (most_a >= SW / 2 && now == last) return now;
        last = std::move(now);
        std::this_thread::sleep_for(200ms);
    }
    return Screen({}, w, h);
}

TEST(KrfshowScalingUnderXvfb, SharpIntegerAndNearestAtThreeScreenSizes)
{
    for (const Peer peer : {Peer::xvfb, Peer::xdotool})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.write("checkerboard.krf", checkerboard_krf());

    struct Size {
        int w, h;
        int fx, fy;  // the whole-number factors closest to 4:3 that fit
    };
    for (const Size& size : {Size{1280, 800, 3, 4}, Size{1920, 1080, 4, 5}, Size{2560, 1440, 5, 6}}) {
        const std::string size_text = std::to_string(size.w) + "x" + std::to_string(size.h);
        SCOPED_TRACE(size_text);
        XvfbServer xvfb(size.w, size.h, dir.path("xvfb-" + size_text));
        Display* display = xvfb.display();
        ASSERT_NE(display, nullptr) << xvfb.error();
        for (const char* mode : {"sharp", "integer", "nearest"}) {
            SCOPED_TRACE(mode);
            const std::string log = dir.path(std::string("show-") + mode + "-" + size_text);
            Process krfshow({KRFSHOW_PATH, krf},
                            {"DISPLAY=" + xvfb.name(), "KRF_VIDEO=sdl", std::string("KRF_SCALE=") + mode},
                            log + ".out", log + ".err");
            ASSERT_TRUE(krfshow.started());
            const Screen screen = settled_screen(display, size.w, size.h, krfshow);
            ASSERT_FALSE(screen.empty()) << "no picture: " << file_text(log + ".err");
            if (std::string(mode) == "sharp") check_sharp(screen);
            if (std::string(mode) == "integer") check_integer(screen, size.fx, size.fy);
            if (std::string(mode) == "nearest") check_nearest(screen);

            Process key({"xdotool", "mousemove", std::to_string(size.w / 2), std::to_string(size.h / 2), "key", "space"},
                        {"DISPLAY=" + xvfb.name()}, log + ".key.out", log + ".key.err");
            EXPECT_EQ(key.wait_for(10s), 0) << file_text(log + ".key.err");
            EXPECT_EQ(krfshow.wait_for(30s), 0) << file_text(log + ".err");
            EXPECT_EQ(file_text(log + ".err").find("krfshow:"), std::string::npos) << "a message on standard error";
        }
    }
}

}  // namespace
