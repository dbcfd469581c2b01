// krfthumb's entry: the command line, the input's kind, an FLI/FLC file's
// conversion by krfmake, and the run from the KRF file to the PNG file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "converter.h"
#include "dos.h"
#include "exit_signals.h"
#include "flic_format.h"
#include "options.h"
#include "player.h"
#include "temp_output.h"
#include "thumbnailer.h"

namespace krfthumb {

using namespace krfshow;

namespace {

const char usage_text[] =
    "KRF and FLI/FLC thumbnailer V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: krfthumb [-s SIZE] <KRF-OR-FLI-NAME> <PNG-NAME>\n"
    "\n"
    "Options: -s SIZE  the thumbnail's longer side in pixels (1-4096), default is 256\n";

constexpr int DEFAULT_SIZE = 256;
constexpr int LARGEST_SIZE = 4096;

// The folder that an FLI/FLC file is converted in, until the KRF file made
// there is open.
std::string conversion_folder;

void remove_conversion_folder()
{
    if (conversion_folder.empty()) return;
    ExitSignalsBlocked blocked;
    output_remove_folder(conversion_folder.c_str());
    exit_signals_release_folder();
    conversion_folder.clear();
}

std::int32_t size_value(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 1 || value > LARGEST_SIZE) fatal_error("Thumbnail size must be between 1 and 4096");
    return static_cast<std::int32_t>(value);
}


enum class InputKind { krf, flic };

// The input's kind by its content, whatever its name: KRFNIM, or an FLI or
// FLC header's type. An FLI or FLC file larger than every display mode is
// refused before krfmake allocates its frames; so is an output that may not
// be replaced, before anything is made.
InputKind check_input(const char* name, const char* output)
{
    std::FILE* file = std::fopen(name, "rb");
    if (!file) fatal_error(std::string("File not found ") + name);
    std::uint8_t bytes[FLIC_HEADER_SIZE] = {};
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    const char* refusal = output_refusal(output, fileno(file));
    std::fclose(file);
    if (refusal) fatal_error(refusal);
    if (got >= KRF_MAGIC.size() && std::equal(KRF_MAGIC.begin(), KRF_MAGIC.end(), bytes)) return InputKind::krf;
    ByteReader in(std::span<const std::uint8_t>(bytes, got));
    const FlicHeader header = flic_read_header(in);
    if (got < 6 || (header.type != FLIC_TYPE_FLI && header.type != FLIC_TYPE_FLC))
        fatal_error("Not a KRF, FLI or FLC file");
    if (got == FLIC_HEADER_SIZE && !display_mode_holding(header.width, header.height))
        fatal_error(unsupported_resolution);
    return InputKind::flic;
}

// The last line of krfmake's output: its message, when it stopped.
std::string last_line(const std::string& name)
{
    std::ifstream in(name);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// krfmake, in-process, from `input` into a KRF file in a folder of its own;
// what it prints goes into a file there. Returns the KRF file's name.
std::string convert_flic(const char* input)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/krfthumb.XXXXXX";
    {
        ExitSignalsBlocked blocked;
        if (!mkdtemp(pattern.data())) fatal_error("Unable to create output file");
        conversion_folder = pattern;
        // Held, not armed: krfmake arms and disarms its own output in it.
        exit_signals_hold_folder(conversion_folder);
    }
    std::string krf = conversion_folder + "/animation.krf";
    const std::string log = conversion_folder + "/krfmake.txt";

    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_stdout < 0 || log_fd < 0 || dup2(log_fd, STDOUT_FILENO) < 0) fatal_error("Unable to create output file");
    close(log_fd);
    std::string program = "krfmake", source = input;
    char* argv[] = {program.data(), source.data(), krf.data(), nullptr};
    const int code = dos_run(krfmake::krfmake_main, 3, argv);
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    // krfmake's run ended by running every exit function registered, so
    // the folder's removal is registered only now.
    dos_atexit(remove_conversion_folder);
    if (code != 0) fatal_error(last_line(log));
    return krf;
}

int make_thumbnail(const char* input, const char* output, int size)
{
    const InputKind kind = check_input(input, output);
    const std::string krf = kind == InputKind::flic ? convert_flic(input) : input;
    open_animation(krf.c_str());
    // Open, the converted file needs its folder no more.
    remove_conversion_folder();
    // Checked before the frame is allocated: a header asks for up to 65535 x 65535.
    const DisplayMode& mode = smallest_display_mode();
    if (player.anim_header.width == 0 || player.anim_header.height == 0)
        fatal_error("Nothing to show: the animation has no pixels");
    // One pass, never rewound, at the animation's own size.
    prepare_one_pass();

    const ThumbnailImage image = thumbnail_from_krf();
    release_buffers();
    const ThumbnailSize thumbnail = thumbnail_size(thumbnail_shape(image.width, image.height, mode), size);
    if (!thumbnail_write_png(thumbnail_scale(image, thumbnail), output)) fatal_error("Unable to write output file");
    return 0;
}

}  // namespace

int krfthumb_main(int argc, char** argv)
{
    reset_player_state();
    conversion_folder.clear();

    //! Usage: krfthumb [-s SIZE] INPUT PNG-NAME
    //! Options stand anywhere before a "--"; the first two other arguments
    //! are the input (KRF, FLI or FLC, by its content) and the PNG file:
    //!   -s SIZE, -sSIZE  the thumbnail's longer side, 1 to 4096 (default 256)
    //!   -h, --help       the usage text, exit code 0
    int size = DEFAULT_SIZE;
    const char* names[2] = {};
    int named = 0;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options && std::strcmp(argument, "--") == 0) {
            options = false;
        } else if (options && option_is_help(argument)) {
            named = 0;
            break;
        } else if (options && argument[0] == '-' && (argument[1] == 's' || argument[1] == 'S')) {
            if (argument[2]) {
                size = size_value(argument + 2);
            } else {
                if (i + 1 >= argc) fatal_error("Thumbnail size must be between 1 and 4096");
                size = size_value(argv[++i]);
            }
        } else if (options && argument[0] == '-' && argument[1]) {
            fatal_error(std::string("Unknown parameter: ") + argument);
        } else if (named < 2) {
            names[named++] = argument;
        } else {
            fatal_error(std::string("Unknown parameter: ") + argument);
        }
    }
    if (named < 2) {
        std::fputs(usage_text, stdout);
        dos_exit(0);
    }
    try {
        return make_thumbnail(names[0], names[1], size);
    } catch (const std::bad_alloc&) {
        fatal_error("Not enough memory");
    }
}

}  // namespace krfthumb
