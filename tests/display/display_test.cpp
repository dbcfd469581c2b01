// Display modes and palette on the virtual PC, against BIOS profiles built
// for each case: mode 1 without VBE, the VESA modes with and without a linear
// frame buffer, refused and missing modes, the VORTEX rule, the palette paths
// and the DAC port sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "display.h"
#include "dos.h"
#include "real_mode.h"
#include "vpc.h"

namespace {

// Each test calls start() itself, once its BIOS profile is built, and TearDown stops the machine.
// Tests that loop over cases also call vpc_stop after each case, so vpc_stop must tolerate a
// second call with nothing running.
class DisplayTest : public ::testing::Test {
protected:
    // The display and real-mode modules keep state between runs in one process. Without the two
    // resets a case would see the screen variables of the case before it, and checks for 0 or a
    // null screen_base would mean nothing.
    void start(const VpcConfig& config)
    {
        vpc_start(config);
        display_reset_state();
        real_mode_reset_state();
    }
    void SetUp() override {}
    void TearDown() override { vpc_stop(); }
};

// Calls to interrupt 0x10 with this value in AX, whether they were logged as real-mode calls or as
// plain interrupts. The whole of AX is compared, so 0x0013 finds the setting of mode 0x13 and no
// other mode. The entries are copies in log order.
std::vector<VpcLogEntry> bios_calls(std::uint16_t function)
{
    std::vector<VpcLogEntry> calls;
    for (const VpcLogEntry& e : vpc_log())
        if ((e.kind == VpcLogKind::real_mode || e.kind == VpcLogKind::interrupt) && e.number == 0x10 &&
            (e.value & 0xFFFF) == function)
            calls.push_back(e);
    return calls;
}

// What `number` means depends on the kind: an interrupt for real_mode, a port for port_out.
int count_kind(VpcLogKind kind, std::uint16_t number)
{
    return static_cast<int>(std::count_if(vpc_log().begin(), vpc_log().end(), [&](const VpcLogEntry& e) {
        return e.kind == kind && e.number == number;
    }));
}

bool any_vbe_call()
{
    // VBE functions share the high byte 0x4F in AX, so the mask finds 0x4F02 and 0x4F0A alike.
    return std::any_of(vpc_log().begin(), vpc_log().end(),
                       [](const VpcLogEntry& e) { return e.number == 0x10 && (e.value & 0xFF00) == 0x4F00; });
}

// default_palette as the DAC holds it: 248 to 255 repeat 8 to 15, which the
// VGA BIOS's own palette leaves black.
bool default_palette_loaded()
{
    const auto dac = vpc_dac();
    // An all-black DAC would pass this loop; the single entries compared below rule that out.
    for (int i = 0; i < 8; ++i)
        if (dac[248 + i] != dac[8 + i]) return false;
    return dac[1] == (DacEntry{0, 0, 42}) && dac[32] == (DacEntry{0, 0, 63}) && dac[36] == (DacEntry{63, 0, 63}) &&
           dac[127] == (DacEntry{0, 7, 28}) && dac[31] == (DacEntry{63, 63, 63});
}

TEST_F(DisplayTest, ModeOneNeedsNoVbe)
{
    VpcConfig config;
    config.vbe = vbe_profile_none();
    start(config);
    // Port 0x3C8 selects entry 1 and three writes to 0x3C9 make it {5, 5, 5}. Finding {0, 0, 42}
    // there later shows that the mode set loaded a palette of its own.
    outp(0x3C8, 1);  // something else in the DAC first
    for (int i = 0; i < 3; ++i) outp(0x3C9, 5);
    EXPECT_EQ(set_graphics_mode(0x10001), 0) << "only the low 16 bits count";
    EXPECT_EQ(screen_linear, 1);
    EXPECT_EQ(screen_width, 320);
    EXPECT_EQ(screen_height, 200);
    EXPECT_EQ(screen_base, vpc_video_memory().data());
    EXPECT_FALSE(any_vbe_call());
    // No real-mode call, yet one call of 0x0013 below: mode 1 goes to the BIOS as a plain
    // interrupt.
    EXPECT_EQ(count_kind(VpcLogKind::real_mode, 0x10), 0);
    ASSERT_EQ(bios_calls(0x0013).size(), 1u);
    EXPECT_EQ(vpc_mode().number, 0x13);
    EXPECT_EQ(vpc_dos_blocks_in_use(), 0) << "no transfer buffer for mode 1";
    // The VGA BIOS's own palette: the 16 colours, the grey ramp, and 248 to
    // 255 black, where default_palette repeats 8 to 15.
    const auto dac = vpc_dac();
    EXPECT_EQ(dac[1], (DacEntry{0, 0, 42}));
    EXPECT_EQ(dac[20], (DacEntry{14, 14, 14}));
    EXPECT_EQ(dac[32], (DacEntry{0, 0, 63}));
    EXPECT_EQ(dac[255], (DacEntry{0, 0, 0}));
    EXPECT_FALSE(default_palette_loaded());
}

TEST_F(DisplayTest, LinearModesAreSetWithBitFourteenAndShowWhatIsWritten)
{
    struct Case {
        std::uint16_t mode, width, height;
    };
    for (const Case c : {Case{0x100, 640, 400}, Case{0x101, 640, 480}, Case{0x103, 800, 600}, Case{0x105, 1024, 768}}) {
        start(VpcConfig{});
        std::vector<std::vector<std::uint8_t>> pictures;
        // The observer holds a reference to `pictures`, so the machine is stopped before the
        // vector leaves scope at the end of the loop body. Pixels are copied, and text screens are
        // left out so that back() is a graphics picture.
        vpc_set_present_observer([&](const VpcFrame& f) {
            if (!f.text_mode) pictures.emplace_back(f.pixels.begin(), f.pixels.end());
        });
        ASSERT_EQ(set_graphics_mode(c.mode), 0) << c.mode;
        EXPECT_EQ(screen_linear, 1);
        EXPECT_EQ(screen_width, c.width);
        EXPECT_EQ(screen_height, c.height);
        const auto sets = bios_calls(0x4F02);
        ASSERT_EQ(sets.size(), 1u);
        // Bit 14 asks VBE for the linear frame buffer: mode 0x101 is set as 0x4101.
        EXPECT_EQ(sets[0].ebx, c.mode | 0x4000u);
        EXPECT_TRUE(vpc_mode().linear);
        EXPECT_TRUE(default_palette_loaded());

        // In mode 0x100 this is offset 640 x 400 - 1 = 255999, well beyond a 64 KB window, so the
        // write lands in the right place only with the whole frame buffer mapped.
        screen_base[c.width * c.height - 1] = 9;  // the last pixel, through the mapped frame buffer
        poll_host_events();
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.back().size(), std::size_t{c.width} * c.height);
        EXPECT_EQ(pictures.back().back(), 9);
        vpc_stop();
    }
}

