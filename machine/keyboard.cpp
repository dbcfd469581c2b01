// The keyboard monitor. The handler reads one byte from the keyboard
// controller (port 0x60), acknowledges the master PIC (0x20 to port 0x20) and
// updates the tables; it never calls the handler it replaced, so no key
// reaches the BIOS or DOS while it is installed.
//
// A byte 0xE0 makes the next byte's code 128 higher. Any other byte with bit
// 7 set releases its key (0xE1, the Pause key's first byte, releases 0x61);
// a byte below 0x80 presses it. A press of a key that is already down is the
// keyboard's typematic repeat and changes nothing; a press of a key released
// since its last fresh press is a fresh press and goes into recent_keys.
//
// The tables are shared with the handler, which runs only inside calls into
// the platform (port I/O, the idle call, the host-event poll); every field is
// a byte written with one store.
#include "keyboard.h"

#include <cstring>

#include "dos.h"

namespace {

constexpr std::uint8_t KEYBOARD_VECTOR = 9;
constexpr std::uint16_t KEYBOARD_DATA = 0x60;
constexpr std::uint16_t PIC_COMMAND = 0x20;
constexpr std::uint8_t END_OF_INTERRUPT = 0x20;
constexpr std::uint8_t EXTENDED_PREFIX = 0xE0;
constexpr int KEY_SEQUENCE_ROOM = 5;
constexpr int KEY_SEQUENCE_LENGTH = 16;

struct KeySequence {
    std::uint8_t result;
    std::uint8_t length;
    std::uint8_t codes[KEY_SEQUENCE_LENGTH];
};

std::uint8_t key_down[256];
std::uint8_t key_released[256];
std::uint8_t key_one_shot[256];
std::uint8_t key_alias[512];
std::uint8_t recent_keys[16];
std::uint8_t recent_keys_pos;
std::uint8_t extended_offset;
std::int32_t key_sequence_count;
KeySequence key_sequences[KEY_SEQUENCE_ROOM];
std::uint8_t keyboard_installed;
FarAddress saved_keyboard_handler;

// Entered by IRQ1; the virtual PC saves and restores the registers.
void keyboard_handler()
{
    const std::uint8_t b = inp(KEYBOARD_DATA);
    outp(PIC_COMMAND, END_OF_INTERRUPT);
    if (b == EXTENDED_PREFIX) {
        extended_offset = 128;
        return;
    }
    if (b >= 0x80) {
        const auto code = static_cast<std::uint8_t>((b & 0x7F) + extended_offset);
        key_released[code] = 1;
        key_down[code] = 0;
    } else {
        const auto code = static_cast<std::uint8_t>(b + extended_offset);
        if (!key_down[code]) {
            if (!key_one_shot[code] || key_released[code]) key_down[code] = 1;
            if (key_released[code]) {
                key_released[code] = 0;
                recent_keys[recent_keys_pos] = code;
                recent_keys_pos = static_cast<std::uint8_t>((recent_keys_pos + 1) & 15);
            }
        }
    }
    extended_offset = 0;
}

// Codes of the query operations run from 0 to 511; anything outside reads as
// key code 0 and writes nothing.
bool query_code_ok(std::int16_t code) { return code >= 0 && code < 512; }

std::uint8_t resolve(std::int16_t code)
{
    return code > 255 ? key_alias[code] : static_cast<std::uint8_t>(code);
}

}  // namespace

void keyboard_reset_state()
{
    std::memset(key_down, 0, sizeof key_down);
    std::memset(key_released, 0, sizeof key_released);
    std::memset(key_one_shot, 0, sizeof key_one_shot);
    std::memset(key_alias, 0, sizeof key_alias);
    std::memset(recent_keys, 0, sizeof recent_keys);
    std::memset(key_sequences, 0, sizeof key_sequences);
    recent_keys_pos = 0;
    extended_offset = 0;
    key_sequence_count = 0;
    keyboard_installed = 0;
    saved_keyboard_handler = {};
}

