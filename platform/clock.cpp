// The clock and its events, the idle call and the host-event poll.
//
// The clock counts PIT input cycles (1,193,182 a second) since vpc_start.
// Events on it: PIT ticks (pit.cpp), key bytes and typematic repeats
// (key_script.cpp), each loaded key byte (keyboard_controller.cpp).
//   Virtual time: the clock moves only in the idle call, to the next event,
//   or by vpc_advance_ms, and a program spinning on the host-event poll moves
//   it on too (SPIN_POLLS); past config.time_limit_ms the idle call throws
//   VpcTimeLimit.
//   Real time: the clock follows the monotonic clock; the idle call sleeps to
//   the next event (a wait for several ticks: to the last tick it needs), and
//   the ticks that fell due while it slept are delivered on waking.
// Every move of the clock goes through clock_move_to (the clock hook).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "vpc_internal.h"

PcClock pc_clock;

void clock_reset() { pc_clock = PcClock{0, host_now_ns(), 0, 0}; }

std::int64_t host_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double clock_to_ms(std::uint64_t clock) { return static_cast<double>(clock) * 1000.0 / static_cast<double>(PIT_HZ); }

std::uint64_t ms_to_clock(double ms)
{
    if (!(ms > 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(ms * static_cast<double>(PIT_HZ) / 1000.0));
}

void events_update()
{
    if (!vpc.config.virtual_time) {
        const std::int64_t ns = host_now_ns() - pc_clock.start_ns;
        clock_move_to(static_cast<std::uint64_t>(static_cast<__int128>(ns) * PIT_HZ / 1000000000));
    }
    key_script_repeat();
    pit_update();
    kbc_update();
    if (vpc.config.virtual_time) {
        std::uint64_t due = pit.next_tick;
        if (!kbc.full) due = std::min(due, key_script_next_clock());
        for (const HeldKey& held : key_script.held) due = std::min(due, held.next_repeat);
        pc_clock.quiet_until = due;
    }
}

std::uint64_t next_event_clock(std::uint32_t pit_ticks)
{
    std::uint64_t next = pit.next_tick;
    // Ticks already due but held back (interrupts disabled, no end of
    // interrupt yet) come before any later one: wait for the next tick only.
    if (next != NEVER && pit_ticks > 1 && pit.pending == 0) next += std::uint64_t{pit_ticks - 1} * pit.divisor;
    if (!kbc.full && !key_script.queue.empty())
        next = std::min(next, std::max(key_script.queue.front().clock, pc_clock.now + 1));
    for (const HeldKey& held : key_script.held)
        if (held.next_repeat < held.until) next = std::min(next, std::max(held.next_repeat, pc_clock.now + 1));
    return next;
}

namespace {

// The host's own reasons to hold Escape down: SIGINT (a closed window comes
// through the backend's events).
void take_host_interrupts()
{
    if (vpc_sigint_seen()) host_hold_escape();
}

void sleep_until_ns(std::int64_t deadline_ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        if (vpc_sigint_seen()) return;
    }
}

// Virtual time: the clock moves on to the next event.
void advance_to_next_event()
{
    const std::uint64_t next = next_event_clock();
    const std::uint64_t limit = ms_to_clock(vpc.config.time_limit_ms);
    if (next == NEVER || (vpc.config.time_limit_ms > 0 && next > limit))
        throw VpcTimeLimit("virtual PC: virtual time limit reached at " + std::to_string(clock_to_ms(pc_clock.now)) +
                           " ms");
    clock_move_to(next);
}

// Real time: the idle call's sleep, to the earliest of the clock `wake` (an
// event of the PIT or of the key script; NEVER: none) and a present held back
// by the refresh limit. A backend with host events wakes it after its
// events_wait_ns at the latest, so that they are taken in during a long wait;
// headless only SIGINT comes from the host, and it ends the sleep by itself.
// With no event at all due it looks again after 10 ms.
void sleep_until_clock(std::uint64_t wake)
{
    constexpr std::int64_t NOTHING_DUE_NS = 10000000;
    const std::int64_t now = host_now_ns();
    const std::int64_t events_wait_ns = presenter.host_open ? presenter.host->events_wait_ns : 0;
    std::int64_t deadline = std::numeric_limits<std::int64_t>::max();
    if (events_wait_ns > 0) deadline = now + events_wait_ns;
    if (wake == NEVER)
        deadline = std::min(deadline, now + NOTHING_DUE_NS);
    else
        deadline = std::min(deadline, pc_clock.start_ns +
                                          static_cast<std::int64_t>(static_cast<__int128>(wake) * 1000000000 / PIT_HZ));
    if (presenter.present_due_ns) deadline = std::min(deadline, presenter.present_due_ns);
    if (deadline <= now) return;
    if (presenter.host_open && presenter.host->sleep_until_ns)
        presenter.host->sleep_until_ns(deadline);
    else
        sleep_until_ns(deadline);
}

void take_host_events(bool program_poll)
{
    if (presenter.host_open) presenter.host->take_events(program_poll);
    take_host_interrupts();
    interrupt_point();
    present_point(false);
}

void idle(std::uint32_t pit_ticks)
{
    if (!vpc.running) return;
    ++pc_clock.idle_calls;
    pc_clock.polls_since_idle = 0;
    interrupt_point();
    if (vpc.config.virtual_time)
        advance_to_next_event();
    else
        sleep_until_clock(next_event_clock(pit_ticks));
    take_host_events(false);
}

}  // namespace

void release_time_slice() { idle(1); }

// Virtual time moves event by event as for release_time_slice, so that every
// tick and key byte keeps its exact time; in real time the ticks that fall
// due during the one sleep are delivered together on waking.
void release_time_slice_ticks(std::uint32_t ticks) { idle(std::max<std::uint32_t>(ticks, 1)); }

void poll_host_events()
{
    if (!vpc.running) return;
    ++pc_clock.polls;
    // A program that polls and never idles (krfshow with no records) would
    // stop virtual time; the real processor's time would pass.
    if (vpc.config.virtual_time && ++pc_clock.polls_since_idle >= SPIN_POLLS) {
        pc_clock.polls_since_idle = 0;
        interrupt_point();
        advance_to_next_event();
    }
    take_host_events(true);
}

double vpc_time_ms() { return clock_to_ms(pc_clock.now); }
std::uint64_t vpc_clock() { return pc_clock.now; }
std::uint64_t vpc_clock_of_ms(double ms) { return ms_to_clock(ms); }

std::uint64_t vpc_idle_calls() { return pc_clock.idle_calls; }

std::uint64_t vpc_host_polls() { return pc_clock.polls; }

void vpc_advance_ms(double ms)
{
    if (!vpc.running || !vpc.config.virtual_time) return;
    const std::uint64_t target = pc_clock.now + ms_to_clock(ms);
    while (pc_clock.now < target) {
        interrupt_point();
        clock_move_to(std::min(target, std::max(pc_clock.now + 1, next_event_clock())));
        interrupt_point();
    }
}