// Without a linear frame buffer the mode number goes out without bit 14, as 0x0101. The call still
// succeeds and sets width and height, but screen_linear stays 0 and screen_base keeps the null
// from start(), so drawing code must look at screen_linear first.
TEST_F(DisplayTest, ModesWithoutALinearFrameBufferAreEnteredWindowed)
{
    for (const VbeProfile& profile : {vbe_profile_no_lfb(), vbe_profile_1_2()}) {
        VpcConfig config;
        config.vbe = profile;
        start(config);
        EXPECT_EQ(set_graphics_mode(0x101), 0);
        EXPECT_EQ(screen_linear, 0);
        EXPECT_EQ(screen_base, nullptr) << "left as it was";
        EXPECT_EQ(screen_width, 640);
        EXPECT_EQ(screen_height, 480);
        const auto sets = bios_calls(0x4F02);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].ebx, 0x0101u);
        EXPECT_FALSE(vpc_mode().text_mode);
        vpc_stop();
    }
}

TEST_F(DisplayTest, AModeThatCannotBeUsedLeavesTheDisplayAlone)
{
    struct Case {
        const char* what;
        VbeProfile profile;
        // Expected calls of 0x4F02. A refusal shows only once the set is tried, hence 1; a missing
        // mode or BIOS is noticed before that, hence 0.
        int mode_sets;
    };
    VbeProfile refusing;
    vbe_profile_mode(refusing, 0x103)->refuse_set = true;
    VbeProfile missing;
    // The case depends on 0x103 being third in the default mode list; with another order the mode
    // would still be offered and the case would fail.
    missing.modes.erase(missing.modes.begin() + 2);
    const Case cases[] = {
        {"the BIOS refuses the mode set", refusing, 1},
        {"the mode is not offered", missing, 0},
        {"no VBE BIOS", vbe_profile_none(), 0},
    };
    for (const Case& c : cases) {
        VpcConfig config;
        config.vbe = c.profile;
        start(config);
        EXPECT_EQ(set_graphics_mode(0x103), 1) << c.what;
        EXPECT_EQ(screen_linear, 0) << c.what;
        EXPECT_EQ(screen_width, 0) << c.what;
        EXPECT_EQ(screen_base, nullptr) << c.what;
        EXPECT_EQ(static_cast<int>(bios_calls(0x4F02).size()), c.mode_sets) << c.what;
        EXPECT_TRUE(vpc_mode().text_mode) << c.what;
        vpc_stop();
    }
}

