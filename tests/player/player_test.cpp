// krfshow as a whole, in-process on the headless virtual PC with virtual time:
// the command line, the choice of display mode, what is shown and for how
// long, the key checks, and the refusal of damaged files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "dos.h"
#include "flic_writer.h"
#include "peers.h"
#include "program_run.h"
#include "samples.h"
#include "krf_reader.h"
#include "krf_writer.h"
#include "krfmake_run.h"
#include "player.h"
#include "temp_dir.h"
#include "test_names.h"
#include "vpc.h"

using namespace krfshow;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char usage_text[] =
    "KRF animation player V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFSHOW <KRF-FILENAME> {options}\n"
    "\n"
    "Options: -S<x> Set delay between frames to x (1-255)\n"
    "         -F<x> Force graphics mode to x:\n"
    "               1 = MCGA 320x200x256\n"
    "               2 = SVGA 640x400x256  (requires VESA 2.0)\n"
    "               3 = SVGA 640x480x256  (requires VESA 2.0)\n"
    "               4 = SVGA 800x600x256  (requires VESA 2.0)\n"
    "               5 = SVGA 1024x768x256 (requires VESA 2.0)\n";

// One tick of the player's timer: the PIT's 1193182 Hz divided by 1193.
constexpr double tick_ms = 1193.0 / 1193.182;

// A picture as presented: the whole mode, its palette, and when.
struct Shown {
    double time_ms;
    bool text_mode;
    std::uint16_t width, height;
    Bytes pixels;
    std::array<DacEntry, 256> dac;

    // The animation's rectangle, `width` x `height` from (left, top).
    Bytes crop(std::size_t left, std::size_t top, std::size_t w, std::size_t h) const
    {
        Bytes out;
        for (std::size_t y = 0; y < h; ++y)
            out.insert(out.end(), pixels.begin() + (top + y) * width + left, pixels.begin() + (top + y) * width + left + w);
        return out;
    }
};

struct PlayResult {
    int exit_code = -1;
    std::string output;
    std::vector<Shown> shown;  // graphics presents only
    VpcMode mode_at_end;
    std::uint32_t pit_divisor_at_end = 0;
};

struct PlayOptions {
    VbeProfile vbe;
    // Called once the virtual PC runs, before krfshow starts: schedule keys here.
    std::function<void()> script;
    // Called at every graphics present with the presents so far; may press keys.
    std::function<void(const std::vector<Shown>&)> on_present;
    // Called after krfshow has ended, while the virtual PC still runs.
    std::function<void()> after;
    bool log = false;
    std::uint8_t text_rows = 25;  // the text screen before krfshow starts
};

PlayResult play(const std::vector<std::string>& arguments, const PlayOptions& options = {})
{
    VpcConfig config;
    config.video = "headless";
    config.virtual_time = true;
    config.log = options.log;
    config.time_limit_ms = 600000;  // a playback that never ends fails instead of hanging
    config.vbe = options.vbe;
    config.text_rows = options.text_rows;
    vpc_start(config);
    PlayResult result;
    vpc_set_present_observer([&](const VpcFrame& frame) {
        if (frame.text_mode) return;
        Shown shown{frame.time_ms, frame.text_mode, frame.width, frame.height,
                    Bytes(frame.pixels.begin(), frame.pixels.end()), {}};
        std::copy(frame.dac.begin(), frame.dac.end(), shown.dac.begin());
        result.shown.push_back(std::move(shown));
        if (options.on_present) options.on_present(result.shown);
    });
    if (options.script) options.script();
    testing::internal::CaptureStdout();
    result.exit_code = run_program(krfshow_main, "krfshow", arguments);
    result.output = testing::internal::GetCapturedStdout();
    result.mode_at_end = vpc_mode();
    result.pit_divisor_at_end = vpc_pit_divisor();
    if (options.after) options.after();
    vpc_set_present_observer(nullptr);
    vpc_stop();
    return result;
}

// Ends playback once `count` pictures have been presented after the mode set:
// a key goes down right after and stays down.
std::function<void(const std::vector<Shown>&)> key_after(std::size_t count)
{
    return [count](const std::vector<Shown>& shown) {
        if (shown.size() == count + 1) vpc_key_hold(vpc_time_ms() + 0.5, KEY_SPACE, -1);
    };
}

Bytes grey_palette()
{
    Bytes palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((i / 3) % 64);
    return palette;
}

Bytes pattern_frame(std::size_t width, std::size_t height, int seed)
{
    Bytes frame(width * height);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((i % width) * (seed + 1) + (i / width) * 3 + seed * 11);
    return frame;
}

