// The real-mode call layer over the DPMI host (interrupt 0x31):
//   0x0000 allocate a descriptor        0x0006 segment base
//   0x0007 set base   0x0008 set limit  0x0009 access rights
//   0x0100/0x0101 allocate/free a DOS memory block (the transfer buffer)
//   0x0300 simulate a real-mode interrupt
//   0x0800 map physical memory
// Every DPMI call passes the program's current segment registers. The
// transfer buffer (1024 bytes, 64 paragraphs) is allocated on first use and
// released by free_transfer_buffer, registered to run at exit.
#include "real_mode.h"

#include "dos.h"

namespace {

constexpr std::uint32_t TRANSFER_SIZE = 1024;
// Rounds up to whole 16-byte paragraphs, so a size that is no multiple of 16 is still covered.
constexpr std::uint16_t TRANSFER_PARAGRAPHS = (TRANSFER_SIZE + 15) / 16;

// The same block seen from two sides: the program copies through the selector, while real-mode
// code gets the segment in ES. A selector of 0 means not allocated.
std::uint16_t transfer_selector;
std::uint16_t transfer_segment;
// Stays 0 until rm_far_pointer has made it, so a failed attempt is repeated at the next call.
std::uint16_t low_memory_selector;

// pm_interrupt for DPMI: interrupt 0x31 with AX = function.
Registers dpmi(std::uint16_t function, Registers regs)
{
    regs.eax = function;
    SegmentRegisters segs;
    segread(segs);
    int386x(0x31, regs, segs);
    return regs;
}

// Joins two 16-bit register halves, as 0x000A and 0x1234 give 0xA1234. The masks keep leftover
// upper register bits out of the result.
std::uint32_t high_low(std::uint32_t high, std::uint32_t low) { return (high & 0xFFFF) << 16 | (low & 0xFFFF); }

// DPMI 0x0800: the linear address of `size` bytes of physical memory; 0 when
// the host refuses.
std::uint32_t dpmi_map_physical(std::uint32_t physical, std::uint32_t size)
{
    Registers regs;
    regs.ebx = physical >> 16;
    regs.ecx = physical & 0xFFFF;
    regs.esi = size >> 16;
    regs.edi = size & 0xFFFF;
    regs = dpmi(0x0800, regs);
    return regs.carry ? 0 : high_low(regs.ebx, regs.ecx);
}

// Clearing both values lets setup_transfer_buffer allocate again instead of using a released
// block.
void free_transfer_buffer()
{
    Registers regs;
    regs.edx = transfer_selector;
    dpmi(0x0101, regs);
    transfer_selector = 0;
    transfer_segment = 0;
}

void setup_transfer_buffer()
{
    // Returning early also keeps the exit function from being registered again at each call.
    if (transfer_selector != 0) return;
    Registers regs;
    regs.ebx = TRANSFER_PARAGRAPHS;
    regs = dpmi(0x0100, regs);
    // Failure ends the program, so rm_call_with_buffer needs no check of its own.
    if (regs.carry) dos_exit(1);
    transfer_selector = static_cast<std::uint16_t>(regs.edx);
    transfer_segment = static_cast<std::uint16_t>(regs.eax);
    dos_atexit(free_transfer_buffer);
}

// Gives 0 when any checked step fails. A base above 1 MB is taken as physical and mapped first; a
// lower one, such as the 0 from rm_far_pointer, is used as the linear address directly.
std::uint16_t make_selector(std::uint32_t base, std::uint32_t limit)
{
    Registers regs;
    regs.ecx = 1;
    regs = dpmi(0x0000, regs);
    if (regs.carry) return 0;
    const auto selector = static_cast<std::uint16_t>(regs.eax);
    if (base > 0x100000) {
        regs = Registers{};
        regs.ebx = selector;
        regs.ecx = 0x8092;
        dpmi(0x0009, regs);
        const std::uint32_t linear = dpmi_map_physical(base, limit);
        if (linear == 0) return 0;
        base = linear;
    }
    regs = Registers{};
    regs.ebx = selector;
    regs.ecx = base >> 16;
    regs.edx = base & 0xFFFF;
    if (dpmi(0x0007, regs).carry) return 0;
    // dpmi works on a copy, so ebx still holds the selector here. A limit of 0xFFFFF is passed as
    // CX = 0xF and DX = 0xFFFF.
    regs.ecx = limit >> 16;
    regs.edx = limit & 0xFFFF;
    if (dpmi(0x0008, regs).carry) return 0;
    return selector;
}

// Copies all of in before writing out, which is why both may be one block. Without segs the
// real-mode segment registers go in as zero and their results are dropped.
std::uint16_t call_real_mode(std::uint8_t intno, const RealModeRegs& in, RealModeRegs& out, RealModeSegs* segs)
{
    DpmiRealModeCall call{};
    call.eax = in.ax;
    call.ebx = in.bx;
    call.ecx = in.cx;
    call.edx = in.dx;
    call.esi = in.si;
    call.edi = in.di;
    if (segs) {
        call.es = segs->es;
        call.ds = segs->ds;
    }
    Registers regs;
    regs.eax = 0x0300;
    regs.ebx = intno;
    // No words are copied from the protected-mode stack to the real-mode one.
    regs.ecx = 0;
    dpmi_simulate_real_mode_interrupt(regs, call);
    out.ax = static_cast<std::uint16_t>(call.eax);
    out.bx = static_cast<std::uint16_t>(call.ebx);
    out.cx = static_cast<std::uint16_t>(call.ecx);
    out.dx = static_cast<std::uint16_t>(call.edx);
    out.si = static_cast<std::uint16_t>(call.esi);
    out.di = static_cast<std::uint16_t>(call.edi);
    // Bit 0 of the flags is the carry flag as the real-mode handler left it.
    out.cflag = call.flags & 1;
    if (segs) {
        segs->es = call.es;
        segs->cs = call.cs;
        segs->ss = call.ss;
        segs->ds = call.ds;
    }
    return out.ax;
}

}  // namespace

