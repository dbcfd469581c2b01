// The VGA's DAC ports, and what is presented: each changed picture through
// the DAC, and the hooks a screen capture watches.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "vpc_test_support.h"

namespace {

TEST_F(VirtualPcTest, DacPortsWriteAndReadWithAutoIncrement)
{
    outp(0x3C8, 254);
    for (std::uint8_t v : {1, 2, 3, 4, 5, 0xFF}) outp(0x3C9, v);
    EXPECT_EQ(vpc_dac()[254], (DacEntry{1, 2, 3}));
    EXPECT_EQ(vpc_dac()[255], (DacEntry{4, 5, 0x3F})) << "6 bits a component";
    outp(0x3C7, 254);
    EXPECT_EQ(inp(0x3C9), 1);
    EXPECT_EQ(inp(0x3C9), 2);
    EXPECT_EQ(inp(0x3C9), 3);
    EXPECT_EQ(inp(0x3C9), 4);
}

TEST_F(VirtualPcTest, PresentsEachChangedPictureThroughTheDac)
{
    std::vector<VpcFrame> frames;
    std::vector<std::vector<std::uint8_t>> pixels;
    vpc_set_present_observer([&](const VpcFrame& frame) {
        frames.push_back(frame);
        pixels.emplace_back(frame.pixels.begin(), frame.pixels.end());
    });
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
    ASSERT_EQ(frames.size(), 1u) << "a mode set presents at once";
    EXPECT_FALSE(frames[0].text_mode);
    EXPECT_EQ(frames[0].width, 320);
    EXPECT_EQ(frames[0].height, 200);
    EXPECT_EQ(pixels[0], std::vector<std::uint8_t>(64000, 0));

    std::uint8_t* screen = linear_to_pointer(0xA0000);
    screen[321] = 7;
    outp(0x3C8, 7);
    outp(0x3C9, 10);
    outp(0x3C9, 20);
    outp(0x3C9, 30);
    EXPECT_EQ(frames.size(), 1u) << "port I/O and memory writes do not present";
    poll_host_events();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(pixels[1][321], 7);
    EXPECT_EQ(frames[1].dac[7], (DacEntry{10, 20, 30}));
    poll_host_events();
    release_time_slice();
    EXPECT_EQ(frames.size(), 2u) << "nothing changed";

    outp(0x3C8, 0);
    outp(0x3C9, 63);
    release_time_slice();
    EXPECT_EQ(frames.size(), 3u) << "a DAC change alone is a new picture";

    regs.eax = 0x0003;
    int386(0x10, regs);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(frames[3].text_mode);
    EXPECT_TRUE(frames[3].pixels.empty());
}

// Each present says which lines changed since the one before: runs of
// lines, or every line after a mode set or a change of the DAC.
TEST_F(VirtualPcTest, PresentsSayWhichLinesChanged)
{
    struct Shown {
        bool all_changed;
        std::vector<std::pair<int, int>> changed;
    };
    std::vector<Shown> shown;
    vpc_set_present_observer([&](const VpcFrame& frame) {
        Shown s{frame.all_changed, {}};
        for (const VpcLines& lines : frame.changed) s.changed.emplace_back(lines.begin, lines.end);
        shown.push_back(s);
    });
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
    std::uint8_t* screen = linear_to_pointer(0xA0000);
    auto set_line = [&](int y, int x, std::uint8_t v) { screen[y * 320 + x] = v; };
    using Runs = std::vector<std::pair<int, int>>;

    set_line(0, 319, 1);  // the first line's last pixel
    set_line(5, 0, 2);
    set_line(6, 100, 2);
    set_line(7, 319, 2);
    set_line(9, 3, 3);
    set_line(199, 0, 4);  // the last line
    poll_host_events();
    set_line(6, 100, 0);  // back as it was presented first
    poll_host_events();
    outp(0x3C8, 9);
    for (std::uint8_t v : {1, 2, 3}) outp(0x3C9, v);
    set_line(50, 50, 5);
    poll_host_events();

    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[0].all_changed) << "the mode set";
    EXPECT_EQ(shown[0].changed, (Runs{{0, 200}}));
    EXPECT_FALSE(shown[1].all_changed);
    EXPECT_EQ(shown[1].changed, (Runs{{0, 1}, {5, 8}, {9, 10}, {199, 200}}));
    EXPECT_FALSE(shown[2].all_changed);
    EXPECT_EQ(shown[2].changed, (Runs{{6, 7}})) << "against the picture presented last";
    EXPECT_TRUE(shown[3].all_changed) << "the DAC changed";
    EXPECT_EQ(shown[3].changed, (Runs{{0, 200}}));
    EXPECT_EQ(presenter.presented_pixels, std::vector<std::uint8_t>(screen, screen + 64000));
}

