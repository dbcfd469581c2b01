// The picture room: the DAC's colours, and the picture a backend keeps with
// the areas of its output that each draw names. A backend that puts those
// areas alone must hold, after every draw, what a whole render of the
// picture gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "picture.h"

void PrintTo(const PictureArea& a, std::ostream* os)
{
    *os << (a.whole_output ? "whole " : "rows ") << '[' << a.rows.begin << ", " << a.rows.end << ") at " << a.area.x
        << ',' << a.area.y << ' ' << a.area.w << 'x' << a.area.h;
}

namespace {

TEST(DacColours, EachComponentTakesItsTopBitsAgainAsItsLowest)
{
    std::array<DacEntry, 256> dac{};
    dac[1] = {63, 63, 63};
    dac[2] = {1, 32, 62};
    dac[255] = {16, 0, 48};
    const std::array<std::uint32_t, 256> colours = dac_colours(dac);
    EXPECT_EQ(colours[0], 0x000000u);
    EXPECT_EQ(colours[1], 0xFFFFFFu);
    EXPECT_EQ(colours[2], 0x0482FBu);
    EXPECT_EQ(colours[255], 0x4100C3u);
    const std::array<std::uint8_t, 768> bytes = dac_palette_bytes(dac);
    for (std::size_t e = 0; e < 256; ++e)
        EXPECT_EQ((std::array<std::uint8_t, 3>{bytes[3 * e], bytes[3 * e + 1], bytes[3 * e + 2]}),
                  (std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(colours[e] >> 16),
                                               static_cast<std::uint8_t>(colours[e] >> 8),
                                               static_cast<std::uint8_t>(colours[e])}))
            << e;
}

TEST(PictureColours, OpaqueInTheHostsOrder)
{
    std::array<DacEntry, 256> dac{};
    dac[2] = {1, 32, 62};  // 0x04, 0x82, 0xFB
    const std::array<std::uint32_t, 256> argb = picture_colours(dac, PictureOrder::argb);
    const std::array<std::uint32_t, 256> abgr = picture_colours(dac, PictureOrder::abgr);
    EXPECT_EQ(argb[0], 0xFF000000u);
    EXPECT_EQ(abgr[0], 0xFF000000u);
    EXPECT_EQ(argb[2], 0xFF0482FBu);
    EXPECT_EQ(abgr[2], 0xFFFB8204u);
    const std::uint8_t indices[] = {2, 0, 2};
    std::uint32_t out[3] = {};
    picture_convert(abgr, indices, out);
    EXPECT_EQ(out[0], 0xFFFB8204u);
    EXPECT_EQ(out[1], 0xFF000000u);
    EXPECT_EQ(out[2], 0xFFFB8204u);
}

// A picture as the virtual PC presents it: palette indices, the DAC, and the
// runs of lines that changed since the present before.
struct Screen {
    int width, height;
    std::vector<std::uint8_t> pixels;
    std::array<DacEntry, 256> dac{};
    std::vector<VpcLines> changed;
    bool all_changed = true;

    Screen(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}

    VpcFrame frame() const
    {
        return VpcFrame{.time_ms = 0,
                        .text_mode = false,
                        .width = static_cast<std::uint16_t>(width),
                        .height = static_cast<std::uint16_t>(height),
                        .pixels = pixels,
                        .dac = std::span<const DacEntry, 256>(dac),
                        .all_changed = all_changed,
                        .changed = changed};
    }
};

// What a whole render of the screen gives on an output, in `order`.
std::vector<std::uint32_t> whole_render(const Screen& screen, PictureOrder order, ScaleMode mode, int ow, int oh)
{
    std::vector<std::uint32_t> picture(screen.pixels.size());
    picture_convert(picture_colours(screen.dac, order), screen.pixels, picture.data());
    Scaler scaler;
    scaler_prepare(scaler, mode, screen.width, screen.height, ow, oh);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(ow) * oh);
    scaler_render(scaler, ScalePicture{screen.width, screen.height, picture.data()}, out.data(), ow);
    return out;
}

