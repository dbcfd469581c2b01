// The real-mode call layer's edge cases on the virtual PC.
#include <gtest/gtest.h>

#include <array>

#include "dos.h"
#include "real_mode.h"
#include "vpc.h"

namespace {

// Each test runs against a PC started with the default configuration and stopped again afterwards,
// so memory contents, log entries and block counts do not carry over from one test to the next.
class RealModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vpc_start(VpcConfig{});
        // The layer keeps its transfer buffer from one call to the next, so its state is reset
        // once the new PC is running.
        real_mode_reset_state();
    }
    void TearDown() override { vpc_stop(); }
};

TEST_F(RealModeTest, CallWithBufferCopiesBothWaysAtAnyLengthUpToTheBuffer)
{
    // 0x4F09 with BL = 1 reads the DAC back: 256 entries fill all 1024 bytes.
    std::array<std::uint8_t, 1024> table{};
    table.fill(0xAA);
    RealModeRegs regs;
    regs.ax = 0x4F09;
    regs.bx = 0x01;
    regs.cx = 256;
    rm_call_with_buffer(regs, table.data(), 1024);
    EXPECT_EQ(regs.ax, 0x004F);
    // An entry takes 4 bytes with blue first, so the last one starts at 4 * 255 = 1020 and ends at
    // 1023. That byte held 0xAA before the call, so a 0 there shows that the copy back reached the
    // end.
    EXPECT_EQ(table[4 * 255 + 0], vpc_dac()[255].blue);
    EXPECT_EQ(table[4 * 1 + 0], 42) << "entry 1 is blue";
    EXPECT_EQ(table[1023], 0);

    // Length 0: nothing copied, the call still runs with ES:DI at the buffer.
    regs = RealModeRegs{};
    regs.ax = 0x4F03;
    rm_call_with_buffer(regs, table.data(), 0);
    EXPECT_EQ(regs.ax, 0x004F);
    EXPECT_EQ(regs.bx, 3);
    EXPECT_EQ(regs.di, 0);
    EXPECT_EQ(vpc_dos_blocks_in_use(), 1) << "one transfer buffer for both calls";
}

TEST_F(RealModeTest, InterruptWithOneBlockForInAndOut)
{
    RealModeRegs regs;
    regs.ax = 0x1130;
    regs.dx = 0x1234;
    EXPECT_EQ(rm_interrupt(0x10, regs, regs), 0x1130);
    EXPECT_EQ(regs.dx & 0xFF, 24) << "DL = rows - 1";
    EXPECT_EQ(regs.cx, 16);
    EXPECT_EQ(regs.cflag, 0);
}

TEST_F(RealModeTest, CopyStringStopsAtItsZeroOrAtTheRoom)
{
    auto memory = vpc_conventional_memory();
    memory[0x5000] = 0;
    const char text[] = "VORTEX";
    std::copy(text, text + sizeof text, memory.begin() + 0x5010);
    std::array<std::uint8_t, 8> dest{};
    dest.fill(0xEE);
    // The address holds the segment in its high word and the offset in its low word: 0x05000010 is
    // 0x0500:0x0010, linear 0x5010. The result points just past the last byte written, the zero
    // included.
    EXPECT_EQ(rm_copy_string(dest.data(), 0x05000000, 8), dest.data() + 1) << "an empty string";
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(rm_copy_string(dest.data(), 0x05000010, 8), dest.data() + 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(dest.data()), "VORTEX");
    // Room for 4 bytes leaves three letters and the closing zero, so a string that is cut short is
    // still terminated.
    EXPECT_EQ(rm_copy_string(dest.data(), 0x05000010, 4), dest.data() + 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(dest.data()), "VOR");
}

TEST_F(RealModeTest, MapPhysicalMemory)
{
    // Counting starts at the log's present length, so entries from starting the PC are left out.
    const std::size_t before = vpc_log().size();
    EXPECT_EQ(map_physical_memory(0xA0000, 0xFFFF), vpc_video_memory().data());
    std::size_t mappings = 0;
    for (std::size_t i = before; i < vpc_log().size(); ++i)
        mappings += (vpc_log()[i].value & 0xFFFF) == 0x0800;
    EXPECT_EQ(mappings, 0u) << "the first megabyte needs no mapping";
    EXPECT_EQ(map_physical_memory(0, 0xFFFF), nullptr);
    EXPECT_EQ(map_physical_memory(0xE0000000, 0x3FFFFF), vpc_video_memory().data());
    EXPECT_EQ(map_physical_memory(0xF0000000, 0x3FFFFF), nullptr);
}

}  // namespace
