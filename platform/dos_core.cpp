#include "dos_core.h"

InterruptService dos_interrupt_service;

// Without a virtual PC there is no screen to set a mode on (krfmake's text
// mode 3 before its usage text): the call does nothing. The terminal is the
// user's, and only the program's own text goes to it.
void int386(std::uint8_t interrupt, Registers& regs)
{
    if (dos_interrupt_service) dos_interrupt_service(interrupt, regs);
}
