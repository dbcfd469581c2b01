// Memory of the virtual PC and the DPMI host's services over it.
//
// Linear address map of the program's data segment (base 0, the flat model):
//   0x00000-0x10FFFF  conventional memory and the HMA; 0xA0000-0xAFFFF shows
//                     the first 64 KB of video memory (the VGA window)
//   0x40000000 on     the 4 MB of video memory, once DPMI 0x0800 has mapped
//                     the linear frame buffer (physical PhysBasePtr on)
// Real-mode memory: DOS memory blocks from segment 0x1000 to 0x9FFF; the
// video BIOS's data (strings, mode list, protected-mode table) at 0xC0000.
//
// DPMI 0.9 functions of interrupt 0x31 (carry set and an error code in AX on
// failure):
//   0x0000 allocate CX LDT descriptors -> AX first selector
//   0x0001 free descriptor BX
//   0x0006 get base of BX -> CX:DX
//   0x0007 set base of BX to CX:DX
//   0x0008 set limit of BX to CX:DX (above 1 MB the low 12 bits must be set)
//   0x0009 set access rights of BX to CX
//   0x0100 allocate BX paragraphs of DOS memory -> AX segment, DX selector
//   0x0101 free the DOS memory block of selector DX
//   0x0300 simulate real-mode interrupt (dpmi_simulate_real_mode_interrupt)
//   0x0800 map physical BX:CX, size SI:DI -> linear BX:CX (above 1 MB only,
//          and only where there is memory: the linear frame buffer)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>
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

namespace {

constexpr std::size_t DESCRIPTOR_COUNT = 8192;
constexpr std::uint16_t DOS_FIRST_SEGMENT = 0x1000;
constexpr std::uint16_t DOS_END_SEGMENT = 0xA000;

Descriptor* descriptor(std::uint16_t selector)
{
    const std::size_t index = selector >> 3;
    if (index >= vpc.descriptors.size() || !vpc.descriptors[index].used) return nullptr;
    return &vpc.descriptors[index];
}

std::uint16_t selector_of(std::size_t index) { return static_cast<std::uint16_t>(index << 3 | 7); }

[[noreturn]] void protection_fault(std::uint16_t selector, std::uint32_t offset)
{
    std::fprintf(stderr, "virtual PC: general protection fault at %04X:%08X\n", selector, offset);
    std::abort();
}

std::uint8_t* far_address(std::uint16_t selector, std::uint32_t offset)
{
    const Descriptor* d = descriptor(selector);
    if (!d || offset > d->limit) protection_fault(selector, offset);
    std::uint8_t* p = linear_to_pointer(d->base + offset);
    if (!p) protection_fault(selector, offset);
    return p;
}

void fail(Registers& regs, std::uint16_t code)
{
    regs.eax = (regs.eax & 0xFFFF0000u) | code;
    regs.carry = true;
}

// First fit among the DOS blocks; 0 when there is no room, with the largest gap.
std::uint16_t dos_find_room(std::uint16_t paragraphs, std::uint16_t& largest)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // segment, end segment
    for (const Descriptor& d : vpc.descriptors)
        if (d.used && d.dos_paragraphs) blocks.emplace_back(d.dos_segment, d.dos_segment + d.dos_paragraphs);
    std::sort(blocks.begin(), blocks.end());
    blocks.emplace_back(DOS_END_SEGMENT, DOS_END_SEGMENT);
    std::uint32_t start = DOS_FIRST_SEGMENT;
    largest = 0;
    for (const auto& [segment, end] : blocks) {
        if (segment >= start) {
            const std::uint32_t gap = segment - start;
            if (gap >= paragraphs) return static_cast<std::uint16_t>(start);
            largest = static_cast<std::uint16_t>(std::max<std::uint32_t>(largest, gap));
        }
        start = std::max(start, end);
    }
    return 0;
}

std::size_t allocate_descriptors(std::uint32_t count)
{
    for (std::size_t first = 1; first + count <= vpc.descriptors.size(); ++first) {
        bool free = true;
        for (std::size_t i = first; i < first + count && free; ++i) free = !vpc.descriptors[i].used;
        if (!free) continue;
        for (std::size_t i = first; i < first + count; ++i) vpc.descriptors[i] = Descriptor{true};
        return first;
    }
    return 0;
}

}  // namespace

