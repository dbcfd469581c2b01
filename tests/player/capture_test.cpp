// krfshow's screen capture (KRF_CAPTURE): recordings of animations made by
// krfmake, decoded by ffmpeg, against the screens that the play loop's rules
// give at their milliseconds; recordings that stay playable when the run ends
// by SIGINT or by a damaged record; the names refused before the mode set;
// and a write error that ends the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "capture.h"
#include "dos.h"
#include "flic_writer.h"
#include "krf_reader.h"
#include "krfmake_run.h"
#include "peers.h"
#include "player.h"
#include "program_run.h"
#include "samples.h"
#include "temp_dir.h"
#include "temp_output.h"
#include "vpc.h"

using namespace krfshow;

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The virtual PC's clock counts the PIT's input cycles; the player's timer
// ticks every 1193 of them.
constexpr std::uint64_t PIT_HZ = 1193182;
constexpr std::uint64_t TICK_CYCLES = 1193;
constexpr std::uint64_t NO_KEY = ~std::uint64_t{0};

std::int64_t ms_of(std::uint64_t clock) { return static_cast<std::int64_t>(clock * 1000 / PIT_HZ); }
double ms_at(std::uint64_t clock) { return static_cast<double>(clock) * 1000.0 / PIT_HZ; }

struct Command {
    int exit_code = -1;
    std::string output;
};

// A program's exit code and standard output (standard error after it when
// `with_errors`), run from an argument vector.
Command run(const std::vector<std::string>& argv, bool with_errors = false)
{
    const ProcessResult result = run_process(argv);
    std::string output(result.output.begin(), result.output.end());
    if (with_errors) output += result.errors;
    return {result.exit_code, output};
}

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- fixtures

