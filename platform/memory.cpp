// Memory of the virtual PC: conventional memory and video memory, and the
// linear address map through which the program reaches them.
//
// Linear address map of the program's data segment (base 0, the flat model):
//   0x00000-0x10FFFF  conventional memory and the HMA; 0xA0000-0xAFFFF shows
//                     the first 64 KB of video memory (the VGA window)
//   0x40000000 on     the 4 MB of video memory, once DPMI 0x0800 has mapped
//                     the linear frame buffer (physical PhysBasePtr on)
// Real-mode memory: DOS memory blocks from segment 0x1000 to 0x9FFF (dpmi.cpp);
// the text screen at 0xB8000; the video BIOS's data at 0xC0000 (vbe_bios.cpp);
// the BIOS data area at 0x400 (bios.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "vpc_internal.h"

PcMemory::PcMemory(std::size_t size) : size_(size)
{
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        std::fprintf(stderr, "virtual PC: no host memory for %zu bytes\n", size);
        std::abort();
    }
    bytes_ = static_cast<std::uint8_t*>(pages);
}

PcMemory::~PcMemory() { munmap(bytes_, size_); }

void PcMemory::clear()
{
    if (madvise(bytes_, size_, MADV_DONTNEED) != 0) std::memset(bytes_, 0, size_);
}

PcMemory conventional_memory(CONVENTIONAL_SIZE);
PcMemory video_memory(VIDEO_MEMORY_SIZE);

void memory_reset()
{
    conventional_memory.clear();
    video_memory.clear();
}

std::uint8_t* linear_to_pointer(std::uint32_t linear)
{
    if (!vpc.running || linear == 0) return nullptr;
    if (linear >= VGA_WINDOW && linear < VGA_WINDOW + 0x10000) return &video_memory[linear - VGA_WINDOW];
    if (linear < CONVENTIONAL_SIZE) return &conventional_memory[linear];
    if (dpmi.lfb_mapped && linear >= LFB_LINEAR && linear - LFB_LINEAR < VIDEO_MEMORY_SIZE)
        return &video_memory[linear - LFB_LINEAR];
    return nullptr;
}

std::uint8_t* real_mode_pointer(std::uint16_t segment, std::uint16_t offset, std::uint32_t count)
{
    const std::uint32_t linear = std::uint32_t{segment} * 16 + offset;
    if (linear + count > CONVENTIONAL_SIZE) return nullptr;
    if (linear < VGA_WINDOW + 0x10000 && linear + count > VGA_WINDOW) return nullptr;
    return &conventional_memory[linear];
}

std::span<std::uint8_t> vpc_video_memory() { return video_memory; }
std::span<std::uint8_t> vpc_conventional_memory() { return conventional_memory; }

std::span<const std::uint8_t> vpc_visible_video_memory()
{
    if (video.mode.text_mode) return {};
    const std::size_t size = std::size_t{video.mode.bytes_per_line} * video.mode.height;
    return {video_memory.data(), std::min(size, video_memory.size())};
}