void keyboard_install()
{
    if (keyboard_installed) return;
    for (int code = 0; code < 256; ++code) {
        key_down[code] = 0;
        key_released[code] = 1;
        key_one_shot[code] = 0;
    }
    std::memset(key_alias, 0, sizeof key_alias);
    std::memset(recent_keys, 0, sizeof recent_keys);
    key_sequence_count = 0;
    recent_keys_pos = 0;
    SegmentRegisters segs;
    segread(segs);
    saved_keyboard_handler = dos_getvect(KEYBOARD_VECTOR);
    dos_setvect(KEYBOARD_VECTOR, FarAddress{segs.cs, keyboard_handler});
    keyboard_installed = 1;
}

void keyboard_remove()
{
    if (keyboard_installed) dos_setvect(KEYBOARD_VECTOR, saved_keyboard_handler);
    keyboard_installed = 0;
}

std::uint8_t key_pressed()
{
    poll_host_events();
    // The flags are 0 or 1; eight of them are looked at with one load.
    for (int code = 0; code < 256; code += 8) {
        std::uint64_t flags;
        std::memcpy(&flags, &key_down[code], sizeof flags);
        if (flags) return 1;
    }
    return 0;
}

std::uint8_t wait_key()
{
    if (!keyboard_installed) {
        Registers regs;
        regs.eax = 0x0800;
        int386(0x21, regs);
        return static_cast<std::uint8_t>(regs.eax);
    }
    while (!key_pressed()) release_time_slice();
    return 1;
}

void clear_key_state()
{
    for (int code = 0; code < 256; ++code) {
        key_down[code] = 0;
        key_released[code] = 1;
    }
}

std::uint8_t* recent_keys_buffer() { return recent_keys; }

std::uint8_t key_state(std::int16_t code)
{
    if (!query_code_ok(code)) return 0;
    const std::uint8_t key = resolve(code);
    if (key == 255) return pause_pressed();
    return key_down[key];
}

std::uint8_t pause_pressed()
{
    const std::uint8_t newest = recent_keys[(recent_keys_pos + 15) & 15];
    const std::uint8_t before = recent_keys[(recent_keys_pos + 14) & 15];
    return before == 0x1D && newest == 0x45 && !key_down[0x1D];
}

void consume_one_shot_keys()
{
    for (int code = 0; code < 256; ++code)
        if (key_one_shot[code]) key_down[code] = 0;
}

void toggle_one_shot(std::int16_t code)
{
    if (!query_code_ok(code)) return;
    const std::uint8_t key = resolve(code);
    key_one_shot[key] = static_cast<std::uint8_t>(1 - key_one_shot[key]);
}

void set_key_alias(std::int16_t code, std::uint8_t key)
{
    if (query_code_ok(code)) key_alias[code] = key;
}

void define_key_sequences()
{
    // The words F-A-S-T, S-L-O-W and R-E-S-E-T, by key code.
    static const KeySequence words[3] = {
        {1, 4, {0x21, 0x1E, 0x1F, 0x14}},
        {2, 4, {0x1F, 0x26, 0x18, 0x11}},
        {3, 5, {0x13, 0x12, 0x1F, 0x12, 0x14}},
    };
    for (int i = 0; i < 3; ++i) key_sequences[i] = words[i];
    key_sequence_count = 3;
}

std::uint8_t match_key_sequence(std::uint8_t* buffer)
{
    for (std::int32_t e = 0; e < key_sequence_count; ++e) {
        const KeySequence& sequence = key_sequences[e];
        for (int start = 0; start < 16; ++start) {
            int k = 0;
            while (k < sequence.length && buffer[(start + k) & 15] == sequence.codes[k]) ++k;
            if (k == sequence.length) {
                std::memset(buffer, 0, 16);
                return sequence.result;
            }
        }
    }
    return 0;
}
