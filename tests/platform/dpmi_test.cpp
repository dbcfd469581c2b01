// The DPMI host: descriptors, DOS memory blocks, and the physical mapping of
// the linear frame buffer.
#include <gtest/gtest.h>

#include "vpc_test_support.h"

namespace {

// Calls the DPMI host as a protected-mode program would, with a function number in eax through
// int386(0x31), and judges the answer by the carry flag, the returned registers and the memory
// behind them. One test follows a DOS memory block from allocation through its selector to its
// release, then sets a descriptor's limit. The other maps physical ranges and compares the
// resulting pointers with video memory.
TEST_F(VirtualPcTest, DosMemoryBlocksAndDescriptors)
{
    auto dpmi = [](std::uint16_t function, Registers regs) {
        regs.eax = function;
        int386(0x31, regs);
        return regs;
    };
    Registers r;
    r.ebx = 64;
    const Registers first = dpmi(0x0100, r);
    const Registers second = dpmi(0x0100, r);
    ASSERT_FALSE(first.carry);
    ASSERT_FALSE(second.carry);
    EXPECT_EQ(second.eax & 0xFFFF, (first.eax & 0xFFFF) + 64) << "blocks do not overlap";
    EXPECT_EQ(vpc_dos_blocks_in_use(), 2);

    const auto selector = static_cast<std::uint16_t>(first.edx);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    // 64 paragraphs of 16 bytes make 1024 bytes, so this write fills offsets 1020 to 1023, the
    // last four inside the limit, and offset 1024 is the first to fault.
    far_write(selector, 1020, bytes, 4);
    EXPECT_EQ(vpc_conventional_memory()[(first.eax & 0xFFFF) * 16 + 1023], 4);
    EXPECT_EQ(far_peek8(selector, 1021), 2);
    EXPECT_DEATH(far_peek8(selector, 1024), "general protection fault");

    r = Registers{};
    r.edx = selector;
    EXPECT_FALSE(dpmi(0x0101, r).carry);
    EXPECT_TRUE(dpmi(0x0101, r).carry) << "freed twice";
    r = Registers{};
    r.ebx = 0xA000;  // more than conventional memory holds
    const Registers too_big = dpmi(0x0100, r);
    EXPECT_TRUE(too_big.carry);
    EXPECT_EQ(too_big.eax & 0xFFFF, 8u);
    EXPECT_GT(too_big.ebx & 0xFFFF, 0x8000u);

    // A selector for the first megabyte, as the real-mode call layer makes one.
    const auto low = static_cast<std::uint16_t>(dpmi(0x0000, [] { Registers x; x.ecx = 1; return x; }()).eax);
    r = Registers{};
    r.ebx = low;
    r.ecx = 0x000F;
    r.edx = 0xFFFF;
    EXPECT_FALSE(dpmi(0x0008, r).carry);
    // The limit is cx:dx, here 0x100000. Above 1 MB a limit counts in 4 KB pages, so its low 12
    // bits must be ones; these are zeros.
    r.ecx = 0x0010;
    r.edx = 0x0000;
    EXPECT_TRUE(dpmi(0x0008, r).carry) << "a limit above 1 MB must end in 0xFFF";
    EXPECT_EQ(far_peek8(low, 0xC0100), 'V') << "the OEM string in the BIOS's data";
}

TEST_F(VirtualPcTest, PhysicalMappingReachesTheFrameBufferOnly)
{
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
    // The size is one byte short of 4 MB and fits; 0x400001 below is one byte more than 4 MB and
    // fails.
    const Registers lfb = map(0xE0000000, 0x3FFFFF);
    ASSERT_FALSE(lfb.carry);
    const std::uint32_t linear = (lfb.ebx & 0xFFFF) << 16 | (lfb.ecx & 0xFFFF);
    EXPECT_EQ(linear_to_pointer(linear), vpc_video_memory().data());
    EXPECT_EQ(linear_to_pointer(0xA0000), vpc_video_memory().data()) << "the VGA window shows the same memory";
    EXPECT_TRUE(map(0xA0000, 0xFFFF).carry) << "below 1 MB";
    EXPECT_TRUE(map(0xE0000000, 0x400001).carry) << "past the end of video memory";
    EXPECT_TRUE(map(0xD0000000, 0xFFFF).carry) << "no memory there";
    EXPECT_EQ(linear_to_pointer(0), nullptr);
}

}  // namespace
