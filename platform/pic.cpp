// The master 8259 PIC, as far as IRQ0 (timer) and IRQ1 (keyboard) need it.
//
// Register summary
//   0x20  W  OCW2: 0x20 = non-specific end of interrupt (ends the highest
//            line in service); other commands are ignored.
// IRQ0 comes before IRQ1. A line is delivered only while the interrupt flag
// is set and no line of equal or higher priority is in service; delivery
// goes through vectors 8 and 9 as an interrupt gate does, with the flag
// cleared until the handler returns. Every elapsed PIT tick is delivered, one
// after another, as soon as the line is free again, so a tick counter keeps
// up with the clock.
#include "vpc_internal.h"

Pic pic;

namespace {

void write_p20(std::uint8_t value)
{
    if (value != 0x20) return;
    if (pic.in_service & 1)
        pic.in_service &= static_cast<std::uint8_t>(~1u);
    else
        pic.in_service &= static_cast<std::uint8_t>(~2u);
}

void deliver(int irq)
{
    pic.in_service |= static_cast<std::uint8_t>(1u << irq);
    const bool saved_flag = cpu.interrupt_flag;
    cpu.interrupt_flag = false;
    const FarAddress address = cpu.vectors[8 + irq];
    if (address.handler) address.handler();
    cpu.interrupt_flag = saved_flag;
}

}  // namespace

void pic_reset() { pic = Pic{}; }

void pic_wire_ports() { port_wire_write(0x20, write_p20); }

void deliver_due_interrupts()
{
    events_update();
    while (cpu.interrupt_flag) {
        int irq;
        if (pit.pending > 0 && !(pic.in_service & 1)) {
            irq = 0;
            --pit.pending;
        } else if (kbc.irq && !(pic.in_service & 3)) {
            irq = 1;
            kbc.irq = false;
        } else {
            break;
        }
        deliver(irq);
        events_update();
    }
}
