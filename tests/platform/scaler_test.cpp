// The scaler: the KRF_SCALE setting, the picture's rectangle in each mode,
// the area weights of an axis, and rendered pictures against a reference
// worked out here from the geometry in floating point (each source pixel a
// rectangle of rect / source output pixels, colours mixed in linear light).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "scaler.h"
#include "scaler_tables.h"

// Lines and bands in failure messages as [begin, end).
void PrintTo(const ScaleLines& lines, std::ostream* os) { *os << '[' << lines.begin << ", " << lines.end << ')'; }

namespace {

// Each value goes through the parser with stderr captured, so the mode and the complaint are
// checked together. Names match exactly: "Sharp" and "integer " with its trailing space both end
// as sharp with a complaint, not as a near match.
TEST(ScaleSetting, NamesAndTheDefault)
{
    struct Case {
        const char* value;
        ScaleMode mode;
        bool complains;
    };
    const Case cases[] = {
        {"", ScaleMode::sharp, false},         {"sharp", ScaleMode::sharp, false},
        {"integer", ScaleMode::integer, false}, {"nearest", ScaleMode::nearest, false},
        {"Sharp", ScaleMode::sharp, true},     {"linear", ScaleMode::sharp, true},
        {"integer ", ScaleMode::sharp, true},
    };
    for (const Case& c : cases) {
        // Capturing starts before the call and ends right after it, so each case reads its own
        // output and no earlier case's.
        testing::internal::CaptureStderr();
        EXPECT_EQ(scale_mode_from_setting(c.value), c.mode) << '"' << c.value << '"';
        const std::string said = testing::internal::GetCapturedStderr();
        // The value is quoted back as it was given, so for "integer " the message has two spaces
        // before "is not".
        const std::string complaint = "krfshow: KRF_SCALE=" + std::string(c.value) +
                                      " is not sharp, integer or nearest; scaling sharp\n";
        // The whole of stderr is compared: an accepted name must print nothing at all, and a
        // refused one this line and no more.
        EXPECT_EQ(said, c.complains ? complaint : "") << '"' << c.value << '"';
    }
}

// Expected rectangles are written out by hand. On 1280 x 800 the 4:3 width is 800 * 4 / 3 =
// 1066.67, cut to 1066, and the left bar is (1280 - 1066) / 2 = 107. In integer mode on 1920 x
// 1080, 4 x 5 gives 1280 x 1000, a ratio of 1.28; 5 x 6 would be exactly 4:3 but needs 1200 rows.
TEST(ScaleRect, EachModeOnCommonScreens)
{
    struct Case {
        ScaleMode mode;
        int source_w, source_h, output_w, output_h;
        // Position first, then size: x, y, w, h in output pixels.
        ScaleRect rect;
    };
    const Case cases[] = {
        // The largest 4:3 rectangle, centred.
        {ScaleMode::sharp, 320, 200, 1920, 1080, {240, 0, 1440, 1080}},
        {ScaleMode::sharp, 320, 200, 1280, 800, {107, 0, 1066, 800}},
        {ScaleMode::nearest, 320, 200, 1280, 800, {107, 0, 1066, 800}},
        {ScaleMode::sharp, 1024, 768, 960, 720, {0, 0, 960, 720}},
        {ScaleMode::sharp, 640, 480, 1280, 1024, {0, 32, 1280, 960}},
        // Whole factors closest to 4:3, ties to the larger.
        {ScaleMode::integer, 320, 200, 1920, 1080, {320, 40, 1280, 1000}},  // 4 x 5
        {ScaleMode::integer, 320, 200, 1280, 800, {160, 0, 960, 800}},      // 3 x 4
        {ScaleMode::integer, 320, 200, 2560, 1440, {480, 120, 1600, 1200}}, // 5 x 6, exactly 4:3
        {ScaleMode::integer, 640, 400, 1920, 1080, {320, 140, 1280, 800}},  // 2 x 2
        {ScaleMode::integer, 640, 480, 1920, 1080, {320, 60, 1280, 960}},   // 2 x 2
        {ScaleMode::integer, 1024, 768, 1920, 1080, {448, 156, 1024, 768}}, // 1 x 1
        // No whole factor fits: as sharp.
        {ScaleMode::integer, 1024, 768, 960, 720, {0, 0, 960, 720}},
        {ScaleMode::sharp, 320, 200, 0, 0, {}},
    };
    // The aspect is passed on its own because the source size does not give it: 320 x 200 is 16:10
    // counted in pixels, yet must be shown at 4:3.
    for (const Case& c : cases)
        EXPECT_EQ(scale_rect(c.mode, c.source_w, c.source_h, 4, 3, c.output_w, c.output_h), c.rect)
            << scale_mode_name(c.mode) << ' ' << c.source_w << 'x' << c.source_h << " on " << c.output_w << 'x'
            << c.output_h;
}

// The exact share of output pixel i (of m) that source pixel j (of n) covers.
double area_share(int n, int m, int i, int j)
{
    // Both axes are laid on a common scale of n * m units, where output pixel i covers [i * n, (i
    // + 1) * n) and source pixel j covers [j * m, (j + 1) * m). For 2 onto 3, output 1 is [2, 4)
    // and source 0 is [0, 3): they share 1 unit of 2, so the share is 0.5.
    const double begin = std::max(static_cast<double>(i) * n, static_cast<double>(j) * m);
    const double end = std::min(static_cast<double>(i + 1) * n, static_cast<double>(j + 1) * m);
    // Pixels that do not meet give an end before the begin; the clamp turns that negative length
    // into no share.
    return std::max(0.0, end - begin) / n;
}

// The same axis is checked from three sides: the taps of each output pixel, the spans that sum
// those taps up, and the light each source pixel gives over the whole output.
TEST(ScaleAxis, WeightsAreTheAreasAndSumToOne)
{
    // Source size onto output size. The list holds enlargements by whole and by broken factors, an
    // equal size and reductions, since each gives another mix of tap counts.
    const std::pair<int, int> sizes[] = {{320, 1440}, {200, 1080}, {320, 1066}, {200, 800}, {200, 1440},
                                         {320, 1280}, {320, 320},  {1024, 960}, {768, 720}, {7, 3}};
    for (const auto& [n, m] : sizes) {
        SCOPED_TRACE(std::to_string(n) + " onto " + std::to_string(m));
        const ScaleAxis axis = scale_axis(n, m);
        ASSERT_EQ(axis.size, m);
        // One entry more than there are output pixels, so that first[i + 1] also closes the last
        // pixel's taps. The loops below rely on it, hence the assertion.
        ASSERT_EQ(axis.first.size(), static_cast<std::size_t>(m) + 1);
        // Gathers each source pixel's weights over all output pixels, to be compared with m / n
        // once the outputs are done.
        std::vector<double> light(n, 0.0);
        for (int i = 0; i < m; ++i) {
            std::uint32_t sum = 0;
            double exact_sum = 0;
            for (std::uint32_t t = axis.first[i]; t < axis.first[i + 1]; ++t) {
                const ScaleTap tap = axis.taps[t];
                // The source indexes the light vector below, so a bad one has to end the test
                // before it is used.
                ASSERT_LT(tap.source, n);
                sum += tap.weight;
                // A weight is a whole number of units of 1 / SCALE_WEIGHT_ONE, so it may miss the
                // exact area by rounding, but by no more than one unit.
                EXPECT_NEAR(tap.weight / double{SCALE_WEIGHT_ONE}, area_share(n, m, i, tap.source),
                            1.0 / SCALE_WEIGHT_ONE)
                    << "output " << i << ", source " << tap.source;
                // Adds the exact shares of just those sources that have a tap. A covered source
                // left out makes this fall short of 1 even where the weights themselves were made
                // to add up.
                exact_sum += area_share(n, m, i, tap.source);
                light[tap.source] += tap.weight / double{SCALE_WEIGHT_ONE};
            }
            // The weights are integers, so this is compared without tolerance: the rounding of the
            // single weights must cancel out within each output pixel.
            EXPECT_EQ(sum, SCALE_WEIGHT_ONE) << "output " << i;
            EXPECT_NEAR(exact_sum, 1.0, 1e-9) << "output " << i << " misses a source pixel it covers";
            const std::uint32_t count = axis.first[i + 1] - axis.first[i];
            // An output pixel with one tap has its source in whole[i]; one that mixes has a
            // negative number there.
            EXPECT_EQ(axis.whole[i] >= 0, count == 1) << "output " << i;
            if (count == 1) {
                EXPECT_EQ(axis.whole[i], axis.taps[axis.first[i]].source);
            }
        }
        // The spans cover the output pixels in order and say what the taps say.
        std::uint32_t next = 0;
        // A span is one of three kinds. A source with weight 0 is a run of output pixels that all
        // show that source; a source with a weight is one pixel mixing it with the next source; a
        // negative source is one pixel of more than two taps.
        for (const ScaleSpan& span : axis.spans) {
            // Starting where the last span ended rules out both gaps and overlaps; together with
            // the check after the loop, each output pixel lies in exactly one span.
            ASSERT_EQ(span.begin, next);
            ASSERT_GT(span.count, 0u);
            next += span.count;
            const std::uint32_t t = axis.first[span.begin], count = axis.first[span.begin + 1] - t;
            if (span.source >= 0 && span.weight == 0) {
                for (std::uint32_t i = span.begin; i < next; ++i) EXPECT_EQ(axis.whole[i], span.source) << "output " << i;
            } else if (span.source >= 0) {
                EXPECT_EQ(span.count, 1u);
                ASSERT_EQ(count, 2u) << "output " << span.begin;
                EXPECT_EQ(axis.taps[t].source, span.source);
                EXPECT_EQ(axis.taps[t + 1].source, span.source + 1);
                // The span carries the second source's weight; the first one's is what is left of
                // SCALE_WEIGHT_ONE, as the two add up to it.
                EXPECT_EQ(axis.taps[t + 1].weight, span.weight);
            } else {
                EXPECT_EQ(span.count, 1u);
                EXPECT_GT(count, 2u) << "output " << span.begin;
            }
        }
        EXPECT_EQ(next, static_cast<std::uint32_t>(m));
        // Each source pixel's light is its share of the output.
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(light[j], static_cast<double>(m) / n, 2.0 / SCALE_WEIGHT_ONE) << "source " << j;
        // On the common scale an output pixel is n wide and the source edges are m apart, so with
        // m >= n at most one edge falls inside a pixel. For 320 onto 1440, output 4 covers [1280,
        // 1600) and the edge at 1440 splits it in halves.
        if (m >= n) {
            // Enlarged: at most one mixed output pixel per source edge, none of three.
            std::vector<int> mixed_at_edge(n, 0);
            for (int i = 0; i < m; ++i) {
                const std::uint32_t count = axis.first[i + 1] - axis.first[i];
                EXPECT_LE(count, 2u) << "output " << i;
                // A mixed pixel is counted under its first source, the one before the edge it
                // straddles.
                if (count == 2) ++mixed_at_edge[axis.taps[axis.first[i]].source];
            }
            for (int j = 0; j < n; ++j) EXPECT_LE(mixed_at_edge[j], 1) << "edge after source " << j;
            EXPECT_LE(axis.most_taps, 2);
        }
    }
}

// The sRGB curve from an 8-bit value to light between 0 and 1. Mixing has to happen on this side
// of the curve: half black and half white is a light of 0.5, which goes back to about 188, not
// 128.
double linear_of(int s)
{
    const double v = s / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The way back, left unrounded so that the tolerance of one level in the comparison is not partly
// used up here.
double srgb_of(double l)
{
    const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return v * 255;
}

// The shift binds tighter than the mask, so this is (c >> shift) & 0xFF: shift 16 gives red, 8
// green and 0 blue.
int channel(std::uint32_t c, int shift) { return static_cast<int>(c >> shift & 0xFF); }

// What output pixel (x, y) of the rectangle must show: the source colours
// under it, weighted by area, mixed in linear light (8-bit values, not rounded).
std::array<double, 3> reference(const std::vector<std::uint32_t>& picture, int sw, int sh, const ScaleRect& r, int x,
                                int y)
{
    std::array<double, 3> light{};
    // The first source column and line under the pixel, rounded down. With 32 columns on a width
    // of 144, pixel 4 starts at 4 * 32 / 144 = column 0.
    const int j0 = static_cast<int>(static_cast<std::int64_t>(x) * sw / r.w);
    const int k0 = static_cast<int>(static_cast<std::int64_t>(y) * sh / r.h);
    // The loops go on while a source pixel begins before the output pixel ends. For pixel 4 above,
    // j * 144 < 5 * 32 = 160 admits columns 0 and 1. The comparison is strict, as a source that
    // begins right at the end has no share.
    for (int k = k0; k < sh && static_cast<std::int64_t>(k) * r.h < static_cast<std::int64_t>(y + 1) * sh; ++k)
        for (int j = j0; j < sw && static_cast<std::int64_t>(j) * r.w < static_cast<std::int64_t>(x + 1) * sw; ++j) {
            // Both pixels are upright rectangles, so the area they share is the product of the
            // shares along each axis.
            const double a = area_share(sw, r.w, x, j) * area_share(sh, r.h, y, k);
            const std::uint32_t c = picture[static_cast<std::size_t>(k) * sw + j];
            for (int ch = 0; ch < 3; ++ch) light[ch] += a * linear_of(channel(c, 16 - 8 * ch));
        }
    // The curve is applied once, after all the light is added up; encoding each part first would
    // be a mix of the encoded values.
    for (double& l : light) l = srgb_of(l);
    return light;
}

// Keeps the scaler beside its output, so that a test can ask the same scaler for its rectangle and
// tables, or go on drawing with it.
struct Rendered {
    Scaler scaler;
    std::vector<std::uint32_t> pixels;
    // Counted in pixels, not bytes.
    std::size_t pitch = 0;
};

Rendered render(ScaleMode mode, const std::vector<std::uint32_t>& picture, int sw, int sh, int ow, int oh,
                int aspect_w = 4, int aspect_h = 3)
{
    Rendered out;
    out.pitch = static_cast<std::size_t>(ow) + 3;  // a pitch wider than the row, its tail left alone
    // A filler whose top byte is not 0xFF. The test pictures and the bars are opaque, so a pixel
    // left unwritten can't pass for a drawn one.
    out.pixels.assign(out.pitch * oh, 0x12345678u);
    scaler_prepare(out.scaler, mode, sw, sh, ow, oh, aspect_w, aspect_h);
    scaler_render(out.scaler, ScalePicture{sw, sh, picture.data()}, out.pixels.data(), out.pitch);
    return out;
}

// The same size and seed give the same picture on each call, which lets a test build it again. The
// top byte is forced to 0xFF, because results are compared as whole 32-bit values.
std::vector<std::uint32_t> random_picture(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(w) * h);
    for (auto& p : picture) p = 0xFF000000u | (random() & 0xFFFFFF);
    return picture;
}

// Every output pixel: black outside the rectangle, the pitch's tail untouched,
// inside the reference colour within one level, and exactly the source colour
// where the pixel lies inside one source pixel.
void expect_matches_reference(const Rendered& out, const std::vector<std::uint32_t>& picture, int sw, int sh, int ow,
                              int oh)
{
    // The rectangle is taken from the scaler under test, so its own correctness rests on the
    // ScaleRect test. An ASSERT in here leaves this function alone; the caller's loop goes on with
    // its next case.
    const ScaleRect r = out.scaler.rect();
    int worse = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < static_cast<int>(out.pitch); ++x) {
            // x runs over the pitch rather than the output's width, so the tail of each row is
            // looked at too.
            const std::uint32_t got = out.pixels[y * out.pitch + x];
            if (x >= ow) {
                ASSERT_EQ(got, 0x12345678u) << "written past the row at " << x << ", " << y;
                continue;
            }
            if (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) {
                ASSERT_EQ(got, 0xFF000000u) << "bar at " << x << ", " << y;
                continue;
            }
            const int px = x - r.x, py = y - r.y;
            // Compares the source column at the pixel's start with the one at its last unit; the
            // minus 1 keeps an edge that falls right on the pixel's end from counting as a mix.
            // With 32 columns on 144, pixel 3 gives 96 / 144 = 0 and 127 / 144 = 0, whole; pixel 4
            // gives 0 and 159 / 144 = 1, mixed.
            const bool whole_x = static_cast<std::int64_t>(px) * sw / r.w ==
                                 (static_cast<std::int64_t>(px + 1) * sw - 1) / r.w;
            const bool whole_y = static_cast<std::int64_t>(py) * sh / r.h ==
                                 (static_cast<std::int64_t>(py + 1) * sh - 1) / r.h;
            if (whole_x && whole_y) {
                // Evaluated from left to right: py * sh / r.h is cut to a whole line before it is
                // multiplied by sw. Regrouping the factors would give an index inside the wrong
                // line.
                const std::uint32_t source = picture[static_cast<std::size_t>(py) * sh / r.h * sw +
                                                     static_cast<std::size_t>(px) * sw / r.w];
                // No tolerance here: a pixel with nothing to mix must keep its source colour to
                // the bit.
                ASSERT_EQ(got, source) << "inside one source pixel at " << px << ", " << py;
                continue;
            }
            const auto want = reference(picture, sw, sh, r, px, py);
            // Only a channel that is off raises the count, and the first nine are reported one by
            // one; the total appears in the check at the end.
            for (int ch = 0; ch < 3; ++ch)
                if (std::fabs(channel(got, 16 - 8 * ch) - want[ch]) > 1.0 && ++worse < 10)
                    ADD_FAILURE() << "mixed pixel " << px << ", " << py << " channel " << ch << ": "
                                  << channel(got, 16 - 8 * ch) << " against " << want[ch];
            // The reference covers the colour channels alone, so the opaque top byte of a mixed
            // pixel is checked here.
            ASSERT_EQ(got >> 24, 0xFFu);
        }
    EXPECT_EQ(worse, 0);
}

