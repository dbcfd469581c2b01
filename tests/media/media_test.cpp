// krfmake's input of other kinds (media/), run in-process with the media
// input installed as krfmake's main() installs it; krfexport and ffmpeg as
// processes where a test needs their files.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <map>
#include <set>

#include "converter.h"
#include "exit_signal_runs.h"
#include "flic_writer.h"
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

// -S sets an FLI's delay too; without it the header's speed stays.
TEST(MediaOptions, TheDelayOfAnFli)
{
    TempDir dir;
    FlicFile flic = small_flic();
    flic.frames.push_back(frame_with({}));
    const std::string in = dir.write("a.fli", flic_build(flic));
    for (const auto& [options, delay] : {std::pair{std::vector<std::string>{}, 70u},
                                         std::pair{std::vector<std::string>{"-S40"}, 40u}}) {
        std::vector<std::string> arguments = {in, dir.path("a.krf")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        ASSERT_EQ(convert(arguments).exit_code, 0);
        const auto file = parse_krf(read_file_bytes(dir.path("a.krf")));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->header.delay, delay);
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

namespace {

// ---- palettes and the key colour ----

// A PAM picture (P7) of width x height pixels of red, green, blue, alpha.
Bytes pam(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    const std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), rgba.begin(), rgba.end());
    return bytes;
}

// A gradient of many colours, 64 x 16.
std::vector<std::uint8_t> gradient_rgb()
{
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x * 4));
            rgb.push_back(static_cast<std::uint8_t>(y * 16));
            rgb.push_back(static_cast<std::uint8_t>(255 - x * 4));
        }
    return rgb;
}

// Eight colours of 8 bits that the DAC holds exactly (widened 6-bit values).
std::vector<std::uint8_t> eight_colours()
{
    std::vector<std::uint8_t> rgb;
    for (int e = 0; e < 8; ++e)
        for (int c = 0; c < 3; ++c) rgb.push_back(widen(static_cast<std::uint8_t>((e >> c & 1) * 63 - (e == 7 ? 20 : 0) * (c == 0))));
    return rgb;
}

std::string jasc(const std::vector<std::uint8_t>& rgb)
{
    std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(rgb.size() / 3) + "\r\n";
    for (std::size_t e = 0; e < rgb.size(); e += 3)
        text += std::to_string(rgb[e]) + " " + std::to_string(rgb[e + 1]) + " " + std::to_string(rgb[e + 2]) + "\r\n";
    return text;
}

Bytes act(const std::vector<std::uint8_t>& rgb)
{
    Bytes bytes(772, 0);
    std::copy(rgb.begin(), rgb.end(), bytes.begin());
    bytes[769] = static_cast<std::uint8_t>(rgb.size() / 3);  // the count of colours, big-endian
    bytes[770] = bytes[771] = 0xFF;                           // no transparent entry
    return bytes;
}

Bytes riff(const std::vector<std::uint8_t>& rgb)
{
    const std::uint32_t count = static_cast<std::uint32_t>(rgb.size() / 3);
    const std::uint32_t data_size = 4 + 4 * count;
    Bytes bytes = {'R', 'I', 'F', 'F'};
    for (std::uint32_t v : {4 + 8 + data_size}) for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> 8 * i));
    for (char c : std::string("PAL data")) bytes.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(data_size >> 8 * i));
    bytes.insert(bytes.end(), {0x00, 0x03, std::uint8_t(count), std::uint8_t(count >> 8)});
    for (std::size_t e = 0; e < rgb.size(); e += 3) bytes.insert(bytes.end(), {rgb[e], rgb[e + 1], rgb[e + 2], 0});
    return bytes;
}

// The KRF file's palette record and its pixels' entries.
struct Mapped {
    std::vector<std::uint8_t> palette;  // 6-bit
    std::set<int> entries;
    std::vector<std::uint8_t> pixels;
};

