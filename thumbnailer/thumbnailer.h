// krfthumb: the desktop's thumbnailer for KRF and FLI/FLC files
// (desktop/krf-tools.thumbnailer runs it as "krfthumb -s %s %i %o").
//
// The thumbnail is the animation's representative image: the first image
// that is not all one colour (else the first image), as krfshow shows it:
// in the colours of the DAC, at the shape of the display mode krfshow picks
// (every mode at 4:3), scaled with krfshow's sharp scaler so that its longer
// side has the size asked for. An FLI/FLC file's frames are decoded by
// krfmake's reader, in memory, as krfmake converts them.
//
// Its cost is bounded by the first images, whatever the file's size or its
// count of records: the input is opened once and read as far as its first
// THUMBNAIL_READ_LIMIT bytes at most (a pipe or a FIFO as well as a file),
// the search for an image that is not all one colour looks at no more than
// THUMBNAIL_IMAGES_SEARCHED images and starts none past THUMBNAIL_SEARCH_BYTES,
// and nothing after the representative image is read. A file that krfshow
// or krfmake would stop on before that image gives no thumbnail: nothing is
// written, exit code 255; what lies after it is not judged.
//
// Program entry (krfthumb.cpp)
//   krfthumb_main     usage text, options, the input opened once, the
//                     thumbnail, the PNG; main() runs it on the virtual PC
//                     of vpc_config_unattended (vpc.h).
//
// The confined decoding (confine.cpp)
//   thumbnail_confined  thumbnail_of in a child process of its own, confined
//                       by thumbnail_confine: the child sends the scaled
//                       image through a pipe, or prints the message that
//                       stops it; a child ended by a signal (a call that the
//                       filter refuses) gives no thumbnail either. The input
//                       is mapped or held before, so the child opens nothing.
//   thumbnail_confine   the child's seccomp filter (libseccomp): memory, the
//                       clock, writes to standard output, standard error and
//                       the result's pipe, whether the first two are a
//                       terminal, and the end; any other call (an
//                       open, an exec, a socket, a write elsewhere) ends the
//                       process by SIGSYS. Off where THUMBNAIL_CONFINED is
//                       false: AddressSanitizer's reports read files of
//                       /proc and start a symbolizer.
//
// The thumbnail (thumbnail.cpp)
//   thumbnail_input     the first THUMBNAIL_READ_LIMIT bytes of the open input:
//                       a file's mapped, a pipe's read until its end.
//   thumbnail_of        the input's kind by its content (KRFNIM, or an FLI or
//                       FLC header's type), its representative image, scaled;
//                       every refusal through fatal_error. The fuzz target
//                       runs it too.
//   thumbnail_from_krf  plays the records of an open KRF file (the player's
//                       anim_file) up to the representative image; the image
//                       in 0xRRGGBB, at the animation's size.
//   thumbnail_from_flic the same from the frames of an FLI/FLC file open as
//                       krfmake's input_file.
//   thumbnail_shape     the shape the animation is shown at: its own size on
//                       the pixels of the display mode that krfshow picks
//                       for it (smallest_display_mode), which shows 4:3.
//   thumbnail_size      the thumbnail's size for that shape, its longer side
//                       `longer_side`, the shorter one rounded (at least 1).
//   thumbnail_scale     the image scaled to that size with the sharp scaler.
//   thumbnail_write_png the scaled image as an 8-bit RGB PNG, written beside
//                       `name` and put in place only when complete.
//
// Its names live in namespace krfthumb; it runs krfmake's reader (namespace
// krfmake) and krfshow's record step (namespace krfshow) in one program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "player.h"
#include "vpc.h"

namespace krfthumb {

int krfthumb_main(int argc, char** argv);

// The most bytes of its input that krfthumb reads (a file is read as if it
// ended there), the most images it looks at for one that is not all one
// colour, and the offset past which that search starts no further record or
// frame. A first image at 1024 x 768 takes less than 1 MiB as krfmake writes
// it, and as an FLI/FLC frame.
inline constexpr std::size_t THUMBNAIL_READ_LIMIT = std::size_t{16} << 20;
inline constexpr unsigned THUMBNAIL_IMAGES_SEARCHED = 64;
inline constexpr long THUMBNAIL_SEARCH_BYTES = long{8} << 20;

// The sanitizer build runs the child unconfined.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool THUMBNAIL_CONFINED = false;
#else
inline constexpr bool THUMBNAIL_CONFINED = true;
#endif

inline constexpr int THUMBNAIL_LARGEST_SIDE = 4096;

// The input's bytes that krfthumb reads, mapped or held.
struct ThumbnailInput {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> storage;
};

struct ThumbnailImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row after row
};

struct ThumbnailShape {
    std::int64_t width = 1, height = 1;  // a ratio, not reduced
};

struct ThumbnailSize {
    int width = 0, height = 0;
};

ThumbnailInput thumbnail_input(int fd);
ThumbnailImage thumbnail_confined(std::span<const std::uint8_t> input, int longer_side);
bool thumbnail_confine(int result_fd);
ThumbnailImage thumbnail_of(std::span<const std::uint8_t> input, int longer_side);
ThumbnailImage thumbnail_from_krf();
ThumbnailImage thumbnail_from_flic();
ThumbnailShape thumbnail_shape(int width, int height, const krfshow::DisplayMode& mode);
ThumbnailSize thumbnail_size(ThumbnailShape shape, int longer_side);
ThumbnailImage thumbnail_scale(const ThumbnailImage& image, ThumbnailSize size);
bool thumbnail_write_png(const ThumbnailImage& image, const std::string& name);

}  // namespace krfthumb
