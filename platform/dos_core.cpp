#include "dos_core.h"

#include <unistd.h>

#include <cstdio>

InterruptService dos_interrupt_service;

void dos_clear_terminal()
{
    std::fflush(stdout);
    if (isatty(STDOUT_FILENO)) {
        static const char clear_screen[] = "\x1b[H\x1b[2J";
        std::fwrite(clear_screen, 1, sizeof clear_screen - 1, stdout);
        std::fflush(stdout);
    }
}

void int386(std::uint8_t interrupt, Registers& regs)
{
    if (dos_interrupt_service) {
        dos_interrupt_service(interrupt, regs);
        return;
    }
    // Without a virtual PC only text mode 3 means anything: a clean terminal.
    if (interrupt == 0x10 && (regs.eax & 0xFFFF) == 0x0003) dos_clear_terminal();
}