TEST(ScalerRender, SharpIsTheAreaMixInLinearLight)
{
    struct Case {
        int sw, sh, ow, oh;
    };
    const Case cases[] = {
        {32, 20, 192, 108},  // 4.5 x 5.4
        {32, 20, 128, 80},   // 3.33 x 4, bars at the sides
        {32, 20, 256, 144},  // 6 x 7.2 in a 16:9 output
        {32, 24, 30, 22},    // smaller than the source: several taps each way
        {17, 13, 100, 100},  // odd sizes, bars above and below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " on " + std::to_string(c.ow) + "x" +
                     std::to_string(c.oh));
        // The seed comes from the output size, so each case gets a picture of its own that stays
        // the same from run to run.
        const auto picture = random_picture(c.sw, c.sh, static_cast<unsigned>(c.ow * 31 + c.oh));
        const Rendered out = render(ScaleMode::sharp, picture, c.sw, c.sh, c.ow, c.oh);
        expect_matches_reference(out, picture, c.sw, c.sh, c.ow, c.oh);
    }
}

TEST(ScalerRender, SingleColumnsAndRowsAtFullSize)
{
    // The worst case, alternating columns and rows, at 320 x 200 on 1920 x 1080.
    std::vector<std::uint32_t> picture(320 * 200);
    // Neighbours differ both across and down, so no mixed pixel has equal colours to hide a wrong
    // weight. The factors are 1440 / 320 = 4.5 and 1080 / 200 = 5.4, so both axes have mixed
    // pixels.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) picture[y * 320 + x] = (x + y) % 2 ? 0xFFF0C8A0u : 0xFF285078u;
    const Rendered out = render(ScaleMode::sharp, picture, 320, 200, 1920, 1080);
    EXPECT_EQ(out.scaler.rect(), (ScaleRect{240, 0, 1440, 1080}));
    expect_matches_reference(out, picture, 320, 200, 1920, 1080);
}