// The rows fix the order of choice. 0x4F0A is asked first, and its protected-mode code is called
// if there is any; otherwise 0x4F09 sets the palette. Both are skipped for direct port writes when
// 0x4F00 goes unanswered, or when version 3.0 comes with an OEM string matching "vortex" in either
// case. Port writes number 256 entries x 3 colours = 768. Whichever path is taken, the DAC must
// end with the same palette.
TEST_F(DisplayTest, DefaultPaletteTakesThePathTheBiosOffers)
{
    struct Case {
        const char* what;
        std::uint16_t version;
        const char* oem;
        bool answers_info;
        bool pm_interface;
        int pm_calls;       // 0x4F0A
        int call_backs;     // the protected-mode palette code
        int palette_calls;  // 0x4F09
        int dac_writes;     // port 0x3C9
    };
    const Case cases[] = {
        {"VBE 2.0 with a protected-mode table", 0x0200, "Virtual", true, true, 1, 1, 0, 0},
        {"VBE 2.0 without one", 0x0200, "Virtual", true, false, 1, 0, 1, 0},
        {"VBE 3.0 from a vortex card", 0x0300, "vortex Systems", true, true, 0, 0, 0, 768},
        {"VBE 2.0 from a VORTEX card is kept", 0x0200, "VORTEX", true, true, 1, 1, 0, 0},
        {"a short OEM string never matches", 0x0300, "VORT", true, true, 1, 1, 0, 0},
        {"modes answered without 0x4F00", 0x0200, "Virtual", false, true, 0, 0, 0, 768},
    };
    for (const Case& c : cases) {
        VpcConfig config;
        config.vbe.version = c.version;
        config.vbe.oem_string = c.oem;
        config.vbe.answers_info = c.answers_info;
        config.vbe.protected_mode_interface = c.pm_interface;
        start(config);
        ASSERT_EQ(set_graphics_mode(0x100), 0) << c.what;
        EXPECT_EQ(static_cast<int>(bios_calls(0x4F0A).size()), c.pm_calls) << c.what;
        EXPECT_EQ(count_kind(VpcLogKind::call_back, 2), c.call_backs) << c.what;
        const auto palette_calls = bios_calls(0x4F09);
        EXPECT_EQ(static_cast<int>(palette_calls.size()), c.palette_calls) << c.what;
        if (!palette_calls.empty()) {
            EXPECT_EQ(palette_calls[0].ecx, 256u);
            EXPECT_EQ(palette_calls[0].edx, 0u);
        }
        EXPECT_EQ(count_kind(VpcLogKind::port_out, 0x3C9), c.dac_writes) << c.what;
        EXPECT_EQ(bios_calls(0x4F02).at(0).ebx, 0x4100u) << c.what;
        EXPECT_TRUE(default_palette_loaded()) << c.what;
        vpc_stop();
    }
}

TEST_F(DisplayTest, SetPaletteEntryWritesFourPortsWithDelaysBetween)
{
    start(VpcConfig{});
    ASSERT_EQ(set_graphics_mode(1), 0);
    // The mode set has filled the log already; clearing it lets the whole log be compared with the
    // expected steps.
    vpc_clear_log();
    set_palette_entry(255, 63, 63, 63);
    struct Step {
        VpcLogKind kind;
        std::uint16_t port;
        std::uint32_t value;
    };
    // Interrupts stay off from the index write to the last colour, so no handler can move the
    // DAC's index in between. The reads of port 0x80 are the delays; none follows the last write.
    const std::vector<Step> expected = {
        {VpcLogKind::disable, 0, 0},       {VpcLogKind::port_out, 0x3C8, 0xFF}, {VpcLogKind::port_in, 0x80, 0xFF},
        {VpcLogKind::port_out, 0x3C9, 63}, {VpcLogKind::port_in, 0x80, 0xFF},   {VpcLogKind::port_out, 0x3C9, 63},
        {VpcLogKind::port_in, 0x80, 0xFF}, {VpcLogKind::port_out, 0x3C9, 63},   {VpcLogKind::enable, 0, 0},
    };
    // Fatal on purpose: the loop indexes the log by the expected count.
    ASSERT_EQ(vpc_log().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(vpc_log()[i].kind, expected[i].kind) << i;
        EXPECT_EQ(vpc_log()[i].number, expected[i].port) << i;
        EXPECT_EQ(vpc_log()[i].value, expected[i].value) << i;
    }
    set_palette_entry(3, 1, 2, 3);
    EXPECT_EQ(vpc_dac()[3], (DacEntry{1, 2, 3}));
    EXPECT_EQ(vpc_dac()[255], (DacEntry{63, 63, 63}));
}

