// The part of dos.h that needs no virtual PC, for krfmake: the program's exit
// path and the terminal side of text mode 3. The virtual PC plugs its BIOS,
// DOS and DPMI services in through dos_interrupt_service while it runs.
#pragma once

#include "dos.h"

using InterruptService = void (*)(std::uint8_t interrupt, Registers& regs);

// Set by vpc_start, cleared by vpc_stop; int386 hands every call to it.
extern InterruptService dos_interrupt_service;

// Clears the terminal when standard output is one; a pipe or a file gets nothing.
void dos_clear_terminal();