Mapped mapped(const std::string& krf)
{
    Mapped result;
    const auto file = parse_krf(read_file_bytes(krf));
    EXPECT_TRUE(file);
    if (!file) return result;
    const auto images = replay_krf(*file);
    EXPECT_TRUE(images && !images->empty());
    if (!images || images->empty()) return result;
    result.palette = images->front().palette;
    result.pixels = images->front().pixels;
    for (const KrfImage& image : *images) result.entries.insert(image.pixels.begin(), image.pixels.end());
    return result;
}

TEST(MediaPalette, TheFixedPaletteOfEachKindOfFileGivesOnlyItsEntries)
{
    const std::vector<std::uint8_t> colours = eight_colours();
    TempDir dir;
    const std::string in = dir.write("in.ppm", ppm(64, 16, gradient_rgb()));
    const std::string text = jasc(colours);
    struct Kind {
        const char* name;
        Bytes bytes;
    };
    const Kind kinds[] = {
        {"game.pal", Bytes(text.begin(), text.end())},
        {"game.act", act(colours)},
        {"riff.pal", riff(colours)},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string palette = dir.write(kind.name, kind.bytes);
        for (const char* dither : {"-D0", "-D1", "-D2"}) {
            SCOPED_TRACE(dither);
            const RunResult run = convert({in, dir.path("a.krf"), "-C" + palette, dither});
            ASSERT_EQ(run.exit_code, 0) << run.output;
            const Mapped result = mapped(dir.path("a.krf"));
            for (std::size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(result.palette[i], colours[i] >> 2) << i;
            EXPECT_TRUE(std::all_of(result.palette.begin() + colours.size(), result.palette.end(),
                                    [](std::uint8_t v) { return v == 0; }));
            ASSERT_FALSE(result.entries.empty());
            EXPECT_LT(*result.entries.rbegin(), 8);
            EXPECT_GT(result.entries.size(), 3u);
        }
    }
}

// The palette of a KRF file, and of the FLC, GIF and PNG files that
// krfexport makes of it, maps a picture of those colours onto the same
// entries.
TEST(MediaPalette, KrfFlcGifAndPngGiveTheirPalettes)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 64; ++i) {
        const std::uint8_t v = widen(static_cast<std::uint8_t>(i));
        rgb.insert(rgb.end(), {v, static_cast<std::uint8_t>(255 - v), widen(static_cast<std::uint8_t>(i * 5 % 64))});
    }
    const std::string in = dir.write("in.ppm", ppm(16, 4, rgb));
    ASSERT_EQ(convert({in, dir.path("source.krf")}).exit_code, 0);
    const Mapped source = mapped(dir.path("source.krf"));
    for (const char* output : {"p.flc", "p.gif", "p%04d.png"}) {
        const ProcessResult exported = krfexport({dir.path("source.krf"), dir.path(output)});
        ASSERT_EQ(exported.exit_code, 0) << exported.text();
    }
    for (const char* palette : {"source.krf", "p.flc", "p.gif", "p0001.png"}) {
        SCOPED_TRACE(palette);
        const RunResult run = convert({in, dir.path("a.krf"), "-C" + dir.path(palette)});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const Mapped result = mapped(dir.path("a.krf"));
        EXPECT_EQ(result.pixels, source.pixels);
        EXPECT_EQ(std::vector<std::uint8_t>(result.palette.begin(), result.palette.begin() + 192),
                  std::vector<std::uint8_t>(source.palette.begin(), source.palette.begin() + 192));
    }
}

// -C of an FLC maps onto the palette that krfmake writes of that FLC: its
// COLOR_256 values shifted down to 6 bits, not rounded (3, 63, 192 and 252
// round up but shift down), and entries that no packet reaches at 0.
TEST(MediaPalette, AnFlcGivesThePaletteThatConvertingItWrites)
{
    TempDir dir;
    std::vector<std::uint8_t> rgb(3 * 256, 0);
    const std::uint8_t values[] = {3, 63, 192, 252, 130, 255, 1, 254};
    for (std::size_t i = 0; i < 3 * 40; ++i) rgb[i] = values[i % std::size(values)];
    FlicFile flc;
    flc.width = 8;
    flc.height = 5;
    const std::vector<std::uint8_t> pixels(40, 1);
    FlicFrame frame;
    frame.chunks = {flic_color_range(FLIC_COLOR_256, rgb, 0, 40), flic_byte_run(pixels, 8, 5)};
    flc.frames.push_back(frame);
    const std::string game = dir.write("game.flc", flic_build(flc));
    ASSERT_EQ(convert({game, dir.path("game.krf")}).exit_code, 0);
    const Mapped written = mapped(dir.path("game.krf"));

    const std::string in = dir.write("in.ppm", ppm(64, 16, gradient_rgb()));
    const RunResult run = convert({in, dir.path("a.krf"), "-C" + game});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Mapped result = mapped(dir.path("a.krf"));
    ASSERT_EQ(written.palette.size(), PALETTE_SIZE);
    EXPECT_EQ(result.palette, written.palette);
    EXPECT_EQ(written.palette[0], 0);   // 3 >> 2
    EXPECT_EQ(written.palette[2], 48);  // 192 >> 2
}

