// What the DOS extender, the DPMI host and the PC give the program, on the
// virtual PC. display/ and machine/ call only this header; vpc.h starts and
// observes the virtual PC behind it.
//
// Software interrupts
//   int386      a software interrupt with register arguments, as DOS/4GW
//               passes it on: 0x10 reaches the video BIOS (mode 0x13, text
//               mode 3), 0x31 the DPMI host (functions 0x0000, 0x0006 to
//               0x0009, 0x0100, 0x0101, 0x0800), 0x21 DOS (AH = 0x08 only).
//               Text mode 3 ends the graphics display and clears the
//               virtual PC's text screen (mode 0x83 keeps it, as the BIOS
//               does); nothing reaches the terminal, a pipe or a file.
//               Without a running virtual PC (krfmake) the call does nothing.
//   int386x     the same with segment registers in and out.
//   segread     the program's current segment registers (CS, DS, ...).
//   dpmi_simulate_real_mode_interrupt
//               DPMI function 0x0300: AX = 0x0300, BL = interrupt, BH = 0,
//               CX = 0 in regs, ES:EDI at the call structure. Program memory
//               is not addressable through a 32-bit offset on a 64-bit host,
//               so the structure is passed by reference instead of ES:EDI.
//
// Memory
//   linear_to_pointer  a flat address of the program's data segment (base 0)
//               as a host pointer: conventional memory below 0x110000 (video
//               memory at 0xA0000), ranges mapped by DPMI 0x0800; 0 and any
//               unmapped address give nullptr.
//   call_code   runs code that the program reaches through a pointer: on the
//               virtual PC only the BIOS's call-back stubs (0xFE 0x38 n, a near
//               return), which its VBE protected-mode table holds. The data
//               that DOS would pass at ES:EDI comes as a host pointer. Other
//               bytes are an invalid opcode, which stops the process.
//   far_peek8, far_read, far_write
//               bytes at selector:offset, within the descriptor's limit; an
//               access outside it is a general protection fault, which stops
//               the process with a message on standard error.
//
// Ports and interrupts (each call is a point at which pending interrupts are
// delivered, as between two instructions of a real processor)
//   inp, outp   read and write an I/O port.
//   disable_interrupts, enable_interrupts   cli and sti.
//   dos_getvect, dos_setvect   the protected-mode interrupt vectors, as
//               interrupt 0x21 functions 0x35 (ES:EBX) and 0x25 (DS:EDX)
//               give them; a handler is a function of the program.
//   release_time_slice  the idle call: gives the processor away until the
//               next interrupt may be due.
//   release_time_slice_ticks  the idle call of a wait on the timer: gives the
//               processor away until `ticks` more PIT ticks may have fallen
//               due, or an earlier key byte or host event; every tick that
//               fell due meanwhile is then delivered to vector 8, one after
//               another, as the PIC lets them through. timer_wait calls it
//               between reads with the ticks it still needs; 1 is the same
//               as release_time_slice.
//   poll_host_events    takes the host's key and window events in
//               (key_pressed calls it before it looks at its tables).
//
// Program life
//   dos_atexit  registers a function that dos_exit runs, the last one first.
//   dos_exit    ends the program with an exit code: runs the registered
//               functions, then unwinds to dos_run. Every way out of krfmake
//               and krfshow other than returning from the program entry goes
//               here.
//   dos_run     runs a program entry and returns its exit code, whether it
//               returned or ended through dos_exit. main() of each program and
//               the in-process tests call it.
//   dos_print_message  fatal_error's text on standard output, through "%s"
//               as the runtime library prints it. A DOS prompt began on a new
//               line, a Linux shell's does not: on a terminal a line end
//               follows a message that has none, so the prompt starts on a
//               line of its own; a pipe or a file gets the message's bytes
//               alone, which scripts and the tests compare.
#pragma once

#include <cstdint>

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
    std::uint16_t ds = 0, es = 0;
    bool carry = false;
};

struct SegmentRegisters {
    std::uint16_t es = 0, cs = 0, ss = 0, ds = 0, fs = 0, gs = 0;
};

void int386(std::uint8_t interrupt, Registers& regs);
void int386x(std::uint8_t interrupt, Registers& regs, SegmentRegisters& segs);
void segread(SegmentRegisters& segs);

// The 50-byte structure of DPMI function 0x0300, field by field.
struct DpmiRealModeCall {
    std::uint32_t edi = 0, esi = 0, ebp = 0, reserved = 0, ebx = 0, edx = 0, ecx = 0, eax = 0;
    std::uint16_t flags = 0, es = 0, ds = 0, fs = 0, gs = 0, ip = 0, cs = 0, sp = 0, ss = 0;
};

void dpmi_simulate_real_mode_interrupt(Registers& regs, DpmiRealModeCall& call);

std::uint8_t* linear_to_pointer(std::uint32_t linear);
void call_code(const std::uint8_t* code, Registers& regs, const std::uint8_t* data);
std::uint8_t far_peek8(std::uint16_t selector, std::uint32_t offset);
void far_read(std::uint16_t selector, std::uint32_t offset, void* dest, std::uint32_t count);
void far_write(std::uint16_t selector, std::uint32_t offset, const void* src, std::uint32_t count);

std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);
void disable_interrupts();
void enable_interrupts();

// A protected-mode handler address: selector and the handler itself.
struct FarAddress {
    std::uint16_t selector = 0;
    void (*handler)() = nullptr;
};

FarAddress dos_getvect(std::uint8_t vector);
void dos_setvect(std::uint8_t vector, FarAddress address);

void release_time_slice();
void release_time_slice_ticks(std::uint32_t ticks);
void poll_host_events();

// Thrown by dos_exit and caught by dos_run only.
struct DosExit {
    int code;
};

void dos_atexit(void (*function)());
[[noreturn]] void dos_exit(int code);
int dos_run(int (*program)(int argc, char** argv), int argc, char** argv);
void dos_print_message(const char* message);
