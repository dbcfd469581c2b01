// The virtual PC's life, clock, idle call, host-event poll, presenting, key
// script and logs. See vpc.h for what each public call does.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>

#include "capture.h"
#include "dos_core.h"
#include "vpc_internal.h"

VirtualPc vpc;

namespace {

volatile std::sig_atomic_t sigint_seen = 0;
struct sigaction saved_sigint {};
bool sigint_installed = false;
bool escape_held = false;

void on_sigint(int) { sigint_seen = 1; }

std::vector<void (*)()>& program_state_functions()
{
    static std::vector<void (*)()> functions;
    return functions;
}

std::uint64_t ms_to_clock(double ms)
{
    if (!(ms > 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(ms * static_cast<double>(PIT_HZ) / 1000.0));
}


void queue_key_byte(std::uint64_t clock, std::uint8_t byte)
{
    auto at = std::upper_bound(vpc.key_queue.begin(), vpc.key_queue.end(), clock,
                               [](std::uint64_t c, const KeyByte& k) { return c < k.clock; });
    vpc.key_queue.insert(at, KeyByte{clock, byte});
    vpc.quiet_until = 0;
}

void queue_key(double ms, std::uint16_t key, bool release) { queue_key_at(ms_to_clock(ms), key, release); }

void hold_key(std::uint64_t clock, std::uint16_t key, std::uint64_t until)
{
    queue_key_at(clock, key, false);
    vpc.held_keys.push_back(HeldKey{key, clock + TYPEMATIC_DELAY, until});
    if (until != NEVER) queue_key_at(until, key, true);
    vpc.quiet_until = 0;
}

// The host's own reasons to hold Escape down: SIGINT, a closed window.
void take_host_interrupts()
{
    if (sigint_seen) host_hold_escape();
}

void sleep_until_ns(std::int64_t deadline_ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        if (sigint_seen) return;
    }
}

// The backend opens at the first graphics mode; a host with no display for
// it leaves the run headless.
void open_host()
{
    if (vpc.host_open) return;
    if (!vpc.host->open(vpc.config)) {
        vpc.host = &headless_backend;
        vpc.config.video = VpcVideo::headless;
        std::fprintf(stderr, "krfshow: no display for a window; playing without one (Ctrl+C ends)\n");
        if (!vpc.host->open(vpc.config)) return;
    }
    vpc.host_open = true;
}

void close_host()
{
    if (vpc.host_open) vpc.host->close();
    vpc.host_open = false;
}

}  // namespace

double clock_to_ms(std::uint64_t clock) { return static_cast<double>(clock) * 1000.0 / static_cast<double>(PIT_HZ); }

std::int64_t host_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void vpc_log_append(VpcLogKind kind, std::uint16_t number, std::uint32_t value, std::uint32_t ebx, std::uint32_t ecx,
                    std::uint32_t edx, std::uint16_t es)
{
    vpc.log.push_back(VpcLogEntry{kind, number, value, ebx, ecx, edx, es, clock_to_ms(vpc.clock)});
}

void queue_key_byte_now(std::uint8_t byte) { queue_key_byte(vpc.clock, byte); }

void queue_key_at(std::uint64_t clock, std::uint16_t key, bool release)
{
    if ((key >> 8) == 0xE0) queue_key_byte(clock, 0xE0);
    queue_key_byte(clock, static_cast<std::uint8_t>((key & 0x7F) | (release ? 0x80 : 0)));
}

void text_mode_entered()
{
    if (vpc.config.clear_terminal) dos_clear_terminal();
}

void present_point(bool mode_changed)
{
    if (!vpc.running) return;
    if (mode_changed) {
        if (!vpc.mode.text_mode) open_host();
        if (vpc.hooks.mode_set) vpc.hooks.mode_set(vpc.mode);
    }
    const bool host_shows = vpc.host_open && vpc.host->shows_pictures;
    if (!vpc.observer && !host_shows) return;
    const std::int64_t refresh_ns = host_shows ? vpc.host->refresh_ns() : 0;
    if (refresh_ns > 0 && !mode_changed) {
        // At most once per display refresh, counted from the last picture
        // shown: a check that finds nothing changed does not hold the next
        // one back. A check held back is owed at the end of the refresh; the
        // idle call wakes for it.
        const std::int64_t allowed = vpc.last_present_ns + refresh_ns;
        if (host_now_ns() < allowed) {
            vpc.present_due_ns = allowed;
            return;
        }
        vpc.present_due_ns = 0;
    }

    const VpcMode& mode = vpc.mode;
    const std::size_t width = mode.text_mode ? 0 : mode.width;
    const std::size_t height = mode.text_mode ? 0 : mode.height;
    const std::size_t pitch = mode.bytes_per_line;
    const std::size_t rows = pitch ? std::min(height, video_memory.size() / pitch) : 0;

    const VpcMode& old = vpc.presented_mode;
    bool changed = !vpc.presented_once || old.text_mode != mode.text_mode || old.width != mode.width ||
                   old.height != mode.height || old.number != mode.number;
    if (!changed && !mode.text_mode) changed = vpc.presented_dac != vpc.dac;
    if (!changed)
        for (std::size_t y = 0; y < rows && !changed; ++y)
            changed = std::memcmp(&video_memory[y * pitch], &vpc.presented_pixels[y * width], width) != 0;
    if (!changed) return;

    vpc.presented_once = true;
    if (refresh_ns > 0) vpc.last_present_ns = host_now_ns();
    vpc.presented_mode = mode;
    vpc.presented_dac = vpc.dac;
    vpc.presented_pixels.assign(width * height, 0);
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(&vpc.presented_pixels[y * width], &video_memory[y * pitch], width);

    const VpcFrame frame{clock_to_ms(vpc.clock), mode.text_mode, static_cast<std::uint16_t>(width),
                         static_cast<std::uint16_t>(height), vpc.presented_pixels,
                         std::span<const DacEntry, 256>(vpc.presented_dac)};
    if (host_shows) {
        if (mode.text_mode)
            vpc.host->hide();
        else
            vpc.host->show(frame);
    }
    if (vpc.observer) vpc.observer(frame);
}

