// krfmake's input of other kinds (media/), run in-process with the media
// input installed as krfmake's main() installs it; krfexport and ffmpeg as
// processes where a test needs their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "converter.h"
#include "krf_reader.h"
#include "krfmake_run.h"
#include "media.h"
#include "peers.h"
#include "samples.h"
#include "temp_dir.h"
#include "test_names.h"

using namespace krfmake;

namespace {

RunResult convert(const std::vector<std::string>& arguments)
{
    media_install();
    return run_krfmake(arguments);
}

// What the screen shows after each image record: per pixel the 6-bit red,
// green and blue of its entry, so that two files whose palettes are ordered
// differently compare equal where they show the same.
struct Screens {
    AnimHeader header;
    std::vector<std::vector<std::uint8_t>> images;
};

Screens screens_of(const std::string& path)
{
    std::string error;
    const auto file = parse_krf(read_file_bytes(path), &error);
    EXPECT_TRUE(file) << path << ": " << error;
    if (!file) return {};
    const auto images = replay_krf(*file, &error);
    EXPECT_TRUE(images) << path << ": " << error;
    Screens screens{file->header, {}};
    if (!images) return screens;
    for (const KrfImage& image : *images) {
        std::vector<std::uint8_t> rgb(image.pixels.size() * 3);
        for (std::size_t p = 0; p < image.pixels.size(); ++p)
            std::copy_n(image.palette.begin() + 3 * image.pixels[p], 3, rgb.begin() + 3 * p);
        screens.images.push_back(std::move(rgb));
    }
    return screens;
}

// The first image that differs, or -1.
long first_difference(const Screens& a, const Screens& b)
{
    const std::size_t n = std::min(a.images.size(), b.images.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a.images[i] != b.images[i]) return static_cast<long>(i);
    return a.images.size() == b.images.size() ? -1 : static_cast<long>(n);
}

ProcessResult krfexport(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {KRFEXPORT_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

// A binary PPM (P6) of width x height pixels, red, green, blue.
Bytes ppm(int width, int height, const std::vector<std::uint8_t>& rgb)
{
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    return bytes;
}

std::uint8_t widen(std::uint8_t six) { return static_cast<std::uint8_t>(six << 2 | six >> 4); }

// ---- round trips of the samples ----

struct RoundTrip {
    const char* output;  // the name krfexport writes
    bool centiseconds;   // GIF: its delays count 1/100 s, at least 2
};

const RoundTrip round_trips[] = {{"a.mkv", false}, {"a.apng", false}, {"a.gif", true}, {"a%04d.png", false}};

class SampleThroughMedia : public testing::TestWithParam<std::tuple<const char*, RoundTrip>> {};

// Each sample's KRF file, exported and converted back, shows the same
// screens image for image and holds them as long: the delay itself where
// the container keeps it (a PNG sequence keeps none and is given it back with
// -S; a GIF is exported at a delay it can hold).
TEST_P(SampleThroughMedia, ShowsTheSameScreensWithTheSameDelay)
{
    const auto [name, trip] = GetParam();
    if (const std::string missing = sample_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    ASSERT_EQ(run_krfmake({sample_path(name), dir.path("a.krf")}).exit_code, 0);
    const Screens source = screens_of(dir.path("a.krf"));
    if (source.header.width > 1024 || source.header.height > 768) GTEST_SKIP() << "larger than every display mode";
    std::uint32_t delay = std::max<std::uint32_t>(source.header.delay, 1);  // krfexport holds 1 ms at least
    std::vector<std::string> export_arguments = {dir.path("a.krf"), dir.path(trip.output)};
    if (trip.centiseconds) {
        delay = std::clamp<std::uint32_t>((delay + 5) / 10 * 10, 20, 250);
        export_arguments.push_back("-S" + std::to_string(delay));
    }
    const ProcessResult exported = krfexport(export_arguments);
    ASSERT_EQ(exported.exit_code, 0) << exported.text();
    std::vector<std::string> arguments = {dir.path(trip.output), dir.path("b.krf")};
    if (std::string(trip.output).find('%') != std::string::npos) arguments.push_back("-S" + std::to_string(delay));
    const RunResult back = convert(arguments);
    ASSERT_EQ(back.exit_code, 0) << back.output;
    const Screens result = screens_of(dir.path("b.krf"));
    EXPECT_EQ(result.header.width, source.header.width);
    EXPECT_EQ(result.header.height, source.header.height);
    // An APNG of one frame is a still picture: it keeps no delay.
    if (source.images.size() > 1 || std::string(trip.output) != "a.apng") {
        EXPECT_EQ(result.header.delay, delay);
    }
    EXPECT_EQ(result.images.size(), source.images.size());
    EXPECT_EQ(first_difference(source, result), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Media, SampleThroughMedia, testing::Combine(testing::ValuesIn(converted_samples()), testing::ValuesIn(round_trips)),
    [](const testing::TestParamInfo<std::tuple<const char*, RoundTrip>>& info) {
        std::string output = std::get<1>(info.param).output;
        output = output.find('%') != std::string::npos ? "png_sequence" : output.substr(2);
        return test_name_of(std::get<0>(info.param)) + "_" + output;
    });

// ---- colours ----

// A picture of `colours` different 6-bit colours, one per pixel, as a PPM.
std::vector<std::uint8_t> distinct_colours(int colours)
{
    std::vector<std::uint8_t> rgb;
    for (int c = 0; c < colours; ++c) {
        rgb.push_back(widen(static_cast<std::uint8_t>(c % 64)));
        rgb.push_back(widen(static_cast<std::uint8_t>(c / 64 * 9 % 64)));
        rgb.push_back(widen(static_cast<std::uint8_t>(c * 7 % 64)));
    }
    return rgb;
}

TEST(MediaColours, UpTo256ColoursAreKeptExactlyAndMoreAreQuantized)
{
    for (const int colours : {256, 300}) {
        SCOPED_TRACE(colours);
        TempDir dir;
        const std::vector<std::uint8_t> rgb = distinct_colours(colours);
        const std::string in = dir.write("a.ppm", ppm(colours / 4, 4, rgb));
        const RunResult run = convert({in, dir.path("a.krf")});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find("Current frame: 1\n\nEND STATUS:\n"), std::string::npos) << run.output;
        const Screens screens = screens_of(dir.path("a.krf"));
        ASSERT_EQ(screens.images.size(), 1u);
        std::vector<std::uint8_t> six(rgb.size());
        std::transform(rgb.begin(), rgb.end(), six.begin(), [](std::uint8_t v) { return std::uint8_t(v >> 2); });
        std::set<std::vector<std::uint8_t>> shown;
        for (std::size_t p = 0; p < six.size(); p += 3)
            shown.insert({screens.images[0].begin() + p, screens.images[0].begin() + p + 3});
        if (colours <= 256) {
            EXPECT_EQ(screens.images[0], six);
        } else {
            EXPECT_LE(shown.size(), 256u);
            EXPECT_GT(shown.size(), 200u);
            // Each pixel near its colour: the palette covers them all.
            int worst = 0;
            for (std::size_t i = 0; i < six.size(); ++i) worst = std::max(worst, std::abs(six[i] - screens.images[0][i]));
            EXPECT_LE(worst, 12);
        }
    }
}

// ---- the timeline ----

struct TimelineCase {
    const char* what;
    std::vector<std::int64_t> starts;
    std::int64_t end;
    std::uint32_t forced;
    std::uint32_t delay;
    std::vector<std::uint32_t> slots;
    std::uint32_t end_slot;
};

TEST(MediaTimeline, DelayAndSlots)
{
    const TimelineCase cases[] = {
        {"even frames", {0, 40, 80}, 120, 0, 40, {0, 1, 2}, 3},
        {"GIF delays of 1/10 and 1/20 s", {0, 100, 150, 250}, 300, 0, 50, {0, 2, 3, 5}, 6},
        {"a divisor under a quarter of the shortest frame", {0, 33, 67, 100, 133}, 167, 0, 33, {0, 1, 2, 3, 4}, 5},
        {"one picture", {0}, 40, 0, 40, {0}, 1},
        {"the delay given", {0, 100, 150}, 250, 40, 40, {0, 3, 4}, 6},
        {"frames at one time", {0, 0, 40}, 80, 0, 40, {0, 0, 1}, 2},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const MediaTimeline timeline = media_timeline(c.starts, c.end, c.forced);
        EXPECT_EQ(timeline.delay_ms, c.delay);
        EXPECT_EQ(timeline.slots, c.slots);
        EXPECT_EQ(timeline.end_slot, c.end_slot);
    }
}

// No start moves by more than half a delay, and the end neither, however
// long the input: 29.97 frames a second for ten minutes.
TEST(MediaTimeline, NoDrift)
{
    std::vector<std::int64_t> starts;
    for (int i = 0; i < 17982; ++i) starts.push_back((i * 1001 + 15) / 30);
    const std::int64_t end = (17982 * 1001 + 15) / 30;
    const MediaTimeline timeline = media_timeline(starts, end, 0);
    ASSERT_GT(timeline.delay_ms, 0u);
    const std::int64_t delay = timeline.delay_ms;
    for (std::size_t i = 0; i < starts.size(); ++i)
        ASSERT_LE(std::abs(std::int64_t(timeline.slots[i]) * delay - starts[i]) * 2, delay) << i;
    EXPECT_LE(std::abs(std::int64_t(timeline.end_slot) * delay - end) * 2, delay);
    std::set<std::uint32_t> distinct(timeline.slots.begin(), timeline.slots.end());
    EXPECT_EQ(distinct.size(), starts.size());
}

// A clip keeps its frames' times: each frame is the image of its slot, and
// a frame lasting three delays holds for three images, the first of them
// its picture and the others records of no blocks.
TEST(MediaTimeline, HeldFramesBecomeImagesOfNoBlocks)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    // Three pictures shown for 40, 120 and 40 ms, as an APNG.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> rgb(8 * 8 * 3, static_cast<std::uint8_t>(60 * i));
        dir.write("p" + std::to_string(i) + ".ppm", ppm(8, 8, rgb));
    }
    const std::string list = "ffconcat version 1.0\nfile p0.ppm\nduration 0.04\nfile p1.ppm\nduration 0.12\nfile p2.ppm\nduration 0.04\n";
    dir.write("list.txt", Bytes(list.begin(), list.end()));
    const ProcessResult made = run_process({"ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i", dir.path("list.txt"),
                                            "-plays", "0", "-f", "apng", dir.path("a.apng")});
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    ASSERT_EQ(convert({dir.path("a.apng"), dir.path("a.krf")}).exit_code, 0);
    const auto file = parse_krf(read_file_bytes(dir.path("a.krf")));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->header.delay, 40u);
    std::vector<unsigned> blocks;
    for (const KrfRecord& record : file->records)
        if (record.header.type == RECORD_IMAGE) blocks.push_back(record.blocks.size());
    // ffmpeg's APNG muxer gives the last frame the duration of the one
    // before it: p2 holds for 120 ms too.
    EXPECT_EQ(blocks, (std::vector<unsigned>{1, 1, 0, 0, 1, 0, 0}));
}

// ---- refusals ----

struct Refusal {
    const char* what;
    std::vector<std::string> arguments;  // after the input and the output
    Bytes input;
    std::string message;
};

TEST(MediaRefusals, EndTheRunWithTheirMessageAndLeaveNoFile)
{
    const Bytes small = ppm(2, 2, std::vector<std::uint8_t>(12, 7));
    const Bytes wide = ppm(1025, 1, std::vector<std::uint8_t>(1025 * 3, 7));
    const Bytes noise = {'n', 'o', 't', ' ', 'a', 'n', 'y', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'};
    const Refusal refusals[] = {
        {"undecodable input", {}, noise, "Unable to decode IN: not an animation, picture or video that can be read"},
        {"wider than every mode", {}, wide, "Unsupported resolution. Only up to 1024x768 supported"},
        {"a scale beyond the modes", {"-Z1025x10"}, small, "Scale to a size of up to 1024x768. example. -Z640x480"},
        {"no size to scale to", {"-Z0x0"}, small, "Scale to a size of up to 1024x768. example. -Z640x480"},
        {"a scale without a height", {"-Z640"}, small, "Scale to a size of up to 1024x768. example. -Z640x480"},
        {"dithering 3", {"-D3"}, small, "Dithering must be 0 (none), 1 (ordered) or 2 (error diffusion). example. -D2"},
        {"key colour 256", {"-K256"}, small, "Key colour must be between 0 and 255. example. -K0"},
        {"delay 0", {"-S0"}, small, "Delay must be between 1 and 65535 ms. example. -S40"},
        {"palette file name missing", {"-C"}, small, "Palette file name missing. example. -Cgame.pal"},
        {"palette file that is none", {"-CIN"}, small, "Not a palette file: IN"},
        {"palette file not there", {"-CIN.pal"}, small, "File not found IN.pal"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        TempDir dir;
        const std::string in = dir.write("in.ppm", refusal.input);
        std::vector<std::string> arguments = {in, dir.path("a.krf")};
        for (std::string argument : refusal.arguments) {
            if (const auto at = argument.find("IN"); at != std::string::npos) argument.replace(at, 2, in);
            arguments.push_back(argument);
        }
        std::string message = refusal.message;
        if (const auto at = message.find("IN"); at != std::string::npos) message.replace(at, 2, in);
        const RunResult run = convert(arguments);
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output, message);
        EXPECT_FALSE(file_exists(dir.path("a.krf")));
    }
}

TEST(MediaRefusals, OptionsOfOtherInputsAreRefusedForFliAndFlc)
{
    TempDir dir;
    FlicFile flic = small_flic();
    const std::string in = dir.write("a.fli", flic_build(flic));
    for (const char* option : {"-D1", "-Cx.pal", "-K0", "-Z320x200"}) {
        const RunResult run = convert({in, dir.path("a.krf"), option});
        EXPECT_EQ(run.exit_code, 255) << option;
        EXPECT_EQ(run.output, "Options -C, -D, -K and -Z are for inputs other than FLI/FLC") << option;
        EXPECT_FALSE(file_exists(dir.path("a.krf")));
    }
}

TEST(MediaRefusals, ScalingTakesAnInputLargerThanEveryMode)
{
    TempDir dir;
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1100; ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>((x / 10 + y / 10) % 2 ? 255 : 0));
    const std::string in = dir.write("big.ppm", ppm(1100, 800, rgb));
    const RunResult run = convert({in, dir.path("a.krf"), "-Z550x0"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Screens screens = screens_of(dir.path("a.krf"));
    EXPECT_EQ(screens.header.width, 550);
    EXPECT_EQ(screens.header.height, 400);
}

}  // namespace
