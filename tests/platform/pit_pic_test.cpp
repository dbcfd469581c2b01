// PIT channel 0 and the master PIC: the BIOS clock at the standard divisor,
// ticks at a new divisor, and delivery only with interrupts enabled and after
// each end of interrupt.
#include <gtest/gtest.h>

#include "vpc_test_support.h"

namespace {

// Counts and times the calls to a vector 8 handler as virtual time is moved on, first with
// changing divisors, then with interrupts disabled or the end of interrupt left out. Ticks that
// cannot be delivered are kept pending, so the counts add up across the steps.
TEST_F(VirtualPcTest, BiosClockRunsAtEighteenPointTwoHertzUntilThePitIsReprogrammed)
{
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    vpc_advance_ms(1000);
    EXPECT_EQ(vpc_bios_ticks(), 18u);  // 1000 / 54.925

    take_vector(8, counting_timer_handler);
    const double loaded_at = vpc_time_ms();
    set_divisor(1193);
    EXPECT_EQ(vpc_pit_divisor(), 1193u);
    for (int i = 0; i < 5; ++i) release_time_slice();
    ASSERT_EQ(handler_times.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(handler_times[i], loaded_at + (i + 1) * TICK_MS, 1e-3);
    EXPECT_EQ(vpc_bios_ticks(), 18u) << "the BIOS handler no longer runs";

    // A divisor of 0 stands for 65536, the longest period.
    set_divisor(0);
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    handler_times.clear();
    vpc_advance_ms(BIOS_TICK_MS * 3 + 0.01);
    EXPECT_EQ(handler_times.size(), 3u);
}

TEST_F(VirtualPcTest, TicksWaitForInterruptsEnabledAndForTheEndOfInterrupt)
{
    take_vector(8, counting_timer_handler);
    set_divisor(1193);

    disable_interrupts();
    vpc_advance_ms(TICK_MS * 3 + 0.01);
    EXPECT_TRUE(handler_times.empty());
    enable_interrupts();
    EXPECT_EQ(handler_times.size(), 3u) << "every elapsed tick is delivered once interrupts are enabled";

    handler_sends_eoi = false;
    vpc_advance_ms(TICK_MS * 4);
    EXPECT_EQ(handler_times.size(), 4u) << "no second delivery before the end of interrupt";
    // Set back before the end of interrupt is sent by hand: each held tick's handler must end its
    // own interrupt for the next to follow, and 4 + 3 gives 7.
    handler_sends_eoi = true;
    outp(0x20, 0x20);
    EXPECT_EQ(handler_times.size(), 7u) << "the ticks held back follow the end of interrupt";
}

}  // namespace
