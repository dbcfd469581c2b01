// The virtual PC behind dos.h: how a program run or a test starts it, feeds it
// keys and watches what it shows.
//
// Life
//   vpc_start(config)   a fresh PC: memory, DAC, vector table, PIT, PIC,
//                       keyboard controller, clock, key script and logs reset,
//                       the screen in text mode 3 with the VGA BIOS's palette,
//                       the list of dos_atexit functions emptied, the host
//                       backend of config.video chosen (host_backend.h).
//                       The present observer and the hooks are cleared: set
//                       them after vpc_start. The program's modules reset
//                       their own state at its start (reset_player_state).
//   vpc_stop()          closes the host window; the PC stops (dos.h calls
//                       become no-ops again).
//   vpc_config_from_environment()
//                       the configuration of a real krfshow run:
//                         KRF_VIDEO=sdl (default) | headless
//                         KRF_WINDOWED=1          a window instead of full screen
//                         KRF_VIRTUAL_TIME=1      headless only: virtual time
//                         KRF_KEY_AT_MS=N         hold Escape down from N ms on
//                                                 (repeating, so a monitor
//                                                 installed later sees it)
//                         KRF_VBE=2.0 (default) | 1.2 | nolfb | none
//                         KRF_CAPTURE=FILE        record the graphics screen
//                                                 into FILE (capture/capture.h,
//                                                 krfshow's recorder)
//                         KRF_SCALE=sharp (default) | integer | nearest
//                                                 (scaler.h; anything else:
//                                                 a message on standard
//                                                 error, and sharp)
//                       No log, no time limit, SIGINT holds Escape down so a
//                       run ends the normal way.
//                       The window opens at the first graphics mode; when SDL
//                       cannot open a display then, the run goes on headless in
//                       real time with one notice on standard error that says
//                       how it ends (at KRF_KEY_AT_MS, or by Ctrl+C); standard
//                       output is never touched.
//   vpc_config_unattended()
//                       the configuration of a program that plays a KRF file
//                       for what it writes, not for a screen (krfexport,
//                       krfthumb): headless, virtual time, no log, no time
//                       limit; the environment is not read.
//
// Time (one thread; interrupts are delivered at the program's calls into dos.h:
// port I/O, int386, cli/sti, the idle call, the host-event poll)
//   Virtual time: the clock moves only in release_time_slice, to the next PIT
//   tick or key byte, or by vpc_advance_ms; a playback is exact and fast. A
//   program spinning on the host-event poll (16 polls with no idle call
//   between) moves it on to the next event as well.
//   Past config.time_limit_ms the idle call throws VpcTimeLimit.
//   Real time: the monotonic clock; the idle call sleeps to the next tick (a
//   wait on the timer, to the last tick it needs), and the ticks that fell
//   due while it slept are delivered on waking, one handler call each.
//   vpc_time_ms()        the clock, ms since vpc_start.
//   vpc_idle_calls(), vpc_host_polls()
//                        the program's idle calls and host-event polls since
//                        vpc_start: a program that waits without spinning
//                        makes about one poll per idle call.
//   vpc_advance_ms(ms)   moves virtual time on, delivering what falls due.
//
// Keys (scan code set 1; a key is its make code, 0xE0nn for the extended ones;
// times in ms of the clock; bytes due together arrive one per read of 0x60)
//   vpc_key_bytes(ms, bytes)        raw bytes, one IRQ1 each
//   vpc_key_press / vpc_key_release the make or break code of a key
//   vpc_key_hold(ms, key, until_ms) press, typematic repeats (after 500 ms,
//                                   30 a second), release at until_ms
//                                   (until_ms < 0: held for good, repeating)
//   vpc_key_pause(ms)               the Pause key's six bytes
//
// Observation
//   vpc_set_present_observer(f)  f(frame) each time the picture shown changes
//                      and is presented: at every BIOS mode set, and at every
//                      idle call and host-event poll (key_pressed) where video
//                      memory, the DAC or the mode changed since the last
//                      present (with SDL at most once per display refresh).
//                      The frame's spans live until f returns.
//   vpc_set_hooks(h)   watchers of the machine, for a screen capture:
//                      h.mode_setting(mode) just before every BIOS mode set,
//                      graphics or text, with the mode to come, while the
//                      old screen still stands;
//                      h.mode_set(mode) after every BIOS mode set, graphics
//                      or text, with the new mode and its size;
//                      h.clock_moving(from_ms, to_ms) whenever the clock is
//                      about to move on, with the time it leaves and the time
//                      it goes to;
//                      h.stopping() at vpc_stop, before the host backend
//                      closes. Cleared by vpc_start, which then calls
//                      config.recorder when config.capture names a file.
//   vpc_visible_video_memory()  the mode's visible lines: bytes_per_line x
//                      height bytes of video memory (empty in text mode)
//   vpc_log()          BIOS, DPMI, DOS, vector and port calls in order, with
//                      the clock (only while config.log).
//   vpc_dac(), vpc_video_memory(), vpc_conventional_memory(), vpc_mode(),
//   vpc_host_picture(w, h)  what the SDL window shows now, 0xRRGGBB a pixel at
//                      the renderer's output size (empty headless or in text mode)
//   vpc_pit_divisor(), vpc_bios_ticks(), vpc_interrupts_enabled(),
//   vpc_text_rows(), vpc_dos_blocks_in_use()
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "scaler.h"