TEST(ScalerRender, AColourMixedWithItselfIsThatColour)
{
    // Rows alike, so every output row that straddles two mixes equal colours:
    // each 8-bit value in each channel must come back exactly.
    std::vector<std::uint32_t> picture(256 * 2);
    // Red rises, green falls and blue is x with some bits flipped. Each of these takes all 256
    // values once along the row, so one picture tries every value in every channel.
    for (int x = 0; x < 256; ++x)
        picture[x] = picture[256 + x] =
            0xFF000000u | std::uint32_t(x) << 16 | std::uint32_t(255 - x) << 8 | std::uint32_t(x ^ 0x5A);
    // An aspect of 256:3 makes the rectangle fill the output. Columns then map one to one and just
    // the rows are scaled, 2 onto 3.
    const Rendered out = render(ScaleMode::sharp, picture, 256, 2, 256, 3, 256, 3);
    ASSERT_EQ(out.scaler.rect(), (ScaleRect{0, 0, 256, 3}));
    // Makes sure that the case does mix: on a scale of 6, row 1 covers [2, 4) and the edge between
    // the two lines lies at 3, half to each.
    ASSERT_EQ(out.scaler.tables().rows.whole[1], -1) << "the middle row straddles both";
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(out.pixels[y * out.pitch + x], picture[x]) << x << ", " << y;
}