TEST(MediaPalette, FilesThatHoldNoPaletteAreRefused)
{
    TempDir dir;
    const std::string in = dir.write("in.ppm", ppm(2, 2, std::vector<std::uint8_t>(12, 9)));
    const std::string bad_jasc = "JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n";
    const Bytes rgb_png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                           0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"short.pal", Bytes(bad_jasc.begin(), bad_jasc.end())},
        {"rgb.png", rgb_png},
        {"short.act", Bytes(700, 1)},
        {"picture.ppm", ppm(2, 2, std::vector<std::uint8_t>(12, 9))},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string palette = dir.write(file.name, file.bytes);
        const RunResult run = convert({in, dir.path("a.krf"), "-C" + palette});
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output, "Not a palette file: " + palette);
        EXPECT_FALSE(file_exists(dir.path("a.krf")));
    }
}

// A sprite with alpha: its transparent pixels (alpha below 128) become the
// key entry and no other pixel does, with its own colours or a fixed
// palette; an opaque picture never takes the entry.
TEST(MediaKeyColour, TransparentPixelsTakeTheKeyEntry)
{
    TempDir dir;
    std::vector<std::uint8_t> rgba;
    std::vector<bool> clear;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 36;
            const std::uint8_t alpha = inside ? 255 : (x + y) % 2 ? 0 : 100;
            rgba.insert(rgba.end(), {widen(std::uint8_t(x * 4)), widen(std::uint8_t(y * 4)), widen(40), alpha});
            clear.push_back(alpha < 128);
        }
    const std::string sprite = dir.write("sprite.pam", pam(16, 16, rgba));
    const std::string text = jasc(eight_colours());
    const std::string palette = dir.write("game.pal", Bytes(text.begin(), text.end()));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-K3"}, std::vector<std::string>{"-K3", "-C" + palette}}) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> arguments = {sprite, dir.path("a.krf")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const RunResult run = convert(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const Mapped result = mapped(dir.path("a.krf"));
        ASSERT_EQ(result.pixels.size(), clear.size());
        for (std::size_t i = 0; i < clear.size(); ++i) EXPECT_EQ(result.pixels[i] == 3, clear[i]) << i;
    }
    const std::string opaque = dir.write("opaque.ppm", ppm(64, 16, gradient_rgb()));
    ASSERT_EQ(convert({opaque, dir.path("b.krf"), "-K3"}).exit_code, 0);
    EXPECT_EQ(mapped(dir.path("b.krf")).entries.count(3), 0u);
}

// ---- krfexport from any input ----

