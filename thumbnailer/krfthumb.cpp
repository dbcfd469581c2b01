// krfthumb's entry: the command line, the input opened once, and the run
// from its bytes to the PNG file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dos.h"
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
constexpr int LARGEST_SIZE = THUMBNAIL_LARGEST_SIDE;

std::int32_t size_value(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 1 || value > LARGEST_SIZE) fatal_error("Thumbnail size must be between 1 and 4096");
    return static_cast<std::int32_t>(value);
}

// The input is opened once, without waiting for a FIFO's writer: a FIFO that
// no one writes reads as empty at once. The output is refused before
// anything is read, and the input is in memory and closed before the
// decoding starts in its confined child.
int make_thumbnail(const char* input, const char* output, int size)
{
    const int fd = open(input, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fatal_error(std::string("File not found ") + input);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (const char* refusal = output_refusal(output, fd)) fatal_error(refusal);
    const ThumbnailInput bytes = thumbnail_input(fd);
    close(fd);
    const ThumbnailImage thumbnail = thumbnail_confined(bytes.bytes, size);
    if (!thumbnail_write_png(thumbnail, output)) fatal_error("Unable to write output file");
    return 0;
}

}  // namespace

int krfthumb_main(int argc, char** argv)
{
    reset_player_state();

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
