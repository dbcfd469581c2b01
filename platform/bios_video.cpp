// Interrupt 0x10, the video BIOS.
//
//   AX = 0x0003  text mode 3: the terminal is cleared when standard output is
//                one, so that a usage text starts on a clean screen; a pipe or
//                a file receives nothing.
#include <cstdio>
#include <unistd.h>

#include "dos.h"

namespace {

void bios_set_text_mode()
{
    std::fflush(stdout);
    if (isatty(STDOUT_FILENO)) {
        static const char clear_screen[] = "\x1b[H\x1b[2J";
        std::fwrite(clear_screen, 1, sizeof clear_screen - 1, stdout);
        std::fflush(stdout);
    }
}

}  // namespace

void int386(std::uint8_t interrupt, Registers& regs)
{
    if (interrupt == 0x10 && (regs.eax & 0xFFFF) == 0x0003) bios_set_text_mode();
}