TEST(MediaExport, OneCommandGivesWhatKrfmakeAndKrfexportGive)
{
    if (const std::string missing = sample_missing("animpro_ANN2.FLI"); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    ASSERT_EQ(run_krfmake({sample_path("animpro_ANN2.FLI"), dir.path("a.krf")}).exit_code, 0);
    ASSERT_EQ(krfexport({dir.path("a.krf"), dir.path("two.gif")}).exit_code, 0);
    const std::string tmp = dir.path("tmp");
    ASSERT_EQ(run_process({"mkdir", tmp}).exit_code, 0);
    const ProcessResult one = run_process({KRFEXPORT_PATH, sample_path("animpro_ANN2.FLI"), dir.path("one.gif")},
                                          {"TMPDIR=" + tmp});
    ASSERT_EQ(one.exit_code, 0) << one.text();
    EXPECT_EQ(one.text(), "");
    EXPECT_EQ(read_file_bytes(dir.path("one.gif")), read_file_bytes(dir.path("two.gif")));
    // And back: the GIF into an FLC, which ffmpeg reads as the KRF file's images.
    const ProcessResult flc = run_process({KRFEXPORT_PATH, dir.path("one.gif"), dir.path("b.flc")}, {"TMPDIR=" + tmp});
    ASSERT_EQ(flc.exit_code, 0) << flc.text();
    ASSERT_EQ(run_krfmake({dir.path("b.flc"), dir.path("b.krf")}).exit_code, 0);
    EXPECT_EQ(first_difference(screens_of(dir.path("a.krf")), screens_of(dir.path("b.krf"))), -1);
    EXPECT_EQ(run_process({"rmdir", tmp}).exit_code, 0) << "the conversion left files behind";
}

// An FLC from a sprite sequence in a game's palette keeps that palette and
// the key entry where the sprite is transparent, as ffmpeg reads it.
TEST(MediaExport, FlcKeepsThePaletteAndTheKeyColour)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    for (int frame = 1; frame <= 3; ++frame) {
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool on = x >= frame && x < frame + 4 && y >= 2 && y < 6;
                rgba.insert(rgba.end(), {255, std::uint8_t(on ? 255 : 0), 0, std::uint8_t(on ? 255 : 0)});
            }
        char name[32];
        std::snprintf(name, sizeof name, "unit%04d.pam", frame);
        dir.write(name, pam(8, 8, rgba));
    }
    const std::string text = jasc(eight_colours());
    const std::string palette = dir.write("game.pal", Bytes(text.begin(), text.end()));
    const ProcessResult run = krfexport({dir.path("unit%04d.pam"), dir.path("unit.flc"), "-S80", "-C" + palette, "-K0"});
    ASSERT_EQ(run.exit_code, 0) << run.text();
    const Bytes flc = read_file_bytes(dir.path("unit.flc"));
    ASSERT_GE(flc.size(), 128u);
    EXPECT_EQ(flc[16] | flc[17] << 8 | flc[18] << 16 | flc[19] << 24, 80) << "the speed of -S";
    const Decoded decoded = ffmpeg_decode(dir.path("unit.flc"), 8, 8);
    ASSERT_GE(decoded.pixels.size(), 3u) << decoded.errors;
    const std::vector<std::uint8_t> colours = eight_colours();
    for (int frame = 0; frame < 3; ++frame) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool on = x >= frame + 1 && x < frame + 5 && y >= 2 && y < 6;
                EXPECT_EQ(decoded.pixels[frame][y * 8 + x] == 0, !on) << frame << " " << x << "," << y;
            }
        for (std::size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(decoded.palettes[frame][i], colours[i]) << i;
    }
}

}  // namespace

