// The virtual PC's own state and wiring, shared by the files of platform/
// only. A file per chip or service; each owns its state (below, under its
// name), puts it back at vpc_start (its _reset) and wires its ports or
// interrupts itself.
//
// vpc.cpp              start and stop, SIGINT, the log, the hooks
// clock.cpp            the clock and its events, the idle call, the host-event poll
// pit.cpp              PIT channel 0: ports 0x40, 0x43
// pic.cpp              the master PIC: port 0x20, delivery of IRQ0 and IRQ1
// cpu.cpp              interrupt flag, vector table, software interrupts (int386)
// keyboard_controller.cpp  the output buffer at port 0x60, IRQ1
// key_script.cpp       scripted and host key bytes, typematic repeats
// vga_dac.cpp          the DAC at ports 0x3C7 to 0x3C9, input status at 0x3DA
// vga_bios.cpp         interrupt 0x10: mode set, font calls, the BIOS palette
// vbe_bios.cpp         interrupt 0x10 AX = 0x4Fnn, ROM data, the protected-mode call-backs
// bios.cpp             the system BIOS: time-of-day count, IRQ0 and IRQ1 handlers
// dos_services.cpp     interrupt 0x21: vectors (0x25, 0x35), a character (0x08)
// dpmi.cpp             interrupt 0x31, descriptors, far memory access
// memory.cpp           conventional and video memory, the linear address map
// ports.cpp            the port table, inp and outp, port 0x80
// present.cpp          presenting to the observer and the host backend
// settings.cpp         settings from the environment, card profiles
// backends.cpp         the table of host backends by name (host_backend.h)
// backend_headless.cpp, backend_sdl.cpp (krf_sdl), backend_canvas.cpp (the
//                      web build's, with backend_canvas.js)  the host backends
// host_keys.cpp        host key events as scan code bytes, for SDL and the canvas
// The screen capture is no part of it: capture/ watches it through vpc.h.
//
// Outside the virtual PC, in krf_dos: dos_core.cpp (int386 without a virtual
// PC) and dos_exit.cpp (the exit list, dos_exit, dos_run).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "dos.h"
#include "host_backend.h"
#include "vpc.h"

constexpr std::uint64_t PIT_HZ = VPC_CLOCK_HZ;
constexpr std::uint64_t NEVER = ~std::uint64_t{0};
constexpr std::uint32_t CONVENTIONAL_SIZE = 0x110000;
constexpr std::uint32_t VIDEO_MEMORY_SIZE = 0x400000;
constexpr std::uint32_t VGA_WINDOW = 0xA0000;
constexpr std::uint32_t LFB_LINEAR = 0x40000000;  // where DPMI 0x0800 maps the frame buffer
constexpr std::uint16_t CODE_SELECTOR = 0x0168;
constexpr std::uint16_t DATA_SELECTOR = 0x0170;

// The low 16 bits of a register.
inline void set16(std::uint32_t& reg, std::uint32_t value) { reg = (reg & 0xFFFF0000u) | (value & 0xFFFF); }

// ---------------------------------------------------------------- vpc.cpp

struct VirtualPc {
    VpcConfig config;
    bool running = false;
    VpcHooks hooks;
    std::vector<VpcLogEntry> log;
};
extern VirtualPc vpc;

bool vpc_sigint_seen();
void vpc_log_append(VpcLogKind kind, std::uint16_t number, std::uint32_t value, std::uint32_t ebx,
                    std::uint32_t ecx, std::uint32_t edx, std::uint16_t es);

// Every port access and interrupt call passes here: the test of the switch
// stays inline, so that a run without a log pays nothing for it.
inline void vpc_log_entry(VpcLogKind kind, std::uint16_t number, std::uint32_t value, std::uint32_t ebx = 0,
                          std::uint32_t ecx = 0, std::uint32_t edx = 0, std::uint16_t es = 0)
{
    if (vpc.config.log) vpc_log_append(kind, number, value, ebx, ecx, edx, es);
}

// ---------------------------------------------------------------- clock.cpp