// One mode that the simulated VBE BIOS offers.
struct VbeModeProfile {
    std::uint16_t number = 0;
    std::uint16_t width = 0, height = 0;
    std::uint16_t bytes_per_scan_line = 0;  // 0: the width
    bool linear = true;                     // ModeAttributes bit 7
    bool refuse_set = false;                // 0x4F02 answers failure
};

struct VbeProfile {
    bool answers_info = true;       // 0x4F00 answers (with "VESA")
    bool answers_modes = true;      // 0x4F01 to 0x4F03 and 0x4F09 answer
    std::uint16_t version = 0x0200; // VbeVersion
    std::string oem_string = "Virtual PC VBE 2.0";
    bool protected_mode_interface = true;  // 0x4F0A answers (version 2.0 on)
    std::uint32_t phys_base_ptr = 0xE0000000;
    std::uint16_t win_a_segment = 0xA000;
    bool lfb_mapping_fails = false; // DPMI 0x0800 refuses the frame buffer
    std::vector<VbeModeProfile> modes = {
        {0x100, 640, 400, 0, true, false},
        {0x101, 640, 480, 0, true, false},
        {0x103, 800, 600, 0, true, false},
        {0x105, 1024, 768, 0, true, false},
    };
};

// Named profiles for tests and KRF_VBE.
VbeProfile vbe_profile_none();      // no VBE BIOS at all
VbeProfile vbe_profile_1_2();       // VBE 1.2: windowed modes only, no 0x4F09/0x4F0A
VbeProfile vbe_profile_no_lfb();    // VBE 2.0 whose modes have no linear frame buffer
VbeModeProfile* vbe_profile_mode(VbeProfile& profile, std::uint16_t number);

struct VpcConfig {
    // The host backend by its name (host_backend.h's table): "headless",
    // "sdl" (the programs that link the SDL backend), "canvas" (the web page).
    std::string video = "headless";
    bool windowed = false;          // SDL: a window instead of full screen
    ScaleMode scale = ScaleMode::sharp;  // SDL, canvas: how the picture is scaled to the window
    bool virtual_time = true;
    double time_limit_ms = 60000;   // virtual time past this throws VpcTimeLimit; 0: none
    bool log = true;                // keep vpc_log()
    bool catch_sigint = false;      // SIGINT holds Escape down
    std::uint8_t text_rows = 25;    // rows of the text screen at start (25 or 50)
    bool dos_memory_fails = false;  // DPMI 0x0100 refuses every block
    double escape_at_ms = -1;       // >= 0: Escape goes down then and stays down
    std::string capture;            // a file to record the graphics screen into; empty: none
    std::string capture_input;      // the program's input, which the recording must not
                                    // replace (krfshow's KRF file); empty: none
    // What records `capture` (capture_start of capture/capture.h), called by
    // vpc_start once the machine is fresh; nullptr: the program records nothing.
    void (*recorder)(const std::string& capture, const std::string& capture_input) = nullptr;
    VbeProfile vbe;
};

// Thrown out of the idle call when virtual time would pass config.time_limit_ms,
// or when no event can ever come (the PIT stopped and no key scripted).
struct VpcTimeLimit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void vpc_start(const VpcConfig& config);
void vpc_stop();
VpcConfig vpc_config_from_environment();
VpcConfig vpc_config_unattended();

double vpc_time_ms();
std::uint64_t vpc_idle_calls();
std::uint64_t vpc_host_polls();
void vpc_advance_ms(double ms);
// The clock in its own unit, the PIT's input cycles (VPC_CLOCK_HZ a second),
// in which a millisecond's first and last moment are exact: vpc_clock() now,
// vpc_clock_of_ms(ms) at the time `ms` that vpc_time_ms and the hooks give.
inline constexpr std::uint64_t VPC_CLOCK_HZ = 1193182;
std::uint64_t vpc_clock();
std::uint64_t vpc_clock_of_ms(double ms);