// A small valid animation: a palette, then `images` frames.
Bytes simple_animation(std::uint16_t width, std::uint16_t height, int images, std::uint32_t delay, int version = 2)
{
    KrfBuilder krf(version, width, height, delay);
    krf.palette(grey_palette());
    Bytes previous(std::size_t{width} * height, 0);
    for (int i = 0; i < images; ++i) {
        Bytes current = pattern_frame(width, height, i);
        krf.image_from(previous, current, i % 2 == 1 && version == 2);
        previous = current;
    }
    return krf.bytes();
}

// ---------------------------------------------------------------- command line

struct CommandCase {
    const char* name;
    std::uint16_t width, height;
    std::vector<std::string> options;
    std::string message;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, RefusesWithTheMessageInTextMode)
{
    const CommandCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.write("a.krf", simple_animation(c.width, c.height, 1, 10));
    std::vector<std::string> arguments = {file};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const PlayResult result = play(arguments);
    EXPECT_EQ(result.output, c.message);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_TRUE(result.mode_at_end.text_mode);
    EXPECT_TRUE(result.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Player, CommandLine,
    testing::Values(
        CommandCase{"delay_256", 320, 200, {"-S256"}, "Maximum delay is 255"},
        CommandCase{"mode_0", 320, 200, {"-F0"}, "Graphics mode not supported"},
        CommandCase{"mode_6", 320, 200, {"-F6"}, "Graphics mode not supported"},
        CommandCase{"mode_alone", 320, 200, {"-F"}, "Graphics mode not supported"},
        CommandCase{"mode_x", 320, 200, {"-Fx"}, "Graphics mode not supported"},
        CommandCase{"forced_mode_too_small", 321, 200, {"-F1"}, "Selected resolution too small"},
        CommandCase{"every_forced_mode_is_checked", 321, 200, {"-F2", "-F1", "-F5"}, "Selected resolution too small"},
        CommandCase{"unknown_option", 320, 200, {"-x"}, "Unknown parameter: -x"},
        CommandCase{"slash", 320, 200, {"/S5"}, "Unknown parameter: /S5"},
        CommandCase{"no_dash", 320, 200, {"S5"}, "Unknown parameter: S5"},
        CommandCase{"first_bad_option_wins", 320, 200, {"-S10", "-Q", "-S999"}, "Unknown parameter: -Q"},
        CommandCase{"too_wide", 1025, 10, {}, "Unsupported resolution. Only up to 1024x768 supported"},
        CommandCase{"too_high", 10, 769, {}, "Unsupported resolution. Only up to 1024x768 supported"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(PlayerCommandLine, NoArgumentsPrintTheUsage)
{
    const PlayResult result = play({});
    EXPECT_EQ(result.output, usage_text);
    EXPECT_EQ(result.exit_code, 0);
}

TEST(PlayerCommandLine, TheFileIsCheckedBeforeTheOptions)
{
    TempDir dir;
    PlayResult result = play({dir.path("missing.krf"), "-F9"});
    EXPECT_EQ(result.output, "File not found " + dir.path("missing.krf"));
    EXPECT_EQ(result.exit_code, 255);

    // A first argument that begins with '-' is the file's name.
    result = play({"-S5"});
    EXPECT_EQ(result.output, "File not found -S5");

    Bytes bytes = simple_animation(8, 8, 1, 1);
    bytes[2] = 'x';
    result = play({dir.write("magic.krf", bytes), "-F9"});
    EXPECT_EQ(result.output, "Not a KRFNIM file");
    bytes[2] = 'F';
    bytes[6] = 3;
    result = play({dir.write("version.krf", bytes), "-F9"});
    EXPECT_EQ(result.output, "Unknown KRF version. This player only supports KRF version 1 and 2");
    EXPECT_EQ(result.exit_code, 255);
}

TEST(PlayerCommandLine, NoLinearFrameBufferEndsTheRun)
{
    TempDir dir;
    PlayOptions options;
    options.vbe = vbe_profile_no_lfb();
    options.log = true;
    std::vector<std::uint32_t> mode_sets;  // BX of each 0x4F02
    options.after = [&] {
        for (const VpcLogEntry& e : vpc_log())
            if (e.kind == VpcLogKind::real_mode && e.number == 0x10 && (e.value & 0xFFFF) == 0x4F02)
                mode_sets.push_back(e.ebx & 0xFFFF);
    };
    const PlayResult result = play({dir.write("a.krf", simple_animation(640, 480, 1, 1))}, options);
    EXPECT_EQ(result.output, "Linear frame buffer not available. Install a VESA 2.0 driver");
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(mode_sets, (std::vector<std::uint32_t>{0x0101})) << "mode 0x101 without bit 14";
    EXPECT_TRUE(result.mode_at_end.text_mode);
}

TEST(PlayerCommandLine, AFrameBufferThatCannotBeMappedEndsWithExitCodeOne)
{
    // Below the mode set there is no message: text mode comes back as it was
    // (here 50 lines) and the exit code is 1.
    TempDir dir;
    PlayOptions options;
    options.vbe.lfb_mapping_fails = true;
    options.text_rows = 50;
    std::uint8_t rows_at_end = 0;
    options.after = [&] { rows_at_end = vpc_text_rows(); };
    const PlayResult result = play({dir.write("a.krf", simple_animation(640, 480, 1, 1))}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.mode_at_end.text_mode);
    EXPECT_EQ(rows_at_end, 50);
}

struct ModeCase {
    std::uint16_t width, height;
    std::vector<std::string> options;
    std::uint16_t mode;
    bool direct;
};

// "640x401", "320x200_F5_F2": the size, then the options.
std::string mode_case_name(const ModeCase& c)
{
    std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const std::string& option : c.options) name += "_" + option.substr(1);
    return name;
}

void PrintTo(const ModeCase& c, std::ostream* out) { *out << mode_case_name(c); }

class ModeChoice : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoice, PicksTheSmallestModeThatHoldsTheAnimation)
{
    const ModeCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments = {dir.write("a.krf", simple_animation(c.width, c.height, 1, 1))};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    PlayOptions options;
    options.on_present = key_after(1);
    const PlayResult result = play(arguments, options);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(player.display_mode, c.mode);
    EXPECT_EQ(player.direct_to_screen, c.direct);
    ASSERT_FALSE(result.shown.empty());
    EXPECT_EQ(result.shown.back().width, player.mode_width);
    EXPECT_EQ(result.shown.back().height, player.mode_height);
    EXPECT_TRUE(result.mode_at_end.text_mode);
    EXPECT_EQ(result.pit_divisor_at_end, 65536u);
}

INSTANTIATE_TEST_SUITE_P(
    Player, ModeChoice,
    testing::Values(ModeCase{320, 200, {}, 0x001, true}, ModeCase{320, 201, {}, 0x100, false},
                    ModeCase{640, 200, {}, 0x100, false}, ModeCase{640, 401, {}, 0x101, false},
                    ModeCase{641, 1, {}, 0x103, false}, ModeCase{700, 300, {}, 0x103, false},
                    ModeCase{1024, 768, {}, 0x105, true}, ModeCase{320, 200, {"-F1"}, 0x001, true},
                    ModeCase{320, 200, {"-f15"}, 0x001, true}, ModeCase{320, 200, {"-F5"}, 0x105, false},
                    ModeCase{320, 200, {"-F5", "-F2"}, 0x100, false}),
    [](const testing::TestParamInfo<ModeCase>& info) { return mode_case_name(info.param); });

// ---------------------------------------------------------------- what is shown

TEST(Playback, ShowsEveryImageCentredForItsDelay)
{
    // 300 x 100 in mode 1 lands at line 50, byte 10.
    TempDir dir;
    const int images = 5;
    const std::string file = dir.write("a.krf", simple_animation(300, 100, images, 40));
    PlayOptions options;
    options.on_present = key_after(images - 1);
    const PlayResult result = play({file}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    ASSERT_GE(result.shown.size(), static_cast<std::size_t>(images));
    // The mode set, then one present per image: the palette record reaches
    // the DAC with the first image, the cleared frame stays in the colours
    // that the mode set left.
    std::vector<const Shown*> pictures;
    for (const Shown& shown : result.shown)
        if (pictures.empty() || pictures.back()->pixels != shown.pixels || pictures.back()->dac != shown.dac)
            pictures.push_back(&shown);
    Bytes border(320 * 200, 0);
    const Shown* first_image = nullptr;
    int image = 0;
    for (const Shown* shown : pictures) {
        const Bytes inside = shown->crop(10, 50, 300, 100);
        if (!first_image && inside == Bytes(300 * 100, 0)) {
            EXPECT_EQ(shown->dac, result.shown.front().dac) << "colours before the first image";
            continue;  // the cleared back buffer
        }
        if (!first_image) first_image = shown;
        ASSERT_LT(image, images);
        EXPECT_EQ(inside, pattern_frame(300, 100, image)) << "image " << image;
        EXPECT_EQ(shown->dac[63], (DacEntry{63, 63, 63}));
        // Outside the rectangle nothing is written.
        EXPECT_EQ(shown->pixels[49 * 320 + 100], 0);
        EXPECT_EQ(shown->pixels[60 * 320 + 9], 0);
        EXPECT_EQ(shown->pixels[60 * 320 + 310], 0);
        ++image;
    }
    EXPECT_EQ(image, images);
    // With a back buffer an image reaches the screen after its hold: one
    // image every 40 ticks, the first after 40 ticks from the start.
    ASSERT_TRUE(first_image);
    EXPECT_NEAR(first_image->time_ms, 40 * tick_ms, 0.01);
}

TEST(Playback, DirectDecodingShowsEachImageBeforeItsHold)
{
    TempDir dir;
    const std::string file = dir.write("a.krf", simple_animation(320, 200, 4, 25, 1));
    PlayOptions options;
    options.on_present = key_after(6);
    const PlayResult result = play({file, "-S30"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::vector<double> times;
    int image = 0;
    for (const Shown& shown : result.shown) {
        if (image < 4 && shown.pixels == pattern_frame(320, 200, image)) {
            times.push_back(shown.time_ms);
            ++image;
        }
    }
    ASSERT_EQ(times.size(), 4u);
    EXPECT_NEAR(times[0], 0, 0.01);  // the palette record is not held
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 30 * tick_ms, 0.01);
}

TEST(Playback, DelayOptionsClampToOne)
{
    TempDir dir;
    const std::string file = dir.write("a.krf", simple_animation(320, 200, 3, 100, 2));
    for (const auto& [option, ticks] : std::vector<std::pair<std::string, int>>{
             {"-S0", 1}, {"-S", 1}, {"-S-5", 1}, {"-s40", 40}, {"-S2A", 37}, {"-S255", 255}}) {
        PlayOptions options;
        options.on_present = key_after(4);
        const PlayResult result = play({file, option}, options);
        ASSERT_EQ(result.exit_code, 0) << option << result.output;
        ASSERT_GE(result.shown.size(), 4u);
        EXPECT_NEAR(result.shown[3].time_ms - result.shown[2].time_ms, ticks * tick_ms, 0.01) << option;
    }
}

TEST(Playback, PassesDrawOverTheLastFrameOfThePassBefore)
{
    // Two records: line 0 becomes 1; then line 0 becomes 2 and line 1 becomes 3.
    // The first record of pass 2 rewrites line 0 only, so line 1 keeps the 3
    // that pass 1 left there.
    TempDir dir;
    KrfBuilder krf(2, 320, 2, 10);
    Bytes zero(640, 0), first = zero, second = zero;
    std::fill(first.begin(), first.begin() + 320, 1);
    std::fill(second.begin(), second.begin() + 320, 2);
    std::fill(second.begin() + 320, second.end(), 3);
    krf.image_from(zero, first).image_from(first, second);
    PlayOptions options;
    options.on_present = key_after(5);
    const PlayResult result = play({dir.write("a.krf", krf.bytes())}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Centred in 320 x 200: line 99.
    std::vector<Bytes> seen;
    for (const Shown& shown : result.shown) {
        Bytes inside = shown.crop(0, 99, 320, 2);
        if (seen.empty() || seen.back() != inside) seen.push_back(inside);
    }
    Bytes third = first;
    std::fill(third.begin() + 320, third.end(), 3);  // line 1 keeps pass 1's value
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], zero);
    EXPECT_EQ(seen[1], first);
    EXPECT_EQ(seen[2], second);
    EXPECT_EQ(seen[3], third);
}

TEST(Playback, CentresOddSizesInTheNextMode)
{
    // 321 x 201 in 640 x 400 lands at line 99, byte 159.
    TempDir dir;
    PlayOptions options;
    options.on_present = key_after(2);
    const PlayResult result = play({dir.write("a.krf", simple_animation(321, 201, 1, 5))}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    bool found = false;
    for (const Shown& shown : result.shown)
        found = found || shown.crop(159, 99, 321, 201) == pattern_frame(321, 201, 0);
    EXPECT_TRUE(found);
}

// ---------------------------------------------------------------- keys

TEST(Keys, AKeyEndsThePassAndAHeldKeyTheRun)
{
    TempDir dir;
    const std::string file = dir.write("a.krf", simple_animation(320, 200, 10, 20));
    PlayOptions options;
    options.script = [] { vpc_key_hold(95, KEY_ESCAPE, -1); };
    double end_ms = 0;
    options.after = [&] { end_ms = vpc_time_ms(); };
    const PlayResult result = play({file}, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
    // Images at 0, 20, 40, 60, 80 ticks; the key at 95 ms is seen at the check
    // after the fifth image's hold: the pass ends there, before a sixth image
    // is decoded, and the held key ends the run at the rewind.
    ASSERT_FALSE(result.shown.empty());
    EXPECT_NEAR(result.shown.back().time_ms, 80 * tick_ms, 1e-3);
    EXPECT_NEAR(end_ms, 100 * tick_ms, 1e-3);
    EXPECT_TRUE(result.mode_at_end.text_mode);
    EXPECT_EQ(result.pit_divisor_at_end, 65536u);
}

TEST(Keys, AKeyUpAgainBeforeTheNextCheckIsNotSeen)
{
    // key_pressed answers for the moment of the check: a tap inside the hold
    // of the second image (20 to 40 ticks) is over before the check after
    // it, so the animation plays on, pass after pass, until a key is held.
    TempDir dir;
    const std::string file = dir.write("a.krf", simple_animation(320, 200, 3, 20));
    PlayOptions options;
    options.script = [] {
        vpc_key_press(30, KEY_SPACE);
        vpc_key_release(36, KEY_SPACE);
        vpc_key_hold(500, KEY_ESCAPE, -1);
    };
    const PlayResult result = play({file}, options);
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_FALSE(result.shown.empty());
    EXPECT_GT(result.shown.back().time_ms, 400);
}

TEST(Keys, NoRecordsLoopUntilAKey)
{
    TempDir dir;
    KrfBuilder krf(2, 320, 200, 10);
    PlayOptions options;
    options.script = [] { vpc_key_hold(50, KEY_SPACE, -1); };
    double ended_ms = -1;
    options.after = [&] { ended_ms = vpc_time_ms(); };
    const PlayResult result = play({dir.write("a.krf", krf.bytes())}, options);
    EXPECT_EQ(result.exit_code, 0);
    // Virtual time moves while it spins on the key check, up to the key (50 ms
    // to the nearest PIT input cycle).
    EXPECT_GE(ended_ms, 50 - 1e-3);
    EXPECT_LT(ended_ms, 52);
    EXPECT_TRUE(result.mode_at_end.text_mode);
}

// ---------------------------------------------------------------- damaged files

Bytes full_lzo(std::uint16_t width, std::uint16_t height) { return lzo_compress_pixels(pattern_frame(width, height, 1)); }

struct DamageCase {
    const char* name;
    Bytes file;
    std::string message;
};

Bytes with_blocks(std::vector<KrfBlockSpec> blocks, int version = 2)
{
    return KrfBuilder(version, 16, 4, 1).image(blocks).bytes();
}

Bytes truncated(const Bytes& bytes, std::size_t drop)
{
    return Bytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(drop));
}

// The calls that install and remove the handlers and switch modes, as
// words: "mode 13", "text", "get 9", "set 8", "pit 1193".
std::vector<std::string> handler_calls()
{
    std::vector<std::string> calls;
    std::vector<std::uint8_t> pit;
    for (const VpcLogEntry& e : vpc_log()) {
        if (e.kind == VpcLogKind::get_vector || e.kind == VpcLogKind::set_vector) {
            calls.push_back((e.kind == VpcLogKind::get_vector ? "get " : "set ") + std::to_string(e.number));
        } else if (e.kind == VpcLogKind::interrupt && e.number == 0x10) {
            calls.push_back((e.value & 0xFFFF) == 0x0003 ? "text" : "mode " + std::to_string(e.value & 0xFF));
        } else if (e.kind == VpcLogKind::port_out && (e.number == 0x43 || e.number == 0x40)) {
            pit.push_back(static_cast<std::uint8_t>(e.value));
            if (pit.size() == 3) {
                EXPECT_EQ(pit[0], 0x36) << "command byte";
                calls.push_back("pit " + std::to_string(pit[1] | pit[2] << 8));
                pit.clear();
            }
        }
    }
    EXPECT_TRUE(pit.empty()) << "a divisor written by halves";
    return calls;
}

TEST(Keys, HandlersComeAndGoInTheirOrderAlsoAfterAnError)
{
    // The keyboard monitor goes in first and out first; at the normal end
    // after text mode, through fatal_error before it. Either way vectors 8
    // and 9 hold what they held before.
    TempDir dir;
    const Bytes whole = simple_animation(320, 200, 3, 5);
    struct Case {
        const char* what;
        Bytes file;
        int exit_code;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> install = {"mode 19", "get 9", "set 9", "get 8", "set 8", "pit 1193"};
    auto then = [&](std::vector<std::string> tail) {
        std::vector<std::string> calls = install;
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    const Case cases[] = {
        {"normal end", whole, 0, then({"text", "set 9", "pit 0", "set 8"})},
        {"error while playing", truncated(whole, 10), 255, then({"set 9", "pit 0", "set 8", "text"})},
    };
    for (const Case& c : cases) {
        FarAddress before[2], after[2];
        PlayOptions options;
        options.log = true;
        options.script = [&] {
            before[0] = dos_getvect(8);
            before[1] = dos_getvect(9);
            vpc_clear_log();
            vpc_key_hold(12, KEY_SPACE, -1);
        };
        std::vector<std::string> calls;
        options.after = [&] {
            calls = handler_calls();
            after[0] = dos_getvect(8);
            after[1] = dos_getvect(9);
        };
        const PlayResult result = play({dir.write("a.krf", c.file)}, options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
        for (int v = 0; v < 2; ++v) {
            EXPECT_EQ(after[v].selector, before[v].selector) << c.what << ", vector " << 8 + v;
            EXPECT_EQ(after[v].handler, before[v].handler) << c.what << ", vector " << 8 + v;
        }
    }
}

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, EndsWithAMessageInTextMode)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    const PlayResult result = play({dir.write("a.krf", c.file)});
    EXPECT_EQ(result.output, c.message);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_TRUE(result.mode_at_end.text_mode);
    EXPECT_EQ(result.pit_divisor_at_end, 65536u);
}

INSTANTIATE_TEST_SUITE_P(
    Player, DamagedFile,
    testing::Values(
        DamageCase{"unknown_record_type", KrfBuilder(2, 16, 4, 1).raw({3, 0, 0}).record_count(1).bytes(),
                   "Unknown frame type"},
        DamageCase{"unknown_block_kind", with_blocks({{0, 3, {1, 2, 3}}}), "Unknown block type."},
        DamageCase{"block_larger_than_the_buffer", with_blocks({{0, BLOCK_SKIP, {}, 1000}}),
                   "Block larger than the block buffer"},
        DamageCase{"skip_lines_past_the_frame", with_blocks({{5, BLOCK_SKIP, {}}}),
                   "Block starts past the end of the frame"},
        DamageCase{"lzo_past_the_frame", with_blocks({{1, BLOCK_LZO, full_lzo(16, 4)}}),
                   "Block writes past the end of the frame"},
        DamageCase{"lzo_garbage", with_blocks({{0, BLOCK_LZO, {0x11, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x02}}}),
                   "LZO block does not decode cleanly"},
        DamageCase{"skip_runs_past_the_frame", with_blocks({{3, BLOCK_SKIP, {10, 7, 1, 2, 3, 4, 5, 6, 7}}}),
                   "Block writes past the end of the frame"},
        DamageCase{"skip_runs_end_inside_a_packet", with_blocks({{0, BLOCK_SKIP, {0, 4, 1, 2}}}),
                   "Skip block ends inside a packet"},
        DamageCase{"fewer_records_than_counted", KrfBuilder(2, 16, 4, 1).palette(grey_palette()).record_count(2).bytes(),
                   "KRF file ends before its last record"},
        DamageCase{"ends_inside_a_palette", truncated(KrfBuilder(2, 16, 4, 1).palette(grey_palette()).bytes(), 1),
                   "KRF file ends inside a record"},
        DamageCase{"ends_inside_a_block", truncated(with_blocks({{0, BLOCK_LZO, full_lzo(16, 4)}}, 1), 2),
                   "KRF file ends inside a record"},
        DamageCase{"header_cut_short", Bytes{'K', 'R', 'F', 'N', 'I', 'M', 2, 1, 0}, "KRF file ends inside its header"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(PlayerBuffers, TinyFramesHoldBlocksLargerThanTwiceTheFrame)
{
    // A 1 x 1 animation: its LZO block is several bytes for one pixel.
    TempDir dir;
    const Bytes block = lzo_compress_pixels({7});
    ASSERT_GT(block.size(), 2u);
    PlayOptions options;
    options.on_present = key_after(1);
    const PlayResult result =
        play({dir.write("a.krf", KrfBuilder(1, 1, 1, 1).image({{0, BLOCK_LZO, block}}).bytes())}, options);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_FALSE(result.shown.empty());
    EXPECT_EQ(result.shown.back().pixels[99 * 320 + 159], 7);
}

TEST(PlayerBuffers, RandomDamageEndsCleanly)
{
    // Damaged copies of a small animation with LZO and skip blocks: each run
    // plays until the key or ends with a message and exit code 255; the
    // sanitizers catch any read or write out of bounds on the way.
    const Bytes original = simple_animation(40, 30, 6, 3);
    std::uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1103515245 + 12345, seed >> 8; };
    TempDir dir;
    for (int round = 0; round < 150; ++round) {
        Bytes damaged = original;
        for (int hits = 1 + next() % 6; hits > 0; --hits)
            damaged[17 + next() % (damaged.size() - 17)] = static_cast<std::uint8_t>(next());
        if (round % 5 == 0) damaged.resize(17 + next() % (damaged.size() - 17));
        PlayOptions options;
        options.script = [] { vpc_key_hold(200, KEY_SPACE, -1); };
        const PlayResult result = play({dir.write("a.krf", damaged)}, options);
        ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 255) << "round " << round;
        EXPECT_TRUE(result.mode_at_end.text_mode) << "round " << round;
    }
}

// ---------------------------------------------------------------- from krfmake

struct SourceCase {
    const char* name;
    std::uint16_t type;  // FLI (6-bit palettes) or FLC (8-bit palettes)
    int width, height;
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class FromKrfmake : public testing::TestWithParam<SourceCase> {};

TEST_P(FromKrfmake, ShowsTheSourceFramesOneByOne)
{
    // A generated animation with moving content and a palette that changes
    // every third frame, converted by the krfmake program.
    const SourceCase& c = GetParam();
    const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
    const int colour_scale = c.type == FLIC_TYPE_FLI ? 1 : 4;
    std::vector<FlicImage> images;
    for (int f = 0; f < 12; ++f) {
        FlicImage image{Bytes(pixels), Bytes(768)};
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::size_t x = i % c.width, y = i / c.width;
            image.pixels[i] = static_cast<std::uint8_t>(((x + 2 * f) / 4 + (y + f) / 3) % 32 + (x > static_cast<std::size_t>(10 * f % c.width) ? 32 : 0));
        }
        for (int e = 0; e < 768; ++e) image.palette[e] = static_cast<std::uint8_t>(((e + f / 3 * 7) % 64) * colour_scale);
        images.push_back(std::move(image));
    }
    TempDir dir;
    ASSERT_TRUE(flic_write_file(dir.path("a.flc"), flic_build(flic_animation(c.type, c.width, c.height, 5, images, true))));
    ASSERT_EQ(run_krfmake({dir.path("a.flc"), dir.path("a.krf")}).exit_code, 0);

    std::vector<Shown> shown;
    PlayOptions options;
    options.script = [] { vpc_key_hold(40, KEY_SPACE, -1); };
    options.on_present = [&](const std::vector<Shown>& all) { shown.push_back(all.back()); };
    const PlayResult result = play({dir.path("a.krf"), "-S2"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::size_t next = 0;
    for (const Shown& picture : shown) {
        if (next == images.size()) break;
        const std::size_t left = (picture.width - c.width) / 2;
        const std::size_t top = (picture.height - c.height) / 2;
        std::array<DacEntry, 256> dac;
        for (int e = 0; e < 256; ++e)
            dac[e] = {static_cast<std::uint8_t>(images[next].palette[3 * e] / colour_scale),
                      static_cast<std::uint8_t>(images[next].palette[3 * e + 1] / colour_scale),
                      static_cast<std::uint8_t>(images[next].palette[3 * e + 2] / colour_scale)};
        if (picture.crop(left, top, c.width, c.height) == images[next].pixels && picture.dac == dac) ++next;
    }
    EXPECT_EQ(next, images.size()) << "source frame " << next << " never shown";
}

INSTANTIATE_TEST_SUITE_P(Player, FromKrfmake,
                         testing::Values(SourceCase{"fli_direct", FLIC_TYPE_FLI, 320, 200},
                                         SourceCase{"flc_centred", FLIC_TYPE_FLC, 101, 61},
                                         SourceCase{"flc_vesa", FLIC_TYPE_FLC, 640, 401}),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- samples

class Samples : public testing::TestWithParam<const char*> {};

TEST_P(Samples, ShowsTheImagesTheFileHolds)
{
    if (const std::string missing = sample_missing(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.path("a.krf");
    ASSERT_EQ(run_krfmake({sample_path(GetParam()), krf}).exit_code, 0);
    auto file = parse_krf(read_file_bytes(krf));
    ASSERT_TRUE(file);
    auto images = replay_krf(*file);
    ASSERT_TRUE(images);
    const std::size_t count = images->size();
    // Images before the first palette record show in the colours that the
    // mode set left in the DAC: only their pixels are compared.
    std::vector<bool> has_palette;
    bool palette_seen = false;
    for (const KrfRecord& record : file->records) {
        palette_seen = palette_seen || record.header.type == RECORD_PALETTE;
        if (record.header.type == RECORD_IMAGE) has_palette.push_back(palette_seen);
    }

    // Play a little more than one pass: every image is held one tick.
    std::vector<Bytes> shown;
    std::vector<std::array<DacEntry, 256>> palettes;
    const std::size_t width = file->header.width, height = file->header.height;
    PlayOptions options;
    options.script = [&] { vpc_key_hold(static_cast<double>(count) + 20, KEY_SPACE, -1); };
    options.on_present = [&](const std::vector<Shown>& all) {
        const Shown& now = all.back();
        const std::size_t left = (now.width - width) / 2;
        const std::size_t top = height < now.height ? (now.height - height) / 2 : 0;
        Bytes inside = now.crop(left, top, width, height);
        if (!shown.empty() && shown.back() == inside && palettes.back() == now.dac) return;
        shown.push_back(std::move(inside));
        palettes.push_back(now.dac);
    };
    const PlayResult result = play({krf, "-S1"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Each image the file holds appears, in order, with its palette.
    std::size_t next = 0;
    for (std::size_t i = 0; i < shown.size() && next < count; ++i) {
        // The DAC keeps the low 6 bits of each value (onyx_test2.fli has
        // COLOR_64 values above 63).
        std::array<DacEntry, 256> expected_dac;
        const Bytes& palette = (*images)[next].palette;
        for (int e = 0; e < 256; ++e)
            expected_dac[e] = {static_cast<std::uint8_t>(palette[3 * e] & 63),
                               static_cast<std::uint8_t>(palette[3 * e + 1] & 63),
                               static_cast<std::uint8_t>(palette[3 * e + 2] & 63)};
        if (shown[i] == (*images)[next].pixels && (!has_palette[next] || palettes[i] == expected_dac)) ++next;
        // Consecutive equal images are shown as one picture.
        while (next < count && next > 0 && (*images)[next].pixels == (*images)[next - 1].pixels &&
               (*images)[next].palette == (*images)[next - 1].palette)
            ++next;
    }
    EXPECT_EQ(next, count) << "image " << next << " of " << count << " never shown";
}

// pillow_a.fli: 211 of its 384 frames hold no chunk and repeat the picture
// before them. Each frame is one image, held for the delay: image k is on the
// screen from k x 70 ticks, and the second pass begins after 384 x 70.
TEST(SamplePillowA, EveryFrameIsShownForItsDelay)
{
    const char* name = "pillow_a.fli";
    if (const std::string missing = sample_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.path("a.krf");
    ASSERT_EQ(run_krfmake({sample_path(name), krf}).exit_code, 0);
    const auto file = parse_krf(read_file_bytes(krf));
    ASSERT_TRUE(file);
    const auto images = replay_krf(*file);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 384u);
    ASSERT_EQ(file->header.delay, 70u);
    ASSERT_NE(images->back().pixels, images->front().pixels);

    const double image_ms = 70 * tick_ms;
    PlayOptions options;
    options.script = [&] { vpc_key_hold(386 * image_ms, KEY_SPACE, -1); };
    const PlayResult result = play({krf}, options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Decoded straight into video memory: a picture is presented when an
    // image that changes it is decoded, at the start of its hold. Of the
    // pictures presented at one moment the last one stays.
    bool second_pass_seen = false;
    for (std::size_t i = 0; i < result.shown.size(); ++i) {
        const Shown& shown = result.shown[i];
        if (i + 1 < result.shown.size() && result.shown[i + 1].time_ms == shown.time_ms) continue;
        if (shown.time_ms == 0 && shown.pixels == Bytes(320 * 200, 0)) continue;  // the mode set
        const long k = std::lround(shown.time_ms / image_ms);
        EXPECT_NEAR(shown.time_ms, static_cast<double>(k) * image_ms, 0.01);
        ASSERT_LT(k, 386);
        EXPECT_EQ(shown.pixels, (*images)[static_cast<std::size_t>(k) % 384].pixels) << "at " << shown.time_ms << " ms";
        second_pass_seen |= k == 384;
    }
    EXPECT_TRUE(second_pass_seen) << "the second pass begins after 384 x 70 ticks";
}

INSTANTIATE_TEST_SUITE_P(Player, Samples, testing::ValuesIn(converted_samples()),
                         [](const testing::TestParamInfo<const char*>& info) { return test_name_of(info.param); });

}  // namespace