TEST(ScalerRender, IntegerGivesExactBlocks)
{
    const auto picture = random_picture(320, 200, 7);
    struct Case {
        // fx and fy are the output pixels per source pixel, across and down.
        int ow, oh, fx, fy;
    };
    for (const Case& c : {Case{1920, 1080, 4, 5}, Case{1280, 800, 3, 4}, Case{2560, 1440, 5, 6}}) {
        const Rendered out = render(ScaleMode::integer, picture, 320, 200, c.ow, c.oh);
        const ScaleRect r = out.scaler.rect();
        ASSERT_EQ(r.w, 320 * c.fx);
        ASSERT_EQ(r.h, 200 * c.fy);
        // One tap at most on both axes means that no output pixel mixes, whatever colours the
        // picture has.
        EXPECT_EQ(out.scaler.tables().columns.most_taps, 1);
        EXPECT_EQ(out.scaler.tables().rows.most_taps, 1);
        for (int y = 0; y < c.oh; ++y)
            for (int x = 0; x < c.ow; ++x) {
                // Also guards the index below, which would fall outside the picture for a pixel in
                // the bars.
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                const std::uint32_t want =
                    inside ? picture[(y - r.y) / c.fy * 320 + (x - r.x) / c.fx] : 0xFF000000u;
                ASSERT_EQ(out.pixels[y * out.pitch + x], want) << x << ", " << y << " on " << c.ow << "x" << c.oh;
            }
    }
}

