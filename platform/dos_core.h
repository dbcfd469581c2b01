// The part of dos.h that needs no virtual PC, for krfmake: the program's exit
// path, and int386, which does nothing while no virtual PC runs. The virtual
// PC plugs its BIOS, DOS and DPMI services in through dos_interrupt_service
// while it runs.
#pragma once

#include "dos.h"

using InterruptService = void (*)(std::uint8_t interrupt, Registers& regs);

// Set by vpc_start, cleared by vpc_stop; int386 hands every call to it.
extern InterruptService dos_interrupt_service;