// A backend's output surface: the room's areas rendered into it.
struct Surface {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Surface(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0x12345678u) {}

    std::vector<PictureArea> draw(PictureRoom& room, ScaleMode mode)
    {
        const std::vector<PictureArea> areas = room.update(mode, width, height);
        for (const PictureArea& a : areas)
            room.render(a, pixels.data() + static_cast<std::size_t>(a.area.y) * width + a.area.x, width);
        return areas;
    }
};

TEST(PictureRoom, EachDrawNamesWhatChangedOnly)
{
    constexpr int W = 320, H = 200, OW = 1920, OH = 1080;
    Screen screen(W, H);
    for (std::size_t i = 0; i < screen.pixels.size(); ++i) screen.pixels[i] = static_cast<std::uint8_t>(i * 7);
    for (int e = 0; e < 256; ++e) screen.dac[e] = {static_cast<std::uint8_t>(e % 64), 0, 0};
    PictureRoom room;
    Surface surface(OW, OH);
    EXPECT_TRUE(surface.draw(room, ScaleMode::sharp).empty()) << "no picture yet";

    room.present(screen.frame());
    EXPECT_TRUE(room.has_picture());
    const ScaleRect r = scale_rect(ScaleMode::sharp, W, H, 4, 3, OW, OH);
    const PictureArea whole{{0, 0, OW, OH}, {0, r.h}, true};
    const PictureArea rectangle{r, {0, r.h}, false};
    EXPECT_EQ(surface.draw(room, ScaleMode::sharp), std::vector<PictureArea>{whole}) << "the bars, once per size";
    EXPECT_EQ(room.rect(), r);
    EXPECT_TRUE(surface.draw(room, ScaleMode::sharp).empty()) << "nothing changed";

    // Lines 10 and 11 changed: the rows they reach, as the scaler says.
    screen.all_changed = false;
    screen.changed = {{10, 12}};
    screen.pixels[10 * W] ^= 1;
    room.present(screen.frame());
    Scaler scaler;
    scaler_prepare(scaler, ScaleMode::sharp, W, H, OW, OH);
    const ScaleLines band = scaler_bands(scaler, {{10, 12}}).at(0);
    const PictureArea reached{{r.x, r.y + band.begin, r.w, band.end - band.begin}, band, false};
    EXPECT_EQ(surface.draw(room, ScaleMode::sharp), std::vector<PictureArea>{reached});

    // A change of the DAC: the rectangle, its bars kept.
    screen.all_changed = true;
    screen.changed = {{0, H}};
    screen.dac[3] = {1, 2, 3};
    room.present(screen.frame());
    EXPECT_EQ(surface.draw(room, ScaleMode::sharp), std::vector<PictureArea>{rectangle});

    // A surface that lost what was drawn, a new size, another scaling: all of it.
    room.output_lost();
    EXPECT_EQ(surface.draw(room, ScaleMode::sharp), std::vector<PictureArea>{whole});
    Surface smaller(1280, 800);
    const std::vector<PictureArea> resized = smaller.draw(room, ScaleMode::sharp);
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_TRUE(resized[0].whole_output);
    EXPECT_EQ(resized[0].area, (ScaleRect{0, 0, 1280, 800}));
    const std::vector<PictureArea> integer = smaller.draw(room, ScaleMode::integer);
    ASSERT_EQ(integer.size(), 1u);
    EXPECT_TRUE(integer[0].whole_output);
    EXPECT_TRUE(smaller.draw(room, ScaleMode::integer).empty());

    // Text mode: nothing until the next present, which takes every line,
    // whatever that frame says changed.
    room.forget();
    EXPECT_FALSE(room.has_picture());
    EXPECT_TRUE(smaller.draw(room, ScaleMode::integer).empty());
    std::fill(screen.pixels.begin(), screen.pixels.end(), std::uint8_t{3});
    screen.all_changed = false;
    screen.changed = {{0, 1}};
    room.present(screen.frame());
    const ScaleRect ri = scale_rect(ScaleMode::integer, W, H, 4, 3, 1280, 800);
    EXPECT_EQ(smaller.draw(room, ScaleMode::integer), (std::vector<PictureArea>{{ri, {0, ri.h}, false}}));
    EXPECT_EQ(smaller.pixels, whole_render(screen, PictureOrder::argb, ScaleMode::integer, 1280, 800));
}