namespace {

// ---- sources that ffmpeg makes: no frames, HDR, 16 bits ----

ProcessResult ffmpeg_make(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

TEST(MediaSources, NoFramesHdrAndDamagedTimesAreRefusedAndDeepColourIsConvertedDown)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string empty = dir.path("empty.avi"), hdr = dir.path("hdr.mkv"), jump = dir.path("jump.mkv");
    ASSERT_EQ(ffmpeg_make({"testsrc2=s=64x48:d=1", "-frames:v", "0", "-c:v", "ffv1", empty}).exit_code, 0);
    ASSERT_EQ(ffmpeg_make({"testsrc2=s=64x48:d=0.2", "-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-color_trc",
                           "smpte2084", "-color_primaries", "bt2020", "-colorspace", "bt2020nc", hdr})
                  .exit_code,
              0);
    // The third frame's time ten million seconds on: further than any KRF file lasts.
    ASSERT_EQ(ffmpeg_make({"testsrc2=s=64x48:d=0.3:r=10", "-vf", "setpts='if(eq(N,2),PTS+1e7/TB,PTS)'", "-c:v",
                           "ffv1", jump})
                  .exit_code,
              0);
    const struct {
        std::string input, message;
    } refusals[] = {
        {empty, "Nothing to convert: " + empty + " holds no frame"},
        {hdr, "Unable to convert " + hdr + ": HDR input (PQ or HLG) is not supported"},
        {jump, "Unable to convert " + jump + ": its frame times are out of range"},
    };
    for (const auto& refusal : refusals) {
        const RunResult run = convert({refusal.input, dir.path("a.krf")});
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output, refusal.message);
        EXPECT_FALSE(file_exists(dir.path("a.krf")));
    }
    // 16 bits a channel give the colours of the same picture in 8.
    const std::string deep = dir.path("deep.png"), plain = dir.path("plain.png");
    for (const auto& [name, format] : {std::pair{deep, "rgb48be"}, std::pair{plain, "rgb24"}})
        ASSERT_EQ(ffmpeg_make({"testsrc2=s=64x48:d=0.04", "-frames:v", "1", "-pix_fmt", format, name}).exit_code, 0);
    ASSERT_EQ(convert({deep, dir.path("deep.krf")}).exit_code, 0);
    ASSERT_EQ(convert({plain, dir.path("plain.krf")}).exit_code, 0);
    const Screens a = screens_of(dir.path("deep.krf")), b = screens_of(dir.path("plain.krf"));
    ASSERT_EQ(a.images.size(), 1u);
    ASSERT_EQ(b.images.size(), 1u);
    int worst = 0;
    for (std::size_t i = 0; i < a.images[0].size(); ++i) worst = std::max(worst, std::abs(a.images[0][i] - b.images[0][i]));
    EXPECT_LE(worst, 1);
}

long count_of(const std::string& text, const std::string& word)
{
    long n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

// The output is refused once the input's stream and size are known, before
// the pass over every frame (which takes as long as decoding the whole
// input): an input whose fault shows only among its frames gives the
// output's refusal, one refused by its stream gives its own message first.
TEST(MediaRefusals, TheOutputIsRefusedBeforeTheFramesAreRead)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string empty = dir.path("empty.avi"), jump = dir.path("jump.mkv"), sound = dir.path("sound.wav");
    ASSERT_EQ(ffmpeg_make({"testsrc2=s=64x48:d=1", "-frames:v", "0", "-c:v", "ffv1", empty}).exit_code, 0);
    ASSERT_EQ(ffmpeg_make({"testsrc2=s=64x48:d=0.3:r=10", "-vf", "setpts='if(eq(N,2),PTS+1e7/TB,PTS)'", "-c:v",
                           "ffv1", jump})
                  .exit_code,
              0);
    ASSERT_EQ(ffmpeg_make({"sine=d=0.2", sound}).exit_code, 0);
    const std::string wide = dir.path("wide.mkv");
    ASSERT_EQ(ffmpeg_make({"testsrc2=s=1100x100:d=0.1", "-c:v", "ffv1", wide}).exit_code, 0);
    const std::string nowhere = dir.path("no/a.krf");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{empty, nowhere}, "Unable to create output file"},
        {{jump, nowhere}, "Unable to create output file"},
        {{jump, jump}, "Input and output are the same file"},
        {{jump, nowhere, "-Z32x0"}, "Unable to create output file"},
        {{sound, nowhere}, "Unable to convert " + sound + ": it holds no pictures"},
        {{wide, nowhere}, "Unsupported resolution. Only up to 1024x768 supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const RunResult run = convert(c.arguments);
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output, c.message);
    }
    EXPECT_EQ(run_process({"ls", "-A", dir.path("")}).text(), "empty.avi\njump.mkv\nsound.wav\nwide.mkv\n")
        << "a file was left behind";
}