TEST(ScalerRender, EachRenderShowsItsOwnPicture)
{
    // The work rows of one render must not leak into the next.
    const auto first = random_picture(32, 20, 1), second = random_picture(32, 20, 2);
    Scaler scaler;
    // The result tells whether the tables were built anew: true for the first call, false when
    // mode and sizes are those already prepared.
    EXPECT_TRUE(scaler_prepare(scaler, ScaleMode::sharp, 32, 20, 192, 108));
    EXPECT_FALSE(scaler_prepare(scaler, ScaleMode::sharp, 32, 20, 192, 108)) << "same sizes: the tables are kept";
    std::vector<std::uint32_t> output(192 * 108);
    scaler_render(scaler, ScalePicture{32, 20, first.data()}, output.data(), 192);
    scaler_render(scaler, ScalePicture{32, 20, second.data()}, output.data(), 192);
    // A scaler that has rendered nothing else gives the expected picture. Its pitch is 195 against
    // 192 here, so the two are indexed separately.
    const Rendered fresh = render(ScaleMode::sharp, second, 32, 20, 192, 108);
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 192; ++x) ASSERT_EQ(output[y * 192 + x], fresh.pixels[y * fresh.pitch + x]) << x << ", " << y;

    // A picture of another size than the tables: black, nothing read.
    scaler_render(scaler, ScalePicture{16, 20, first.data()}, output.data(), 192);
    for (std::uint32_t p : output) ASSERT_EQ(p, 0xFF000000u);
}

