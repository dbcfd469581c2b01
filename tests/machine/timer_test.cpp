// The millisecond timer on the virtual PC: the PIT's rate and vector 8 around
// install and remove, and timer_wait returning exactly at the tick it waits for.
#include <gtest/gtest.h>

#include <vector>

#include "dos.h"
#include "timer.h"
#include "vpc.h"

namespace {

// The PIT counts 1193182 Hz down from 1193, so a tick lasts about 0.99985 ms. Over the 256 ticks
// of the wait test that is 0.039 ms less than 256 ms, well outside its tolerance of 1e-3 ms, so
// whole milliseconds would not do here.
constexpr double TICK_MS = 1193.0 * 1000.0 / 1193182.0;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { vpc_start(VpcConfig{}); }
    void TearDown() override { vpc_stop(); }
};

// Keeps the order of the writes, which the PIT depends on. Port 0x20 is the interrupt
// controller's, where handlers acknowledge interrupts, so it is left out.
std::vector<std::pair<std::uint16_t, std::uint32_t>> port_writes()
{
    std::vector<std::pair<std::uint16_t, std::uint32_t>> writes;
    for (const VpcLogEntry& e : vpc_log())
        if (e.kind == VpcLogKind::port_out && e.number != 0x20) writes.emplace_back(e.number, e.value);
    return writes;
}

TEST_F(TimerTest, InstallSpeedsThePitUpAndRemoveGivesEverythingBack)
{
    const FarAddress bios = dos_getvect(8);
    // Drops the log of the vector read just above, as the entries are checked from index 0.
    vpc_clear_log();
    timer_install();
    EXPECT_EQ(vpc_pit_divisor(), 1193u);
    EXPECT_NE(dos_getvect(8).handler, bios.handler);
    using Writes = std::vector<std::pair<std::uint16_t, std::uint32_t>>;
    // 0x36 selects channel 0, low byte first, then high, in mode 3; 1193 is 0x04A9, hence 0xA9
    // before 0x04.
    EXPECT_EQ(port_writes(), (Writes{{0x43, 0x36}, {0x40, 0xA9}, {0x40, 0x04}}));
    // The vector is exchanged with interrupts disabled, the divisor written after.
    const auto& log = vpc_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].kind, VpcLogKind::disable);
    EXPECT_EQ(log[1].kind, VpcLogKind::get_vector);
    EXPECT_EQ(log[2].kind, VpcLogKind::set_vector);
    EXPECT_EQ(log[3].kind, VpcLogKind::enable);

    const std::uint32_t bios_ticks = vpc_bios_ticks();
    vpc_advance_ms(500);
    EXPECT_EQ(vpc_bios_ticks(), bios_ticks) << "ticks are not passed on to the BIOS";
    // 500 ms hold 500.08 ticks.
    EXPECT_GE(tick_count, 500);

    vpc_clear_log();
    timer_remove();
    // A divisor written as 0 counts as 65536, the BIOS rate.
    EXPECT_EQ(port_writes(), (Writes{{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}}));
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    EXPECT_EQ(dos_getvect(8).handler, bios.handler);
    const std::int32_t kept = tick_count;
    vpc_advance_ms(1000);
    EXPECT_EQ(tick_count, kept) << "remove leaves the count as it was";
    // A BIOS tick lasts 54.9 ms, so 1000 ms hold 18 whole ones.
    EXPECT_EQ(vpc_bios_ticks(), bios_ticks + 18);
}

TEST_F(TimerTest, WaitReturnsWhenTheTickItWaitsForHasArrived)
{
    timer_install();
    timer_reset();
    const double start = vpc_time_ms();
    // `ticks` is a count to reach since the reset, not a duration: with the count at 1, waiting
    // for 255 takes 254 ticks, and waiting for 255 again takes none. Zero and negative values
    // return at once.
    struct Case {
        std::int32_t ticks;
        std::int32_t ticks_passed;
    };
    // Each wait continues from the count the one before left.
    const Case cases[] = {{0, 0}, {-5, 0}, {static_cast<std::int32_t>(0x80000000u), 0}, {1, 1}, {255, 254}, {255, 0},
                          {256, 1}};
    std::int32_t total = 0;
    for (const Case& c : cases) {
        timer_wait(c.ticks);
        total += c.ticks_passed;
        EXPECT_EQ(tick_count, total) << "wait for " << c.ticks;
        EXPECT_NEAR(vpc_time_ms() - start, total * TICK_MS, 1e-3) << "wait for " << c.ticks;
    }
    timer_reset();
    EXPECT_EQ(tick_count, 0);
    timer_wait(3);
    EXPECT_EQ(tick_count, 3);
    timer_remove();
}

// At namespace scope because the observer lambda captures nothing.
std::vector<std::pair<TimerEvent, std::int32_t>> observed;  // event, tick_count then

TEST_F(TimerTest, TheObserverSeesEveryResetAndEachWaitBeforeAndAfter)
{
    timer_install();
    timer_set_observer([](TimerEvent event) { observed.emplace_back(event, tick_count); });
    // The vector outlives the fixture, so a repeated run would find old events in it.
    observed.clear();
    timer_wait(2);
    timer_reset();
    timer_wait(3);
    timer_set_observer(nullptr);
    timer_reset();
    timer_remove();
    using Events = std::vector<std::pair<TimerEvent, std::int32_t>>;
    // A reset is reported before the count is cleared, hence 2. The last reset comes after the
    // observer is removed and adds nothing.
    EXPECT_EQ(observed, (Events{{TimerEvent::wait_begin, 0},
                                {TimerEvent::wait_end, 2},
                                {TimerEvent::reset, 2},
                                {TimerEvent::wait_begin, 0},
                                {TimerEvent::wait_end, 3}}));
}

}  // namespace