constexpr std::uint16_t KEY_ESCAPE = 0x01;
constexpr std::uint16_t KEY_SPACE = 0x39;
constexpr std::uint16_t KEY_RIGHT_CTRL = 0xE01D;
constexpr std::uint16_t KEY_CURSOR_LEFT = 0xE04B;

void vpc_key_bytes(double ms, std::initializer_list<std::uint8_t> bytes);
void vpc_key_press(double ms, std::uint16_t key);
void vpc_key_release(double ms, std::uint16_t key);
void vpc_key_hold(double ms, std::uint16_t key, double until_ms);
void vpc_key_pause(double ms);

struct DacEntry {
    std::uint8_t red = 0, green = 0, blue = 0;  // 6-bit values
    bool operator==(const DacEntry&) const = default;
};

// A DAC value as the screen shows it in 8 bits, (v << 2) | (v >> 4); the
// DAC's 256 colours so: dac_colours of the picture room (picture.h).
constexpr std::uint8_t dac_eight_bits(std::uint8_t six) { return static_cast<std::uint8_t>(six << 2 | six >> 4); }

// Lines [begin, end) of a picture.
struct VpcLines {
    std::uint16_t begin = 0, end = 0;
};

// What the screen shows at one present.
struct VpcFrame {
    double time_ms = 0;
    bool text_mode = true;
    std::uint16_t width = 0, height = 0;       // 0 x 0 in text mode
    std::span<const std::uint8_t> pixels;      // width x height palette indices, row after row
    std::span<const DacEntry, 256> dac;
    // What changed since the picture presented before this one: every line
    // (all_changed, and `changed` the whole height) at the first picture, a
    // new mode and a change of the DAC; else the runs of lines whose pixels
    // changed, in rising order, apart from one another. A backend that
    // redraws everything may ignore both.
    bool all_changed = true;
    std::span<const VpcLines> changed;
};

using VpcPresentObserver = std::function<void(const VpcFrame&)>;
void vpc_set_present_observer(VpcPresentObserver observer);

enum class VpcLogKind {
    port_in,        // number = port, value = byte read
    port_out,       // number = port, value = byte written
    interrupt,      // int386/int386x: number = interrupt, value = EAX, ebx/ecx/edx
    real_mode,      // through DPMI 0x0300: number = interrupt, value = AX, ebx/ecx/edx, es
    disable,        // cli
    enable,         // sti
    get_vector,     // number = vector
    set_vector,     // number = vector
    call_back,      // call_code: number = call-back, value = EAX, ebx/ecx/edx
};

struct VpcLogEntry {
    VpcLogKind kind;
    std::uint16_t number = 0;
    std::uint32_t value = 0, ebx = 0, ecx = 0, edx = 0;
    std::uint16_t es = 0;
    double time_ms = 0;
};

const std::vector<VpcLogEntry>& vpc_log();
void vpc_clear_log();

struct VpcMode {
    bool text_mode = true;
    std::uint16_t number = 3;       // BIOS mode (3, 0x13) or VBE mode (0x100...), bits 14/15 cleared
    bool linear = false;            // set with bit 14
    std::uint16_t width = 0, height = 0, bytes_per_line = 0;
};

struct VpcHooks {
    std::function<void(const VpcMode& mode)> mode_set;
    std::function<void(double from_ms, double to_ms)> clock_moving;
    std::function<void(const VpcMode& mode)> mode_setting;
    std::function<void()> stopping;
};
void vpc_set_hooks(VpcHooks hooks);

std::span<const DacEntry, 256> vpc_dac();
std::span<std::uint8_t> vpc_video_memory();        // 4 MB; 0xA0000 shows its first 64 KB
std::span<std::uint8_t> vpc_conventional_memory(); // 0x110000 bytes of real-mode memory
std::span<const std::uint8_t> vpc_visible_video_memory();
VpcMode vpc_mode();
std::uint32_t vpc_pit_divisor();                   // 1 to 65536
std::uint32_t vpc_bios_ticks();                    // the BIOS time-of-day count at 0x46C
bool vpc_interrupts_enabled();
std::uint8_t vpc_text_rows();
int vpc_dos_blocks_in_use();
std::vector<std::uint32_t> vpc_host_picture(int& width, int& height);