void dos_register_program_state(void (*zero_state)())
{
    auto& functions = program_state_functions();
    if (std::find(functions.begin(), functions.end(), zero_state) == functions.end()) functions.push_back(zero_state);
}

void vpc_start(const VpcConfig& config)
{
    if (vpc.running) vpc_stop();
    vpc.config = config;
    vpc.running = true;
    vpc.clock = 0;
    vpc.start_ns = host_now_ns();
    vpc.log.clear();
    vpc.observer = nullptr;
    vpc.presented_once = false;
    vpc.presented_pixels.clear();
    vpc.last_present_ns = 0;
    vpc.present_due_ns = 0;
    vpc.polls_since_idle = 0;
    vpc.hooks = {};
    vpc.host = config.video == VpcVideo::sdl ? &sdl_backend : &headless_backend;
    vpc.host_open = false;
    vpc.dac_write_index = vpc.dac_read_index = 0;
    vpc.dac_write_component = vpc.dac_read_component = 0;
    vpc.retrace_reads = 0;
    memory_reset();
    interrupts_reset();
    setup_ports();
    bios_reset();
    escape_held = false;
    sigint_seen = 0;
    if (config.catch_sigint && !sigint_installed) {
        struct sigaction action {};
        action.sa_handler = on_sigint;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &saved_sigint);
        sigint_installed = true;
    }
    if (config.escape_at_ms >= 0) hold_key(ms_to_clock(config.escape_at_ms), KEY_ESCAPE, NEVER);
    dos_exit_functions_clear();
    for (auto zero_state : program_state_functions()) zero_state();
    dos_interrupt_service = vpc_int386;
    if (!config.capture.empty()) capture_start(config.capture);
}

void vpc_stop()
{
    if (!vpc.running) return;
    capture_stop();
    close_host();
    if (sigint_installed) {
        sigaction(SIGINT, &saved_sigint, nullptr);
        sigint_installed = false;
    }
    vpc.observer = nullptr;
    vpc.running = false;
    dos_interrupt_service = nullptr;
}

bool vpc_running() { return vpc.running; }

VpcConfig vpc_config_from_environment()
{
    VpcConfig config;
    config.log = false;
    config.clear_terminal = true;
    config.catch_sigint = true;
    config.time_limit_ms = 0;
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    config.video = env("KRF_VIDEO") == "headless" ? VpcVideo::headless : VpcVideo::sdl;
    config.windowed = env("KRF_WINDOWED") == "1";
    config.virtual_time = config.video == VpcVideo::headless && env("KRF_VIRTUAL_TIME") == "1";
    if (const std::string at = env("KRF_KEY_AT_MS"); !at.empty()) config.escape_at_ms = std::atof(at.c_str());
    config.capture = env("KRF_CAPTURE");
    const std::string vbe = env("KRF_VBE");
    if (vbe == "none") config.vbe = vbe_profile_none();
    if (vbe == "1.2") config.vbe = vbe_profile_1_2();
    if (vbe == "nolfb") config.vbe = vbe_profile_no_lfb();
    return config;
}

VbeProfile vbe_profile_none()
{
    VbeProfile profile;
    profile.answers_info = false;
    profile.answers_modes = false;
    return profile;
}

VbeProfile vbe_profile_1_2()
{
    VbeProfile profile;
    profile.version = 0x0102;
    profile.oem_string = "Virtual PC VBE 1.2";
    profile.protected_mode_interface = false;
    for (auto& mode : profile.modes) mode.linear = false;
    return profile;
}

VbeProfile vbe_profile_no_lfb()
{
    VbeProfile profile;
    for (auto& mode : profile.modes) mode.linear = false;
    return profile;
}

VbeModeProfile* vbe_profile_mode(VbeProfile& profile, std::uint16_t number)
{
    for (auto& mode : profile.modes)
        if (mode.number == number) return &mode;
    return nullptr;
}