struct PcClock {
    std::uint64_t now = 0;      // PIT input cycles since vpc_start
    std::int64_t start_ns = 0;  // real time: the monotonic clock at vpc_start
    // Virtual time: before this clock no interrupt can fall due unless a key,
    // the PIT or the keyboard controller changes (each of which sets it to 0),
    // so interrupt_point can return at once. Always 0 in real time.
    std::uint64_t quiet_until = 0;
    int polls_since_idle = 0;
    std::uint64_t idle_calls = 0;  // since vpc_start: the program's waits
    std::uint64_t polls = 0;       // and its host-event polls
};
extern PcClock pc_clock;

// Virtual time: this many host-event polls in a row with no idle call between
// them count as a program spinning on the poll, and move the clock on.
constexpr int SPIN_POLLS = 16;

void clock_reset();
std::int64_t host_now_ns();
double clock_to_ms(std::uint64_t clock);
std::uint64_t ms_to_clock(double ms);
// Every move of the clock passes here: the clock hook sees the time it
// leaves, and the one it goes to, before the machine moves on.
inline void clock_move_to(std::uint64_t clock)
{
    if (clock <= pc_clock.now) return;
    if (vpc.hooks.clock_moving) vpc.hooks.clock_moving(clock_to_ms(pc_clock.now), clock_to_ms(clock));
    pc_clock.now = clock;
}
// Brings the chips up to the clock: repeats, PIT ticks, the next key byte.
void events_update();
// The clock of the next event: the pit_ticks-th PIT tick from now (1: the
// next one), or an earlier key byte or typematic repeat.
std::uint64_t next_event_clock(std::uint32_t pit_ticks = 1);

// ---------------------------------------------------------------- pit.cpp

struct Pit {
    std::uint32_t divisor = 65536;
    std::uint64_t next_tick = 65536;
    std::uint64_t pending = 0;  // ticks elapsed, not yet delivered
    int write_phase = 0;        // 0: low byte next, 1: high byte next
    std::uint8_t low = 0;
};
extern Pit pit;

void pit_reset();
void pit_wire_ports();
void pit_update();  // counts the ticks that the clock has passed

// ---------------------------------------------------------------- pic.cpp

struct Pic {
    std::uint8_t in_service = 0;  // ISR bits of IRQ0 and IRQ1
};
extern Pic pic;

void pic_reset();
void pic_wire_ports();
void deliver_due_interrupts();

// ---------------------------------------------------------------- keyboard_controller.cpp

struct KeyboardController {
    bool full = false;  // the output buffer holds `byte`
    std::uint8_t byte = 0;
    bool irq = false;   // IRQ1 raised, not yet delivered
};
extern KeyboardController kbc;

void kbc_reset();
void kbc_wire_ports();
void kbc_update();  // loads the next due key byte into an empty buffer

// Called at every port access and interrupt call: hands over to
// deliver_due_interrupts unless, in virtual time, nothing can be due yet.
inline void interrupt_point()
{
    if (!vpc.running) return;
    if (pc_clock.now < pc_clock.quiet_until && pit.pending == 0 && !kbc.irq) return;
    deliver_due_interrupts();
}

// ---------------------------------------------------------------- key_script.cpp

struct KeyByte {
    std::uint64_t clock;
    std::uint8_t byte;
};

// A key held down: the keyboard repeats its make code (typematic) until
// `until` (NEVER: for good).
struct HeldKey {
    std::uint16_t key;
    std::uint64_t next_repeat;
    std::uint64_t until;
};

constexpr std::uint64_t TYPEMATIC_DELAY = PIT_HZ / 2;       // 500 ms
constexpr std::uint64_t TYPEMATIC_PERIOD = (PIT_HZ + 15) / 30;  // 30 a second

struct KeyScript {
    std::deque<KeyByte> queue;  // by arrival time
    std::vector<HeldKey> held;
    bool escape_held = false;   // the host holds Escape down (SIGINT, a closed window)
};
extern KeyScript key_script;

void key_script_reset();
void key_script_repeat();  // queues the typematic repeats that the clock has passed
std::uint64_t key_script_next_clock();  // the next scripted byte's; NEVER: none
void queue_key_byte_now(std::uint8_t byte);
void queue_key_at(std::uint64_t clock, std::uint16_t key, bool release);
void hold_key(std::uint64_t clock, std::uint16_t key, std::uint64_t until);
void host_hold_escape();

// ---------------------------------------------------------------- cpu.cpp

struct Cpu {
    bool interrupt_flag = true;
    std::array<FarAddress, 256> vectors{};
};
extern Cpu cpu;

