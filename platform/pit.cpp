// PIT channel 0, the 8253/8254's system timer, on IRQ0.
//
// Register summary (input clock 1,193,182 Hz)
//   0x43  W  mode/command: bits 7-6 channel, 5-4 access (3: low then high
//            byte), 3-1 mode, 0 BCD. Only channel 0 with low/high access is
//            wired (0x36: mode 3, square wave, binary); others are ignored.
//   0x40  W  channel 0 count: low byte, then high byte; 0 counts as 65536.
// A command stops the counter until its count is complete; the first tick
// then comes one divisor later, and one every divisor after that. At power
// on the divisor is 65536 (the BIOS's 18.2 Hz).
#include "vpc_internal.h"

Pit pit;

namespace {

void write_p43(std::uint8_t value)
{
    if ((value & 0xC0) != 0x00 || (value & 0x30) != 0x30) return;
    pit.write_phase = 0;
    pit.next_tick = NEVER;
    pc_clock.quiet_until = 0;
}

void write_p40(std::uint8_t value)
{
    if (pit.write_phase == 0) {
        pit.low = value;
        pit.write_phase = 1;
        return;
    }
    pit.write_phase = 0;
    const std::uint32_t count = static_cast<std::uint32_t>(pit.low | value << 8);
    pit.divisor = count == 0 ? 65536 : count;
    pit.next_tick = pc_clock.now + pit.divisor;
    pc_clock.quiet_until = 0;
}

}  // namespace

void pit_reset() { pit = Pit{}; }

void pit_wire_ports()
{
    port_wire_write(0x40, write_p40);
    port_wire_write(0x43, write_p43);
}

void pit_update()
{
    while (pit.next_tick <= pc_clock.now) {
        ++pit.pending;
        pit.next_tick += pit.divisor;
    }
}

std::uint32_t vpc_pit_divisor() { return pit.divisor; }