TEST_F(DisplayTest, TextModeIsBiosModeThreeAlsoBeforeAnyGraphicsMode)
{
    start(VpcConfig{});
    set_text_mode();
    // One entry in the whole log: with no graphics mode set before, there is nothing else to undo
    // or free.
    ASSERT_EQ(vpc_log().size(), 1u);
    EXPECT_EQ(bios_calls(0x0003).size(), 1u);
    ASSERT_EQ(set_graphics_mode(0x101), 0);
    set_text_mode();
    EXPECT_TRUE(vpc_mode().text_mode);
    EXPECT_EQ(screen_linear, 1) << "the display state is not reset";
}

// In-process runs of a program entry, for the ways out through dos_exit.
std::uint16_t program_mode;
// Sets the mode twice so that a second allocation of the transfer buffer would show. The first
// result is printed; when set_graphics_mode leaves through dos_exit, printf is never reached and
// the output stays empty.
int enter_mode_program(int, char**)
{
    std::printf("%d", set_graphics_mode(program_mode));
    set_graphics_mode(program_mode);
    return 0;
}

// A program entry takes no mode argument, so the mode travels in program_mode, which must be set
// before dos_run. The result is the program's exit code.
int run_enter_mode(std::uint16_t mode)
{
    program_mode = mode;
    char name[] = "krfshow";
    char* argv[] = {name, nullptr};
    return dos_run(enter_mode_program, 1, argv);
}

TEST_F(DisplayTest, TheTransferBufferIsAllocatedOnceAndFreedAtExit)
{
    start(VpcConfig{});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_enter_mode(0x105), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0");
    int allocations = 0, frees = 0;
    for (const VpcLogEntry& e : vpc_log()) {
        // Interrupt 0x31 is DPMI: 0x0100 allocates a block of DOS memory and 0x0101 frees one.
        // Each comparison adds 0 or 1.
        allocations += e.kind == VpcLogKind::interrupt && e.number == 0x31 && (e.value & 0xFFFF) == 0x0100;
        frees += e.kind == VpcLogKind::interrupt && e.number == 0x31 && (e.value & 0xFFFF) == 0x0101;
    }
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(vpc_dos_blocks_in_use(), 0);
}

TEST_F(DisplayTest, FailuresBelowTheModeSetEndWithExitCodeOne)
{
    struct Case {
        const char* what;
        VpcConfig config;
        std::uint8_t rows_after;
        int font_loads;  // 0x1112
    };
    VpcConfig no_lfb_mapping;
    no_lfb_mapping.vbe.lfb_mapping_fails = true;
    // Copied after the mapping failure is switched on, so this case fails the same way and differs
    // in its text rows alone.
    VpcConfig fifty_rows = no_lfb_mapping;
    fifty_rows.text_rows = 50;
    VpcConfig no_window;
    // The default profile offers a linear frame buffer, yet a window at segment 0 still ends the
    // program.
    no_window.vbe.win_a_segment = 0;
    VpcConfig no_dos_memory;
    no_dos_memory.dos_memory_fails = true;
    const Case cases[] = {
        {"the frame buffer cannot be mapped", no_lfb_mapping, 25, 0},
        {"the same from a 50-line screen", fifty_rows, 50, 1},
        {"window A at segment 0", no_window, 25, 0},
        {"no conventional memory for the transfer buffer", no_dos_memory, 25, 0},
    };
    for (const Case& c : cases) {
        start(c.config);
        testing::internal::CaptureStdout();
        // Exit code 1 with empty output shows that the program ended inside set_graphics_mode
        // rather than returning an error to its caller.
        EXPECT_EQ(run_enter_mode(0x101), 1) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_TRUE(vpc_mode().text_mode) << c.what;
        // Text mode 3 comes up with 25 rows. A 50-line screen needs the 8 x 8 font loaded again
        // through 0x1112: 400 scan lines / 8 = 50 rows.
        EXPECT_EQ(vpc_text_rows(), c.rows_after) << c.what;
        EXPECT_EQ(static_cast<int>(bios_calls(0x1112).size()), c.font_loads) << c.what;
        EXPECT_EQ(screen_linear, 0) << c.what;
        vpc_stop();
    }
}

}  // namespace