// A file cut short gives the frames before the cut, as many as ffmpeg
// decodes of it: an MP4 with its index in front (whose last packet is
// partial and whose index names packets past the end), a Matroska file and
// a GIF. A cut that leaves no whole frame is refused.
TEST(MediaSources, AFileCutShortGivesTheFramesBeforeTheCut)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const struct {
        std::string name;
        std::vector<std::string> encoding;
    } cases[] = {
        {"a.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}},
        {"a.mkv", {"-c:v", "ffv1"}},
        {"a.gif", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir.path(c.name), cut = dir.path("cut-" + c.name);
        std::vector<std::string> make = {"testsrc2=s=160x120:r=10:d=3"};
        make.insert(make.end(), c.encoding.begin(), c.encoding.end());
        make.push_back(whole);
        ASSERT_EQ(ffmpeg_make(make).exit_code, 0);
        const Bytes bytes = read_file_bytes(whole);
        dir.write("cut-" + c.name, Bytes(bytes.begin(), bytes.begin() + long(bytes.size() * 6 / 10)));
        const ProcessResult peer = run_process({"ffmpeg", "-v", "quiet", "-i", cut, "-f", "framemd5", "-"});
        const long frames = count_of(peer.text(), "\n0,");
        ASSERT_GT(frames, 0);
        ASSERT_LT(frames, 30);
        const RunResult run = convert({cut, dir.path("a.krf")});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(count_of(run.output, "Current frame: "), frames);
        // The MP4's index names packets past the cut, so the cut is seen
        // and said; the Matroska file and the GIF end where they were cut
        // as though they ended there, for krfmake as for ffmpeg's decoders.
        const std::string said = cut + " is damaged or cut short: its " + std::to_string(frames) +
                                 " frames that could be read are converted\n";
        EXPECT_EQ(run.output.find(said) != std::string::npos, c.name == "a.mp4") << run.output;
        EXPECT_TRUE(file_exists(dir.path("a.krf")));
    }
    // The MP4 cut inside its first frame, its index whole: nothing decodes.
    const Bytes bytes = read_file_bytes(dir.path("a.mp4"));
    const std::string mdat = "mdat";
    const auto data = std::search(bytes.begin(), bytes.end(), mdat.begin(), mdat.end());
    ASSERT_NE(data, bytes.end());
    const std::string none = dir.write("none.mp4", Bytes(bytes.begin(), data + 100));
    const RunResult run = convert({none, dir.path("none.krf")});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.output, "Nothing to convert: " + none + " holds no frame");
    EXPECT_FALSE(file_exists(dir.path("none.krf")));
}

// A video whose display matrix turns it (a phone's, held upright or upside
// down) is converted as it shows, as ffmpeg turns it: each of its images
// that of ffmpeg's turned picture, at the turned size.
TEST(MediaSources, AVideoIsTurnedAsItsDisplayMatrixSays)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string plain = dir.path("plain.mov");
    ASSERT_EQ(ffmpeg_make({"color=c=red:s=64x48:d=0.2:r=10,format=rgb24,drawbox=x=0:y=0:w=16:h=8:c=blue:t=fill,"
                           "drawbox=x=40:y=30:w=8:h=16:c=green:t=fill",
                           "-c:v", "png", plain})
                  .exit_code,
              0);
    // `mirrored`: the matrix's second row negated, a quarter turn and a
    // mirror image, which ffmpeg turns too but does not write.
    const struct {
        const char* rotate;
        bool mirrored;
        int width, height;
    } turns[] = {{"90", false, 48, 64}, {"180", false, 64, 48}, {"270", false, 48, 64},
                 {"90", true, 48, 64},  {"270", true, 48, 64}};
    for (const auto& turn : turns) {
        const std::string label = std::string(turn.rotate) + (turn.mirrored ? "m" : "");
        SCOPED_TRACE(label);
        const std::string turned = dir.path("turned" + label + ".mov");
        const std::string shown = dir.path("shown" + label + ".png");
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                               std::string("rotate=") + turn.rotate, turned})
                      .exit_code,
                  0);
        if (turn.mirrored) {
            // The matrix's first values: 0, +-1, 0, -+1 in 16.16.
            Bytes bytes = read_file_bytes(turned);
            bool patched = false;
            for (std::size_t i = 0; i + 16 <= bytes.size() && !patched; ++i) {
                const auto word = [&](std::size_t at) {
                    return std::int32_t(std::uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                        bytes[at + 3]);
                };
                if (word(i) == 0 && word(i + 8) == 0 && std::abs(word(i + 4)) == 0x10000 &&
                    word(i + 12) == -word(i + 4)) {
                    const std::uint32_t second = std::uint32_t(word(i + 4));
                    for (int b = 0; b < 4; ++b) bytes[i + 12 + b] = std::uint8_t(second >> (24 - 8 * b));
                    patched = true;
                }
            }
            ASSERT_TRUE(patched);
            dir.write("turned" + label + ".mov", bytes);
        }
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-i", turned, "-frames:v", "1", shown}).exit_code, 0);
        ASSERT_EQ(convert({turned, dir.path("turned.krf")}).exit_code, 0);
        ASSERT_EQ(convert({shown, dir.path("shown.krf")}).exit_code, 0);
        const Screens a = screens_of(dir.path("turned.krf")), b = screens_of(dir.path("shown.krf"));
        EXPECT_EQ(a.header.width, turn.width);
        EXPECT_EQ(a.header.height, turn.height);
        ASSERT_EQ(a.images.size(), 2u);
        ASSERT_EQ(b.images.size(), 1u);
        EXPECT_EQ(a.images[0], b.images[0]);
        EXPECT_EQ(a.images[1], b.images[0]);
    }
}

}  // namespace

