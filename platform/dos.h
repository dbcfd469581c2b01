// What the DOS extender and the PC BIOS give the program, on the virtual PC.
//
// int386      a software interrupt with register arguments, as DOS/4GW passes
//             it to the real-mode BIOS. Interrupt 0x10 with AX = 0x0003 sets
//             text mode 3 (on Linux: ends the graphics display and clears the
//             terminal when standard output is one; nothing reaches a pipe or
//             a file).
// dos_atexit  registers a function that dos_exit runs, the last one first.
// dos_exit    ends the program with an exit code: runs the registered
//             functions, then unwinds to dos_run. Every way out of krfmake and
//             krfshow other than returning from the program entry goes here.
// dos_run     runs a program entry and returns its exit code, whether it
//             returned or ended through dos_exit. main() of each program and
//             the in-process tests call it.
#pragma once

#include <cstdint>

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
    std::uint16_t ds = 0, es = 0;
    bool carry = false;
};

void int386(std::uint8_t interrupt, Registers& regs);

// Thrown by dos_exit and caught by dos_run only.
struct DosExit {
    int code;
};

void dos_atexit(void (*function)());
[[noreturn]] void dos_exit(int code);
int dos_run(int (*program)(int argc, char** argv), int argc, char** argv);
