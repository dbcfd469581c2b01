// The I/O ports of the virtual PC.
//
// Register summary
//   0x20   W  master 8259 PIC command: 0x20 = non-specific end of interrupt
//   0x40   W  PIT channel 0 count: low byte, then high byte (after 0x36 at 0x43)
//   0x43   W  PIT mode/command: 0x36 = channel 0, low/high byte, mode 3, binary
//   0x60   R  keyboard controller data: the scan-code byte in the output buffer
//   0x80   R  POST diagnostic port, read as a short delay; reads 0xFF
//   0x3C7  W  DAC read index; the next three reads of 0x3C9 give its r, g, b
//   0x3C8  W  DAC write index; the next three writes of 0x3C9 set its r, g, b
//   0x3C9  RW DAC data, 6 bits a component; the index moves on after blue
//   0x3DA  R  input status 1: bit 3 vertical retrace, bit 0 display disabled
//             (toggles on every read, so a retrace wait always ends)
// Any other port reads 0xFF and ignores writes.
#include <array>

#include "vpc_internal.h"

namespace {

using ReadHandler = std::uint8_t (*)();
using WriteHandler = void (*)(std::uint8_t);

std::array<ReadHandler, 0x10000> read_handlers{};
std::array<WriteHandler, 0x10000> write_handlers{};

void write_p20(std::uint8_t value)
{
    if (value == 0x20) pic_end_of_interrupt();
}

void write_p40(std::uint8_t value) { pit_data_written(value); }
void write_p43(std::uint8_t value) { pit_control_written(value); }
std::uint8_t read_p60() { return kbc_read_data(); }
std::uint8_t read_p80() { return 0xFF; }

void write_p3c7(std::uint8_t value)
{
    vpc.dac_read_index = value;
    vpc.dac_read_component = 0;
}

void write_p3c8(std::uint8_t value)
{
    vpc.dac_write_index = value;
    vpc.dac_write_component = 0;
}

void write_p3c9(std::uint8_t value)
{
    DacEntry& entry = vpc.dac[vpc.dac_write_index];
    const auto component = static_cast<std::uint8_t>(value & 0x3F);
    switch (vpc.dac_write_component) {
    case 0: entry.red = component; break;
    case 1: entry.green = component; break;
    default: entry.blue = component; break;
    }
    if (++vpc.dac_write_component == 3) {
        vpc.dac_write_component = 0;
        ++vpc.dac_write_index;
    }
}

std::uint8_t read_p3c9()
{
    const DacEntry& entry = vpc.dac[vpc.dac_read_index];
    std::uint8_t value;
    switch (vpc.dac_read_component) {
    case 0: value = entry.red; break;
    case 1: value = entry.green; break;
    default: value = entry.blue; break;
    }
    if (++vpc.dac_read_component == 3) {
        vpc.dac_read_component = 0;
        ++vpc.dac_read_index;
    }
    return value;
}

std::uint8_t read_p3da()
{
    ++vpc.retrace_reads;
    return (vpc.retrace_reads & 1) ? 0x09 : 0x00;
}

}  // namespace

void setup_ports()
{
    // The wiring never changes: the tables are filled once.
    static bool wired = false;
    if (wired) return;
    wired = true;
    write_handlers[0x20] = write_p20;
    write_handlers[0x40] = write_p40;
    write_handlers[0x43] = write_p43;
    read_handlers[0x60] = read_p60;
    read_handlers[0x80] = read_p80;
    write_handlers[0x3C7] = write_p3c7;
    write_handlers[0x3C8] = write_p3c8;
    write_handlers[0x3C9] = write_p3c9;
    read_handlers[0x3C9] = read_p3c9;
    read_handlers[0x3DA] = read_p3da;
}

std::uint8_t inp(std::uint16_t port)
{
    if (!vpc.running) return 0xFF;
    const ReadHandler handler = read_handlers[port];
    const std::uint8_t value = handler ? handler() : 0xFF;
    vpc_log_entry(VpcLogKind::port_in, port, value);
    interrupt_point();
    return value;
}

void outp(std::uint16_t port, std::uint8_t value)
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::port_out, port, value);
    if (const WriteHandler handler = write_handlers[port]) handler(value);
    interrupt_point();
}
