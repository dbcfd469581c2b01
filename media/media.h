// krfmake's input of every other kind: any animation, picture or video that
// libavformat and libavcodec decode (GIF, APNG, WebP, NAME%04d.png image
// sequences, a single picture, video files), converted into the frames,
// palette and image records that the FLI/FLC path makes. The krfmake and
// krfexport programs load it as a module when an input is not FLI/FLC
// (media_module.h); the converter itself (converter/), which krfthumb and
// the web page link, knows it only through the converter_media pointer.
//
// Its names are krfmake's (namespace krfmake) and it works on krfmake's
// state (converter.h): the options, fli_header's size, current_frame,
// encode_frame and append_record.
//
// Entry (media_convert.cpp)
//   media_install     called by the tests that link the media input whole,
//                     before krfmake_main: sets converter_media to the two
//                     calls below (the module's table holds the same).
//   media_open        converter_media->open: the first pass over the input
//                     (decoding, the colour count, the palette, the
//                     timeline); fills fli_header's width, height and frames
//                     and anim_delay.
//   media_convert     converter_media->convert: the second pass, every frame
//                     mapped onto the palette and written as image records,
//                     each held for its slots of the timeline.
//
// Decoding (media_source.cpp)
//   media_source_open   opens the input (a name is always a file's, an image
//                       pattern's files included: no protocol but file:),
//                       finds its picture stream and decoder.
//   media_source_next   the next frame, as RGBA at the input's size, with its
//                       start in ms from the first frame's; false at the end.
//                       Without `pixels` the start alone (a first pass that
//                       needs no colours), every frame checked all the same.
//   media_source_end_ms when the last frame ends, once the frames are read.
//   media_source_is_sequence  the input is an image pattern, whose frames
//                       have no times of their own: each is one delay.
//   media_source_close  frees what media_source_open made.
//
// Palettes (media_palette.cpp)
//   PaletteFile             up to 256 colours of 8 bits, from a file.
//   media_load_palette_file a KRF, FLI/FLC, GIF, PNG, JASC .pal, RIFF .pal or
//                           Adobe .act file's palette; ends the run for a
//                           file that holds none.
//   media_quantize          one palette of up to `colours` entries for a
//                           histogram of 6-bit colours (libimagequant).
//
// Scaling (media_scale.cpp)
//   media_scale_rgba    area-averaged in linear light, alpha premultiplied.
//
// Timeline (media_convert.cpp)
//   media_timeline      the delay and each frame's slot from the frames'
//                       start times and the end (rule in the man page).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace krfmake {

void media_install();
void media_open(const char* name);
void media_convert();

// ---- decoding ----
struct MediaFrame {
    std::vector<std::uint8_t> rgba;  // width x height x 4
    std::int64_t start_ms = 0;
};
void media_source_open(const char* name);
int media_source_width();
int media_source_height();
bool media_source_next(MediaFrame& frame, bool pixels = true);
bool media_source_is_sequence();  // an image pattern: its frames keep no times
bool media_source_damaged();      // a packet or frame was passed over, or the file ended in a read error
std::int64_t media_source_end_ms();
void media_source_close();

// ---- palettes ----
struct PaletteFile {
    std::array<std::uint8_t, 768> rgb{};  // 8-bit red, green, blue
    int count = 0;                        // entries the file gives
};
PaletteFile media_load_palette_file(const std::string& name);

// 6-bit colours as histogram keys: red << 12 | green << 6 | blue.
inline constexpr std::size_t MEDIA_HISTOGRAM_SIZE = 1u << 18;
// Fills `palette` (768 bytes of 6-bit values) with up to `colours` entries
// from index 0 on; returns how many.
int media_quantize(std::span<const std::uint64_t> histogram, int colours, std::span<std::uint8_t> palette);

// The 6-bit DAC value whose widening (v << 2 | v >> 4) is nearest to an
// 8-bit value, and that widening.
std::uint8_t media_six_bits(std::uint8_t value);
inline std::uint8_t media_eight_bits(std::uint8_t six) { return static_cast<std::uint8_t>(six << 2 | six >> 4); }

// ---- scaling ----
void media_scale_rgba(std::span<const std::uint8_t> in, int in_width, int in_height, std::span<std::uint8_t> out,
                      int out_width, int out_height);

// ---- timeline ----
struct MediaTimeline {
    std::uint32_t delay_ms = 0;
    std::vector<std::uint32_t> slots;  // each frame's image slot
    std::uint32_t end_slot = 0;        // the images in all
};
MediaTimeline media_timeline(std::span<const std::int64_t> starts_ms, std::int64_t end_ms, std::uint32_t delay_ms);

}  // namespace krfmake
