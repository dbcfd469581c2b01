// The VGA's DAC (the palette of 256 entries) and its input status register.
//
// Register summary
//   0x3C7  W  DAC read index; the next three reads of 0x3C9 give its r, g, b
//   0x3C8  W  DAC write index; the next three writes of 0x3C9 set its r, g, b
//   0x3C9  RW DAC data, 6 bits a component (bits 7-6 of a write are dropped);
//             the index moves on to the next entry after blue
//   0x3DA  R  input status 1: bit 3 vertical retrace, bit 0 display disabled;
//             both toggle on every read, so a retrace wait always ends
#include "vpc_internal.h"

VgaDac vga_dac;

namespace {

// Component `component` (0 red, 1 green, 2 blue) of an entry.
std::uint8_t& component_of(DacEntry& entry, int component)
{
    return component == 0 ? entry.red : component == 1 ? entry.green : entry.blue;
}

void write_p3c7(std::uint8_t value)
{
    vga_dac.read_index = value;
    vga_dac.read_component = 0;
}

void write_p3c8(std::uint8_t value)
{
    vga_dac.write_index = value;
    vga_dac.write_component = 0;
}

void write_p3c9(std::uint8_t value)
{
    component_of(vga_dac.entries[vga_dac.write_index], vga_dac.write_component) =
        static_cast<std::uint8_t>(value & 0x3F);
    if (++vga_dac.write_component == 3) {
        vga_dac.write_component = 0;
        ++vga_dac.write_index;
    }
}

std::uint8_t read_p3c9()
{
    const std::uint8_t value = component_of(vga_dac.entries[vga_dac.read_index], vga_dac.read_component);
    if (++vga_dac.read_component == 3) {
        vga_dac.read_component = 0;
        ++vga_dac.read_index;
    }
    return value;
}

std::uint8_t read_p3da()
{
    ++vga_dac.retrace_reads;
    return (vga_dac.retrace_reads & 1) ? 0x09 : 0x00;
}

}  // namespace

void vga_dac_reset() { vga_dac = VgaDac{}; }

void vga_dac_wire_ports()
{
    port_wire_write(0x3C7, write_p3c7);
    port_wire_write(0x3C8, write_p3c8);
    port_wire_write(0x3C9, write_p3c9);
    port_wire_read(0x3C9, read_p3c9);
    port_wire_read(0x3DA, read_p3da);
}

std::span<const DacEntry, 256> vpc_dac() { return std::span<const DacEntry, 256>(vga_dac.entries); }
