// Display modes and palette: MCGA mode 13h, the VBE 2.0 modes with a linear
// frame buffer, the VGA DAC and text mode 3.
//
// screen_linear      1 when the mode entered has its video memory as one
//                    linear block at screen_base; the player stops without it
// screen_base        where the program writes pixel (0,0) of video memory
// screen_width/height  the mode's size (320 x 200, or XResolution x YResolution)
// set_graphics_mode  the player, once, after choosing the mode (1, 0x100,
//                    0x101, 0x103, 0x105; only the low 16 bits count):
//                    0 entered, 1 cannot be used (display state unchanged)
// set_text_mode      the player at the end and in fatal_error: BIOS mode 3
// set_palette_entry  the player, 256 times per palette record: one DAC entry
//                    of 6-bit components, with interrupts disabled
// display_reset_state  the player's start: no mode entered, no VBE table,
//                    as in a fresh program
#pragma once

#include <cstdint>

extern std::uint8_t screen_linear;
extern std::uint8_t* screen_base;
extern std::uint16_t screen_width, screen_height;

int set_graphics_mode(std::uint32_t mode);
void set_text_mode();
void set_palette_entry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void display_reset_state();