namespace {

std::vector<std::string> folder_names(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// krfexport ended by SIGTERM while krfmake converts its input: the process
// ends by the signal, the conversion's folder is gone and no output is left.
TEST(MediaExport, AnExitSignalDuringTheConversionLeavesNothing)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string in = dir.path("in.mkv"), tmp = dir.path("tmp");
    ASSERT_EQ(ffmpeg_make({"mandelbrot=s=640x480:r=25,trim=duration=8", "-c:v", "ffv1", in}).exit_code, 0);
    ASSERT_EQ(run_process({"mkdir", tmp}).exit_code, 0);
    const pid_t pid = start_as_shell_does({"/usr/bin/env", "TMPDIR=" + tmp, KRFEXPORT_PATH, in, dir.path("out.gif")});
    ASSERT_GT(pid, 0);
    bool converting = false;
    for (int i = 0; i < 2000 && !converting; ++i) {
        for (const std::string& folder : folder_names(tmp))
            if (!folder_names(tmp + "/" + folder).empty()) converting = true;
        if (!converting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(converting) << "no conversion folder appeared";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(folder_names(tmp), std::vector<std::string>{});
    EXPECT_EQ(folder_names(dir.path("")), (std::vector<std::string>{"in.mkv", "tmp"}));
}

}  // namespace

namespace {

// Every palette file cut short, and with single bytes changed, is either a
// palette or refused with the message: never read beyond its bytes (the
// sanitizer build runs this too).
TEST(MediaPalette, DamagedPaletteFilesAreReadSafely)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {widen(std::uint8_t(i * 4)), widen(std::uint8_t(63 - i)), 7});
    const std::string in = dir.write("in.ppm", ppm(4, 4, rgb));
    ASSERT_EQ(convert({in, dir.path("source.krf")}).exit_code, 0);
    for (const char* output : {"p.flc", "p.gif", "p%04d.png"})
        ASSERT_EQ(krfexport({dir.path("source.krf"), dir.path(output)}).exit_code, 0);
    const std::string text = jasc(eight_colours());
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"k.krf", read_file_bytes(dir.path("source.krf"))}, {"f.flc", read_file_bytes(dir.path("p.flc"))},
        {"g.gif", read_file_bytes(dir.path("p.gif"))},      {"p.png", read_file_bytes(dir.path("p0001.png"))},
        {"r.pal", riff(eight_colours())},                   {"j.pal", Bytes(text.begin(), text.end())},
        {"a.act", act(eight_colours())},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        std::vector<Bytes> damaged;
        for (std::size_t length = 0; length < file.bytes.size(); length += 1 + length / 64)
            damaged.emplace_back(file.bytes.begin(), file.bytes.begin() + static_cast<long>(length));
        for (std::size_t at = 0; at < std::min<std::size_t>(file.bytes.size(), 160); at += 3) {
            Bytes changed = file.bytes;
            changed[at] ^= 0xFF;
            damaged.push_back(changed);
        }
        for (const Bytes& bytes : damaged) {
            const std::string palette = dir.write(file.name, bytes);
            unlink(dir.path("a.krf").c_str());
            const RunResult run = convert({in, dir.path("a.krf"), "-C" + palette});
            if (run.exit_code != 0) {
                EXPECT_EQ(run.output, "Not a palette file: " + palette);
            }
            EXPECT_EQ(file_exists(dir.path("a.krf")), run.exit_code == 0);
        }
    }
}

}  // namespace

