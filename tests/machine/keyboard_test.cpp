// The keyboard monitor on the virtual PC: scan-code bytes at port 0x60 and
// what key_pressed and the other queries make of them.
#include <gtest/gtest.h>

#include <vector>

#include "dos.h"
#include "keyboard.h"
#include "vpc.h"

namespace {

// Gives every test a fresh machine with the monitor installed. The monitor's tables outlive
// keyboard_remove, so SetUp resets them before installing.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vpc_start(VpcConfig{});
        keyboard_reset_state();
        keyboard_install();
    }
    void TearDown() override
    {
        // Removing the monitor restores the machine's vector 9, so it has to happen before the
        // machine stops.
        keyboard_remove();
        vpc_stop();
    }
    // Delivers bytes now, one interrupt each.
    static void bytes(std::initializer_list<std::uint8_t> b)
    {
        // Queues the bytes for the present moment; advancing the clock by 1 ms lets their
        // interrupts run before the caller looks at the state.
        vpc_key_bytes(vpc_time_ms(), b);
        vpc_advance_ms(1);
    }
    static std::vector<std::uint8_t> recent()
    {
        // Copies the ring in storage order. After it has wrapped, index 0 is not the oldest key.
        const std::uint8_t* ring = recent_keys_buffer();
        return std::vector<std::uint8_t>(ring, ring + 16);
    }
};

TEST_F(KeyboardTest, AnyKeyDownMakesKeyPressedUntilItIsReleased)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint8_t pressed;
    };
    // The rows form one sequence: each starts with the keys that the rows before left down. A
    // release is the press code plus 0x80, so 0x1E goes up with 0x9E. After the 0xE0 prefix, 0x1D
    // counts as code 0x1D + 128, which is why a plain 0x9D leaves right Ctrl down.
    const Case cases[] = {
        {"a letter", {0x1E}, 1},
        {"its repeat", {0x1E, 0x1E}, 1},
        {"its release", {0x9E}, 0},
        {"a release of a key that is not down", {0xAA}, 0},
        {"Left Shift", {0x2A}, 1},
        {"Left Shift up", {0xAA}, 0},
        {"the 0xE0 prefix alone", {0xE0}, 0},
        {"then right Ctrl", {0x1D}, 1},
        {"left Ctrl up leaves right Ctrl down", {0x9D}, 1},
        {"right Ctrl up", {0xE0, 0x9D}, 0},
        {"two keys", {0x10, 0x11, 0x90}, 1},
        {"the second up", {0x91}, 0},
        {"0xE1 releases code 0x61", {0xE1}, 0},
    };
    for (const Case& c : cases) {
        for (std::uint8_t b : c.bytes) bytes({b});
        EXPECT_EQ(key_pressed(), c.pressed) << c.what;
    }
    EXPECT_EQ(key_state(0x1D + 128), 0);
    bytes({0xE0, 0x4B});
    EXPECT_EQ(key_state(0x4B + 128), 1) << "cursor left has code 0xCB";
    EXPECT_EQ(key_state(0x4B), 0) << "keypad 4 stays up";
}

TEST_F(KeyboardTest, AKeyHeldAtInstallCountsFromItsNextRepeat)
{
    keyboard_remove();
    bytes({0x39});  // Space goes down while the BIOS handler has vector 9
    keyboard_install();
    EXPECT_EQ(key_pressed(), 0);
    bytes({0x39});
    EXPECT_EQ(key_pressed(), 1) << "the repeat is a fresh press";
    EXPECT_EQ(recent()[0], 0x39);
}

