// krfshow: plays a KRF file full screen, pass after pass, until a key is pressed.
//
// Every name below is krfshow's and lives in namespace krfshow (krfexport
// shares them), so that krfmake's code (namespace krfmake) links into the
// same executable; the options are read by the shared option_value
// (options.h).
//
// Program entry and frame (krfshow.cpp)
//   krfshow_main         the program entry; main() runs it through dos_run.
//   fatal_error          the one way out on every error: removes the handlers
//                        once installed, text mode, the message, exit code 255.
//   parse_command_line   opens the file, then reads the options; ends the
//                        program itself after the usage text.
//   delay_option         the hold of -S<x> (krfexport's too): 1-255, 0 or less
//                        gives 1, more than 255 ends the run.
//   open_animation       opens anim_file, then open_animation_file.
//   open_animation_file  reads and checks anim_header of a file already open
//                        (krfthumb's, from memory); anim_file becomes it.
//   smallest_display_mode  the smallest mode of the table that holds the
//                        animation; none ends the run ("Unsupported
//                        resolution"). krfexport checks the header with it
//                        and gives its videos the shape of the mode's pixels.
//   choose_display_mode  that mode, unless -F chose one; switches the display.
//
// Frame decoding and presentation (play.cpp), over the one KRF reader
// (krf_records.h), fed from anim_file
//   read_anim_header     open_animation's read of the AnimHeader and its checks.
//   prepare_one_pass     the set-up of krfexport and krfthumb, which play the
//                        records once in virtual time at the animation's own
//                        size: nothing of a pipe held, a cleared back buffer,
//                        the block buffer, LZO, the DAC all black (the palette
//                        in force before the first palette record).
//   release_buffers      the back buffer and the block buffer given back.
//   play_records         one pass over the records; returns early on a key.
//   rewind_animation     back to the first record after a pass: a seek, or,
//                        for a file that cannot seek (a pipe), the start of
//                        the records that the first pass read and held.
//   play_record          reads the next record and applies it: decode_image
//                        or load_palette by its type (krfexport's loop too);
//                        returns the type.
//   decode_image         applies the blocks of one image record to the frame.
//   load_palette         one palette record's 256 entries: into the DAC at
//                        once when decoding straight into video memory; with
//                        a back buffer held as pending_palette, so that it
//                        reaches the screen together with the image after it.
//   apply_pending_palette the palette held by load_palette into the DAC:
//                        play_records, as it copies an image to the screen
//                        and at the end of a pass; krfexport after each image.
//   clear_back_buffer    the back buffer all 0, once, before the first pass.
//   copy_to_screen       the back buffer's lines changed since the last copy
//                        into video memory, centred.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "krf.h"
#include "krf_modes.h"
#include "krf_records.h"

namespace krfshow {

// The display mode table is the format's (krf_modes.h): krfinfo checks a
// header against the same limits.
using ::DisplayMode;
using ::display_mode_holding;
using ::display_modes;

// The records of a file that cannot seek, as the first pass read them;
// later passes replay them from memory.
struct HeldRecords {
    bool holding = false;    // the first pass keeps every byte it reads
    bool replaying = false;  // reads come from `bytes`
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// ---- player state: one instance, `player`, reset at the start of every run ----
struct PlayerState {
    std::FILE* anim_file = nullptr;
    AnimHeader anim_header{};
    std::int32_t frame_delay = 0;      // timer ticks (about 1 ms) each image is held
    std::uint16_t display_mode = 0;    // 0 until chosen
    std::int32_t mode_width = 0;       // also the bytes of one screen line
    std::int32_t mode_height = 0;
    bool direct_to_screen = false;     // the animation has exactly the mode's size
    std::vector<std::uint8_t> back_buffer;   // width x height, when not direct_to_screen
    std::vector<std::uint8_t> block_buffer;  // one block's stored payload
    int handlers_installed = 0;
    unsigned pass_images = 0;          // image records decoded in the pass under way
    // With a back buffer: the last palette record read since the image on the
    // screen, not yet in the DAC.
    std::array<std::uint8_t, PALETTE_SIZE> pending_palette{};
    bool palette_pending = false;
    HeldRecords held_records;
    bool fatal_error_running = false;  // fatal_error is on its way out
};
extern PlayerState player;

// ---- program entry and frame ----
int krfshow_main(int argc, char** argv);
// `player` back to its state at program start, and the modules below it.
void reset_player_state();
[[noreturn]] void fatal_error(const std::string& message);
void parse_command_line(int argc, char** argv);
std::int32_t delay_option(const char* option);
int open_animation(const char* name);
int open_animation_file(std::FILE* file);
const DisplayMode& smallest_display_mode();
void choose_display_mode();

// ---- frame decoding and presentation ----
KrfHeaderRead read_anim_header();
void prepare_one_pass();
void release_buffers();
void play_records();
void rewind_animation();
std::uint8_t play_record();
void decode_image(KrfReader& reader, std::uint16_t block_count);
void load_palette(KrfReader& reader);
void apply_pending_palette();
void clear_back_buffer();
void copy_to_screen();

// The size block_buffer needs for any block that a frame of `pixels` pixels
// can hold: twice the frame, and never less than LZO's worst case for it.
std::size_t block_buffer_size(std::size_t pixels);

}  // namespace krfshow
