// krfmake's entry, command line, output file and status report.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include "converter.h"
#include "dos.h"
#include "exit_signals.h"
#include "krf.h"
#include "options.h"
#include "temp_output.h"

namespace krfmake {

int format_version;
std::int32_t skip_percentage;
std::FILE* input_file;
std::uint64_t input_remaining;
std::uint64_t frame_end_remaining;
FlicHeader fli_header;
std::FILE* output_file;
std::vector<std::uint8_t> current_frame;
std::vector<std::uint8_t> previous_frame;
std::vector<std::uint8_t> chunk_buffer;
std::vector<std::uint8_t> current_palette;
std::vector<std::uint8_t> lzo_output;
std::vector<std::uint8_t> lzo_work_memory;
std::vector<std::uint8_t> record_buffer;
int frame_number;
unsigned images_encoded;
bool frame_drawn;
std::vector<std::uint8_t> lines_drawn;
unsigned records_written;
std::int32_t lzo_blocks;
std::int32_t skip_blocks;
std::int32_t lowest_same_percentage;
bool decoding_only;
Dithering dithering;
std::string palette_file;
int key_colour;
std::int32_t delay_option_ms;
int scale_width;
int scale_height;
bool media_options_given;
bool media_input;
std::uint32_t anim_delay;
const ConverterMedia* converter_media = nullptr;

namespace {

// The output is written under a temporary name in the target's folder and
// renamed over the target only once it is complete (temp_output.h), so that a
// failed run leaves neither a truncated KRF file nor a damaged earlier one
// behind.
std::string output_name;
std::string output_temp_name;

// While the temporary file exists, a signal from outside (exit_signals.h)
// removes it and ends the process by that signal.

const char usage_text[] =
    "FLI/FLC animation to KRF converter V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFMAKE <FLI-NAME> <KRF-NAME> {options}\n"
    "\n"
    "Options: -P<x> Set percentage of identical pixels needed to choose skip-block\n"
    "               valid range for x is 0-100, default is 80\n"
    "         -V<x> Force KRF version to x (1-2), default is 2\n"
    "         -S<x> Set delay between images to x ms (1-65535), default: the input's\n"
    "Inputs other than FLI/FLC (GIF, APNG, WebP, video, NAME%04d.png, a picture):\n"
    "         -D<x> Dither: 0 = none (default), 1 = ordered, 2 = error diffusion\n"
    "         -C<f> Map onto the palette of file f (KRF, FLI/FLC, GIF, PNG, .pal, .act)\n"
    "         -K<x> Make transparent pixels palette entry x (0-255)\n"
    "         -Z<w>x<h> Scale to w x h pixels (up to 1024x768; 0 keeps the shape)\n";

}  // namespace

void reset_converter_state()
{
    format_version = 2;
    skip_percentage = 80;
    input_file = nullptr;
    input_remaining = 0;
    frame_end_remaining = 0;
    fli_header = {};
    output_file = nullptr;
    current_frame.clear();
    previous_frame.clear();
    chunk_buffer.clear();
    current_palette.assign(PALETTE_SIZE, 0);
    lzo_output.clear();
    lzo_work_memory.clear();
    record_buffer.clear();
    frame_number = 0;
    images_encoded = 0;
    frame_drawn = false;
    lines_drawn.clear();
    records_written = 0;
    lzo_blocks = 0;
    skip_blocks = 0;
    lowest_same_percentage = 100;
    decoding_only = false;
    dithering = DITHERING_DEFAULT;
    palette_file.clear();
    key_colour = -1;
    delay_option_ms = 0;
    scale_width = 0;
    scale_height = 0;
    media_options_given = false;
    media_input = false;
    anim_delay = 0;
    output_name.clear();
    output_temp_name.clear();
}

namespace {

void close_files()
{
    if (input_file) std::fclose(input_file);
    input_file = nullptr;
    if (output_file) std::fclose(output_file);
    output_file = nullptr;
}

// Run at exit: an output that was not put in place is removed.
void discard_output()
{
    close_files();
    ExitSignalsBlocked blocked;
    if (!output_temp_name.empty()) unlink(output_temp_name.c_str());
    exit_signals_disarm();
    output_temp_name.clear();
}

// "WxH": two decimal numbers, up to 1024 and 768, one of them 0 at most.
bool parse_scale(const char* text, int& width, int& height)
{
    long values[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
        if (*text < '0' || *text > '9') return false;
        while (*text >= '0' && *text <= '9') {
            values[part] = values[part] * 10 + (*text++ - '0');
            if (values[part] > 1024) return false;
        }
        if (part == 0 && *text != 'x' && *text != 'X') return false;
        if (part == 0) ++text;
    }
    if (*text != '\0' || values[1] > 768 || (values[0] == 0 && values[1] == 0)) return false;
    width = static_cast<int>(values[0]);
    height = static_cast<int>(values[1]);
    return true;
}

void write_output(const void* bytes, std::size_t count)
{
    if (count && std::fwrite(bytes, 1, count, output_file) != count)
        fatal_error("Unable to write output file");
}

// The run's end: record_count into the header, then the finished file put
// in place under its name.
void complete_output()
{
    std::uint8_t count[2];
    put_le16(count, static_cast<std::uint16_t>(records_written));
    if (std::fseek(output_file, ANIM_HEADER_RECORD_COUNT_OFFSET, SEEK_SET) != 0)
        fatal_error("Unable to write output file");
    write_output(count, sizeof count);
    if (std::fseek(output_file, 0, SEEK_END) != 0 || std::fflush(output_file) != 0)
        fatal_error("Unable to write output file");
    // Written through the descriptor that created it; whatever took its name
    // meanwhile is not put in place.
    if (!output_is_ours(output_temp_name, fileno(output_file))) fatal_error("Unable to create output file");
    std::FILE* file = output_file;
    output_file = nullptr;
    if (std::fclose(file) != 0) fatal_error("Unable to write output file");
    ExitSignalsBlocked blocked;
    if (!output_place(output_temp_name, output_name)) fatal_error("Unable to create output file");
    exit_signals_disarm();
    output_temp_name.clear();
}

}  // namespace

[[noreturn]] void fatal_error(const std::string& message)
{
    dos_print_message(message.c_str());
    dos_exit(255);  // discard_output, registered at the start, runs on the way
}

void parse_options(int argc, char** argv)
{
    //! Usage: krfmake FLI-NAME KRF-NAME {options}
    //! The first two arguments are always the input and the output, whatever
    //! they look like; every later one is an option, read left to right, a
    //! later one replacing an earlier one:
    //!   -P<x>, -p<x>  skip percentage, 0 to 100 (default 80)
    //!   -V<x>, -v<x>  KRF version, 1 or 2 (default 2)
    //!   -S<x>, -s<x>  the KRF's delay, 1 to 65535 ms (default: the FLI/FLC
    //!                 header's speed, or the rule of media_timeline)
    //! and for inputs other than FLI/FLC only (media/):
    //!   -D<x>, -d<x>  dithering: 0 none, 1 ordered, 2 error diffusion
    //!   -C<f>, -c<f>  map onto the palette of file f
    //!   -K<x>, -k<x>  transparent pixels become palette entry x (0-255)
    //!   -Z<w>x<h>     scale to w x h (each 1 to 1024 and 768; one of them
    //!                 0 follows the input's shape)
    //! -h or --help anywhere (or fewer than two arguments): the usage text.
    if (argc < 3 || option_help_asked(argc, argv)) {
        Registers regs;
        regs.eax = 0x0003;
        int386(0x10, regs);
        std::fputs(usage_text, stdout);
        dos_exit(0);
    }
    format_version = 2;
    skip_percentage = 80;
    for (int i = 3; i < argc; ++i) {
        const char* option = argv[i];
        const char letter = option[0] == '-' ? option[1] : '\0';
        if (letter == 'P' || letter == 'p') {
            skip_percentage = option_value(option);
            if (skip_percentage < 0 || skip_percentage > 100)
                fatal_error("Skip percentage must be between 0 and 100. example. -P85");
        } else if (letter == 'V' || letter == 'v') {
            const std::int32_t version = option_value(option);
            if (version != 1 && version != 2) fatal_error("The only versions available is 1 and 2. Use -V1 or -V2");
            format_version = version;
        } else if (letter == 'S' || letter == 's') {
            delay_option_ms = option_value(option);
            if (delay_option_ms < 1 || delay_option_ms > 65535)
                fatal_error("Delay must be between 1 and 65535 ms. example. -S40");
        } else if (letter == 'D' || letter == 'd') {
            const std::int32_t mode = option_value(option);
            if (mode < 0 || mode > 2)
                fatal_error("Dithering must be 0 (none), 1 (ordered) or 2 (error diffusion). example. -D2");
            dithering = static_cast<Dithering>(mode);
            media_options_given = true;
        } else if (letter == 'C' || letter == 'c') {
            palette_file = option + 2;
            if (palette_file.empty()) fatal_error("Palette file name missing. example. -Cgame.pal");
            media_options_given = true;
        } else if (letter == 'K' || letter == 'k') {
            key_colour = option_value(option);
            if (key_colour < 0 || key_colour > 255) fatal_error("Key colour must be between 0 and 255. example. -K0");
            media_options_given = true;
        } else if (letter == 'Z' || letter == 'z') {
            if (!parse_scale(option + 2, scale_width, scale_height))
                fatal_error("Scale to a size of up to 1024x768. example. -Z640x480");
            media_options_given = true;
        } else {
            fatal_error(std::string("Unknown parameter: ") + option);
        }
    }
    output_name = argv[2];
    open_input(argv[1]);
    create_output(argv[2]);
}

void claim_output()
{
    if (output_file) return;
    if (const char* refusal = output_refusal(output_name, input_file ? fileno(input_file) : -1)) fatal_error(refusal);
    const int fd = output_create_armed(output_name, output_temp_name);
    if (fd < 0) fatal_error("Unable to create output file");
    output_file = fdopen(fd, "wb");
    if (!output_file) {
        close(fd);
        fatal_error("Unable to create output file");
    }
    static char output_buffer[1 << 16];
    std::setvbuf(output_file, output_buffer, _IOFBF, sizeof output_buffer);
}

void create_output(const char* name)
{
    output_name = name;
    claim_output();

    AnimHeader header;
    header.version = static_cast<std::uint8_t>(format_version);
    header.record_count = fli_header.frames;
    header.width = fli_header.width;
    header.height = fli_header.height;
    if (media_input)
        header.delay = anim_delay;
    else if (delay_option_ms > 0)
        header.delay = static_cast<std::uint32_t>(delay_option_ms);
    else
        header.delay = fli_header.type == FLIC_TYPE_FLI ? fli_header.speed * 14u : fli_header.speed;
    std::uint8_t bytes[ANIM_HEADER_SIZE];
    encode_anim_header(header, bytes);
    write_output(bytes, sizeof bytes);
}

void append_record()
{
    const ConverterStageScope stage(ConverterStage::write);
    if (records_written >= MAX_RECORDS)
        fatal_error("Too many records: a KRF file holds at most 65535");
    write_output(record_buffer.data(), record_buffer.size());
    record_buffer.clear();
    ++records_written;
}

namespace {

int convert(int argc, char** argv)
{
    parse_options(argc, argv);

    const std::size_t pixels = std::size_t{fli_header.width} * fli_header.height;
    current_frame.assign(pixels, 0);
    previous_frame.assign(pixels, 0);
    clear_frame();
    if (!media_input) seek_first_frame();
    frame_number = 0;
    if (lzo_init() != LZO_E_OK) fatal_error("LZO configuration check failed\n");
    lzo_output.resize(lzo1c_worst_case(pixels));
    lzo_work_memory.resize(LZO1C_MEM_COMPRESS);

    if (media_input)
        converter_media->convert();
    else
        convert_frames();

    complete_output();
    close_files();
    current_frame = {};
    previous_frame = {};
    lzo_output = {};

    std::printf("\nEND STATUS:\n");
    std::printf("KRF version used: %d, Skip percentage used: %d\n", format_version, skip_percentage);
    std::printf("Lowest same percentage encountered: %d\n", lowest_same_percentage);
    std::printf("LZO blocks used: %d, Skip blocks used: %d\n", lzo_blocks, skip_blocks);
    return 0;
}

}  // namespace

int krfmake_main(int argc, char** argv)
{
    reset_converter_state();
    dos_atexit(discard_output);
    // The frames, the tables and the buffers take what the input's header
    // asks for (up to 65535 x 65535 pixels each).
    try {
        return convert(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_error("Not enough memory");
    }
}

}  // namespace krfmake