// Images that change from one to the next, in a palette that changes before
// the third one.
std::vector<FlicImage> moving_images(int width, int height, int count)
{
    std::vector<FlicImage> images;
    for (int f = 0; f < count; ++f) {
        FlicImage image{Bytes(static_cast<std::size_t>(width) * height), Bytes(768)};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.pixels[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>((x + 3 * f) / 5 + (y + f) / 4 * 7 + (x > 9 * f ? 64 : 0));
        const int palette_seed = f < 2 ? 0 : 1;
        for (int e = 0; e < 768; ++e) image.palette[e] = static_cast<std::uint8_t>(((e * (3 + palette_seed) + 17 * palette_seed) % 64) * 4);
        images.push_back(std::move(image));
    }
    return images;
}

// Pixels that no encoder can make much smaller, in one palette.
std::vector<FlicImage> noise_images(int width, int height, int count)
{
    std::vector<FlicImage> images;
    std::uint32_t state = 12345;
    for (int f = 0; f < count; ++f) {
        FlicImage image{Bytes(static_cast<std::size_t>(width) * height), Bytes(768)};
        for (std::uint8_t& p : image.pixels) {
            state = state * 1664525u + 1013904223u;
            p = static_cast<std::uint8_t>(state >> 24);
        }
        for (int e = 0; e < 768; ++e) image.palette[e] = static_cast<std::uint8_t>(e % 256);
        images.push_back(std::move(image));
    }
    return images;
}

// An animation written as FLC and converted by krfmake.
struct Animation {
    std::string krf;
    KrfFile file;
    std::vector<KrfImage> images;  // after each image record
};

// An FLI/FLC file (`flic` a path, or empty for flic_file) converted by krfmake.
Animation convert_animation(const TempDir& dir, const FlicFile& flic_file, std::string flic = "")
{
    Animation animation;
    if (flic.empty()) {
        flic = dir.path("a.flc");
        EXPECT_TRUE(flic_write_file(flic, flic_build(flic_file)));
    }
    animation.krf = dir.path("a.krf");
    EXPECT_EQ(run_krfmake({flic, animation.krf}).exit_code, 0);
    std::filesystem::remove(dir.path("a.flc"));
    std::string error;
    auto file = parse_krf(read_file_bytes(animation.krf), &error);
    EXPECT_TRUE(file) << error;
    if (!file) return animation;
    animation.file = *file;
    auto replayed = replay_krf(*file, &error);
    EXPECT_TRUE(replayed) << error;
    if (replayed) animation.images = *replayed;
    EXPECT_FALSE(animation.file.records.empty());
    if (!animation.file.records.empty()) {
        EXPECT_EQ(animation.file.records[0].header.type, RECORD_PALETTE);
    }
    return animation;
}

Animation make_animation(const TempDir& dir, int width, int height, std::uint32_t delay_ms,
                         const std::vector<FlicImage>& images)
{
    return convert_animation(dir, flic_animation(FLIC_TYPE_FLC, width, height, delay_ms, images, false));
}

// The same file with one more record, of a type that does not exist.
void append_unknown_record(Animation& animation)
{
    Bytes bytes = read_file_bytes(animation.krf);
    const std::uint16_t count = static_cast<std::uint16_t>(animation.file.records.size() + 1);
    bytes[ANIM_HEADER_RECORD_COUNT_OFFSET] = static_cast<std::uint8_t>(count);
    bytes[ANIM_HEADER_RECORD_COUNT_OFFSET + 1] = static_cast<std::uint8_t>(count >> 8);
    bytes.insert(bytes.end(), {7, 0, 0});
    write_bytes(animation.krf, bytes);
    KrfRecord unknown;
    unknown.header.type = 7;
    animation.file.records.push_back(unknown);
}

// ---------------------------------------------------------------- what the capture must hold

struct ExpectedRecording {
    std::vector<Picture> pictures;
    std::int64_t end_ms = 0;
};

// The screens krfshow shows for `animation` in a mode_width x mode_height
// mode, from the mode set (clock 0) on: records are applied at once, each
// image is held `delay` ticks, and the key checks after each record and
// after each hold end the run once the clock has reached `key_clock`; a
// record of an unknown type ends it too, and so does the end of pass
// `passes`. With a back buffer an image is copied to the screen after its
// hold, and the palette records before it reach the DAC with that copy (or at
// the end of the pass). Of the screens within one millisecond the last one
// counts, and one equal to the frame before it is no frame.
ExpectedRecording expected_recording(const Animation& animation, int mode_width, int mode_height, std::uint64_t delay,
                             std::uint64_t key_clock, int passes = 1000)
{
    const int width = animation.file.header.width, height = animation.file.header.height;
    const bool direct = width == mode_width && height == mode_height;
    const int left = (mode_width - width) / 2, top = (mode_height - height) / 2;
    Bytes screen(static_cast<std::size_t>(mode_width) * mode_height, 0);
    Bytes palette(768, 0);
    std::optional<Bytes> pending_palette;
    std::vector<std::pair<std::uint64_t, Bytes>> changes;  // clock, RGB
    std::uint64_t clock = 0;

    auto shown = [&] {
        Bytes rgb(3 * screen.size());
        for (std::size_t i = 0; i < screen.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t v = palette[3 * screen[i] + c] & 63;
                rgb[3 * i + c] = static_cast<std::uint8_t>(v << 2 | v >> 4);
            }
        changes.emplace_back(clock, std::move(rgb));
    };
    auto put = [&](const Bytes& pixels) {
        for (int y = 0; y < height; ++y)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width,
                        screen.begin() + static_cast<std::ptrdiff_t>(top + y) * mode_width + left);
    };
    auto play = [&] {
        for (int pass = 0; pass < passes; ++pass) {
            std::size_t image = 0;
            for (const KrfRecord& record : animation.file.records) {
                const bool is_image = record.header.type == RECORD_IMAGE;
                if (record.header.type == RECORD_PALETTE && direct)
                    palette = record.palette;
                else if (record.header.type == RECORD_PALETTE)
                    pending_palette = record.palette;
                else if (!is_image)
                    return;  // fatal_error
                else if (direct)
                    put(animation.images[image].pixels);
                shown();
                if (clock >= key_clock) return;
                if (is_image) {
                    clock += delay * TICK_CYCLES;
                    if (!direct) {
                        if (pending_palette) palette = *pending_palette;
                        pending_palette.reset();
                        put(animation.images[image].pixels);
                        shown();
                    }
                    ++image;
                }
                if (clock >= key_clock) return;
            }
            if (pending_palette) palette = *pending_palette;
            pending_palette.reset();
        }
    };
    play();

    ExpectedRecording recording;
    for (auto& [at, rgb] : changes) {
        const std::int64_t ms = ms_of(at);
        if (!recording.pictures.empty() && recording.pictures.back().time_ms == ms) recording.pictures.pop_back();
        if (!recording.pictures.empty() && recording.pictures.back().rgb == rgb) continue;
        recording.pictures.push_back({ms, std::move(rgb)});
    }
    recording.end_ms = std::max(static_cast<std::int64_t>((clock * 1000 + PIT_HZ - 1) / PIT_HZ),
                                recording.pictures.back().time_ms + 1);
    return recording;
}

