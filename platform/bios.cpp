// The system BIOS's part: its IRQ0 and IRQ1 handlers, which vectors 8 and 9
// hold at power on (cpu.cpp), and the time-of-day count they keep.
//
// BIOS data area
//   0x46C  dword  timer ticks since midnight (18.2 a second at the standard
//                 divisor); at 0x1800B0 it wraps to 0 and sets 0x470
//   0x470  byte   midnight passed
// The IRQ1 handler reads the byte from port 0x60 and drops it; both send the
// PIC its end of interrupt.
#include "byte_io.h"
#include "vpc_internal.h"

namespace {

constexpr std::uint32_t BIOS_TICKS = 0x46C;
constexpr std::uint32_t BIOS_MIDNIGHT = 0x470;
constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

}  // namespace

void bios_timer_handler()
{
    std::uint32_t ticks = vpc_bios_ticks() + 1;
    if (ticks >= TICKS_PER_DAY) {
        ticks = 0;
        conventional_memory[BIOS_MIDNIGHT] = 1;
    }
    put_le32(&conventional_memory[BIOS_TICKS], ticks);
    outp(0x20, 0x20);
}

void bios_keyboard_handler()
{
    inp(0x60);
    outp(0x20, 0x20);
}

std::uint32_t vpc_bios_ticks()
{
    return ByteReader(std::span<const std::uint8_t>(&conventional_memory[BIOS_TICKS], 4)).u32();
}