// The SSE2 row mix and the plain C++ one, and the per-source-pixel steps
// across and the walk over the spans, give the same picture to the bit, the
// bars and the pitch's tail too: each variant against the plain C++ path
// walking the spans.
TEST(ScalerRender, EveryPathGivesTheSamePicture)
{
    struct Case {
        int sw, sh, ow, oh;
    };
    const Case cases[] = {
        {320, 200, 1920, 1080}, {640, 480, 1920, 1080}, {1024, 768, 1920, 1080}, {640, 400, 1280, 800},
        {33, 21, 197, 111},     {32, 24, 30, 22},       {17, 13, 100, 100},      {5, 3, 7, 5},
    };
    for (ScaleMode mode : {ScaleMode::sharp, ScaleMode::integer, ScaleMode::nearest})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(scale_mode_name(mode)) + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                         " on " + std::to_string(c.ow) + "x" + std::to_string(c.oh));
            // Random colours, and few colours (neighbours alike).
            for (bool few : {false, true}) {
                auto picture = random_picture(c.sw, c.sh, static_cast<unsigned>(c.sw + c.ow));
                // Three colours, 0, 0x203040 and 0x406080 under an opaque top byte. The factor is
                // at most 2, so no channel carries into the next.
                if (few)
                    for (auto& p : picture) p = 0xFF000000u | (p % 3) * 0x203040u;
                // Prepares the scaler itself instead of calling render(), since the switches have
                // to be set between building the tables and drawing. Clearing the steps across
                // makes the render walk the spans.
                auto variant = [&](bool portable, bool steps) {
                    Rendered out;
                    out.pitch = static_cast<std::size_t>(c.ow) + 3;
                    out.pixels.assign(out.pitch * c.oh, 0x12345678u);
                    scaler_prepare(out.scaler, mode, c.sw, c.sh, c.ow, c.oh);
                    out.scaler.tables().portable = portable;
                    if (!steps) out.scaler.tables().across.clear();
                    scaler_render(out.scaler, ScalePicture{c.sw, c.sh, picture.data()}, out.pixels.data(), out.pitch);
                    return out;
                };
                // The yardstick for the other three combinations: plain C++ and spans.
                const Rendered plain = variant(true, false);
                // Makes sure the steps were there to be used; with an empty table the variants
                // with and without steps would take the same path and agree for no reason.
                if (c.ow >= c.sw) {
                    EXPECT_FALSE(variant(true, true).scaler.tables().across.empty()) << "an enlarged axis has steps";
                }
                for (const auto& [portable, steps] : {std::pair{false, true}, std::pair{false, false}, std::pair{true, true}}) {
                    const Rendered other = variant(portable, steps);
                    for (std::size_t i = 0; i < plain.pixels.size(); ++i)
                        ASSERT_EQ(other.pixels[i], plain.pixels[i])
                            << (portable ? "portable" : "SSE2") << (steps ? ", steps" : ", spans") << " at "
                            << i % plain.pitch << ", " << i / plain.pitch << (few ? ", few colours" : "");
                }
            }
        }
}

