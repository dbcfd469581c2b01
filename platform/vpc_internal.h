// The virtual PC's own state, shared by the files of platform/ only.
//
// vpc.cpp          start and stop, the clock, idle, present, logs, keys
// interrupts.cpp   PIT channel 0, master PIC, vector table, delivery
// ports.cpp        the port table and its handlers
// memory.cpp       real-mode memory, video memory, descriptors, DPMI
// bios_video.cpp   the VGA and VBE BIOS on interrupt 0x10, int386
// dos_exit.cpp
void dos_exit_functions_clear();

// backend_headless.cpp, backend_sdl.cpp
//                  the host backends (host_backend.h)
// capture.cpp      the screen capture (capture.h), on the hooks of vpc.h
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "dos.h"
#include "host_backend.h"
#include "vpc.h"

constexpr std::uint64_t PIT_HZ = 1193182;
constexpr std::uint64_t NEVER = ~std::uint64_t{0};
constexpr std::uint32_t CONVENTIONAL_SIZE = 0x110000;
constexpr std::uint32_t VIDEO_MEMORY_SIZE = 0x400000;
constexpr std::uint32_t VGA_WINDOW = 0xA0000;
constexpr std::uint32_t LFB_LINEAR = 0x40000000;  // where DPMI 0x0800 maps the frame buffer
constexpr std::uint16_t CODE_SELECTOR = 0x0168;
constexpr std::uint16_t DATA_SELECTOR = 0x0170;

struct Descriptor {
    bool used = false;
    std::uint32_t base = 0, limit = 0;
    std::uint16_t access = 0x0092;
    std::uint16_t dos_paragraphs = 0;  // a DOS memory block's size, else 0
    std::uint16_t dos_segment = 0;
};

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

struct VirtualPc {
    VpcConfig config;
    bool running = false;

    // Clock, in PIT input cycles since vpc_start.
    std::uint64_t clock = 0;
    std::int64_t start_ns = 0;  // real time: the monotonic clock at vpc_start

    // CPU and PIC.
    bool interrupt_flag = true;
    std::uint8_t in_service = 0;  // ISR bits of IRQ0 and IRQ1
    std::array<FarAddress, 256> vectors{};

    // PIT channel 0.
    std::uint32_t pit_divisor = 65536;
    std::uint64_t pit_next_tick = 65536;
    std::uint64_t pit_pending = 0;      // ticks elapsed, not yet delivered
    int pit_write_phase = 0;            // 0: low byte next, 1: high byte next
    std::uint8_t pit_low = 0;
    bool pit_waiting_for_count = false;

    // Keyboard controller: the script, and its output buffer.
    std::deque<KeyByte> key_queue;      // by arrival time
    std::vector<HeldKey> held_keys;
    bool kbc_full = false;
    std::uint8_t kbc_byte = 0;
    bool kbc_irq = false;

    // VGA.
    std::array<DacEntry, 256> dac{};
    std::uint8_t dac_write_index = 0;
    int dac_write_component = 0;
    std::uint8_t dac_read_index = 0;
    int dac_read_component = 0;
    std::uint32_t retrace_reads = 0;
    VpcMode mode;
    std::uint8_t text_rows = 25;

    // Descriptors (LDT), indexed by selector >> 3.
    std::vector<Descriptor> descriptors;
    bool lfb_mapped = false;

    // Presenting.
    VpcPresentObserver observer;
    bool presented_once = false;
    VpcMode presented_mode;
    std::vector<std::uint8_t> presented_pixels;
    std::array<DacEntry, 256> presented_dac{};
    // With a window, pictures go out at most once per display refresh:
    // last_present_ns is the host time of the last one shown, and
    // present_due_ns (0: none) the time at which a check held back by that
    // limit is due, where the idle call wakes.
    std::int64_t last_present_ns = 0;
    std::int64_t present_due_ns = 0;

    // The host backend of the run, chosen by vpc_start; it opens at the
    // first graphics mode (host_open), or the run falls back on headless.
    const HostBackend* host = &headless_backend;
    bool host_open = false;

    // Watchers of the machine (vpc_set_hooks).
    VpcHooks hooks;

    int polls_since_idle = 0;
    // Virtual time: before this clock no interrupt can fall due unless a key,
    // the PIT or the keyboard controller changes (each of which sets it to 0),
    // so interrupt_point can return at once. Always 0 in real time.
    std::uint64_t quiet_until = 0;

    std::vector<VpcLogEntry> log;
};

// Virtual time: this many host-event polls in a row with no idle call between
// them count as a program spinning on the poll, and move the clock on.
constexpr int SPIN_POLLS = 16;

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

extern VirtualPc vpc;
extern PcMemory conventional_memory;
extern PcMemory video_memory;

// vpc.cpp
std::int64_t host_now_ns();
double clock_to_ms(std::uint64_t clock);
// Every move of the clock passes here: the clock hook sees the time it
// leaves, and the one it goes to, before the machine moves on.
inline void clock_move_to(std::uint64_t clock)
{
    if (clock <= vpc.clock) return;
    if (vpc.hooks.clock_moving) vpc.hooks.clock_moving(clock_to_ms(vpc.clock), clock_to_ms(clock));
    vpc.clock = clock;
}
void vpc_log_append(VpcLogKind kind, std::uint16_t number, std::uint32_t value, std::uint32_t ebx,
                    std::uint32_t ecx, std::uint32_t edx, std::uint16_t es);
// Every port access and interrupt call passes here: the test of the switch
// stays inline, so that a run without a log pays nothing for it.
inline void vpc_log_entry(VpcLogKind kind, std::uint16_t number, std::uint32_t value, std::uint32_t ebx = 0,
                          std::uint32_t ecx = 0, std::uint32_t edx = 0, std::uint16_t es = 0)
{
    if (vpc.config.log) vpc_log_append(kind, number, value, ebx, ecx, edx, es);
}
void present_point(bool mode_changed);
void queue_key_byte_now(std::uint8_t byte);
void queue_key_at(std::uint64_t clock, std::uint16_t key, bool release);
void host_hold_escape();
void text_mode_entered();
// The virtual PC's int386: BIOS, DOS and DPMI services.
void vpc_int386(std::uint8_t interrupt, Registers& regs);

// interrupts.cpp
void interrupts_reset();
void deliver_due_interrupts();
// Called at every port access and interrupt call: hands over to
// deliver_due_interrupts unless, in virtual time, nothing can be due yet.
inline void interrupt_point()
{
    if (!vpc.running) return;
    if (vpc.clock < vpc.quiet_until && vpc.pit_pending == 0 && !vpc.kbc_irq) return;
    deliver_due_interrupts();
}
// The clock of the next event: the pit_ticks-th PIT tick from now (1: the
// next one), or an earlier key byte or typematic repeat.
std::uint64_t next_event_clock(std::uint32_t pit_ticks = 1);
void pit_control_written(std::uint8_t value);
void pit_data_written(std::uint8_t value);
void pic_end_of_interrupt();
std::uint8_t kbc_read_data();

// ports.cpp
void setup_ports();

// memory.cpp
void memory_reset();
void dpmi_service(Registers& regs, SegmentRegisters& segs);
std::uint8_t* real_mode_pointer(std::uint16_t segment, std::uint16_t offset, std::uint32_t count);

// bios_video.cpp
void bios_reset();
void video_bios(Registers& regs, SegmentRegisters& segs);
void bios_timer_handler();
void bios_keyboard_handler();

// dos_exit.cpp
void dos_exit_functions_clear();