namespace {

// Black and white pixels in turn, halved: each output pixel is the grey of
// their light, sRGB 188 (half the light), not 128 (half the code values).
TEST(MediaScale, AveragesAreasInLinearLight)
{
    TempDir dir;
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back((x + y) % 2 ? 255 : 0);
    const std::string in = dir.write("checker.ppm", ppm(16, 8, rgb));
    ASSERT_EQ(convert({in, dir.path("a.krf"), "-Z8x0"}).exit_code, 0);
    const Screens screens = screens_of(dir.path("a.krf"));
    EXPECT_EQ(screens.header.width, 8);
    EXPECT_EQ(screens.header.height, 4);
    ASSERT_EQ(screens.images.size(), 1u);
    for (std::uint8_t v : screens.images[0]) EXPECT_EQ(v, 188 >> 2);
}

// A picture as large as a mode (which the scaler splits into bands of rows
// on threads), each pair of its rows of one colour of its own, halved: each
// output row is its pair's colour exactly, in every column.
TEST(MediaScale, ALargePictureKeepsEveryRowInPlace)
{
    const int width = 1024, height = 768;
    const auto colour = [](int pair) {
        return std::array<std::uint8_t, 4>{std::uint8_t(pair), std::uint8_t(255 - pair % 256), std::uint8_t(pair * 3),
                                           255};
    };
    std::vector<std::uint8_t> in(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::copy_n(colour(y / 2).begin(), 4, in.begin() + (std::size_t(y) * width + x) * 4);
    std::vector<std::uint8_t> out(std::size_t(width / 2) * (height / 2) * 4);
    media_scale_rgba(in, width, height, out, width / 2, height / 2);
    int wrong = 0;
    for (int y = 0; y < height / 2; ++y) {
        const std::array<std::uint8_t, 4> expected = colour(y);
        for (int x = 0; x < width / 2; ++x)
            wrong += !std::equal(expected.begin(), expected.end(), out.begin() + (std::size_t(y) * (width / 2) + x) * 4);
    }
    EXPECT_EQ(wrong, 0);
}

// Whatever the dithering, a pixel whose colour stays keeps its entry while
// the rest of the picture changes around it.
TEST(MediaColours, UnchangedPixelsKeepTheirEntries)
{
    TempDir dir;
    for (int frame = 1; frame <= 4; ++frame) {
        std::vector<std::uint8_t> rgb;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // The left half a still gradient of many colours; the right
                // half one that moves.
                const int shift = x < 16 ? 0 : frame * 5;
                rgb.insert(rgb.end(), {std::uint8_t((x * 8 + shift) & 255), std::uint8_t(y * 16), std::uint8_t(x * y + shift)});
            }
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.ppm", frame);
        dir.write(name, ppm(32, 16, rgb));
    }
    for (const char* dither : {"-D0", "-D1", "-D2"}) {
        SCOPED_TRACE(dither);
        ASSERT_EQ(convert({dir.path("f%04d.ppm"), dir.path("a.krf"), dither}).exit_code, 0);
        const auto file = parse_krf(read_file_bytes(dir.path("a.krf")));
        ASSERT_TRUE(file);
        const auto images = replay_krf(*file);
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), 4u);
        bool right_changed = false;
        for (const KrfImage& image : *images)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32; ++x) {
                    const std::size_t i = std::size_t(y) * 32 + x;
                    if (x < 16) EXPECT_EQ(image.pixels[i], images->front().pixels[i]) << x << "," << y;
                    else right_changed |= image.pixels[i] != images->front().pixels[i];
                }
        EXPECT_TRUE(right_changed);
    }
}

}  // namespace