void memory_reset()
{
    conventional_memory.clear();
    video_memory.clear();
    vpc.descriptors.assign(DESCRIPTOR_COUNT, Descriptor{});
    vpc.descriptors[CODE_SELECTOR >> 3] = Descriptor{true, 0, 0xFFFFFFFF, 0x009A};
    vpc.descriptors[DATA_SELECTOR >> 3] = Descriptor{true, 0, 0xFFFFFFFF, 0x0092};
    vpc.lfb_mapped = false;
}

std::uint8_t* linear_to_pointer(std::uint32_t linear)
{
    if (!vpc.running || linear == 0) return nullptr;
    if (linear >= VGA_WINDOW && linear < VGA_WINDOW + 0x10000) return &video_memory[linear - VGA_WINDOW];
    if (linear < CONVENTIONAL_SIZE) return &conventional_memory[linear];
    if (vpc.lfb_mapped && linear >= LFB_LINEAR && linear - LFB_LINEAR < VIDEO_MEMORY_SIZE)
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

std::uint8_t far_peek8(std::uint16_t selector, std::uint32_t offset)
{
    if (!vpc.running) return 0;
    return *far_address(selector, offset);
}

void far_read(std::uint16_t selector, std::uint32_t offset, void* dest, std::uint32_t count)
{
    if (!vpc.running) return;
    auto* out = static_cast<std::uint8_t*>(dest);
    for (std::uint32_t i = 0; i < count; ++i) out[i] = *far_address(selector, offset + i);
}

void far_write(std::uint16_t selector, std::uint32_t offset, const void* src, std::uint32_t count)
{
    if (!vpc.running) return;
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::uint32_t i = 0; i < count; ++i) *far_address(selector, offset + i) = in[i];
}

void segread(SegmentRegisters& segs)
{
    segs.cs = CODE_SELECTOR;
    segs.ds = segs.es = segs.ss = segs.fs = segs.gs = DATA_SELECTOR;
}

void dpmi_service(Registers& regs, SegmentRegisters&)
{
    regs.carry = false;
    const auto bx = static_cast<std::uint16_t>(regs.ebx);
    const auto cx = static_cast<std::uint16_t>(regs.ecx);
    const auto dx = static_cast<std::uint16_t>(regs.edx);
    const std::uint32_t cx_dx = std::uint32_t{cx} << 16 | dx;
    auto set16 = [](std::uint32_t& reg, std::uint32_t value) { reg = (reg & 0xFFFF0000u) | (value & 0xFFFF); };

    switch (regs.eax & 0xFFFF) {
    case 0x0000: {
        const std::size_t first = cx ? allocate_descriptors(cx) : 0;
        if (!first) return fail(regs, 0x8011);
        set16(regs.eax, selector_of(first));
        return;
    }
    case 0x0001: {
        Descriptor* d = descriptor(bx);
        if (!d || d->dos_paragraphs || bx == CODE_SELECTOR || bx == DATA_SELECTOR) return fail(regs, 0x8022);
        *d = Descriptor{};
        return;
    }
    case 0x0006: {
        const Descriptor* d = descriptor(bx);
        if (!d) return fail(regs, 0x8022);
        set16(regs.ecx, d->base >> 16);
        set16(regs.edx, d->base);
        return;
    }
    case 0x0007: {
        Descriptor* d = descriptor(bx);
        if (!d) return fail(regs, 0x8022);
        d->base = cx_dx;
        return;
    }
    case 0x0008: {
        Descriptor* d = descriptor(bx);
        if (!d) return fail(regs, 0x8022);
        if (cx_dx > 0xFFFFF && (cx_dx & 0xFFF) != 0xFFF) return fail(regs, 0x8025);
        d->limit = cx_dx;
        return;
    }
    case 0x0009: {
        Descriptor* d = descriptor(bx);
        if (!d) return fail(regs, 0x8022);
        d->access = cx;
        return;
    }
    case 0x0100: {
        std::uint16_t largest = 0;
        const std::uint16_t segment = vpc.config.dos_memory_fails || bx == 0 ? 0 : dos_find_room(bx, largest);
        const std::size_t index = segment ? allocate_descriptors(1) : 0;
        if (!index) {
            set16(regs.ebx, largest);
            return fail(regs, 0x0008);
        }
        Descriptor& d = vpc.descriptors[index];
        d.base = std::uint32_t{segment} * 16;
        d.limit = std::uint32_t{bx} * 16 - 1;
        d.dos_paragraphs = bx;
        d.dos_segment = segment;
        set16(regs.eax, segment);
        set16(regs.edx, selector_of(index));
        return;
    }
    case 0x0101: {
        Descriptor* d = descriptor(dx);
        if (!d || !d->dos_paragraphs) return fail(regs, 0x0009);
        *d = Descriptor{};
        return;
    }
    case 0x0800: {
        const std::uint32_t physical = std::uint32_t{bx} << 16 | cx;
        const std::uint32_t size = (regs.esi & 0xFFFF) << 16 | (regs.edi & 0xFFFF);
        const VbeProfile& vbe = vpc.config.vbe;
        const std::uint64_t offset = std::uint64_t{physical} - vbe.phys_base_ptr;
        if (physical < 0x100000 || size == 0 || vbe.lfb_mapping_fails || physical < vbe.phys_base_ptr ||
            offset + size > VIDEO_MEMORY_SIZE)
            return fail(regs, 0x8021);
        vpc.lfb_mapped = true;
        const auto linear = static_cast<std::uint32_t>(LFB_LINEAR + offset);
        set16(regs.ebx, linear >> 16);
        set16(regs.ecx, linear);
        return;
    }
    default:
        return fail(regs, 0x8001);
    }
}

