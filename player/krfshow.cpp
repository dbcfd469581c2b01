// krfshow's entry, command line, header checks and the choice of display mode.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <lzo/lzoconf.h>
#include <new>

#include "display.h"
#include "dos.h"
#include "keyboard.h"
#include "options.h"
#include "player.h"
#include "real_mode.h"
#include "timer.h"

namespace krfshow {

PlayerState player;

namespace {

// Between passes that show no image (only palette records, or none at all).
constexpr std::uint32_t NO_IMAGE_PASS_IDLE_TICKS = 10;

const char usage_text[] =
    "KRF animation player V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFSHOW <KRF-FILENAME> {options}\n"
    "\n"
    "Options: -S<x> Set delay between frames to x (1-255)\n"
    "         -F<x> Force graphics mode to x:\n"
    "               1 = MCGA 320x200x256\n"
    "               2 = SVGA 640x400x256  (requires VESA 2.0)\n"
    "               3 = SVGA 640x480x256  (requires VESA 2.0)\n"
    "               4 = SVGA 800x600x256  (requires VESA 2.0)\n"
    "               5 = SVGA 1024x768x256 (requires VESA 2.0)\n";

// The file stays open for the whole run; it is closed when the program ends.
void close_animation()
{
    if (player.anim_file) std::fclose(player.anim_file);
    player.anim_file = nullptr;
}

}  // namespace

void reset_player_state()
{
    player = {};
    // The modules below the player start from zero too, as in a fresh program.
    display_reset_state();
    real_mode_reset_state();
    keyboard_reset_state();
    timer_reset_state();
}

[[noreturn]] void fatal_error(const std::string& message)
{
    // A failure inside the way out (text mode, the handlers) ends at once.
    if (player.fatal_error_running) dos_exit(255);
    player.fatal_error_running = true;
    if (player.handlers_installed) {
        keyboard_remove();
        timer_remove();
    }
    set_text_mode();
    dos_print_message(message.c_str());
    dos_exit(255);
}

int open_animation(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    if (!file) fatal_error(std::string("File not found ") + name);
    // A buffer that holds a whole small animation: the rewind after each pass
    // then stays inside it instead of reading the file again.
    static char file_buffer[1 << 20];
    std::setvbuf(file, file_buffer, _IOFBF, sizeof file_buffer);
    return open_animation_file(file);
}

int open_animation_file(std::FILE* file)
{
    player.anim_file = file;
    dos_atexit(close_animation);

    const KrfHeaderRead read = read_anim_header();
    player.anim_header = read.header;
    if (read.fault) fatal_error(read.fault.message);
    // A pipe or a FIFO cannot be rewound: the first pass holds what it reads.
    const int fd = fileno(player.anim_file);
    player.held_records.holding = fd >= 0 && lseek(fd, 0, SEEK_CUR) < 0;
    return player.anim_header.version;
}

std::int32_t delay_option(const char* option)
{
    const std::int32_t delay = option_value(option);
    if (delay > 255) fatal_error("Maximum delay is 255");
    return std::max<std::int32_t>(delay, 1);
}

void parse_command_line(int argc, char** argv)
{
    //! Usage: krfshow KRF-FILENAME {options}
    //! The first argument is always the file; every later one is an option,
    //! read left to right, a later one replacing an earlier one:
    //!   -S<x>, -s<x>  hold each image x timer ticks (1-255; 0 or less gives 1)
    //!   -F<x>, -f<x>  force display mode x of display_modes (1-5); only the
    //!                 third character counts
    //! -h or --help anywhere (or no argument): the usage text.
    if (argc < 2 || option_help_asked(argc, argv)) {
        set_text_mode();
        std::fputs(usage_text, stdout);
        dos_exit(0);
    }
    open_animation(argv[1]);
    player.frame_delay = static_cast<std::int32_t>(player.anim_header.delay);
    player.display_mode = 0;
    for (int i = 2; i < argc; ++i) {
        const char* option = argv[i];
        const char letter = option[0] == '-' ? option[1] : '\0';
        if (letter == 'S' || letter == 's') {
            player.frame_delay = delay_option(option);
        } else if (letter == 'F' || letter == 'f') {
            const DisplayMode* row = nullptr;
            for (const DisplayMode& mode : display_modes)
                if (option[2] == mode.digit) row = &mode;
            if (!row) fatal_error("Graphics mode not supported");
            player.display_mode = row->number;
            player.mode_width = row->width;
            player.mode_height = row->height;
            if (player.anim_header.width > player.mode_width || player.anim_header.height > player.mode_height)
                fatal_error("Selected resolution too small");
        } else {
            fatal_error(std::string("Unknown parameter: ") + option);
        }
    }
}

const DisplayMode& smallest_display_mode()
{
    const DisplayMode* mode = display_mode_holding(player.anim_header.width, player.anim_header.height);
    if (!mode) fatal_error(unsupported_resolution);
    return *mode;
}

void choose_display_mode()
{
    if (player.display_mode == 0) {
        const DisplayMode& mode = smallest_display_mode();
        player.display_mode = mode.number;
        player.mode_width = mode.width;
        player.mode_height = mode.height;
    }
    set_graphics_mode(player.display_mode);
    player.direct_to_screen =
        player.anim_header.width == player.mode_width && player.anim_header.height == player.mode_height;
}

std::size_t block_buffer_size(std::size_t pixels) { return krf_block_buffer_size(pixels); }

namespace {

int play(int argc, char** argv)
{
    parse_command_line(argc, argv);
    choose_display_mode();

    const std::size_t pixels = std::size_t{player.anim_header.width} * player.anim_header.height;
    if (!player.direct_to_screen) {
        player.back_buffer.resize(pixels);
        clear_back_buffer();
    }
    player.block_buffer.resize(block_buffer_size(pixels));
    if (!screen_linear) fatal_error("Linear frame buffer not available. Install a VESA 2.0 driver");
    if (lzo_init() != LZO_E_OK) fatal_error("LZO configuration check failed\n");

    keyboard_install();
    timer_install();
    player.handlers_installed = 1;
    timer_reset();

    for (;;) {
        play_records();
        if (key_pressed()) break;
        rewind_animation();
        // A pass that showed no image never waited on the timer: the
        // processor is given away here instead, for one idle call that a key
        // ends early, so the key still ends the run at the next check.
        if (player.pass_images == 0) release_time_slice_ticks(NO_IMAGE_PASS_IDLE_TICKS);
    }

    release_buffers();
    set_text_mode();
    keyboard_remove();
    timer_remove();
    player.handlers_installed = 0;
    return 0;
}

}  // namespace

int krfshow_main(int argc, char** argv)
{
    reset_player_state();
    // The back buffer, the block buffer and the records held from a pipe.
    try {
        return play(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_error("Not enough memory");
    }
}

}  // namespace krfshow