// Random presents (lines changed, the DAC changed, several presents between
// two draws, changes in any order), a surface lost or resized now and then:
// after every draw the surface is, pixel for pixel, a whole render of the
// last picture, in each scaling and each order of the channels.
TEST(PictureRoom, DrawingItsAreasKeepsTheWholeRender)
{
    struct Case {
        int sw, sh, ow, oh;
    };
    const Case cases[] = {{32, 20, 192, 108}, {32, 24, 30, 22}, {17, 13, 100, 100}};
    for (PictureOrder order : {PictureOrder::argb, PictureOrder::abgr})
        for (ScaleMode mode : {ScaleMode::sharp, ScaleMode::integer, ScaleMode::nearest})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(scale_mode_name(mode)) + (order == PictureOrder::abgr ? " abgr " : " argb ") +
                             std::to_string(c.sw) + "x" + std::to_string(c.sh) + " on " + std::to_string(c.ow) + "x" +
                             std::to_string(c.oh));
                std::mt19937 random(static_cast<unsigned>(c.ow * 7 + c.oh + static_cast<int>(mode)));
                Screen screen(c.sw, c.sh);
                for (int e = 0; e < 4; ++e)
                    screen.dac[e] = {static_cast<std::uint8_t>(random() % 64), static_cast<std::uint8_t>(random() % 64),
                                     static_cast<std::uint8_t>(random() % 64)};
                // Few colours, so that neighbours are often alike.
                for (auto& p : screen.pixels) p = static_cast<std::uint8_t>(random() % 3);
                PictureRoom room(order);
                room.present(screen.frame());
                Surface surface(c.ow, c.oh);
                for (int step = 0; step < 40; ++step) {
                    const int presents = 1 + static_cast<int>(random() % 3);
                    for (int p = 0; p < presents; ++p) {
                        screen.changed.clear();
                        screen.all_changed = random() % 8 == 0;
                        if (screen.all_changed) {
                            screen.dac[random() % 4].green = static_cast<std::uint8_t>(random() % 64);
                            screen.changed.push_back({0, static_cast<std::uint16_t>(c.sh)});
                        } else {
                            for (int line = static_cast<int>(random() % 5); line < c.sh;
                                 line += 1 + static_cast<int>(random() % 9)) {
                                const int end = std::min(c.sh, line + 1 + static_cast<int>(random() % 3));
                                screen.changed.push_back({static_cast<std::uint16_t>(line), static_cast<std::uint16_t>(end)});
                                for (int y = line; y < end; ++y)
                                    for (int x = 0; x < c.sw; ++x)
                                        if (random() % 2)
                                            screen.pixels[static_cast<std::size_t>(y) * c.sw + x] =
                                                static_cast<std::uint8_t>(random() % 3);
                                line = end;
                            }
                        }
                        room.present(screen.frame());
                    }
                    if (random() % 10 == 0) {
                        std::fill(surface.pixels.begin(), surface.pixels.end(), 0x12345678u);
                        room.output_lost();
                    }
                    // A surface of another size, which the room tells by its size alone.
                    if (random() % 10 == 0) surface = Surface(surface.width == c.ow ? c.ow + 3 : c.ow, c.oh);
                    surface.draw(room, mode);
                    ASSERT_EQ(surface.pixels, whole_render(screen, order, mode, surface.width, surface.height))
                        << "step " << step;
                }
            }
}

}  // namespace
