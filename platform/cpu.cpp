// The processor as the program sees it: the interrupt flag (cli, sti), the
// protected-mode vector table, and software interrupts (int386, int386x),
// each handed to its service:
//   0x10  the video BIOS (vga_bios.cpp, vbe_bios.cpp)
//   0x21  DOS (dos_services.cpp)
//   0x31  the DPMI host (dpmi.cpp)
// Others do nothing. At power on every vector holds a handler that only
// returns, but 8 and 9, which hold the BIOS's IRQ0 and IRQ1 handlers.
#include "vpc_internal.h"

Cpu cpu;

namespace {

void default_handler() {}

}  // namespace

void cpu_reset()
{
    cpu.interrupt_flag = true;
    for (auto& vector : cpu.vectors) vector = FarAddress{CODE_SELECTOR, default_handler};
    cpu.vectors[8] = FarAddress{CODE_SELECTOR, bios_timer_handler};
    cpu.vectors[9] = FarAddress{CODE_SELECTOR, bios_keyboard_handler};
}

void disable_interrupts()
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::disable, 0, 0);
    cpu.interrupt_flag = false;
}

void enable_interrupts()
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::enable, 0, 0);
    cpu.interrupt_flag = true;
    interrupt_point();
}

void segread(SegmentRegisters& segs)
{
    segs.cs = CODE_SELECTOR;
    segs.ds = segs.es = segs.ss = segs.fs = segs.gs = DATA_SELECTOR;
}

void int386x(std::uint8_t interrupt, Registers& regs, SegmentRegisters& segs)
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::interrupt, interrupt, regs.eax, regs.ebx, regs.ecx, regs.edx, segs.es);
    switch (interrupt) {
    case 0x10: video_bios(regs, segs); break;
    case 0x21: dos_services(regs); break;
    case 0x31: dpmi_service(regs, segs); break;
    default: break;
    }
    interrupt_point();
}

void vpc_int386(std::uint8_t interrupt, Registers& regs)
{
    SegmentRegisters segs;
    segread(segs);
    segs.es = regs.es;
    segs.ds = regs.ds ? regs.ds : segs.ds;
    int386x(interrupt, regs, segs);
    regs.es = segs.es;
}

bool vpc_interrupts_enabled() { return cpu.interrupt_flag; }
