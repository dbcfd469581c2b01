// The keyboard monitor: an IRQ1 handler that keeps a table of the keys that
// are down, by key code (the set 1 byte without bit 7, plus 128 after 0xE0).
//
// keyboard_install  krfshow, before timer_install: clears the tables, takes
//                   vector 9 over (a second call while installed does nothing).
// keyboard_remove   krfshow at the end and in fatal_error, before timer_remove:
//                   gives vector 9 back; the tables stay as they are.
// key_pressed       the play loop, twice a record and after each pass: 1 while
//                   any key is down. Takes the host's events in first.
// keyboard_reset_state  the player's start: every table empty, not
//                   installed, as in a fresh program
//
// Queries krfshow does not use:
// wait_key               waits for a key down and returns 1; without the
//                        handler, one character from DOS (no echo)
// clear_key_state        every key up and released
// recent_keys_buffer     the ring of the last 16 fresh presses
// key_state(code)        a code above 255 through key_alias; 255 answers
//                        pause_pressed; else the key's down flag
// pause_pressed          the Pause key (0x1D then 0x45 newest) with Ctrl up
// consume_one_shot_keys  every one-shot key up
// toggle_one_shot(code)  flips a key's one-shot flag (codes above 255 aliased)
// set_key_alias(code, key)
// define_key_sequences   the three words that match_key_sequence looks for,
//                        after keyboard_install
// match_key_sequence(buffer)  result of the first word found in the 16-byte
//                        ring, which is then cleared; 0 when none is there
#pragma once

#include <cstdint>

void keyboard_install();
void keyboard_remove();
std::uint8_t key_pressed();
void keyboard_reset_state();

std::uint8_t wait_key();
void clear_key_state();
std::uint8_t* recent_keys_buffer();
std::uint8_t key_state(std::int16_t code);
std::uint8_t pause_pressed();
void consume_one_shot_keys();
void toggle_one_shot(std::int16_t code);
void set_key_alias(std::int16_t code, std::uint8_t key);
void define_key_sequences();
std::uint8_t match_key_sequence(std::uint8_t* buffer);