// Text mode 3 clears the PC's own text screen (spaces, grey on black), and
// mode 0x83 keeps it, as the VGA BIOS does; the host's terminal is never
// written to (tests/player/terminal_test.cpp runs the programs on one).
TEST_F(VirtualPcTest, TextModeClearsTheTextScreenUnlessBitSevenKeepsIt)
{
    constexpr std::size_t TEXT_SCREEN = 0xB8000, CELLS = 80 * 25;
    const auto text_screen = [] { return vpc_conventional_memory().subspan(TEXT_SCREEN, 2 * CELLS); };
    const auto shown = [&] { return std::vector<std::uint8_t>(text_screen().begin(), text_screen().end()); };
    std::vector<std::uint8_t> text(2 * CELLS), clear(2 * CELLS);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>(i % 251 + 1);
        clear[i] = i % 2 ? 0x07 : ' ';
    }
    Registers regs;
    for (const auto& [mode, after] : {std::pair{0x0003u, &clear}, std::pair{0x0083u, &text}}) {
        std::copy(text.begin(), text.end(), text_screen().begin());
        regs.eax = mode;
        int386(0x10, regs);
        EXPECT_EQ(shown(), *after) << "mode " << std::hex << mode;
    }
}

// What a screen capture sees: each mode set with its size, and the clock's
// time before every move, while video memory and the DAC can still be read
// as they stood over the time that ends.
TEST_F(VirtualPcTest, HooksSeeModeSetsAndTheClockBeforeItMoves)
{
    std::vector<VpcMode> modes;
    std::vector<double> left;        // the clock's time at each hook call
    std::vector<double> going_to;    // the time it moves to
    std::vector<double> clock_then;  // vpc_time_ms() inside the hook
    std::vector<std::uint8_t> pixel_then;
    std::vector<VpcMode> setting, mode_before;
    std::vector<DacEntry> dac_before;
    vpc_set_hooks(VpcHooks{
        [&](const VpcMode& mode) { modes.push_back(mode); },
        [&](double ms, double to_ms) {
            left.push_back(ms);
            going_to.push_back(to_ms);
            clock_then.push_back(vpc_time_ms());
            const auto visible = vpc_visible_video_memory();
            pixel_then.push_back(visible.empty() ? 0 : visible[5]);
        },
        [&](const VpcMode& mode) {
            // Before the switch: the screen that ends is still there.
            setting.push_back(mode);
            mode_before.push_back(vpc_mode());
            dac_before.push_back(vpc_dac()[0]);
        },
        nullptr,
    });
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_FALSE(modes[0].text_mode);
    EXPECT_EQ(modes[0].width, 320);
    EXPECT_EQ(modes[0].height, 200);
    EXPECT_EQ(vpc_visible_video_memory().size(), 64000u);
    EXPECT_TRUE(left.empty()) << "the clock has not moved";

    linear_to_pointer(0xA0000)[5] = 42;
    release_time_slice();  // on to the BIOS's next tick
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], 0.0);
    EXPECT_EQ(clock_then[0], 0.0) << "called before the clock moves";
    EXPECT_EQ(pixel_then[0], 42);
    EXPECT_NEAR(vpc_time_ms(), BIOS_TICK_MS, 1e-3);

    vpc_advance_ms(200);
    ASSERT_GE(left.size(), 4u) << "one move per event on the way";
    for (std::size_t i = 1; i < left.size(); ++i) {
        EXPECT_GT(left[i], left[i - 1]);
        EXPECT_EQ(left[i], clock_then[i]);
        EXPECT_EQ(left[i], going_to[i - 1]) << "each move starts where the one before went";
    }
    EXPECT_LT(left.back(), vpc_time_ms());
    EXPECT_EQ(going_to.back(), vpc_time_ms());

    outp(0x3C8, 0);
    for (std::uint8_t v : {1, 2, 3}) outp(0x3C9, v);
    regs.eax = 0x0003;
    int386(0x10, regs);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_TRUE(modes[1].text_mode);
    EXPECT_TRUE(vpc_visible_video_memory().empty());

    ASSERT_EQ(setting.size(), 2u);
    EXPECT_FALSE(setting[0].text_mode);
    EXPECT_EQ(setting[0].width, 320);
    EXPECT_TRUE(mode_before[0].text_mode);
    EXPECT_TRUE(setting[1].text_mode);
    EXPECT_FALSE(mode_before[1].text_mode);
    EXPECT_EQ(dac_before[1], (DacEntry{1, 2, 3})) << "the DAC the program set, not yet the BIOS's";
}

}  // namespace
