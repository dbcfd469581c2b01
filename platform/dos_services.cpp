// DOS's interrupt 0x21 as the program uses it, under the DOS extender.
//
//   AH = 0x08  read a character from standard input, no echo -> AL (0 at
//              the end of input)
//   AH = 0x25  set vector AL to DS:EDX   (dos_setvect)
//   AH = 0x35  get vector AL -> ES:EBX   (dos_getvect)
// The vectors are the processor's table (cpu.cpp); a handler is a function
// of the program. The exit list (dos_atexit, dos_exit) is krf_dos's.
#include <cstdio>

#include "vpc_internal.h"

void dos_services(Registers& regs)
{
    if (((regs.eax >> 8) & 0xFF) == 0x08) {
        const int c = std::getchar();
        regs.eax = (regs.eax & 0xFFFFFF00u) | static_cast<std::uint8_t>(c == EOF ? 0 : c);
    }
}

FarAddress dos_getvect(std::uint8_t vector)
{
    if (!vpc.running) return {};
    vpc_log_entry(VpcLogKind::get_vector, vector, 0);
    return cpu.vectors[vector];
}

void dos_setvect(std::uint8_t vector, FarAddress address)
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::set_vector, vector, 0);
    cpu.vectors[vector] = address;
}
