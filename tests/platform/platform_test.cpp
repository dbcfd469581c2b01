// The virtual PC: PIT and PIC timing, interrupt delivery rules, the keyboard
// controller and the key script, the DAC ports, presenting, DPMI memory and
// the host's key translation.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "dos.h"
#include "vpc.h"
#include "vpc_internal.h"

namespace {

// Drives the emulated PC as a DOS program would, through ports, software interrupts and interrupt
// vectors, and compares the outcome with the state that the vpc_ calls expose. The machine is one
// process-wide state, so tests bracket their work with vpc_start and vpc_stop. Interrupt handlers
// append to file-wide vectors, which outlive a test and have to be cleared when a handler is
// installed. The later tests open a window on SDL's dummy driver, push host events into it and
// read its picture back.
constexpr double TICK_MS = 1193.0 * 1000.0 / 1193182.0;
// The PIT counts at 1193182 Hz, so a divisor of 1193 gives a tick of about 0.99985 ms and the full
// 65536 one of about 54.925 ms.
constexpr double BIOS_TICK_MS = 65536.0 * 1000.0 / 1193182.0;

// Starts the PC with the default configuration, which runs in virtual time. A test that needs
// another setting changes config and restarts the PC itself, as the time limit test does.
class VirtualPcTest : public ::testing::Test {
protected:
    void SetUp() override { vpc_start(config); }
    void TearDown() override { vpc_stop(); }
    VpcConfig config;
};

// A handler is a plain function pointer and cannot capture a test's locals, so what it sees is
// collected at namespace scope.
std::vector<double> handler_times;
std::vector<std::uint8_t> handler_bytes;
// While false, the timer handler leaves its interrupt in service, and the test has to send the end
// of interrupt itself.
bool handler_sends_eoi = true;

// Stores the time before it ends the interrupt, because that write can let a pending tick in; the
// entries thus stay in order of delivery.
void counting_timer_handler()
{
    handler_times.push_back(vpc_time_ms());
    if (handler_sends_eoi) outp(0x20, 0x20);
}

// Both port accesses are needed for the next byte to come: reading port 0x60 empties the
// controller's buffer, and the write to port 0x20 ends the interrupt. A key with a two-byte code
// makes two calls and two entries.
void recording_keyboard_handler()
{
    handler_bytes.push_back(inp(0x60));
    handler_times.push_back(vpc_time_ms());
    outp(0x20, 0x20);
}

// The command byte 0x36 announces a low byte and then a high byte for channel 0, so the order of
// the two writes matters. 1193 is 0x04A9 and goes out as 0xA9, 0x04.
void set_divisor(std::uint16_t divisor)
{
    outp(0x43, 0x36);
    outp(0x40, static_cast<std::uint8_t>(divisor));
    outp(0x40, static_cast<std::uint8_t>(divisor >> 8));
}

// Clears the shared records and turns the end of interrupt back on, so nothing left by an earlier
// test counts. The records are cleared whichever vector is taken: a second call in one test
// discards what the first handler has collected.
void take_vector(std::uint8_t vector, void (*handler)())
{
    handler_times.clear();
    handler_bytes.clear();
    handler_sends_eoi = true;
    dos_setvect(vector, FarAddress{CODE_SELECTOR, handler});
}

TEST_F(VirtualPcTest, BiosClockRunsAtEighteenPointTwoHertzUntilThePitIsReprogrammed)
{
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    vpc_advance_ms(1000);
    EXPECT_EQ(vpc_bios_ticks(), 18u);  // 1000 / 54.925

    take_vector(8, counting_timer_handler);
    const double loaded_at = vpc_time_ms();
    set_divisor(1193);
    EXPECT_EQ(vpc_pit_divisor(), 1193u);
    // The next event is a tick each time, so five idle calls give five ticks. They are timed from
    // the load of the divisor, not from the last BIOS tick.
    for (int i = 0; i < 5; ++i) release_time_slice();
    ASSERT_EQ(handler_times.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(handler_times[i], loaded_at + (i + 1) * TICK_MS, 1e-3);
    EXPECT_EQ(vpc_bios_ticks(), 18u) << "the BIOS handler no longer runs";

    // A zero divisor counts as 65536, so the handler, still installed, is now called at the BIOS
    // rate.
    set_divisor(0);
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    handler_times.clear();
    // The extra 0.01 ms puts the end just past the third tick, so rounding cannot leave it out.
    vpc_advance_ms(BIOS_TICK_MS * 3 + 0.01);
    EXPECT_EQ(handler_times.size(), 3u);
}

TEST_F(VirtualPcTest, TicksWaitForInterruptsEnabledAndForTheEndOfInterrupt)
{
    take_vector(8, counting_timer_handler);
    set_divisor(1193);

    // Three ticks fall due while interrupts are disabled. They are kept, not merged into one, and
    // enable_interrupts delivers them before it returns.
    disable_interrupts();
    vpc_advance_ms(TICK_MS * 3 + 0.01);
    EXPECT_TRUE(handler_times.empty());
    enable_interrupts();
    EXPECT_EQ(handler_times.size(), 3u) << "every elapsed tick is delivered once interrupts are enabled";

    handler_sends_eoi = false;
    // Four more ticks fall due. The first is delivered, which makes 4 calls in all, and the other
    // three wait because that call did not end its interrupt.
    vpc_advance_ms(TICK_MS * 4);
    EXPECT_EQ(handler_times.size(), 4u) << "no second delivery before the end of interrupt";
    // The flag goes back first, since each held tick is delivered only after the one before has
    // ended its interrupt. The write below then releases all three: 4 + 3 = 7.
    handler_sends_eoi = true;
    outp(0x20, 0x20);
    EXPECT_EQ(handler_times.size(), 7u) << "the ticks held back follow the end of interrupt";
}

TEST_F(VirtualPcTest, KeyBytesArriveInOrderAtTheirTimesOneInterruptEach)
{
    take_vector(9, recording_keyboard_handler);
    vpc_key_press(10, KEY_CURSOR_LEFT);
    vpc_key_release(20, KEY_CURSOR_LEFT);
    vpc_key_pause(30);
    vpc_key_press(5, KEY_ESCAPE);  // scheduled last, arrives first
    vpc_advance_ms(40);
    // Escape is one byte, cursor left two for the press and two for the release, and Pause six in
    // one run. Index 5 below is therefore the first Pause byte, due at 30 ms.
    const std::vector<std::uint8_t> expected = {0x01, 0xE0, 0x4B, 0xE0, 0xCB, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    EXPECT_EQ(handler_bytes, expected);
    ASSERT_EQ(handler_times.size(), expected.size());
    EXPECT_NEAR(handler_times[0], 5, 1e-3);
    EXPECT_NEAR(handler_times[1], 10, 1e-3);
    EXPECT_NEAR(handler_times[5], 30, 1e-3);
}

TEST_F(VirtualPcTest, HeldKeysRepeatLikeTheKeyboardDoes)
{
    take_vector(9, recording_keyboard_handler);
    vpc_key_hold(0, KEY_SPACE, 600);
    vpc_key_hold(1000, KEY_RIGHT_CTRL, -1);
    vpc_advance_ms(2000);
    // Space goes down at 0 and repeats at 500, 533.3 and 566.7, which makes four 0x39. The release
    // at 600 takes the place of the repeat that would fall there. Right Ctrl has two bytes, and a
    // hold of -1 brings no release before the test ends.
    std::vector<std::uint8_t> expected = {0x39, 0x39, 0x39, 0x39, 0xB9, 0xE0, 0x1D};
    // Ctrl went down at 1000, so its repeats start at 1500 and follow every 33.3 ms; the + 1
    // counts the one at 1500.
    const int repeats = static_cast<int>((2000 - 1500) / (1000.0 / 30)) + 1;
    for (int i = 0; i < repeats; ++i) expected.insert(expected.end(), {0xE0, 0x1D});
    EXPECT_EQ(handler_bytes, expected);
    ASSERT_GE(handler_times.size(), 5u);
    EXPECT_NEAR(handler_times[1], 500, 0.05);
    EXPECT_NEAR(handler_times[3], 500 + 2000.0 / 30, 0.05);
    EXPECT_NEAR(handler_times[4], 600, 0.05);
}

// Ends the interrupt without reading port 0x60, which leaves the key byte in the controller's
// buffer.
void silent_handler() { outp(0x20, 0x20); }

TEST_F(VirtualPcTest, TheNextKeyByteWaitsUntilPort60HasBeenRead)
{
    take_vector(9, silent_handler);
    vpc_key_bytes(1, {0x1E, 0x9E});
    vpc_advance_ms(5);
    // Taking the vector clears the records but does not touch the controller: 0x1E is still
    // unread, so another 5 ms bring no interrupt.
    take_vector(9, recording_keyboard_handler);
    vpc_advance_ms(5);
    EXPECT_TRUE(handler_bytes.empty()) << "0x9E waits behind the unread 0x1E";
    // This read gives the test the old byte and frees the buffer. The handler then gets 0x9E
    // without any call that moves the clock.
    EXPECT_EQ(inp(0x60), 0x1E);
    EXPECT_EQ(handler_bytes, std::vector<std::uint8_t>{0x9E}) << "reading the buffer lets the next byte in";
}

TEST_F(VirtualPcTest, IdleJumpsToTheNextEventAndStopsAtTheTimeLimit)
{
    vpc_key_press(3, KEY_SPACE);
    release_time_slice();
    EXPECT_NEAR(vpc_time_ms(), 3, 1e-3) << "the key comes before the BIOS tick";
    release_time_slice();
    EXPECT_NEAR(vpc_time_ms(), BIOS_TICK_MS, 1e-3);

    // The new limit goes in with a fresh start, which also puts the clock back to 0. BIOS ticks
    // fall at 54.9 and 109.9 ms, so the second lies beyond the limit and the clock must not reach
    // it.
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
    // The cap of 10000 ends the loop if time stands still. Getting to 100 ms in fewer than 100
    // polls means that a spinning program's polls move the clock by more than 1 ms each on
    // average.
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
    // Whole ticks since the divisor was loaded; 1e-9 keeps a quotient that rounding left just
    // under a whole number from losing a tick.
    const auto due = static_cast<std::size_t>((vpc_time_ms() - loaded_at) / TICK_MS + 1e-9);
    EXPECT_GE(handler_times.size(), 20u) << "the idle call returns once the 20th tick may have come";
    // The divisor's load and the clock read after it may straddle a tick.
    EXPECT_NEAR(static_cast<double>(handler_times.size()), static_cast<double>(due), 1.0)
        << "one handler call per tick that fell due";

    handler_times.clear();
    // From here one tick is delivered and stays in service, so the wait for five ends with a
    // single call although the other ticks have fallen due.
    handler_sends_eoi = false;
    release_time_slice_ticks(5);
    EXPECT_EQ(handler_times.size(), 1u) << "no second delivery before the end of interrupt";
    // Each released tick must end its own interrupt, or the write below would bring just one more
    // call.
    handler_sends_eoi = true;
    outp(0x20, 0x20);
    EXPECT_GE(handler_times.size(), 5u) << "the ticks held back follow the end of interrupt";
}

// Kept apart from handler_times, so that the count there is of timer ticks alone.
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
    // Installed directly, because take_vector would clear the records that the timer handler is
    // already using.
    dos_setvect(9, FarAddress{CODE_SELECTOR, key_byte_handler});
    set_divisor(1193);
    // Due 20 ms from now, while the wait below asks for 5000 ticks, about 5 seconds; the key byte
    // has to cut it short.
    vpc_key_press(vpc_time_ms() + 20, KEY_SPACE);
    release_time_slice_ticks(5000);
    EXPECT_EQ(key_bytes_seen, std::vector<std::uint8_t>{0x39});
    EXPECT_LT(handler_times.size(), 5000u) << "woken by the key byte, not by the 5000th tick";
}

TEST_F(VirtualPcTest, DacPortsWriteAndReadWithAutoIncrement)
{
    // The index is written once. After every third component the DAC steps on to the next entry,
    // so six writes fill 254 and 255, and 0xFF is cut to its low 6 bits, 0x3F.
    outp(0x3C8, 254);
    for (std::uint8_t v : {1, 2, 3, 4, 5, 0xFF}) outp(0x3C9, v);
    EXPECT_EQ(vpc_dac()[254], (DacEntry{1, 2, 3}));
    EXPECT_EQ(vpc_dac()[255], (DacEntry{4, 5, 0x3F})) << "6 bits a component";
    // Reading has an index port of its own. The fourth read gives 4, the red of entry 255, which
    // shows that reads step on as well.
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
    // The pixels are copied during the call, so the checks further down compare each picture as it
    // was when presented.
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
    // 321 is 1 * 320 + 1, the second pixel of the second row.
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

    // Just the red of entry 0 is written; the picture counts as changed without the other two
    // components and with no pixel touched.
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
    // The hooks are given by position: after a mode set, before a clock move, and before a mode
    // set.
    vpc_set_hooks(VpcHooks{
        [&](const VpcMode& mode) { modes.push_back(mode); },
        [&](double ms, double to_ms) {
            left.push_back(ms);
            going_to.push_back(to_ms);
            clock_then.push_back(vpc_time_ms());
            const auto visible = vpc_visible_video_memory();
            // In text mode there is no visible video memory. The 0 pushed then keeps this list in
            // step with left, so the same index means the same move.
            pixel_then.push_back(visible.empty() ? 0 : visible[5]);
        },
        [&](const VpcMode& mode) {
            // Before the switch: the screen that ends is still there.
            setting.push_back(mode);
            mode_before.push_back(vpc_mode());
            dac_before.push_back(vpc_dac()[0]);
        },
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

    // From 54.9 to 254.9 ms the clock stops at the BIOS ticks at 109.9, 164.8 and 219.7 and then
    // at the end. With the first move that makes five, above the four asked for.
    vpc_advance_ms(200);
    ASSERT_GE(left.size(), 4u) << "one move per event on the way";
    for (std::size_t i = 1; i < left.size(); ++i) {
        EXPECT_GT(left[i], left[i - 1]);
        EXPECT_EQ(left[i], clock_then[i]);
        EXPECT_EQ(left[i], going_to[i - 1]) << "each move starts where the one before went";
    }
    EXPECT_LT(left.back(), vpc_time_ms());
    EXPECT_EQ(going_to.back(), vpc_time_ms());

    // Entry 0 gets a colour of the program's own, so the hook can tell the DAC before the switch
    // from the one the mode set leaves.
    outp(0x3C8, 0);
    for (std::uint8_t v : {1, 2, 3}) outp(0x3C9, v);
    regs.eax = 0x0003;
    int386(0x10, regs);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_TRUE(modes[1].text_mode);
    EXPECT_TRUE(vpc_visible_video_memory().empty());

    // The hook before a switch is given the coming mode while vpc_mode() still reports the old
    // one. The PC starts in text mode, hence text before the first set and graphics before the
    // second.
    ASSERT_EQ(setting.size(), 2u);
    EXPECT_FALSE(setting[0].text_mode);
    EXPECT_EQ(setting[0].width, 320);
    EXPECT_TRUE(mode_before[0].text_mode);
    EXPECT_TRUE(setting[1].text_mode);
    EXPECT_FALSE(mode_before[1].text_mode);
    EXPECT_EQ(dac_before[1], (DacEntry{1, 2, 3})) << "the DAC the program set, not yet the BIOS's";
}

TEST_F(VirtualPcTest, DosMemoryBlocksAndDescriptors)
{
    // The registers come in by value, so the caller's r is unchanged and can be used again; the
    // host's answer is in the returned copy.
    auto dpmi = [](std::uint16_t function, Registers regs) {
        regs.eax = function;
        int386(0x31, regs);
        return regs;
    };
    Registers r;
    // The size is in paragraphs of 16 bytes: 64 make 1024 bytes. The next block therefore starts
    // 64 segments higher.
    r.ebx = 64;
    const Registers first = dpmi(0x0100, r);
    const Registers second = dpmi(0x0100, r);
    ASSERT_FALSE(first.carry);
    ASSERT_FALSE(second.carry);
    EXPECT_EQ(second.eax & 0xFFFF, (first.eax & 0xFFFF) + 64) << "blocks do not overlap";
    EXPECT_EQ(vpc_dos_blocks_in_use(), 2);

    const auto selector = static_cast<std::uint16_t>(first.edx);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    far_write(selector, 1020, bytes, 4);
    // A real-mode segment times 16 gives the address in conventional memory. Offset 1023 is the
    // block's last byte and holds the fourth byte written, so selector and segment reach the same
    // memory.
    EXPECT_EQ(vpc_conventional_memory()[(first.eax & 0xFFFF) * 16 + 1023], 4);
    EXPECT_EQ(far_peek8(selector, 1021), 2);
    // The read at 1024, one past the limit, ends the process. The death test runs it in a child
    // process, and this one goes on with its blocks intact.
    EXPECT_DEATH(far_peek8(selector, 1024), "general protection fault");

    r = Registers{};
    // A block is freed by its selector, not by its segment. The second attempt must fail since the
    // selector no longer names a block.
    r.edx = selector;
    EXPECT_FALSE(dpmi(0x0101, r).carry);
    EXPECT_TRUE(dpmi(0x0101, r).carry) << "freed twice";
    r = Registers{};
    r.ebx = 0xA000;  // more than conventional memory holds
    const Registers too_big = dpmi(0x0100, r);
    // 0xA000 paragraphs are 640 KB. On failure ax holds the error code and bx the largest block
    // still available, expected here to be more than 0x8000 paragraphs, or 512 KB.
    EXPECT_TRUE(too_big.carry);
    EXPECT_EQ(too_big.eax & 0xFFFF, 8u);
    EXPECT_GT(too_big.ebx & 0xFFFF, 0x8000u);

    // A selector for the first megabyte, as the real-mode call layer makes one.
    const auto low = static_cast<std::uint16_t>(dpmi(0x0000, [] { Registers x; x.ecx = 1; return x; }()).eax);
    r = Registers{};
    r.ebx = low;
    // cx holds the upper and dx the lower half of the limit: 0x000F and 0xFFFF give 0xFFFFF, the
    // last byte of the first megabyte.
    r.ecx = 0x000F;
    r.edx = 0xFFFF;
    EXPECT_FALSE(dpmi(0x0008, r).carry);
    // 0x100000 can only be held in 4 KB pages, and then the low 12 bits must all be set. The call
    // fails and the limit set before still serves the read below.
    r.ecx = 0x0010;
    r.edx = 0x0000;
    EXPECT_TRUE(dpmi(0x0008, r).carry) << "a limit above 1 MB must end in 0xFFF";
    EXPECT_EQ(far_peek8(low, 0xC0100), 'V') << "the OEM string in the BIOS's data";
}

TEST_F(VirtualPcTest, PhysicalMappingReachesTheFrameBufferOnly)
{
    // Physical address and size travel as 16-bit halves, in bx:cx and si:di, and the linear
    // address comes back in bx:cx.
    auto map = [](std::uint32_t physical, std::uint32_t size) {
        Registers r;
        r.eax = 0x0800;
        r.ebx = physical >> 16;
        r.ecx = physical & 0xFFFF;
        r.esi = size >> 16;
        r.edi = size & 0xFFFF;
        int386(0x31, r);
        return r;
    };
    EXPECT_EQ(linear_to_pointer(0x40000000), nullptr) << "not mapped yet";
    const Registers lfb = map(0xE0000000, 0x3FFFFF);
    ASSERT_FALSE(lfb.carry);
    const std::uint32_t linear = (lfb.ebx & 0xFFFF) << 16 | (lfb.ecx & 0xFFFF);
    EXPECT_EQ(linear_to_pointer(linear), vpc_video_memory().data());
    EXPECT_EQ(linear_to_pointer(0xA0000), vpc_video_memory().data()) << "the VGA window shows the same memory";
    // Refused although 0xA0000 is video memory: the first megabyte is reached by its linear
    // address without a mapping, as the check above does.
    EXPECT_TRUE(map(0xA0000, 0xFFFF).carry) << "below 1 MB";
    EXPECT_TRUE(map(0xE0000000, 0x400001).carry) << "past the end of video memory";
    EXPECT_TRUE(map(0xD0000000, 0xFFFF).carry) << "no memory there";
    EXPECT_EQ(linear_to_pointer(0), nullptr);
}

TEST_F(VirtualPcTest, LogRecordsCallsAndPortsInOrder)
{
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
    disable_interrupts();
    outp(0x3C8, 5);
    // Nothing answers at port 0x80, so the read gives 0xFF, and the log holds that result as its
    // value.
    inp(0x80);
    enable_interrupts();
    const auto& log = vpc_log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, VpcLogKind::interrupt);
    EXPECT_EQ(log[0].number, 0x10);
    EXPECT_EQ(log[0].value, 0x13u);
    EXPECT_EQ(log[1].kind, VpcLogKind::disable);
    EXPECT_EQ(log[2].kind, VpcLogKind::port_out);
    EXPECT_EQ(log[2].number, 0x3C8);
    EXPECT_EQ(log[2].value, 5u);
    EXPECT_EQ(log[3].kind, VpcLogKind::port_in);
    EXPECT_EQ(log[3].value, 0xFFu);
    EXPECT_EQ(log[4].kind, VpcLogKind::enable);
}

TEST(VirtualPcStart, FreshStateEveryStart)
{
    VpcConfig config;
    vpc_start(config);
    // Changes the DAC, the PIT divisor, a vector and the clock, so the checks after the second
    // start would notice any of them carried over.
    outp(0x3C8, 0);
    outp(0x3C9, 63);
    set_divisor(1193);
    dos_setvect(9, FarAddress{CODE_SELECTOR, silent_handler});
    vpc_advance_ms(50);
    vpc_stop();
    EXPECT_EQ(inp(0x60), 0xFF) << "a stopped PC answers nothing";

    vpc_start(config);
    EXPECT_EQ(vpc_time_ms(), 0);
    EXPECT_EQ(vpc_pit_divisor(), 65536u);
    EXPECT_EQ(vpc_dac()[0], (DacEntry{0, 0, 0}));
    EXPECT_NE(dos_getvect(9).handler, silent_handler);
    EXPECT_TRUE(vpc_mode().text_mode);
    vpc_stop();
}

TEST(VirtualPcEnvironment, BackendAndProfilesFromTheEnvironment)
{
    // Settings from the shell that runs the tests would otherwise spoil the check of the defaults.
    unsetenv("KRF_VIDEO");
    unsetenv("KRF_WINDOWED");
    unsetenv("KRF_VIRTUAL_TIME");
    unsetenv("KRF_VBE");
    unsetenv("KRF_KEY_AT_MS");
    VpcConfig config = vpc_config_from_environment();
    EXPECT_EQ(config.video, VpcVideo::sdl);
    EXPECT_FALSE(config.windowed);
    EXPECT_FALSE(config.virtual_time);
    EXPECT_TRUE(config.catch_sigint);
    EXPECT_FALSE(config.log) << "a long run keeps no log";
    EXPECT_EQ(config.vbe.version, 0x0200);

    setenv("KRF_VIDEO", "headless", 1);
    setenv("KRF_WINDOWED", "1", 1);
    setenv("KRF_VIRTUAL_TIME", "1", 1);
    setenv("KRF_VBE", "nolfb", 1);
    setenv("KRF_KEY_AT_MS", "250", 1);
    config = vpc_config_from_environment();
    EXPECT_EQ(config.video, VpcVideo::headless);
    EXPECT_TRUE(config.windowed);
    EXPECT_TRUE(config.virtual_time);
    EXPECT_FALSE(config.vbe.modes[0].linear);
    EXPECT_EQ(config.escape_at_ms, 250);

    // KRF_VIRTUAL_TIME is still 1 from above, so the false below comes from the choice of the SDL
    // backend.
    setenv("KRF_VIDEO", "sdl", 1);
    setenv("KRF_VBE", "none", 1);
    config = vpc_config_from_environment();
    EXPECT_FALSE(config.virtual_time) << "virtual time is for headless runs only";
    EXPECT_FALSE(config.vbe.answers_info);
    // The environment belongs to the whole process; left set, these would reach tests that run
    // later.
    for (const char* name : {"KRF_VIDEO", "KRF_WINDOWED", "KRF_VIRTUAL_TIME", "KRF_VBE", "KRF_KEY_AT_MS"})
        unsetenv(name);
}

TEST(SdlKeys, HostKeysBecomeSetOneBytes)
{
    // A release sends the press code with 0x80 added, after the same 0xE0 prefix if the key has
    // one: 0x4B becomes 0xCB. Pause sends its whole run on the press and nothing on the release.
    struct Case {
        int sdl_scancode;  // USB HID usage, as SDL numbers its scancodes
        bool pressed;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {4, true, {0x1E}},                                 // A
        {4, false, {0x9E}},
        {41, true, {0x01}},                                // Escape
        {80, true, {0xE0, 0x4B}},                          // cursor left
        {80, false, {0xE0, 0xCB}},
        {228, true, {0xE0, 0x1D}},                         // right Ctrl
        {88, true, {0xE0, 0x1C}},                          // keypad Enter
        {72, true, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},  // Pause
        {72, false, {}},
        {225, true, {0x2A}},                               // left Shift
        {58, true, {0x3B}},                                // F1
    };
    for (const Case& c : cases)
        EXPECT_EQ(sdl_key_bytes(c.sdl_scancode, c.pressed), c.bytes) << "scancode " << c.sdl_scancode;
}

}  // namespace

namespace {

// A virtual PC with an SDL window on SDL's dummy video driver, which needs no
// X server, in mode 13h, where the window opens. `observer` sees the mode
// set's present too.
void start_sdl_in_mode_13h(bool virtual_time = true, VpcPresentObserver observer = nullptr)
{
    // Set before the PC starts, because SDL reads the variable when its video is initialised.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    VpcConfig config;
    config.video = VpcVideo::sdl;
    config.virtual_time = virtual_time;
    vpc_start(config);
    if (observer) vpc_set_present_observer(std::move(observer));
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
}

// Also removes the driver choice, so it does not carry over into a later test.
void stop_sdl()
{
    vpc_stop();
    unsetenv("SDL_VIDEODRIVER");
}

// The window's picture, read back from the renderer.
TEST(SdlBackend, ShowsTheModeThroughTheDacAtFourToThree)
{
    start_sdl_in_mode_13h();
    // The left half gets index 1, the right half 2 above and 3 below, so a picture that is
    // mirrored, flipped or shifted far enough fails one of the colour checks.
    std::uint8_t* screen = linear_to_pointer(0xA0000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) screen[y * 320 + x] = static_cast<std::uint8_t>(x < 160 ? 1 : (y < 100 ? 2 : 3));
    outp(0x3C8, 1);
    for (std::uint8_t v : {63, 0, 0, 0, 63, 0, 0, 0, 63}) outp(0x3C9, v);

    int w = 0, h = 0;
    std::vector<std::uint32_t> picture;
    // Tries for up to 50 rounds of 5 ms until the red of the left half shows in the top row. The
    // test for an empty picture comes first, as there is no pixel to look at before one has been
    // read back.
    for (int i = 0; i < 50 && (picture.empty() || picture[w / 4] != 0xFF0000); ++i) {
        struct timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
        poll_host_events();  // presents at most once per refresh
        picture = vpc_host_picture(w, h);
    }
    ASSERT_GT(w, 0);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(w) * h);
    // The 4:3 picture, as large as fits and centred.
    int pw = w, ph = w * 3 / 4;
    // A window wider than 4:3 is bounded by its height. At 640 by 400, ph would be 480, so the
    // picture becomes 533 by 400 with 53 columns free on the left.
    if (ph > h) {
        ph = h;
        pw = h * 4 / 3;
    }
    const int left = (w - pw) / 2, top = (h - ph) / 2;
    // Takes fractions of the picture, not of the window. The corner is checked at 0.999 because
    // 1.0 would fall one pixel outside.
    auto at = [&](double fx, double fy) {
        return picture[static_cast<std::size_t>(top + fy * ph) * w + static_cast<std::size_t>(left + fx * pw)];
    };
    EXPECT_EQ(at(0.25, 0.5), 0xFF0000u) << "index 1, (63, 0, 0)";
    EXPECT_EQ(at(0.75, 0.25), 0x00FF00u) << "index 2, (0, 63, 0)";
    EXPECT_EQ(at(0.75, 0.75), 0x0000FFu) << "index 3, (0, 0, 63)";
    EXPECT_EQ(at(0.0, 0.0), 0xFF0000u);
    EXPECT_EQ(at(0.999, 0.999), 0x0000FFu);

    Registers regs;
    regs.eax = 0x0003;
    int386(0x10, regs);
    EXPECT_TRUE(vpc_host_picture(w, h).empty()) << "text mode ends the graphics display";
    stop_sdl();
}

// The refresh period of the SDL backend, set by the test: the SDL backend's
// own calls behind it, so that a hold-back does not depend on how fast the
// machine runs the test.
std::int64_t test_refresh_ns = 0;

// A copy of the SDL backend in which just the refresh period is replaced. It is static because
// vpc.host keeps its address after the call, and the period is read afresh at each query, so a
// test can change it while the PC runs.
const HostBackend& sdl_with_test_refresh()
{
    static HostBackend backend = [] {
        HostBackend b = sdl_backend;
        b.refresh_ns = [] { return test_refresh_ns; };
        return b;
    }();
    return backend;
}

// Pictures go to the window at most once per refresh, counted from the last
// picture shown: a check that found nothing new does not hold a change back
// (krfshow's check at the end of a hold would otherwise delay every image
// copied right after it by a refresh).
TEST(SdlBackend, ACheckWithNothingNewDoesNotHoldTheNextPictureBack)
{
    constexpr std::int64_t MS = 1000000;
    int presents = 0;
    test_refresh_ns = 30 * MS;
    start_sdl_in_mode_13h(false, [&](const VpcFrame&) { ++presents; });
    ASSERT_EQ(presents, 1) << "a mode set presents at once";
    ASSERT_TRUE(vpc.host_open);
    // Swapped in after the mode set has opened the window, so the opening went through the
    // backend's own table.
    vpc.host = &sdl_with_test_refresh();

    // 40 ms is longer than the 30 ms period, so the refresh of the first picture is over. The poll
    // then finds nothing to show, and if it started a new period the change below would be held
    // back.
    struct timespec pause{0, 40 * MS};
    nanosleep(&pause, nullptr);
    poll_host_events();
    EXPECT_EQ(presents, 1) << "nothing changed";
    std::uint8_t* screen = linear_to_pointer(0xA0000);
    screen[100] = 9;
    poll_host_events();
    EXPECT_EQ(presents, 2) << "the change goes out at the next check";

    // An hour, so the next poll falls within the period however slowly the test runs.
    test_refresh_ns = 3600000 * MS;
    screen[101] = 9;
    poll_host_events();
    EXPECT_EQ(presents, 2) << "within one refresh of the last";
    // With 1 ms the period is soon over, and the held change needs no further write to go out. The
    // loop is bounded so that a picture that never comes fails the check and does not hang.
    test_refresh_ns = 1 * MS;
    for (int i = 0; i < 100 && presents < 3; ++i) release_time_slice();
    EXPECT_EQ(presents, 3) << "a change held back goes out at an idle call after the refresh";
    EXPECT_EQ(vpc.presented_pixels[101], 9);
    stop_sdl();
}

// What IRQ1 hands vector 9: every byte read from port 0x60.
std::vector<std::uint8_t> irq1_bytes;
void record_irq1()
{
    irq1_bytes.push_back(inp(0x60));
    outp(0x20, 0x20);
}

// Clears the bytes of an earlier test and takes the code selector for the vector from the current
// segment registers.
void install_irq1_recorder()
{
    irq1_bytes.clear();
    SegmentRegisters segs;
    segread(segs);
    dos_setvect(9, FarAddress{segs.cs, record_irq1});
}

// Queues the event in SDL; it reaches the PC at the next poll_host_events. A failed ASSERT leaves
// this helper alone, not the calling test.
void push_key(SDL_Scancode scancode, bool down, bool repeat = false)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Host key events through the window: make codes, the keyboard's repeats as
// more make codes, a quick tap's release held back until the program has
// polled twice with the key down, and a closed window holding Escape down.
TEST(SdlBackend, WindowKeysArriveAsTheKeyboardSendsThem)
{
    start_sdl_in_mode_13h();
    install_irq1_recorder();

    // All five events are waiting at the first poll. The presses and the repeat go through at
    // once, both releases wait over the second poll, and the third lets them out in the order they
    // were made: 0xE0, 0xCB, then 0x9E.
    push_key(SDL_SCANCODE_A, true);
    push_key(SDL_SCANCODE_A, true, true);
    push_key(SDL_SCANCODE_LEFT, true);
    push_key(SDL_SCANCODE_LEFT, false);
    push_key(SDL_SCANCODE_A, false);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x1E, 0x1E, 0xE0, 0x4B})) << "releases held back";
    poll_host_events();
    EXPECT_EQ(irq1_bytes.size(), 4u) << "still down at the second poll";
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x1E, 0x1E, 0xE0, 0x4B, 0xE0, 0xCB, 0x9E}));

    // A key held long enough goes up at once.
    push_key(SDL_SCANCODE_B, true);
    // Two polls have seen B down by now, so its release is not held back: 0x30 + 0x80 is 0xB0.
    poll_host_events();
    poll_host_events();
    irq1_bytes.clear();
    push_key(SDL_SCANCODE_B, false);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0xB0}));

    irq1_bytes.clear();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x01})) << "closing the window holds Escape down";
    stop_sdl();
}

TEST(VirtualPcHost, SigintHoldsEscapeDown)
{
    VpcConfig config;
    config.catch_sigint = true;
    vpc_start(config);
    install_irq1_recorder();
    // The signal's handler has run when raise returns, but the key byte arrives at the poll that
    // follows.
    std::raise(SIGINT);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x01}));
    // 700 ms is past the 500 ms delay before a held key repeats. A release would show as 0x81,
    // which is 0x01 with the top bit set.
    vpc_advance_ms(700);
    EXPECT_GT(irq1_bytes.size(), 1u) << "held: the keyboard repeats it";
    EXPECT_EQ(std::count(irq1_bytes.begin(), irq1_bytes.end(), 0x81), 0) << "never released";
    vpc_stop();
}

}  // namespace