// ---------------------------------------------------------------- what ffmpeg reads

struct Recording {
    std::vector<Picture> pictures;
    std::string errors;
    std::int64_t duration_ms = -1;
    std::string sample_aspect;
};

Recording ffmpeg_read(const std::string& file, int width, int height)
{
    Recording decoded;
    DecodedVideo video = ffmpeg_pictures(file, width, height);
    decoded.pictures = std::move(video.pictures);
    decoded.errors = std::move(video.errors);
    const Command duration = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    if (duration.exit_code == 0 && !duration.output.empty() && duration.output != "N/A\n")
        decoded.duration_ms = std::llround(std::stod(duration.output) * 1000);
    const Command aspect = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=sample_aspect_ratio",
                                "-of", "csv=p=0", file});
    decoded.sample_aspect = aspect.output.substr(0, aspect.output.find('\n'));
    return decoded;
}

// ---------------------------------------------------------------- krfshow in-process

struct PlayRun {
    int exit_code = -1;
    std::string output, errors;
    bool graphics_shown = false;
    bool text_mode_at_end = false;
};

// krfshow on the headless virtual PC in virtual time, recording into
// `capture`; a key goes down at `key_ms` (< 0: none) and stays down.
PlayRun krfshow(const std::vector<std::string>& arguments, const std::string& capture, double key_ms)
{
    VpcConfig config;
    config.video = "headless";
    config.virtual_time = true;
    config.log = false;
    config.time_limit_ms = 600000;
    config.capture = capture;
    config.recorder = capture_start;
    vpc_start(config);
    PlayRun result;
    vpc_set_present_observer([&](const VpcFrame& frame) { result.graphics_shown |= !frame.text_mode; });
    if (key_ms >= 0) vpc_key_hold(key_ms, KEY_SPACE, -1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.exit_code = run_program(krfshow_main, "krfshow", arguments);
    result.text_mode_at_end = vpc_mode().text_mode;
    vpc_set_present_observer(nullptr);
    vpc_stop();
    result.errors = testing::internal::GetCapturedStderr();
    result.output = testing::internal::GetCapturedStdout();
    return result;
}

void expect_pictures(const std::vector<Picture>& got, const std::vector<Picture>& expected, std::size_t count)
{
    for (std::size_t k = 0; k < count && k < got.size() && k < expected.size(); ++k) {
        EXPECT_EQ(got[k].time_ms, expected[k].time_ms) << "frame " << k;
        EXPECT_TRUE(got[k].rgb == expected[k].rgb) << "frame " << k << " at " << got[k].time_ms << " ms";
    }
}

// ---------------------------------------------------------------- recordings

struct RecordCase {
    const char* name;
    int width, height;
    std::vector<std::string> options;
    int mode_width, mode_height;
    const char* sample_aspect;
    const char* file;
    bool damaged;  // a record of an unknown type after the first pass
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class Recorded : public testing::TestWithParam<RecordCase> {};

TEST_P(Recorded, HoldsEachScreenAtItsMillisecond)
{
    for (const Peer peer : {Peer::ffmpeg, Peer::ffprobe})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    const RecordCase& c = GetParam();
    constexpr std::uint32_t delay = 30;
    constexpr int image_count = 4;
    TempDir dir;
    Animation animation = make_animation(dir, c.width, c.height, delay, moving_images(c.width, c.height, image_count));
    ASSERT_EQ(animation.images.size(), static_cast<std::size_t>(image_count));
    // The key goes down in the middle of the last image's hold of the second pass.
    const std::uint64_t pass_cycles = image_count * delay * TICK_CYCLES;
    std::uint64_t key_clock = 2 * pass_cycles - delay * TICK_CYCLES / 2;
    if (c.damaged) {
        append_unknown_record(animation);
        key_clock = NO_KEY;
    }
    const ExpectedRecording expected = expected_recording(animation, c.mode_width, c.mode_height, delay, key_clock);

    const std::string capture = dir.path(c.file);
    std::vector<std::string> arguments = {animation.krf};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const PlayRun result = krfshow(arguments, capture, c.damaged ? -1 : ms_at(key_clock));
    EXPECT_EQ(result.exit_code, c.damaged ? 255 : 0);
    EXPECT_EQ(result.output, c.damaged ? "Unknown frame type" : "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(folder_entries(dir.path("")), (std::vector<std::string>{"a.krf", c.file}));

    // NUT keeps no frame durations: the file ends where its last frame
    // starts, so the last picture comes once more where it ends.
    std::vector<Picture> pictures = expected.pictures;
    if (std::string(c.file).ends_with(".nut")) pictures.push_back({expected.end_ms, pictures.back().rgb});
    const Recording decoded = ffmpeg_read(capture, c.mode_width, c.mode_height);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.sample_aspect, c.sample_aspect);
    ASSERT_EQ(decoded.pictures.size(), pictures.size());
    expect_pictures(decoded.pictures, pictures, pictures.size());
    EXPECT_EQ(decoded.duration_ms, expected.end_ms) << "the last frame lasts until text mode";
}

INSTANTIATE_TEST_SUITE_P(
    Capture, Recorded,
    testing::Values(RecordCase{"direct_320x200", 320, 200, {}, 320, 200, "5:6", "a.mkv", false},
                    RecordCase{"back_buffer_320x200", 200, 120, {}, 320, 200, "5:6", "a.mkv", false},
                    RecordCase{"centred_in_640x400", 320, 200, {"-F2"}, 640, 400, "5:6", "a.mkv", false},
                    RecordCase{"centred_in_800x600", 700, 300, {}, 800, 600, "1:1", "a.mkv", false},
                    RecordCase{"direct_640x480_nut", 640, 480, {}, 640, 480, "1:1", "a.nut", false},
                    RecordCase{"fatal_error_after_a_pass", 200, 120, {}, 320, 200, "5:6", "a.mkv", true}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// GIF readers take a frame delay under 2/100 s for 1/10 s: an animation
// that changes every few milliseconds keeps its pace in a GIF recording.
TEST(Capture, AGifKeepsThePaceOfAFastAnimation)
{
    for (const Peer peer : {Peer::ffmpeg, Peer::ffprobe})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    constexpr std::uint32_t delay = 3;
    TempDir dir;
    const Animation animation = make_animation(dir, 64, 40, delay, moving_images(64, 40, 4));
    const std::uint64_t key_clock = 100 * 4 * delay * TICK_CYCLES + delay * TICK_CYCLES / 2;
    const ExpectedRecording expected = expected_recording(animation, 320, 200, delay, key_clock);
    const PlayRun result = krfshow({animation.krf}, dir.path("a.gif"), ms_at(key_clock));
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.errors, "");
    const Recording decoded = ffmpeg_read(dir.path("a.gif"), 320, 200);
    EXPECT_EQ(decoded.errors, "");
    ASSERT_GT(decoded.pictures.size(), 1u);
    for (std::size_t k = 1; k < decoded.pictures.size(); ++k)
        EXPECT_GE(decoded.pictures[k].time_ms - decoded.pictures[k - 1].time_ms, 20) << "frame " << k;
    EXPECT_NEAR(static_cast<double>(decoded.duration_ms), static_cast<double>(expected.end_ms), 20.0);
}

// ---------------------------------------------------------------- no image in another's colours

// A new palette in every frame, in the ways real files bring one: before the
// image (frames 0 and 1), after it (frame 2, as a game's unit animations
// do), with no image chunk (colour cycling, frames 3 and 4), and frames with
// no chunk at all (5 and 6).
FlicFile every_frame_recoloured(int width, int height, std::uint32_t delay_ms)
{
    std::vector<FlicImage> images;
    for (int f = 0; f < 8; ++f) {
        const int picture = f < 3 ? f : f < 7 ? 3 : 4;  // frames 3 to 6 keep one picture
        FlicImage image{Bytes(static_cast<std::size_t>(width) * height), Bytes(768)};
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<std::uint8_t>((i % width + 2 * picture) / 3 + i / width % 5 * 40);
        const int colours = f == 5 || f == 6 ? 4 : f;  // frames 5 and 6 change nothing
        for (int e = 0; e < 768; ++e) image.palette[e] = static_cast<std::uint8_t>((e * (colours + 2) + 60 * colours) % 256);
        images.push_back(std::move(image));
    }
    FlicFile file = flic_animation(FLIC_TYPE_FLC, width, height, delay_ms, images, false);
    std::reverse(file.frames[2].chunks.begin(), file.frames[2].chunks.end());  // DELTA_FLC, then COLOR_256
    for (int f : {3, 4}) file.frames[f].chunks.pop_back();                   // the empty delta goes
    for (int f : {5, 6}) file.frames[f].chunks.clear();
    return file;
}

struct ColoursCase {
    const char* name;
    int width, height;        // 0: the sample below
    const char* sample;
    std::vector<std::string> options;
    int mode_width, mode_height;
};

void PrintTo(const ColoursCase& c, std::ostream* out) { *out << c.name; }

class ImagesInTheirColours : public testing::TestWithParam<ColoursCase> {};

// Through the back buffer, every picture the capture holds, cropped to the
// animation, is one of the images that krfexport writes (what the file
// means, image by image in its colours), or the black screen before the
// first; and every image is shown.
TEST_P(ImagesInTheirColours, EveryCapturedFrameIsAnExportedImage)
{
    for (const Peer peer : {Peer::ffmpeg, Peer::ffprobe})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    const ColoursCase& c = GetParam();
    constexpr std::uint32_t delay = 20;
    TempDir dir;
    Animation animation;
    if (c.sample) {
        const std::string missing = sample_missing(c.sample);
        if (!missing.empty()) GTEST_SKIP() << missing;
        animation = convert_animation(dir, {}, sample_path(c.sample));
    } else {
        animation = convert_animation(dir, every_frame_recoloured(c.width, c.height, delay));
    }
    const int width = animation.file.header.width, height = animation.file.header.height;
    ASSERT_FALSE(animation.images.empty());

    ASSERT_EQ(run({KRFEXPORT_PATH, animation.krf, dir.path("export.mkv")}).exit_code, 0);
    const Recording exported = ffmpeg_read(dir.path("export.mkv"), width, height);
    ASSERT_EQ(exported.errors, "");
    ASSERT_FALSE(exported.pictures.empty());

    // One and a half passes, each image held 5 ticks (more than 4 from the
    // reset before it, so that it lasts past the end of a millisecond).
    std::vector<std::string> arguments = {animation.krf, "-S5"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const double key_ms = ms_at(15 * animation.images.size() * TICK_CYCLES / 2);
    const PlayRun result = krfshow(arguments, dir.path("capture.mkv"), key_ms);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const Recording captured = ffmpeg_read(dir.path("capture.mkv"), c.mode_width, c.mode_height);
    ASSERT_EQ(captured.errors, "");

    const int left = (c.mode_width - width) / 2, top = (c.mode_height - height) / 2;
    const Bytes black(3 * static_cast<std::size_t>(width) * height, 0);
    std::set<Bytes> images, shown;
    for (const Picture& picture : exported.pictures) images.insert(picture.rgb);
    for (std::size_t k = 0; k < captured.pictures.size(); ++k) {
        Bytes inside;
        for (int y = 0; y < height; ++y) {
            const auto line = captured.pictures[k].rgb.begin() + 3 * ((top + y) * c.mode_width + left);
            inside.insert(inside.end(), line, line + 3 * width);
        }
        if (images.count(inside)) {
            shown.insert(inside);
        } else {
            EXPECT_TRUE(shown.empty() && inside == black)
                << "captured frame " << k << " at " << captured.pictures[k].time_ms << " ms is no image of the file";
        }
    }
    EXPECT_EQ(shown.size(), images.size()) << "an image that is never shown";
}

INSTANTIATE_TEST_SUITE_P(
    Capture, ImagesInTheirColours,
    testing::Values(ColoursCase{"smaller_than_its_mode", 200, 120, nullptr, {}, 320, 200},
                    ColoursCase{"odd_size_in_640x480", 101, 61, nullptr, {"-F3"}, 640, 480},
                    ColoursCase{"mode_size_forced_to_640x400", 320, 200, nullptr, {"-F2"}, 640, 400},
                    ColoursCase{"sample_with_colours_after_the_image", 0, 0, "c7assets_EuroScoutDefault.flc", {}, 320,
                                200}),
    [](const testing::TestParamInfo<ColoursCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- refusals

struct RefusalCase {
    const char* name;
    const char* krf;       // the file krfshow is given, in the folder
    const char* capture;   // the capture's name, in the folder
    const char* output;    // krfshow's own message, followed by the file's name
    const char* reason;    // the capture's ("" : none)
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refused : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, BeforeTheModeSet)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    const Animation animation = make_animation(dir, 32, 20, 10, moving_images(32, 20, 2));
    const std::string capture = dir.path(c.capture);
    std::string reason = c.reason;
    if (reason == "Unknown output file type: ") reason += capture;
    if (reason == "Output folder not found: ") reason += output_folder_of(capture);
    const PlayRun result = krfshow({dir.path(c.krf)}, capture, 50);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.output, *c.output ? c.output + dir.path(c.krf) : "");
    EXPECT_EQ(result.errors, reason.empty() ? "" : "krfshow: KRF_CAPTURE=" + capture + ": " + reason + "\n");
    EXPECT_FALSE(result.graphics_shown);
    EXPECT_TRUE(result.text_mode_at_end);
    EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"});
}

INSTANTIATE_TEST_SUITE_P(
    Capture, Refused,
    testing::Values(
        RefusalCase{"unknown_type", "a.krf", "a.xyz", "", "Unknown output file type: "},
        RefusalCase{"no_such_folder", "a.krf", "none/a.mkv", "", "Unable to create output file"},
        RefusalCase{"no_folder_for_the_images", "a.krf", "none/f%04d.png", "", "Output folder not found: "},
        RefusalCase{"image_without_a_number", "a.krf", "a.png", "",
                    "An image output needs a frame number in its file name, like frame%04d.png"},
        RefusalCase{"krfshow_checks_its_file_first", "none.krf", "a.xyz", "File not found ", ""}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- krfshow as a process

struct Child {
    pid_t pid = -1;
    std::string output_file, errors_file;
    // The status once the child has been collected (by a poll or wait_for).
    std::optional<int> status = std::nullopt;
};

// krfshow on the headless virtual PC in virtual time, with no key: it plays
// until something ends the run (an alarm at 120 s ends a run that never
// does). `file_size_limit` > 0 limits the size of the files it writes.
Child start_krfshow(const TempDir& dir, const std::string& krf, const std::string& capture,
                    rlim_t file_size_limit = 0)
{
    Child child{-1, dir.path("stdout.txt"), dir.path("stderr.txt"), std::nullopt};
    std::vector<std::string> environment = {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_CAPTURE=" + capture};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KRF_", 0) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KRFSHOW_PATH, file = krf;
    char* argv[] = {program.data(), file.data(), nullptr};
    child.pid = fork();
    if (child.pid == 0) {
        if (!std::freopen(child.output_file.c_str(), "w", stdout) ||
            !std::freopen(child.errors_file.c_str(), "w", stderr))
            _exit(127);
        if (file_size_limit > 0) {
            const rlimit limit{file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        }
        alarm(120);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    return child;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The child's wait status, collected once.
int wait_status(Child& child)
{
    if (!child.status) {
        int status = 0;
        if (waitpid(child.pid, &status, 0) != child.pid) return -1;
        child.status = status;
    }
    return *child.status;
}

int wait_for(Child& child)
{
    const int status = wait_status(child);
    return status == -1 ? -1 : exit_code_of(status);
}

// Whether the child still runs; when it has ended, its status is kept for wait_for.
bool still_running(Child& child)
{
    if (child.status) return false;
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) != child.pid) return true;
    child.status = status;
    return false;
}

std::string text_of(const std::string& path)
{
    const Bytes bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The recording has begun once the file is being written beside its name
// (the hidden name starts with `hidden_prefix`) and the writer has flushed
// bytes into it.
void wait_until_recording(const TempDir& dir, Child& child, const std::string& hidden_prefix)
{
    auto recorded = [&] {
        for (const std::string& name : folder_entries(dir.path(""))) {
            std::error_code error;
            if (name.rfind(hidden_prefix, 0) == 0 && std::filesystem::file_size(dir.path(name), error) > 0 &&
                !error)
                return true;
        }
        return false;
    };
    while (!recorded() && still_running(child)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(still_running(child)) << "krfshow ended before its recording had begun";
}

TEST(CaptureProcess, StaysPlayableAfterSigint)
{
    for (const Peer peer : {Peer::ffmpeg, Peer::ffprobe})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    constexpr std::uint32_t delay = 20;
    const Animation animation = make_animation(dir, 160, 100, delay, moving_images(160, 100, 4));
    const std::string capture = dir.path("a.mkv");
    Child child = start_krfshow(dir, animation.krf, capture);
    ASSERT_GT(child.pid, 0);
    wait_until_recording(dir, child, ".a.mkv");
    kill(child.pid, SIGINT);
    EXPECT_EQ(wait_for(child), 0) << "SIGINT holds Escape down: the run ends the normal way";
    EXPECT_EQ(text_of(child.output_file), "");
    EXPECT_EQ(text_of(child.errors_file), "");
    std::filesystem::remove(child.output_file);
    std::filesystem::remove(child.errors_file);
    EXPECT_EQ(folder_entries(dir.path("")), (std::vector<std::string>{"a.krf", "a.mkv"}));

    const Recording decoded = ffmpeg_read(capture, 320, 200);
    EXPECT_EQ(decoded.errors, "");
    ASSERT_FALSE(decoded.pictures.empty());
    // However far it played, every frame but the last (whose millisecond the
    // run may have left half done) is the one the play loop gives.
    const int passes = static_cast<int>(decoded.pictures.size()) / 4 + 2;
    const ExpectedRecording expected = expected_recording(animation, 320, 200, delay, NO_KEY, passes);
    ASSERT_LE(decoded.pictures.size(), expected.pictures.size());
    expect_pictures(decoded.pictures, expected.pictures, decoded.pictures.size() - 1);
    EXPECT_GE(decoded.duration_ms, decoded.pictures.back().time_ms + 1);
}

// SIGTERM, SIGHUP and SIGPIPE end the run by the signal and take the
// unfinished recording with them: nothing is left beside its name.
TEST(CaptureProcess, AKillLeavesNoHiddenFile)
{
    for (const int sig : {SIGTERM, SIGHUP}) {
        TempDir dir;
        const Animation animation = make_animation(dir, 160, 100, 20, moving_images(160, 100, 4));
        Child child = start_krfshow(dir, animation.krf, dir.path("a.mkv"));
        ASSERT_GT(child.pid, 0);
        wait_until_recording(dir, child, ".a.mkv");
        kill(child.pid, sig);
        const int status = wait_status(child);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig);
        std::filesystem::remove(child.output_file);
        std::filesystem::remove(child.errors_file);
        EXPECT_EQ(folder_entries(dir.path("")), (std::vector<std::string>{"a.krf"})) << strsignal(sig);
    }
}

TEST(CaptureProcess, AWriteErrorEndsTheRun)
{
    TempDir dir;
    const Animation animation = make_animation(dir, 320, 200, 10, noise_images(320, 200, 6));
    const std::string capture = dir.path("a.avi");
    // Room for the header and a few frames, not for a pass.
    Child child = start_krfshow(dir, animation.krf, capture, 200000);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(wait_for(child), 255) << "no key: only the failed write ends the run";
    EXPECT_EQ(text_of(child.output_file), "");
    EXPECT_EQ(text_of(child.errors_file), "krfshow: KRF_CAPTURE=" + capture + ": Unable to write output file\n");
    std::filesystem::remove(child.output_file);
    std::filesystem::remove(child.errors_file);
    EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"}) << "no partial file left behind";
}

}  // namespace
