// The keys that reach the keyboard controller: bytes scripted by a test or
// by KRF_KEY_AT_MS, and the host's keys (the backend's events, SIGINT).
//
// Scan code set 1: a key is its make code, 0xE0nn for an extended one; its
// break code has bit 7 set. Each byte waits in a queue ordered by its clock
// until keyboard_controller.cpp loads it. A key held down repeats its make
// code after 500 ms, 30 times a second, as the keyboard's typematic repeat
// does, until its release (or for good).
#include <algorithm>

#include "vpc_internal.h"

KeyScript key_script;

namespace {

void queue_key_byte(std::uint64_t clock, std::uint8_t byte)
{
    auto at = std::upper_bound(key_script.queue.begin(), key_script.queue.end(), clock,
                               [](std::uint64_t c, const KeyByte& k) { return c < k.clock; });
    key_script.queue.insert(at, KeyByte{clock, byte});
    pc_clock.quiet_until = 0;
}

void queue_key(double ms, std::uint16_t key, bool release) { queue_key_at(ms_to_clock(ms), key, release); }

}  // namespace

void key_script_reset() { key_script = KeyScript{}; }

void key_script_repeat()
{
    auto& held_keys = key_script.held;
    for (std::size_t i = 0; i < held_keys.size();) {
        HeldKey& held = held_keys[i];
        while (held.next_repeat <= pc_clock.now && held.next_repeat < held.until) {
            queue_key_at(held.next_repeat, held.key, false);
            held.next_repeat += TYPEMATIC_PERIOD;
        }
        if (held.next_repeat >= held.until)
            held_keys.erase(held_keys.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

std::uint64_t key_script_next_clock() { return key_script.queue.empty() ? NEVER : key_script.queue.front().clock; }

void queue_key_byte_now(std::uint8_t byte) { queue_key_byte(pc_clock.now, byte); }

void queue_key_at(std::uint64_t clock, std::uint16_t key, bool release)
{
    if ((key >> 8) == 0xE0) queue_key_byte(clock, 0xE0);
    queue_key_byte(clock, static_cast<std::uint8_t>((key & 0x7F) | (release ? 0x80 : 0)));
}

void hold_key(std::uint64_t clock, std::uint16_t key, std::uint64_t until)
{
    queue_key_at(clock, key, false);
    key_script.held.push_back(HeldKey{key, clock + TYPEMATIC_DELAY, until});
    if (until != NEVER) queue_key_at(until, key, true);
    pc_clock.quiet_until = 0;
}

void host_hold_escape()
{
    if (key_script.escape_held) return;
    key_script.escape_held = true;
    hold_key(pc_clock.now, KEY_ESCAPE, NEVER);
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