// The expected source is worked out from the pixel's centre. For 7 onto 3 the centres lie at 1.17,
// 3.5 and 5.83, so sources 1, 3 and 5 are shown and the others not at all.
TEST(ScaleAxis, NearestTakesThePixelUnderEachCentre)
{
    const std::pair<int, int> sizes[] = {{320, 1440}, {200, 1080}, {320, 1066}, {1024, 960}, {768, 720}, {7, 3}, {5, 5}};
    for (const auto& [n, m] : sizes) {
        SCOPED_TRACE(std::to_string(n) + " onto " + std::to_string(m));
        const ScaleAxis axis = scale_axis_nearest(n, m);
        ASSERT_EQ(axis.size, m);
        EXPECT_EQ(axis.most_taps, 1);
        std::uint32_t next = 0;
        for (const ScaleSpan& span : axis.spans) {
            ASSERT_EQ(span.begin, next);
            // Weight 0 in every span means runs of one source, with no mixed pixels, when
            // enlarging and when reducing.
            EXPECT_EQ(span.weight, 0u);
            for (std::uint32_t i = span.begin; i < span.begin + span.count; ++i) {
                const int centre = static_cast<int>(std::floor((i + 0.5) * n / m));
                ASSERT_EQ(span.source, centre) << "output " << i;
                ASSERT_EQ(axis.whole[i], centre) << "output " << i;
            }
            next += span.count;
        }
        EXPECT_EQ(next, static_cast<std::uint32_t>(m));
    }
}

TEST(ScalerRender, NearestShowsTheSourcePixelUnderEachCentre)
{
    const auto picture = random_picture(320, 200, 9);
    // The 300 x 200 output leaves a 4:3 rectangle narrower than 320 columns, so there some source
    // columns are skipped, while the other two outputs repeat them.
    for (const auto& [ow, oh] : {std::pair{1920, 1080}, std::pair{1280, 800}, std::pair{300, 200}}) {
        const Rendered out = render(ScaleMode::nearest, picture, 320, 200, ow, oh);
        const ScaleRect r = out.scaler.rect();
        ASSERT_EQ(r, scale_rect(ScaleMode::nearest, 320, 200, 4, 3, ow, oh));
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                // The casts cut the fraction off, the line's before it is multiplied by 320. With
                // 320 columns on 1440, pixel 3 gives 3.5 / 4.5 = 0.78, column 0, and pixel 4 gives
                // 4.5 / 4.5 = 1, column 1.
                const std::uint32_t want =
                    inside ? picture[static_cast<std::size_t>((y - r.y + 0.5) * 200 / r.h) * 320 +
                                     static_cast<std::size_t>((x - r.x + 0.5) * 320 / r.w)]
                           : 0xFF000000u;
                ASSERT_EQ(out.pixels[y * out.pitch + x], want) << x << ", " << y << " on " << ow << "x" << oh;
            }
    }
}

TEST(ScalerBands, TheRowsThatChangedLinesReach)
{
    struct Case {
        ScaleMode mode;
        int sh, oh;  // source lines onto output rows (the rectangle's height)
        // Changed source lines going in and the output rows expected back, both half open,
        // ascending, and rows counted from the top of the rectangle.
        std::vector<ScaleLines> lines, bands;
    };
    const Case cases[] = {
        // 2 lines onto 3 rows: the middle row mixes both.
        {ScaleMode::sharp, 2, 3, {{0, 1}}, {{0, 2}}},
        {ScaleMode::sharp, 2, 3, {{1, 2}}, {{1, 3}}},
        // 4 lines onto 10 rows: line 1 covers rows 3 and 4 and half of 2.
        {ScaleMode::sharp, 4, 10, {{1, 2}}, {{2, 5}}},
        {ScaleMode::sharp, 4, 10, {{0, 1}, {3, 4}}, {{0, 3}, {7, 10}}},
        {ScaleMode::sharp, 4, 10, {{0, 1}, {2, 3}}, {{0, 3}, {5, 8}}},
        // Bands that meet at a row become one.
        {ScaleMode::sharp, 3, 4, {{0, 1}, {2, 3}}, {{0, 4}}},
        {ScaleMode::integer, 4, 12, {{0, 1}, {2, 3}}, {{0, 3}, {6, 9}}},
        {ScaleMode::integer, 4, 12, {{1, 2}, {2, 4}}, {{3, 12}}},
        // Nearest: a line no row centre falls in reaches nothing.
        {ScaleMode::nearest, 4, 2, {{0, 1}}, {}},
        {ScaleMode::nearest, 4, 2, {{0, 2}}, {{0, 1}}},
        // Lines outside the picture are left out.
        {ScaleMode::sharp, 2, 3, {{-5, 0}, {2, 9}}, {}},
    };
    for (const Case& c : cases) {
        Scaler scaler;
        // A source as wide as its output, so the rectangle is the output.
        scaler_prepare(scaler, c.mode, 1, c.sh, 1, c.oh, 1, c.oh);
        // With any other rectangle the expected rows would be wrong for a reason that has nothing
        // to do with the bands, so the case stops here.
        ASSERT_EQ(scaler.rect(), (ScaleRect{0, 0, 1, c.oh})) << scale_mode_name(c.mode);
        EXPECT_EQ(scaler_bands(scaler, c.lines), c.bands)
            << scale_mode_name(c.mode) << ' ' << c.sh << " onto " << c.oh << ", first lines " << c.lines[0].begin;
    }
}