void cpu_reset();
// The virtual PC's int386: BIOS, DOS and DPMI services.
void vpc_int386(std::uint8_t interrupt, Registers& regs);

// ---------------------------------------------------------------- vga_dac.cpp

struct VgaDac {
    std::array<DacEntry, 256> entries{};
    std::uint8_t write_index = 0;
    int write_component = 0;
    std::uint8_t read_index = 0;
    int read_component = 0;
    std::uint32_t retrace_reads = 0;
};
extern VgaDac vga_dac;

void vga_dac_reset();
void vga_dac_wire_ports();

// ---------------------------------------------------------------- vga_bios.cpp

struct Video {
    VpcMode mode;
    std::uint8_t text_rows = 25;
};
extern Video video;

void vga_bios_reset();
void video_bios(Registers& regs, SegmentRegisters& segs);
void enter_text_mode(bool keep_memory);
void enter_graphics_mode(std::uint16_t number, std::uint16_t width, std::uint16_t height, std::uint16_t bytes_per_line,
                         bool linear, bool keep_memory);

// ---------------------------------------------------------------- vbe_bios.cpp

constexpr std::uint16_t ROM_SEGMENT = 0xC000;

void vbe_bios_reset();
void vbe_bios_function(Registers& regs, SegmentRegisters& segs);

// ---------------------------------------------------------------- bios.cpp

void bios_timer_handler();
void bios_keyboard_handler();

// ---------------------------------------------------------------- dos_services.cpp

void dos_services(Registers& regs);

// ---------------------------------------------------------------- dpmi.cpp

struct Descriptor {
    bool used = false;
    std::uint32_t base = 0, limit = 0;
    std::uint16_t dos_paragraphs = 0;  // a DOS memory block's size, else 0
    std::uint16_t dos_segment = 0;
};

struct Dpmi {
    std::vector<Descriptor> descriptors;  // the LDT, indexed by selector >> 3
    bool lfb_mapped = false;
};
extern Dpmi dpmi;

void dpmi_reset();
void dpmi_service(Registers& regs, SegmentRegisters& segs);

// ---------------------------------------------------------------- memory.cpp

// The PC's memory: anonymous host pages. clear() hands the pages back to the
// host, which gives zero pages again on the next touch, so clearing costs
// only what was used since (a mode set clears all 4 MB of video memory).
class PcMemory {
public:
    explicit PcMemory(std::size_t size);
    ~PcMemory();
    PcMemory(const PcMemory&) = delete;
    PcMemory& operator=(const PcMemory&) = delete;

    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    operator std::span<std::uint8_t>() const { return {bytes_, size_}; }
    void clear();  // every byte 0

private:
    std::uint8_t* bytes_;
    std::size_t size_;
};

extern PcMemory conventional_memory;
extern PcMemory video_memory;

void memory_reset();
std::uint8_t* real_mode_pointer(std::uint16_t segment, std::uint16_t offset, std::uint32_t count);

// ---------------------------------------------------------------- ports.cpp

using PortReadHandler = std::uint8_t (*)();
using PortWriteHandler = void (*)(std::uint8_t);
void ports_wire();  // every chip's ports, once
void port_wire_read(std::uint16_t port, PortReadHandler handler);
void port_wire_write(std::uint16_t port, PortWriteHandler handler);

// ---------------------------------------------------------------- present.cpp

struct Presenter {
    VpcPresentObserver observer;
    bool presented_once = false;
    VpcMode presented_mode;
    std::vector<std::uint8_t> presented_pixels;
    std::array<DacEntry, 256> presented_dac{};
    std::vector<VpcLines> changed_lines;  // the last present's runs of changed lines
    // With a refresh limit, pictures go out at most once per display refresh:
    // last_present_ns is the host time of the last one shown, and
    // present_due_ns (0: none) the time at which a check held back by that
    // limit is due, where the idle call wakes.
    std::int64_t last_present_ns = 0;
    std::int64_t present_due_ns = 0;
    // The host backend of the run, chosen by vpc_start; it opens at the
    // first graphics mode (host_open), or the run falls back on headless.
    const HostBackend* host = &headless_backend;
    bool host_open = false;
};
extern Presenter presenter;

void present_reset();
void present_close_host();
// At every mode set (mode_changed), idle call and host-event poll.
void present_point(bool mode_changed);
