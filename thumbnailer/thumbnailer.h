// krfthumb: the desktop's thumbnailer for KRF and FLI/FLC files
// (desktop/krf-tools.thumbnailer runs it as "krfthumb -s %s %i %o").
//
// The thumbnail is the animation's representative image: the first image
// that is not all one colour (else the first image), as krfshow shows it:
// in the colours of the DAC, at the shape of the display mode krfshow picks
// (every mode at 4:3), scaled with krfshow's sharp scaler so that its longer
// side has the size asked for. An FLI/FLC file is first converted by krfmake,
// in-process, into a KRF file in a folder of its own. A file that krfshow
// would stop on before that image, or whose records or blocks do not reach
// as far as its header says, gives no thumbnail: nothing is written, exit
// code 255.
//
// Program entry (krfthumb.cpp)
//   krfthumb_main     usage text, options, the input's kind; main() runs it
//                     on the virtual PC of vpc_config_unattended (vpc.h).
//
// The thumbnail (thumbnail.cpp)
//   thumbnail_from_krf  plays the records of an open KRF file (the player's
//                       anim_file) up to the representative image, then walks
//                       the rest of the records' and blocks' headers; the
//                       image in 0xRRGGBB, at the animation's size.
//   thumbnail_shape     the shape the animation is shown at: its own size on
//                       the pixels of the display mode that krfshow picks
//                       for it (smallest_display_mode), which shows 4:3.
//   thumbnail_size      the thumbnail's size for that shape, its longer side
//                       `longer_side`, the shorter one rounded (at least 1).
//   thumbnail_scale     the image scaled to that size with the sharp scaler.
//   thumbnail_write_png the scaled image as an 8-bit RGB PNG, written beside
//                       `name` and put in place only when complete.
//
// Its names live in namespace krfthumb; it runs krfmake's entry (namespace
// krfmake) and krfshow's record step (namespace krfshow) in one process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player.h"
#include "vpc.h"

namespace krfthumb {

int krfthumb_main(int argc, char** argv);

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

ThumbnailImage thumbnail_from_krf();
ThumbnailShape thumbnail_shape(int width, int height, const krfshow::DisplayMode& mode);
ThumbnailSize thumbnail_size(ThumbnailShape shape, int longer_side);
ThumbnailImage thumbnail_scale(const ThumbnailImage& image, ThumbnailSize size);
bool thumbnail_write_png(const ThumbnailImage& image, const std::string& name);

}  // namespace krfthumb
