// The I/O ports of the virtual PC: one table of read and one of write
// handlers, filled once by the chips that own the ports.
//
// Port map
//   0x20         master PIC (pic.cpp)
//   0x40, 0x43   PIT (pit.cpp)
//   0x60         keyboard controller (keyboard_controller.cpp)
//   0x80         POST diagnostic port, read as a short delay: reads 0xFF
//   0x3C7-0x3C9  VGA DAC, 0x3DA input status 1 (vga_dac.cpp)
// Any other port reads 0xFF and ignores writes. Each access is logged and is
// a point at which pending interrupts are delivered.
#include <array>

#include "vpc_internal.h"

namespace {

std::array<PortReadHandler, 0x10000> read_handlers{};
std::array<PortWriteHandler, 0x10000> write_handlers{};

std::uint8_t read_p80() { return 0xFF; }

}  // namespace

void port_wire_read(std::uint16_t port, PortReadHandler handler) { read_handlers[port] = handler; }
void port_wire_write(std::uint16_t port, PortWriteHandler handler) { write_handlers[port] = handler; }

void ports_wire()
{
    // The wiring never changes: the tables are filled once.
    static bool wired = false;
    if (wired) return;
    wired = true;
    pic_wire_ports();
    pit_wire_ports();
    kbc_wire_ports();
    vga_dac_wire_ports();
    port_wire_read(0x80, read_p80);
}

std::uint8_t inp(std::uint16_t port)
{
    if (!vpc.running) return 0xFF;
    const PortReadHandler handler = read_handlers[port];
    const std::uint8_t value = handler ? handler() : 0xFF;
    vpc_log_entry(VpcLogKind::port_in, port, value);
    interrupt_point();
    return value;
}

void outp(std::uint16_t port, std::uint8_t value)
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::port_out, port, value);
    if (const PortWriteHandler handler = write_handlers[port]) handler(value);
    interrupt_point();
}
