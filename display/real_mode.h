// VBE calls through the extender: real-mode interrupts through DPMI 0x0300, a
// transfer buffer of conventional memory for the calls that pass a block at
// ES:DI, real-mode memory read through a selector for the first megabyte, and
// physical memory made addressable with ordinary pointers.
//
// rm_interrupt         display, for register-only BIOS calls (0x4F02, 0x4F03,
//                      0x00, 0x1130, 0x1112); in and out may be one block
// rm_interrupt_sregs   display, for 0x4F0A: also ES and DS in, ES/CS/SS/DS out
// rm_call_with_buffer  display, for 0x4F00, 0x4F01, 0x4F09: interrupt 0x10
//                      with ES:DI at a copy of length (at most 1024) bytes of
//                      buffer, copied back afterwards whatever the answer
// rm_far_pointer       the selector for the first megabyte and the linear
//                      offset segment x 16 + offset16 (selector 0 when it
//                      cannot be made; then nothing is read through it)
// rm_copy_string       the OEM string: a zero-terminated string out of real-
//                      mode memory into dest, at most room bytes with the zero
// far_copy_in/out      count bytes between selector:offset and program memory
// map_physical_memory  window A and the linear frame buffer: a pointer
//                      through which the program writes the range, or nullptr
// real_mode_reset_state  the player's start: no transfer buffer and no
//                      selector yet, as in a fresh program
#pragma once

#include <cstdint>

struct RealModeRegs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, cflag = 0;
};

struct RealModeSegs {
    std::uint16_t es = 0, cs = 0, ss = 0, ds = 0;
};

std::uint16_t rm_interrupt(std::uint8_t intno, const RealModeRegs& in, RealModeRegs& out);
std::uint16_t rm_interrupt_sregs(std::uint8_t intno, const RealModeRegs& in, RealModeRegs& out, RealModeSegs& segs);
void rm_call_with_buffer(RealModeRegs& regs, void* buffer, std::uint32_t length);
void rm_far_pointer(std::uint32_t& selector, std::uint32_t& offset, std::uint16_t segment, std::uint16_t offset16);
std::uint8_t* rm_copy_string(std::uint8_t* dest, std::uint32_t far, std::uint32_t room);
void far_copy_in(void* dest, std::uint32_t selector, std::uint32_t offset, std::uint32_t count);
void far_copy_out(std::uint32_t selector, std::uint32_t offset, const void* src, std::uint32_t count);
std::uint8_t* map_physical_memory(std::uint32_t physical, std::uint32_t size);
void real_mode_reset_state();
