// krfexport's entry and command line, and its outputs: an FLC file built
// with the FLI/FLC writer, or a video through the video writer, or (the web
// build's single .png) one picture of the animation through it.
//
// The records are read and applied by the player's play_record, into the back
// buffer at the animation's own size and (with apply_pending_palette, as each
// image is taken) into the DAC, so that an export shows
// what krfshow shows and refuses what krfshow refuses, with its messages. The
// palette in force before the first palette record is all black, as in the
// converter's model of a KRF file.
//
// Whatever is written under a temporary name beside the output (the video
// writer's hidden file, the FLC's too, or its hidden folder of frames) is
// removed by a signal from outside, which then ends the process
// (exit_signals.h); the temporary names are made, renamed and removed with
// those signals blocked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "converter.h"
#include "display.h"
#include "dos.h"
#include "exit_signals.h"
#include "exporter.h"
#include "flic_writer.h"
#include "options.h"
#include "picture.h"
#include "player.h"
#include "temp_output.h"
#include "video.h"

namespace krfexport {

using namespace krfshow;

namespace {

const char usage_text[] =
    "KRF animation exporter V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFEXPORT <INPUT-NAME> <OUTPUT-NAME> {options}\n"
    "\n"
    "Output: NAME.flc           FLC animation (Animator Pro)\n"
    "        NAME.mkv .nut .avi lossless video (FFV1)\n"
    "        NAME.gif .apng     animated image in the exact colours\n"
    "        NAME.mp4           H.264 video\n"
    "        NAME%04d.png       one PNG image per frame\n"
    "\n"
    "Options: -S<x> Set delay between frames to x (1-255)\n"
    "\n"
    "The input may be a KRF file or anything krfmake reads (FLI/FLC, GIF, APNG,\n"
    "video, NAME%04d.png, a picture), converted on the way; for inputs other\n"
    "than KRF and FLI/FLC, as in krfmake:\n"
    "         -D<x> Dither: 0 = none (default), 1 = ordered, 2 = error diffusion\n"
    "         -C<f> Map onto the palette of file f (KRF, FLI/FLC, GIF, PNG, .pal, .act)\n"
    "         -K<x> Make transparent pixels palette entry x (0-255)\n"
    "         -Z<w>x<h> Scale to w x h pixels (up to 1024x768; 0 keeps the shape)\n";

bool delay_given;             // -S replaced the file's delay
std::int32_t given_delay;     // and its value
std::string output_name;
// An input other than KRF is converted by krfmake into this folder, which
// is removed as soon as the KRF file made there is open.
std::string conversion_folder;
std::vector<std::string> conversion_options;  // -D, -C, -K, -Z, for krfmake
int images_exported;
unsigned still_image = 1;  // the image of a single picture's output

using Bytes = std::vector<std::uint8_t>;

bool has_ending(const std::string& name, const char* ending)
{
    const std::size_t n = std::strlen(ending);
    if (name.size() < n) return false;
    std::string tail = name.substr(name.size() - n);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ending;
}

void remove_conversion_folder()
{
    if (conversion_folder.empty()) return;
    ExitSignalsBlocked blocked;
    output_remove_folder(conversion_folder.c_str());
    exit_signals_release_folder();
    conversion_folder.clear();
}

// Whether the input is read as a KRF file: a name ending in .krf (a damaged
// one then ends the run with krfshow's message), a file that begins with
// KRFNIM, and anything that is not a regular file (a pipe, whose bytes a
// look at its start would take away); a name that cannot be opened too, so
// that open_animation says so, unless it is an image pattern, which names
// no file of its own. Everything else is converted by krfmake.
bool is_krf_input(const char* name)
{
    if (has_ending(name, ".krf")) return true;
    struct stat info;
    if (stat(name, &info) != 0) return std::strchr(name, '%') == nullptr;
    if (!S_ISREG(info.st_mode)) return true;
    std::FILE* file = std::fopen(name, "rb");
    if (!file) return true;
    std::uint8_t magic[KRF_MAGIC.size()] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    return got == sizeof magic && std::equal(KRF_MAGIC.begin(), KRF_MAGIC.end(), magic);
}

// The input, converted by krfmake in-process with the options given;
// returns the KRF file's name. The output is checked against the input
// first: a conversion never ends by overwriting its own source.
std::string convert_input(const char* input)
{
    const int input_fd = open(input, O_RDONLY | O_CLOEXEC);
    bool checked;
    {
        ExitSignalsBlocked blocked;
        checked = video_check(output_name, input_fd);
    }
    if (input_fd >= 0) close(input_fd);
    if (!checked) fatal_error(video_error());
    std::vector<std::string> options = conversion_options;
    if (delay_given) options.push_back("-S" + std::to_string(given_delay));
    const krfmake::FolderConversion run = krfmake::krfmake_in_folder("krfexport", input, options, conversion_folder);
    // krfmake's run ended by running every exit function registered, so
    // the folder's removal is registered only now.
    if (!conversion_folder.empty()) dos_atexit(remove_conversion_folder);
    if (run.exit_code != 0) fatal_error(run.message);
    return run.krf;
}

// Run at exit: whatever was not put in place is removed.
void discard_output() { video_discard_disarmed(); }

VideoAspect export_aspect();

// The output created beside its name (a hidden file, or a hidden folder of
// frames), armed so that a signal from outside removes it.
void open_output()
{
    if (!video_open_armed(output_name, player.anim_header.width, player.anim_header.height, export_aspect(),
                          fileno(player.anim_file)))
        fatal_error(video_error());
}

// The output completed under its hidden name, then put in place, the signals
// held off around the rename alone.
void place_output(std::int64_t end_ms)
{
    if (!video_finish_disarmed(end_ms)) fatal_error(video_error());
}

// The palette in force: the DAC's entries in 8 bits, as the screen shows them.
void palette_in_force(Bytes& palette)
{
    const std::array<std::uint8_t, 768> bytes = dac_palette_bytes(vpc_dac());
    palette.assign(bytes.begin(), bytes.end());
}

// Plays every record once and hands each image, with the palette in force,
// to `image`; with `most_images`, stops after that many images, the records
// after them left unread.
template <typename ImageFunction>
void play_once(ImageFunction image, unsigned most_images = UINT_MAX)
{
    Bytes palette;
    for (unsigned record = 0;
         record < player.anim_header.record_count && static_cast<unsigned>(images_exported) < most_images; ++record) {
        if (play_record() != RECORD_IMAGE) continue;
        apply_pending_palette();
        palette_in_force(palette);
        image(player.back_buffer, palette);
        ++images_exported;
    }
}

void nothing_to_export()
{
    if (images_exported == 0) fatal_error("Nothing to export: the KRF file holds no image");
}

// A header of width or height 0: nothing to write, but the records are played
// all the same, so that a damaged one ends the run with krfshow's message.
[[noreturn]] void export_no_pixels()
{
    play_once([](const Bytes&, const Bytes&) {});
    fatal_error("Nothing to export: the animation has no pixels");
}

// One FLC frame per image: the changed palette entries as COLOR_256, then
// BYTE_RUN for the first image and DELTA_FLC for every later one; a ring
// frame leads from the last image back to the first.
void export_flc()
{
    // Created at once, so that a name that cannot be written (or the KRF
    // file itself) ends the run before any decoding.
    open_output();
    const int width = player.anim_header.width, height = player.anim_header.height;
    FlicFile file;
    file.type = FLIC_TYPE_FLC;
    file.width = player.anim_header.width;
    file.height = player.anim_header.height;
    file.speed = delay_given ? static_cast<std::uint32_t>(given_delay) : player.anim_header.delay;
    FlicImage first, previous;
    try {
        play_once([&](const Bytes& pixels, const Bytes& palette) {
            FlicImage image{pixels, palette};
            if (images_exported == 0) {
                file.frames.push_back(flic_animation_first_frame(FLIC_TYPE_FLC, image, width, height));
                first = image;
            } else {
                file.frames.push_back(flic_animation_next_frame(FLIC_TYPE_FLC, previous, image, width, height));
            }
            previous = std::move(image);
        });
        nothing_to_export();
        file.ring_frame = flic_animation_next_frame(FLIC_TYPE_FLC, previous, first, width, height);
    } catch (const std::invalid_argument& fault) {
        fatal_error(std::string("The animation cannot be written as FLC: ") + fault.what());
    }
    const Bytes bytes = flic_build(file);
    // The header's size and frame offsets are 32 bits.
    if (bytes.size() > UINT32_MAX) fatal_error("The animation cannot be written as FLC: larger than 4 GiB");
    if (!video_write_whole(bytes)) fatal_error(video_error());
    place_output(0);
}

// The shape of the pixels: those of the display mode that krfshow plays the
// animation in (a 320 x 200 one is shown at 4:3, its pixels 5:6).
VideoAspect export_aspect()
{
    const DisplayMode& mode = smallest_display_mode();
    return video_four_thirds_aspect(mode.width, mode.height);
}

// One pass at the animation's own size: image k from k x the delay. In a
// timed container an image equal to the one before it (pixels and colours)
// only lengthens that one; an image pattern gets a file per image.
void export_video()
{
    open_output();
    const std::int64_t delay_ms = export_delay_ms();
    // An image pattern is written as a folder of frames, one per image.
    const bool timed = !video_temp_is_folder();
    Bytes last_pixels, last_palette;
    play_once([&](const Bytes& pixels, const Bytes& palette) {
        if (timed && images_exported > 0 && pixels == last_pixels && palette == last_palette) return;
        if (!video_add_indexed(images_exported * delay_ms, pixels, palette)) fatal_error(video_error());
        if (timed) {
            last_pixels = pixels;
            last_palette = palette;
        }
    });
    nothing_to_export();
    place_output(images_exported * delay_ms);
}

// A single picture: image `still_image` of the first pass (or the last one
// before it), the records after it left unread.
void export_still()
{
    open_output();
    play_once(
        [](const Bytes& pixels, const Bytes& palette) {
            if (!video_add_indexed(0, pixels, palette)) fatal_error(video_error());
        },
        still_image);
    nothing_to_export();
    place_output(0);
}

}  // namespace

VpcConfig krfexport_config() { return vpc_config_unattended(); }

void set_still_image(unsigned image) { still_image = std::max(image, 1u); }

std::int64_t export_delay_ms()
{
    const std::int64_t delay = delay_given ? given_delay : std::int64_t{player.anim_header.delay};
    return std::max<std::int64_t>(delay, 1);
}

namespace {

int run(int argc, char** argv)
{

    //! Usage: krfexport INPUT OUTPUT-NAME {options}
    //! The first argument is always the input and the second the output,
    //! whose name chooses what is written (.flc, .mkv, .nut, .avi, .gif,
    //! .apng, .mp4, or an image pattern such as frame%04d.png); every later
    //! one is an option, read left to right, a later one replacing an
    //! earlier one:
    //!   -S<x>, -s<x>  hold each image x ms (1-255; 0 or less gives 1)
    //! The input is a KRF file, or anything krfmake reads, converted by
    //! krfmake in-process (with -S as its delay) into a folder of its own
    //! that is gone once the KRF file is open; for inputs other than
    //! KRF and FLI/FLC, krfmake's options too:
    //!   -D<x>, -C<f>, -K<x>, -Z<w>x<h>  as in krfmake
    //! -h or --help anywhere (or fewer than two arguments): the usage text.
    if (argc < 3 || option_help_asked(argc, argv)) {
        set_text_mode();
        std::fputs(usage_text, stdout);
        dos_exit(0);
    }
    const bool krf_input = is_krf_input(argv[1]);
    // A KRF file is opened before its options are read, as krfshow does; any
    // other input is converted only once every option has been checked.
    if (krf_input) open_animation(argv[1]);
    for (int i = 3; i < argc; ++i) {
        const char* option = argv[i];
        const char letter = option[0] == '-' ? option[1] : '\0';
        if (letter == 'S' || letter == 's') {
            given_delay = delay_option(option);
            delay_given = true;
        } else if (std::strchr("DdCcKkZz", letter) && letter) {
            if (krf_input) fatal_error("Options -C, -D, -K and -Z are for inputs other than KRF");
            conversion_options.push_back(option);
        } else {
            fatal_error(std::string("Unknown parameter: ") + option);
        }
    }
    output_name = argv[2];
    if (!krf_input) {
        const std::string krf = convert_input(argv[1]);
        open_animation(krf.c_str());
        // Open, the converted file needs its folder no more.
        remove_conversion_folder();
    }
    // krfshow's checks of the header: what it would not play is not exported.
    smallest_display_mode();
    // A converted input's output was checked against its source before the
    // conversion; a KRF input's is checked here. video_check creates and
    // removes a hidden file or folder beside the name.
    if (krf_input) {
        bool checked;
        {
            ExitSignalsBlocked blocked;
            checked = video_check(output_name, fileno(player.anim_file));
        }
        if (!checked) fatal_error(video_error());
    }
    const bool flc = video_is_whole_file(output_name);

    // One pass, never rewound, at the animation's own size.
    prepare_one_pass();
    if (player.back_buffer.empty()) export_no_pixels();
    if (flc) export_flc();
    else if (video_is_still(output_name)) export_still();
    else export_video();

    release_buffers();
    return 0;
}

}  // namespace

int krfexport_main(int argc, char** argv)
{
    reset_player_state();
    delay_given = false;
    given_delay = 0;
    output_name.clear();
    images_exported = 0;
    dos_atexit(discard_output);
    // The frame, the block buffer and the images held for the output.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_error("Not enough memory");
    }
}

}  // namespace krfexport
