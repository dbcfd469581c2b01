// The clock: the idle call in virtual time, a program spinning on the poll,
// and waits for ticks in real time.
#include <gtest/gtest.h>

#include "vpc_test_support.h"

namespace {

TEST_F(VirtualPcTest, IdleJumpsToTheNextEventAndStopsAtTheTimeLimit)
{
    vpc_key_press(3, KEY_SPACE);
    release_time_slice();
    EXPECT_NEAR(vpc_time_ms(), 3, 1e-3) << "the key comes before the BIOS tick";
    release_time_slice();
    EXPECT_NEAR(vpc_time_ms(), BIOS_TICK_MS, 1e-3);

    vpc_stop();
    config.time_limit_ms = 100;
    vpc_start(config);
    EXPECT_THROW(
        for (;;) release_time_slice(), VpcTimeLimit);
    EXPECT_LE(vpc_time_ms(), 100);
}

TEST_F(VirtualPcTest, ProgramSpinningOnThePollStillSeesTimePass)
{
    take_vector(9, recording_keyboard_handler);
    vpc_key_press(100, KEY_SPACE);
    for (int i = 0; i < 15; ++i) poll_host_events();
    EXPECT_EQ(vpc_time_ms(), 0) << "a few polls between idle calls cost nothing";
    int polls = 0;
    while (handler_bytes.empty() && polls < 10000) {
        poll_host_events();
        ++polls;
    }
    EXPECT_EQ(handler_bytes, std::vector<std::uint8_t>{0x39});
    EXPECT_NEAR(vpc_time_ms(), 100, 1e-3);
    EXPECT_LT(polls, 100);
}

// Real time: a wait on the timer sleeps once to the tick it needs, and every
// tick that fell due meanwhile still reaches vector 8, one call each.
class RealTimePcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config.virtual_time = false;
        config.time_limit_ms = 0;
        vpc_start(config);
    }
    void TearDown() override { vpc_stop(); }
    VpcConfig config;
};

TEST_F(RealTimePcTest, AWaitForTicksDeliversEveryTickThatFellDueAndNeverEndsEarly)
{
    take_vector(8, counting_timer_handler);
    set_divisor(1193);
    const double loaded_at = vpc_time_ms();
    release_time_slice_ticks(20);
    const auto due = static_cast<std::size_t>((vpc_time_ms() - loaded_at) / TICK_MS + 1e-9);
    EXPECT_GE(handler_times.size(), 20u) << "the idle call returns once the 20th tick may have come";
    // The divisor's load and the clock read after it may straddle a tick.
    EXPECT_NEAR(static_cast<double>(handler_times.size()), static_cast<double>(due), 1.0)
        << "one handler call per tick that fell due";

    handler_times.clear();
    handler_sends_eoi = false;
    release_time_slice_ticks(5);
    EXPECT_EQ(handler_times.size(), 1u) << "no second delivery before the end of interrupt";
    handler_sends_eoi = true;
    outp(0x20, 0x20);
    EXPECT_GE(handler_times.size(), 5u) << "the ticks held back follow the end of interrupt";
}

std::vector<std::uint8_t> key_bytes_seen;
void key_byte_handler()
{
    key_bytes_seen.push_back(inp(0x60));
    outp(0x20, 0x20);
}

TEST_F(RealTimePcTest, AKeyByteEndsAWaitForTicksEarly)
{
    take_vector(8, counting_timer_handler);
    key_bytes_seen.clear();
    dos_setvect(9, FarAddress{CODE_SELECTOR, key_byte_handler});
    set_divisor(1193);
    vpc_key_press(vpc_time_ms() + 20, KEY_SPACE);
    release_time_slice_ticks(5000);
    EXPECT_EQ(key_bytes_seen, std::vector<std::uint8_t>{0x39});
    EXPECT_LT(handler_times.size(), 5000u) << "woken by the key byte, not by the 5000th tick";
}

}  // namespace
