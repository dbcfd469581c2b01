// krfmake and krfshow in one process: each program's names live in its own
// namespace, so both link into this executable. An animation built here goes
// through krfmake's entry, and what krfshow's entry then shows on the headless
// virtual PC is compared with the images it was built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "converter.h"
#include "dos.h"
#include "flic_writer.h"
#include "player.h"
#include "program_run.h"
#include "temp_dir.h"
#include "vpc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What one graphics present showed: the animation's rectangle and the DAC.
struct Shown {
    Bytes pixels;
    Bytes dac;  // 768 bytes, 6-bit values
};

struct Played {
    int exit_code = -1;
    std::string output;
    std::vector<Shown> shown;  // the first pictures after the mode set
};

// krfshow on the headless virtual PC in virtual time. A picture is kept when
// its pixels differ from the one before (the mode set's all black comes
// first), with the DAC of that present: a palette record reaches the DAC
// before the image after it is decoded, so a present may show the next
// palette over the last image. A key goes down once `images` pictures have
// been kept, and stays down.
Played play(const std::string& krf, int width, int height, std::size_t images)
{
    VpcConfig config;
    config.video = "headless";
    config.log = false;
    config.time_limit_ms = 600000;
    vpc_start(config);
    Played played;
    Bytes last(static_cast<std::size_t>(width) * height, 0);
    vpc_set_present_observer([&](const VpcFrame& frame) {
        if (frame.text_mode || played.shown.size() == images) return;
        const std::size_t left = (frame.width - width) / 2, top = (frame.height - height) / 2;
        Shown shown;
        for (int y = 0; y < height; ++y) {
            const auto line = frame.pixels.begin() + static_cast<std::ptrdiff_t>((top + y) * frame.width + left);
            shown.pixels.insert(shown.pixels.end(), line, line + width);
        }
        if (shown.pixels == last) return;
        last = shown.pixels;
        for (const DacEntry& entry : frame.dac) shown.dac.insert(shown.dac.end(), {entry.red, entry.green, entry.blue});
        played.shown.push_back(std::move(shown));
        if (played.shown.size() == images) vpc_key_hold(vpc_time_ms() + 0.5, KEY_SPACE, -1);
    });
    testing::internal::CaptureStdout();
    played.exit_code = run_program(krfshow::krfshow_main, "krfshow", {krf});
    played.output = testing::internal::GetCapturedStdout();
    vpc_set_present_observer(nullptr);
    vpc_stop();
    return played;
}

// Images that differ from one to the next (so that each one is presented),
// in lines that change, stay and change again, under a palette that changes
// at every third image.
std::vector<FlicImage> images_for(std::uint16_t type, int width, int height, int count)
{
    const int top_value = type == FLIC_TYPE_FLI ? 63 : 255;
    std::vector<FlicImage> images;
    for (int i = 0; i < count; ++i) {
        FlicImage image;
        image.pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool moving = (y / 4 + i) % 3 != 0;
                const int value = moving ? (x * 7 + y * 3 + i * 11) % 256 : (x ^ y) & 0xFF;
                image.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(value);
            }
        image.palette.resize(768);
        for (int entry = 0; entry < 256; ++entry)
            for (int c = 0; c < 3; ++c)
                image.palette[entry * 3 + c] = static_cast<std::uint8_t>((entry * (c + 1) + i / 3 * 40) % (top_value + 1));
        images.push_back(std::move(image));
    }
    return images;
}

// The DAC that an image's palette gives: 6-bit values, an FLC's 8-bit ones
// shifted down.
Bytes dac_of(std::uint16_t type, const Bytes& palette)
{
    Bytes dac = palette;
    if (type == FLIC_TYPE_FLC)
        for (std::uint8_t& value : dac) value = static_cast<std::uint8_t>(value >> 2);
    return dac;
}

struct RoundTripCase {
    const char* name;
    std::uint16_t type;
    int width, height;
    std::vector<std::string> options;  // krfmake's
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, KrfshowShowsWhatKrfmakeWasGiven)
{
    const RoundTripCase& c = GetParam();
    constexpr int count = 7;
    const std::vector<FlicImage> images = images_for(c.type, c.width, c.height, count);
    TempDir dir;
    const std::string flic = dir.write("a.flc", flic_build(flic_animation(c.type, c.width, c.height, 5, images, false)));
    const std::string krf = dir.path("a.krf");

    std::vector<std::string> arguments = {flic, krf};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    testing::internal::CaptureStdout();
    const int made = run_program(krfmake::krfmake_main, "krfmake", arguments);
    const std::string report = testing::internal::GetCapturedStdout();
    ASSERT_EQ(made, 0) << report;

    // Two passes: the second begins with the first image again.
    const Played played = play(krf, c.width, c.height, count + 1);
    EXPECT_EQ(played.exit_code, 0) << played.output;
    ASSERT_EQ(played.shown.size(), static_cast<std::size_t>(count + 1));
    for (std::size_t i = 0; i < played.shown.size(); ++i) {
        const FlicImage& image = images[i % count];
        EXPECT_EQ(played.shown[i].pixels, image.pixels) << "picture " << i;
        EXPECT_EQ(played.shown[i].dac, dac_of(c.type, image.palette)) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip,
                         testing::Values(RoundTripCase{"fli_whole_screen", FLIC_TYPE_FLI, 320, 200, {}},
                                         RoundTripCase{"flc_centred", FLIC_TYPE_FLC, 100, 60, {}},
                                         RoundTripCase{"version_1", FLIC_TYPE_FLC, 100, 60, {"-V1"}},
                                         RoundTripCase{"skip_blocks_always", FLIC_TYPE_FLC, 100, 60, {"-P0"}},
                                         RoundTripCase{"lzo_blocks_always", FLIC_TYPE_FLI, 640, 400, {"-P100"}}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Each program keeps its own fatal_error: krfmake's leaves the display alone,
// krfshow's returns to text mode first; both read -S, -P and -V through the
// one option_value, one after the other in the same process.
TEST(Programs, EachProgramEndsThroughItsOwnFatalError)
{
    TempDir dir;
    const std::vector<FlicImage> images = images_for(FLIC_TYPE_FLC, 16, 8, 2);
    const std::string flic = dir.write("a.flc", flic_build(flic_animation(FLIC_TYPE_FLC, 16, 8, 5, images, false)));
    const std::string krf = dir.path("a.krf");

    testing::internal::CaptureStdout();
    EXPECT_EQ(run_program(krfmake::krfmake_main, "krfmake", {flic, krf, "-P101"}), 255);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Skip percentage must be between 0 and 100. example. -P85");
    EXPECT_FALSE(file_exists(krf));

    testing::internal::CaptureStdout();
    EXPECT_EQ(run_program(krfmake::krfmake_main, "krfmake", {flic, krf, "-V1"}), 0);
    testing::internal::GetCapturedStdout();

    VpcConfig config;
    config.video = "headless";
    config.log = false;
    vpc_start(config);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_program(krfshow::krfshow_main, "krfshow", {krf, "-S256"}), 255);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Maximum delay is 255");
    EXPECT_TRUE(vpc_mode().text_mode);
    vpc_stop();
}

}  // namespace
