// The inside of krf_dos, the part of dos.h that needs no virtual PC (krfmake's
// exit path, and int386, which does nothing while no virtual PC runs), as the
// virtual PC sees it: it plugs its BIOS, DOS and DPMI services in through
// dos_interrupt_service while it runs. Only platform/ includes this header.
#pragma once

#include "dos.h"

using InterruptService = void (*)(std::uint8_t interrupt, Registers& regs);

// Set by vpc_start, cleared by vpc_stop; int386 hands every call to it.
extern InterruptService dos_interrupt_service;

// Empties the list of dos_atexit functions: vpc_start calls it, since a fresh
// virtual PC is a fresh program with nothing registered at exit yet.
void dos_exit_functions_clear();
