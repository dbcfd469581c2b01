// The virtual PC as a whole: the log, a fresh state at every start, the
// settings from the environment, and SIGINT holding Escape down.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "vpc_test_support.h"

namespace {

// The fixture has already started the PC, and the log must hold exactly the five entries made
// here, so start-up itself must leave none behind.
TEST_F(VirtualPcTest, LogRecordsCallsAndPortsInOrder)
{
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
    disable_interrupts();
    outp(0x3C8, 5);
    inp(0x80);
    enable_interrupts();
    const auto& log = vpc_log();
    // An ASSERT rather than an EXPECT, because a shorter log would make the indexing below read
    // past its end.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, VpcLogKind::interrupt);
    EXPECT_EQ(log[0].number, 0x10);
    // An interrupt's entry carries the function asked for in eax, here mode 0x13.
    EXPECT_EQ(log[0].value, 0x13u);
    EXPECT_EQ(log[1].kind, VpcLogKind::disable);
    EXPECT_EQ(log[2].kind, VpcLogKind::port_out);
    EXPECT_EQ(log[2].number, 0x3C8);
    EXPECT_EQ(log[2].value, 5u);
    EXPECT_EQ(log[3].kind, VpcLogKind::port_in);
    // A read is logged with the byte it returned, not one the caller gave; port 0x80 gives 0xFF
    // here.
    EXPECT_EQ(log[3].value, 0xFFu);
    EXPECT_EQ(log[4].kind, VpcLogKind::enable);
}

// A plain TEST, as it makes its own two starts and stops, where the fixture would add another pair
// around them. The first run changes the DAC, the timer, a vector and the clock, so that the
// second can show each of them back at its starting value.
TEST(VirtualPcStart, FreshStateEveryStart)
{
    VpcConfig config;
    vpc_start(config);
    // Index 0 and then a single component: entry 0 gets red 63, and the DAC is left waiting for
    // green when the PC stops.
    outp(0x3C8, 0);
    outp(0x3C9, 63);
    set_divisor(1193);
    // The handler only acknowledges the interrupt; what counts is its address, which the second
    // run must not find in vector 9.
    dos_setvect(9, FarAddress{CODE_SELECTOR, silent_handler});
    vpc_advance_ms(50);
    vpc_stop();
    EXPECT_EQ(inp(0x60), 0xFF) << "a stopped PC answers nothing";

    vpc_start(config);
    EXPECT_EQ(vpc_time_ms(), 0);
    // The PIT's counter has 16 bits and takes a written 0 as 65536, the slowest rate, about 18.2
    // ticks a second.
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    EXPECT_EQ(vpc_dac()[0], (DacEntry{0, 0, 0}));
    EXPECT_NE(dos_getvect(9).handler, silent_handler);
    EXPECT_TRUE(vpc_mode().text_mode);
    vpc_stop();
}

TEST(VirtualPcEnvironment, BackendAndProfilesFromTheEnvironment)
{
    // The environment belongs to the whole process, so whatever the shell or an earlier test left
    // there is cleared before the defaults are checked.
    unsetenv("KRF_VIDEO");
    unsetenv("KRF_WINDOWED");
    unsetenv("KRF_VIRTUAL_TIME");
    unsetenv("KRF_VBE");
    unsetenv("KRF_KEY_AT_MS");
    unsetenv("KRF_SCALE");
    VpcConfig config = vpc_config_from_environment();
    EXPECT_EQ(config.video, "sdl");
    EXPECT_FALSE(config.windowed);
    EXPECT_FALSE(config.virtual_time);
    EXPECT_TRUE(config.catch_sigint);
    EXPECT_FALSE(config.log) << "a long run keeps no log";
    EXPECT_EQ(config.vbe.version, 0x0200);
    EXPECT_EQ(config.scale, ScaleMode::sharp);

    setenv("KRF_VIDEO", "headless", 1);
    setenv("KRF_WINDOWED", "1", 1);
    setenv("KRF_VIRTUAL_TIME", "1", 1);
    setenv("KRF_VBE", "nolfb", 1);
    setenv("KRF_KEY_AT_MS", "250", 1);
    config = vpc_config_from_environment();
    EXPECT_EQ(config.video, "headless");
    EXPECT_TRUE(config.windowed);
    EXPECT_TRUE(config.virtual_time);
    EXPECT_FALSE(config.vbe.modes[0].linear);
    EXPECT_EQ(config.escape_at_ms, 250);

    // KRF_VIRTUAL_TIME is still 1 from the block above; only the video backend changes, and that
    // alone must turn virtual time off.
    setenv("KRF_VIDEO", "sdl", 1);
    setenv("KRF_VBE", "none", 1);
    config = vpc_config_from_environment();
    EXPECT_FALSE(config.virtual_time) << "virtual time is for headless runs only";
    EXPECT_FALSE(config.vbe.answers_info);

    for (const auto& [value, mode] : {std::pair{"integer", ScaleMode::integer}, std::pair{"nearest", ScaleMode::nearest},
                                      std::pair{"sharp", ScaleMode::sharp}}) {
        setenv("KRF_SCALE", value, 1);
        EXPECT_EQ(vpc_config_from_environment().scale, mode) << value;
    }
    setenv("KRF_SCALE", "bilinear", 1);
    // The capture has to begin before the settings are read, since the message is written during
    // that call.
    testing::internal::CaptureStderr();
    config = vpc_config_from_environment();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krfshow: KRF_SCALE=bilinear is not sharp, integer or nearest; scaling sharp\n");
    EXPECT_EQ(config.scale, ScaleMode::sharp);
    for (const char* name : {"KRF_VIDEO", "KRF_WINDOWED", "KRF_VIRTUAL_TIME", "KRF_VBE", "KRF_KEY_AT_MS", "KRF_SCALE"})
        unsetenv(name);
}

// Every setting with a value it does not take says so on standard error,
// naming the variable, the value and what the run takes instead, which is
// the setting's default.
struct BadSetting {
    const char* name;
    const char* value;
    const char* message;  // "" for a value that is taken
    // Checks the resulting config, for accepted values as well as for refused ones.
    std::function<bool(const VpcConfig&)> taken;
};

TEST(VirtualPcEnvironment, BadValuesAreNamedAndTheDefaultTaken)
{
    // The KRF_KEY_AT_MS rows mark out its range: 2147483647 is taken and 2147483648 is not. inf
    // and 1e300 count as numbers out of range, while nan, a trailing unit and a leading space are
    // no numbers at all. A negative escape_at_ms means that no key is scripted, so 0 has to stay a
    // valid time.
    const BadSetting cases[] = {
        {"KRF_VIDEO", "bogus", "krfshow: KRF_VIDEO=bogus is not sdl or headless; playing with sdl\n",
         [](const VpcConfig& c) { return c.video == "sdl"; }},
        {"KRF_VBE", "bogus", "krfshow: KRF_VBE=bogus is not 2.0, 1.2, nolfb or none; VBE 2.0\n",
         [](const VpcConfig& c) { return c.vbe.version == 0x0200 && c.vbe.answers_info && c.vbe.modes[0].linear; }},
        {"KRF_VBE", "2.0", "", [](const VpcConfig& c) { return c.vbe.version == 0x0200; }},
        {"KRF_WINDOWED", "yes", "krfshow: KRF_WINDOWED=yes is not 1 or 0; playing full screen\n",
         [](const VpcConfig& c) { return !c.windowed; }},
        {"KRF_WINDOWED", "0", "", [](const VpcConfig& c) { return !c.windowed; }},
        {"KRF_VIRTUAL_TIME", "true", "krfshow: KRF_VIRTUAL_TIME=true is not 1 or 0; playing in real time\n",
         [](const VpcConfig& c) { return !c.virtual_time; }},
        {"KRF_KEY_AT_MS", "inf", "krfshow: KRF_KEY_AT_MS=inf is out of range (0 to 2147483647 ms); no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
        {"KRF_KEY_AT_MS", "1e300",
         "krfshow: KRF_KEY_AT_MS=1e300 is out of range (0 to 2147483647 ms); no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
        {"KRF_KEY_AT_MS", "-5", "krfshow: KRF_KEY_AT_MS=-5 is out of range (0 to 2147483647 ms); no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
        {"KRF_KEY_AT_MS", "2147483648",
         "krfshow: KRF_KEY_AT_MS=2147483648 is out of range (0 to 2147483647 ms); no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
        {"KRF_KEY_AT_MS", "2147483647", "", [](const VpcConfig& c) { return c.escape_at_ms == 2147483647; }},
        {"KRF_KEY_AT_MS", "12.5", "", [](const VpcConfig& c) { return c.escape_at_ms == 12.5; }},
        {"KRF_KEY_AT_MS", "0", "", [](const VpcConfig& c) { return c.escape_at_ms == 0; }},
        {"KRF_KEY_AT_MS", "250ms", "krfshow: KRF_KEY_AT_MS=250ms is not a number of milliseconds; no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
        {"KRF_KEY_AT_MS", "nan", "krfshow: KRF_KEY_AT_MS=nan is not a number of milliseconds; no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
        {"KRF_KEY_AT_MS", " 5", "krfshow: KRF_KEY_AT_MS= 5 is not a number of milliseconds; no key is scripted\n",
         [](const VpcConfig& c) { return c.escape_at_ms < 0; }},
    };
    // KRF_SCALE has no row above but is cleared too, because a bad value inherited from outside
    // would add its own message to the captured text.
    const char* const names[] = {"KRF_VIDEO", "KRF_WINDOWED", "KRF_VIRTUAL_TIME", "KRF_VBE", "KRF_KEY_AT_MS", "KRF_SCALE"};
    for (const BadSetting& c : cases) {
        // Each case starts from an empty environment, so the message can only come from the one
        // variable under test.
        for (const char* name : names) unsetenv(name);
        // Virtual time is taken in headless runs alone.
        if (std::string(c.name) == "KRF_VIRTUAL_TIME") setenv("KRF_VIDEO", "headless", 1);
        setenv(c.name, c.value, 1);
        testing::internal::CaptureStderr();
        const VpcConfig config = vpc_config_from_environment();
        // The whole text is compared, so an accepted value, whose message is empty, must print
        // nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name << "=" << c.value;
        EXPECT_TRUE(c.taken(config)) << c.name << "=" << c.value;
    }
    for (const char* name : names) unsetenv(name);
}

TEST(VirtualPcHost, SigintHoldsEscapeDown)
{
    VpcConfig config;
    // Without a handler, the SIGINT raised below would by default end the test process.
    config.catch_sigint = true;
    vpc_start(config);
    // This must follow vpc_start, as every start brings fresh vectors and would drop the recorder.
    install_irq1_recorder();
    std::raise(SIGINT);
    poll_host_events();
    // 0x01 is the scan code for Escape going down; its release would be the same code with the top
    // bit set, 0x81.
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x01}));
    // Long enough for the keyboard's initial delay to pass and repeats to follow.
    vpc_advance_ms(700);
    EXPECT_GT(irq1_bytes.size(), 1u) << "held: the keyboard repeats it";
    EXPECT_EQ(std::count(irq1_bytes.begin(), irq1_bytes.end(), 0x81), 0) << "never released";
    vpc_stop();
}

}  // namespace
