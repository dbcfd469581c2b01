// The keyboard controller and the key script: bytes at their times, one
// interrupt each, typematic repeats, and one byte at a time through port 0x60.
#include <gtest/gtest.h>

#include "vpc_test_support.h"

namespace {

// Feeds scripted key bytes to a vector 9 handler and compares the bytes and their arrival times
// with the script. Virtual time moves by vpc_advance_ms, and the handler has to read port 0x60 and
// end the interrupt before a further byte can come.
TEST_F(VirtualPcTest, KeyBytesArriveInOrderAtTheirTimesOneInterruptEach)
{
    take_vector(9, recording_keyboard_handler);
    vpc_key_press(10, KEY_CURSOR_LEFT);
    vpc_key_release(20, KEY_CURSOR_LEFT);
    vpc_key_pause(30);
    vpc_key_press(5, KEY_ESCAPE);  // scheduled last, arrives first
    vpc_advance_ms(40);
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
    std::vector<std::uint8_t> expected = {0x39, 0x39, 0x39, 0x39, 0xB9, 0xE0, 0x1D};
    // The first repeat comes 500 ms after the press, at 1500, and the next ones every 33.3 ms; the
    // + 1 counts the one at 1500.
    const int repeats = static_cast<int>((2000 - 1500) / (1000.0 / 30)) + 1;
    for (int i = 0; i < repeats; ++i) expected.insert(expected.end(), {0xE0, 0x1D});
    EXPECT_EQ(handler_bytes, expected);
    ASSERT_GE(handler_times.size(), 5u);
    EXPECT_NEAR(handler_times[1], 500, 0.05);
    EXPECT_NEAR(handler_times[3], 500 + 2000.0 / 30, 0.05);
    EXPECT_NEAR(handler_times[4], 600, 0.05);
}

TEST_F(VirtualPcTest, TheNextKeyByteWaitsUntilPort60HasBeenRead)
{
    take_vector(9, silent_handler);
    // The silent handler ends the interrupt for 0x1E but leaves the byte in the buffer, so
    // changing the handler alone does not bring 0x9E.
    vpc_key_bytes(1, {0x1E, 0x9E});
    vpc_advance_ms(5);
    take_vector(9, recording_keyboard_handler);
    vpc_advance_ms(5);
    EXPECT_TRUE(handler_bytes.empty()) << "0x9E waits behind the unread 0x1E";
    EXPECT_EQ(inp(0x60), 0x1E);
    EXPECT_EQ(handler_bytes, std::vector<std::uint8_t>{0x9E}) << "reading the buffer lets the next byte in";
}

}  // namespace
