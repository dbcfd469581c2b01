// The DPMI host: DPMI 0.9 functions of interrupt 0x31 over the virtual PC's
// memory, the descriptors of the program's local descriptor table, and
// access through them (far_peek8, far_read, far_write).
//
// Functions (carry set and an error code in AX on failure):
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
// At power on the code and data selectors (0x168, 0x170) cover the whole
// flat address space; DOS memory blocks lie from segment 0x1000 to 0x9FFF.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "vpc_internal.h"

Dpmi dpmi;

namespace {

constexpr std::size_t DESCRIPTOR_COUNT = 8192;
constexpr std::uint16_t DOS_FIRST_SEGMENT = 0x1000;
constexpr std::uint16_t DOS_END_SEGMENT = 0xA000;

Descriptor* descriptor(std::uint16_t selector)
{
    const std::size_t index = selector >> 3;
    if (index >= dpmi.descriptors.size() || !dpmi.descriptors[index].used) return nullptr;
    return &dpmi.descriptors[index];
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
    for (const Descriptor& d : dpmi.descriptors)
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
    for (std::size_t first = 1; first + count <= dpmi.descriptors.size(); ++first) {
        bool free = true;
        for (std::size_t i = first; i < first + count && free; ++i) free = !dpmi.descriptors[i].used;
        if (!free) continue;
        for (std::size_t i = first; i < first + count; ++i) dpmi.descriptors[i] = Descriptor{true};
        return first;
    }
    return 0;
}

}  // namespace

void dpmi_reset()
{
    dpmi.descriptors.assign(DESCRIPTOR_COUNT, Descriptor{});
    dpmi.descriptors[CODE_SELECTOR >> 3] = Descriptor{true, 0, 0xFFFFFFFF};
    dpmi.descriptors[DATA_SELECTOR >> 3] = Descriptor{true, 0, 0xFFFFFFFF};
    dpmi.lfb_mapped = false;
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

void dpmi_service(Registers& regs, SegmentRegisters&)
{
    regs.carry = false;
    const auto bx = static_cast<std::uint16_t>(regs.ebx);
    const auto cx = static_cast<std::uint16_t>(regs.ecx);
    const auto dx = static_cast<std::uint16_t>(regs.edx);
    const std::uint32_t cx_dx = std::uint32_t{cx} << 16 | dx;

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
    case 0x0009:
        // Access rights change nothing that the virtual PC checks.
        if (!descriptor(bx)) return fail(regs, 0x8022);
        return;
    case 0x0100: {
        std::uint16_t largest = 0;
        const std::uint16_t segment = vpc.config.dos_memory_fails || bx == 0 ? 0 : dos_find_room(bx, largest);
        const std::size_t index = segment ? allocate_descriptors(1) : 0;
        if (!index) {
            set16(regs.ebx, largest);
            return fail(regs, 0x0008);
        }
        Descriptor& d = dpmi.descriptors[index];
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
        dpmi.lfb_mapped = true;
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
        // The real-mode registers are 16 bits wide, both ways.
        std::uint32_t Registers::*const words[] = {&Registers::eax, &Registers::ebx, &Registers::ecx,
                                                   &Registers::edx, &Registers::esi, &Registers::edi};
        std::uint32_t DpmiRealModeCall::*const fields[] = {&DpmiRealModeCall::eax, &DpmiRealModeCall::ebx,
                                                          &DpmiRealModeCall::ecx, &DpmiRealModeCall::edx,
                                                          &DpmiRealModeCall::esi, &DpmiRealModeCall::edi};
        Registers r;
        for (int i = 0; i < 6; ++i) r.*words[i] = call.*fields[i] & 0xFFFF;
        SegmentRegisters segs;
        segs.es = call.es;
        segs.ds = call.ds;
        video_bios(r, segs);
        for (int i = 0; i < 6; ++i) call.*fields[i] = r.*words[i] & 0xFFFF;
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
    for (const Descriptor& d : dpmi.descriptors) count += d.used && d.dos_paragraphs;
    return count;
}