TEST_F(KeyboardTest, PauseKeyLeavesCtrlAndNumLockInTheRingAndEndsUp)
{
    std::vector<std::uint8_t> pressed;
    // The 0xE1 bytes act as releases of code 0x61 and change nothing here. Ctrl goes up with 0x9D
    // while 0x45 is still down until 0xC5, hence the single 0 at the end.
    for (std::uint8_t b : {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) {
        bytes({b});
        pressed.push_back(key_pressed());
    }
    EXPECT_EQ(pressed, (std::vector<std::uint8_t>{0, 1, 1, 1, 1, 0}));
    EXPECT_EQ(recent()[0], 0x1D);
    EXPECT_EQ(recent()[1], 0x45);
    EXPECT_EQ(pause_pressed(), 1);
    EXPECT_EQ(key_state(255), 1) << "code 255 answers pause_pressed";
    bytes({0x1D});
    EXPECT_EQ(pause_pressed(), 0) << "Ctrl held is not Pause";
}

TEST_F(KeyboardTest, RecentKeysKeepsTheLastSixteenFreshPresses)
{
    // Seventeen codes, 0x02 to 0x12, are each released at once so that none counts as a repeat.
    // The last lands at index 0, and 0x03 to 0x11 stay at 1 to 15.
    for (std::uint8_t code = 0x02; code <= 0x12; ++code) bytes({code, static_cast<std::uint8_t>(code | 0x80)});
    std::vector<std::uint8_t> expected;
    expected.push_back(0x12);  // the seventeenth overwrote the first
    for (std::uint8_t code = 0x03; code <= 0x11; ++code) expected.push_back(code);
    EXPECT_EQ(recent(), expected);
}

TEST_F(KeyboardTest, OneShotKeysStayUpThroughRepeatsOnceConsumed)
{
    toggle_one_shot(0x1E);
    bytes({0x1E});
    EXPECT_EQ(key_state(0x1E), 1);
    consume_one_shot_keys();
    bytes({0x1E, 0x1E});
    EXPECT_EQ(key_state(0x1E), 0) << "repeats of a consumed one-shot key";
    bytes({0x9E, 0x1E});
    EXPECT_EQ(key_state(0x1E), 1) << "released and pressed again";

    set_key_alias(300, 0x1E);
    EXPECT_EQ(key_state(300), 1);
    // The toggle reaches 0x1E through its alias. One-shot was turned on for that key above, so
    // this second toggle turns it off, and consuming no longer affects the key.
    toggle_one_shot(300);
    bytes({0x9E, 0x1E});
    consume_one_shot_keys();
    EXPECT_EQ(key_state(0x1E), 1) << "the alias turned one-shot off again";
    EXPECT_EQ(key_state(-1), 0);
    EXPECT_EQ(key_state(600), 0);
}

TEST_F(KeyboardTest, KeySequencesMatchAcrossTheRingsEnd)
{
    define_key_sequences();
    std::uint8_t ring[16] = {};
    EXPECT_EQ(match_key_sequence(ring), 0);
    // S-L-O-W written from position 14 on, wrapping to 0.
    ring[14] = 0x1F;
    ring[15] = 0x26;
    ring[0] = 0x18;
    ring[1] = 0x11;
    EXPECT_EQ(match_key_sequence(ring), 2);
    // A match clears the ring, so the same key presses cannot match a second time.
    for (std::uint8_t b : ring) EXPECT_EQ(b, 0);
}

TEST_F(KeyboardTest, RemoveGivesVectorNineBackAndKeepsTheTables)
{
    const FarAddress monitor = dos_getvect(9);
    bytes({0x1E});
    keyboard_remove();
    EXPECT_NE(dos_getvect(9).handler, monitor.handler);
    bytes({0x9E});
    EXPECT_EQ(key_pressed(), 1) << "the release went to the BIOS";
    keyboard_install();
    // Installing twice must not store the monitor as the previous handler; otherwise the removal
    // below would put the monitor itself back into vector 9.
    keyboard_install();
    EXPECT_EQ(key_pressed(), 0);
    keyboard_remove();
    keyboard_remove();
    EXPECT_NE(dos_getvect(9).handler, monitor.handler);
}

}  // namespace