// After random sequences of changed lines, the output redrawn band by band
// is, pixel for pixel, a whole render of the last picture: in each mode, on
// outputs larger and smaller than the source.
TEST(ScalerBands, RedrawingTheBandsGivesTheWholeRender)
{
    struct Case {
        int sw, sh, ow, oh;
    };
    const Case cases[] = {
        {32, 20, 192, 108}, {32, 20, 128, 80}, {32, 24, 30, 22}, {17, 13, 100, 100}, {64, 40, 384, 216},
    };
    for (ScaleMode mode : {ScaleMode::sharp, ScaleMode::integer, ScaleMode::nearest})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(scale_mode_name(mode)) + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                         " on " + std::to_string(c.ow) + "x" + std::to_string(c.oh));
            std::mt19937 random(static_cast<unsigned>(c.ow * 7 + c.oh));
            // Few colours, so that neighbours are often alike.
            auto colour = [&] { return 0xFF000000u | (random() % 3) * 0x405060u; };
            std::vector<std::uint32_t> picture(static_cast<std::size_t>(c.sw) * c.sh);
            for (auto& p : picture) p = colour();
            // Drawn whole once and from then on touched by bands alone. A row that a band misses
            // keeps its old colours and shows up in the comparison.
            Rendered out = render(mode, picture, c.sw, c.sh, c.ow, c.oh);
            const ScaleRect r = out.scaler.rect();
            for (int step = 0; step < 40; ++step) {
                std::vector<ScaleLines> lines;
                // Runs of one to three lines. The line is set to the run's end inside the loop and
                // then moved on by at least 1, so the runs ascend with a gap between them, as a
                // list of changed lines.
                for (int line = static_cast<int>(random() % 3); line < c.sh; line += 1 + static_cast<int>(random() % 9)) {
                    const int end = std::min(c.sh, line + 1 + static_cast<int>(random() % 3));
                    lines.push_back({line, end});
                    // About half the pixels are drawn again, and from three colours, so a line
                    // named as changed may hold little or no real change; that must do no harm.
                    for (int y = line; y < end; ++y)
                        for (int x = 0; x < c.sw; ++x)
                            if (random() % 2) picture[static_cast<std::size_t>(y) * c.sw + x] = colour();
                    line = end;
                }
                const ScalePicture shown{c.sw, c.sh, picture.data()};
                // A band counts rows from the top of the rectangle, and the pointer handed over is
                // the band's first pixel, not the output's. In sharp mode 17 x 13 on 100 x 100 has
                // its rectangle at row 12, so a band that begins at 3 is written from output row
                // 15.
                for (const ScaleLines& band : scaler_bands(out.scaler, lines))
                    scaler_render_rows(out.scaler, shown,
                                       out.pixels.data() + static_cast<std::size_t>(r.y + band.begin) * out.pitch + r.x,
                                       out.pitch, band);
                // A new scaler draws the whole picture into a new buffer, so nothing left from
                // earlier steps can hide a difference; bars and row tails are compared as well.
                const Rendered whole = render(mode, picture, c.sw, c.sh, c.ow, c.oh);
                for (std::size_t i = 0; i < whole.pixels.size(); ++i)
                    ASSERT_EQ(out.pixels[i], whole.pixels[i])
                        << "step " << step << ", output " << i % out.pitch << ", " << i / out.pitch << "; lines "
                        << testing::PrintToString(lines);
            }
        }
}

}  // namespace