void dpmi_simulate_real_mode_interrupt(Registers& regs, DpmiRealModeCall& call)
{
    if (!vpc.running) return;
    regs.carry = false;
    const auto intno = static_cast<std::uint8_t>(regs.ebx);
    vpc_log_entry(VpcLogKind::real_mode, intno, call.eax & 0xFFFF, call.ebx & 0xFFFF, call.ecx & 0xFFFF,
                  call.edx & 0xFFFF, call.es);
    if ((regs.eax & 0xFFFF) != 0x0300) return fail(regs, 0x8001);
    if (intno == 0x10) {
        Registers r;
        r.eax = call.eax & 0xFFFF;
        r.ebx = call.ebx & 0xFFFF;
        r.ecx = call.ecx & 0xFFFF;
        r.edx = call.edx & 0xFFFF;
        r.esi = call.esi & 0xFFFF;
        r.edi = call.edi & 0xFFFF;
        SegmentRegisters segs;
        segs.es = call.es;
        segs.ds = call.ds;
        video_bios(r, segs);
        call.eax = r.eax & 0xFFFF;
        call.ebx = r.ebx & 0xFFFF;
        call.ecx = r.ecx & 0xFFFF;
        call.edx = r.edx & 0xFFFF;
        call.esi = r.esi & 0xFFFF;
        call.edi = r.edi & 0xFFFF;
        call.es = segs.es;
        call.flags = static_cast<std::uint16_t>((call.flags & ~1u) | (r.carry ? 1u : 0u));
    }
    // The real-mode stack and code segment that the host supplied.
    call.cs = 0xF000;
    call.ss = 0x0030;
    interrupt_point();
}

int vpc_dos_blocks_in_use()
{
    int count = 0;
    for (const Descriptor& d : vpc.descriptors) count += d.used && d.dos_paragraphs;
    return count;
}

std::span<std::uint8_t> vpc_video_memory() { return video_memory; }
std::span<std::uint8_t> vpc_conventional_memory() { return conventional_memory; }

std::span<const std::uint8_t> vpc_visible_video_memory()
{
    if (vpc.mode.text_mode) return {};
    const std::size_t size = std::size_t{vpc.mode.bytes_per_line} * vpc.mode.height;
    return {video_memory.data(), std::min(size, video_memory.size())};
}