// Virtual time: the clock moves on to the next event.
static void advance_to_next_event()
{
    const std::uint64_t next = next_event_clock();
    const std::uint64_t limit = ms_to_clock(vpc.config.time_limit_ms);
    if (next == NEVER || (vpc.config.time_limit_ms > 0 && next > limit))
        throw VpcTimeLimit("virtual PC: virtual time limit reached at " + std::to_string(clock_to_ms(vpc.clock)) +
                           " ms");
    clock_move_to(next);
}

// Real time: the idle call's sleep, to the earliest of the clock `wake` (an
// event of the PIT or of the key script; NEVER: none) and a present held back
// by the refresh limit. A backend with host events wakes it after its
// events_wait_ns at the latest, so that they are taken in during a long wait;
// headless only SIGINT comes from the host, and it ends the sleep by itself.
// With no event at all due it looks again after 10 ms.
static void sleep_until_clock(std::uint64_t wake)
{
    constexpr std::int64_t NOTHING_DUE_NS = 10000000;
    const std::int64_t now = host_now_ns();
    const std::int64_t events_wait_ns = vpc.host_open ? vpc.host->events_wait_ns : 0;
    std::int64_t deadline = std::numeric_limits<std::int64_t>::max();
    if (events_wait_ns > 0) deadline = now + events_wait_ns;
    if (wake == NEVER)
        deadline = std::min(deadline, now + NOTHING_DUE_NS);
    else
        deadline = std::min(deadline,
                            vpc.start_ns + static_cast<std::int64_t>(static_cast<__int128>(wake) * 1000000000 / PIT_HZ));
    if (vpc.present_due_ns) deadline = std::min(deadline, vpc.present_due_ns);
    if (deadline > now) sleep_until_ns(deadline);
}

static void idle(std::uint32_t pit_ticks)
{
    if (!vpc.running) return;
    vpc.polls_since_idle = 0;
    interrupt_point();
    if (vpc.config.virtual_time)
        advance_to_next_event();
    else
        sleep_until_clock(next_event_clock(pit_ticks));
    if (vpc.host_open) vpc.host->take_events(false);
    take_host_interrupts();
    interrupt_point();
    present_point(false);
}

void release_time_slice() { idle(1); }

// Virtual time moves event by event as for release_time_slice, so that every
// tick and key byte keeps its exact time; in real time the ticks that fall
// due during the one sleep are delivered together on waking.
void release_time_slice_ticks(std::uint32_t ticks) { idle(std::max<std::uint32_t>(ticks, 1)); }

void poll_host_events()
{
    if (!vpc.running) return;
    // A program that polls and never idles (krfshow with no records) would
    // stop virtual time; the real processor's time would pass.
    if (vpc.config.virtual_time && ++vpc.polls_since_idle >= SPIN_POLLS) {
        vpc.polls_since_idle = 0;
        interrupt_point();
        advance_to_next_event();
    }
    if (vpc.host_open) vpc.host->take_events(true);
    take_host_interrupts();
    interrupt_point();
    present_point(false);
}

void host_hold_escape()
{
    if (!escape_held) {
        escape_held = true;
        hold_key(vpc.clock, KEY_ESCAPE, NEVER);
    }
}

double vpc_time_ms() { return clock_to_ms(vpc.clock); }

void vpc_advance_ms(double ms)
{
    if (!vpc.running || !vpc.config.virtual_time) return;
    const std::uint64_t target = vpc.clock + ms_to_clock(ms);
    while (vpc.clock < target) {
        interrupt_point();
        clock_move_to(std::min(target, std::max(vpc.clock + 1, next_event_clock())));
        interrupt_point();
    }
}

void vpc_key_bytes(double ms, std::initializer_list<std::uint8_t> bytes)
{
    const std::uint64_t clock = ms_to_clock(ms);
    for (std::uint8_t byte : bytes) queue_key_byte(clock, byte);
}

void vpc_key_press(double ms, std::uint16_t key) { queue_key(ms, key, false); }
void vpc_key_release(double ms, std::uint16_t key) { queue_key(ms, key, true); }

void vpc_key_hold(double ms, std::uint16_t key, double until_ms)
{
    hold_key(ms_to_clock(ms), key, until_ms < 0 ? NEVER : ms_to_clock(until_ms));
}

void vpc_key_pause(double ms) { vpc_key_bytes(ms, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}); }

void vpc_set_present_observer(VpcPresentObserver observer)
{
    vpc.observer = std::move(observer);
    vpc.presented_once = false;
}

void vpc_set_hooks(VpcHooks hooks) { vpc.hooks = std::move(hooks); }

const std::vector<VpcLogEntry>& vpc_log() { return vpc.log; }
void vpc_clear_log() { vpc.log.clear(); }
std::span<const DacEntry, 256> vpc_dac() { return std::span<const DacEntry, 256>(vpc.dac); }
VpcMode vpc_mode() { return vpc.mode; }

std::vector<std::uint32_t> vpc_host_picture(int& width, int& height)
{
    width = height = 0;
    if (!vpc.running || !vpc.host_open) return {};
    return vpc.host->read_back(width, height);
}