// Only forgets the values and makes no host call; the next use allocates afresh.
void real_mode_reset_state()
{
    transfer_selector = 0;
    transfer_segment = 0;
    low_memory_selector = 0;
}

std::uint16_t rm_interrupt(std::uint8_t intno, const RealModeRegs& in, RealModeRegs& out)
{
    return call_real_mode(intno, in, out, nullptr);
}

std::uint16_t rm_interrupt_sregs(std::uint8_t intno, const RealModeRegs& in, RealModeRegs& out, RealModeSegs& segs)
{
    return call_real_mode(intno, in, out, &segs);
}

void rm_call_with_buffer(RealModeRegs& regs, void* buffer, std::uint32_t length)
{
    setup_transfer_buffer();
    far_copy_out(transfer_selector, 0, buffer, length);
    // The block starts at offset 0 of transfer_segment, so ES:DI points at its first byte.
    regs.di = 0;
    RealModeSegs segs;
    segs.es = transfer_segment;
    rm_interrupt_sregs(0x10, regs, regs, segs);
    far_copy_in(buffer, transfer_selector, 0, length);
}

void rm_far_pointer(std::uint32_t& selector, std::uint32_t& offset, std::uint16_t segment, std::uint16_t offset16)
{
    if (low_memory_selector == 0) low_memory_selector = make_selector(0, 0xFFFFF);
    selector = low_memory_selector;
    // For example, 0xC000:0x1234 becomes 0xC1234.
    offset = std::uint32_t{segment} * 16 + offset16;
}

// Returns the position just after the stored zero, so a caller can place the next string there.
// With room 0 nothing is written and dest comes back.
std::uint8_t* rm_copy_string(std::uint8_t* dest, std::uint32_t far, std::uint32_t room)
{
    std::uint32_t selector = 0, offset = 0;
    rm_far_pointer(selector, offset, static_cast<std::uint16_t>(far >> 16), static_cast<std::uint16_t>(far));
    std::uint32_t stored = 0;
    if (room == 0) return dest;
    if (selector != 0) {
        // Keeps one byte for the zero: with room 4, "ABCDE" is stored as "ABC" and a zero.
        while (stored + 1 < room) {
            const std::uint8_t c = far_peek8(static_cast<std::uint16_t>(selector), offset++);
            dest[stored++] = c;
            if (c == 0) return dest + stored;
        }
    }
    // Reached when the string was cut short or there is no selector; the latter gives an empty
    // string.
    dest[stored++] = 0;
    return dest + stored;
}

// Reads whole groups of four first, then the rest: 10 bytes are read as 8 and then 2 at offset 8.
void far_copy_in(void* dest, std::uint32_t selector, std::uint32_t offset, std::uint32_t count)
{
    auto* out = static_cast<std::uint8_t*>(dest);
    const std::uint32_t words = count / 4;
    far_read(static_cast<std::uint16_t>(selector), offset, out, words * 4);
    far_read(static_cast<std::uint16_t>(selector), offset + words * 4, out + words * 4, count % 4);
}

void far_copy_out(std::uint32_t selector, std::uint32_t offset, const void* src, std::uint32_t count)
{
    const auto* in = static_cast<const std::uint8_t*>(src);
    const std::uint32_t words = count / 4;
    far_write(static_cast<std::uint16_t>(selector), offset, in, words * 4);
    far_write(static_cast<std::uint16_t>(selector), offset + words * 4, in + words * 4, count % 4);
}

std::uint8_t* map_physical_memory(std::uint32_t physical, std::uint32_t size)
{
    SegmentRegisters segs;
    segread(segs);
    Registers regs;
    regs.ebx = segs.ds;
    regs = dpmi(0x0006, regs);
    const std::uint32_t base = high_low(regs.ecx, regs.edx);
    // With a DS base of 0 an address in the first megabyte already works as a pointer, so nothing
    // is mapped.
    if (physical < 0x100000 && base == 0) return linear_to_pointer(physical);

    std::uint32_t linear = dpmi_map_physical(physical, size);
    if (linear == 0) {
        if (physical >= 0x100000) return nullptr;
        // When the host refuses to map the first megabyte, its physical address is taken as the
        // linear one.
        linear = physical;
    }
    regs = Registers{};
    regs.ebx = segs.ds;
    // The new address may lie far beyond the present data segment, so the DS limit is raised to
    // 0xFFFFFFFF before a pointer is handed out.
    regs.ecx = 0xFFFF;
    regs.edx = 0xFFFF;
    if (dpmi(0x0008, regs).carry) return nullptr;
    // Pointers count from the DS base, so it is taken off. The subtraction may wrap: linear
    // 0xA0000 with base 0x400000 gives 0xFFCA0000, and adding the base leads back to 0xA0000.
    return linear_to_pointer(linear - base);
}
