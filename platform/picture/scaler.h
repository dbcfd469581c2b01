// Scaling the mode's picture to the host's output pixels: where on the output
// the picture goes, and how each output pixel is made from source pixels.
//
//   sharp    every source pixel covers the same output area (scale_x by
//            scale_y, the largest rectangle of the display aspect); an output
//            pixel inside one source pixel has exactly its colour, one that
//            straddles an edge mixes the source colours by the share of its
//            area that each covers, in linear light (sRGB decoded, mixed,
//            encoded again), so that a pattern keeps its brightness wherever
//            its edges fall. Enlarged, at most one output pixel per source
//            edge mixes.
//   integer  whole-number factors in both axes, the pair that fits and comes
//            closest to the display aspect (ties: the larger), centred; every
//            pixel exact. Where no whole factor fits (an output smaller than
//            the source), as sharp.
//   nearest  the largest rectangle of the display aspect, each output pixel
//            the source pixel under its centre.
//
// Setting
//   scale_mode_from_setting(value)  KRF_SCALE's value, read by the virtual
//                       PC's configuration: "sharp" (also empty), "integer",
//                       "nearest"; anything else: a message on standard
//                       error, and sharp.
// Geometry, called when the source or the output size changes
//   scale_rect(...)     the picture's rectangle on the output.
//   scale_axis(n, m)    the area weights of one axis: n source pixels onto m
//                       output pixels, a list of taps per output pixel.
//   scale_axis_nearest(n, m)  the same for nearest: one tap per output
//                       pixel, the source pixel under its centre.
// Rendering, at most once per host refresh
//   Scaler              one scaling, its tables private to the scaler; its
//                       owner reads rect(), the picture's rectangle.
//   scaler_prepare(scaler, mode, source, output[, aspect])  the rectangle
//                       and both axes' tables for the picture shown at
//                       aspect_w : aspect_h (4 : 3 unless told), remade only
//                       when the mode, a size or the aspect changes.
//   scaler_render(scaler, picture, output, pitch)  the whole output: the
//                       picture in its rectangle, black around it.
//   scaler_render_picture(...)  the rectangle alone, for an output whose bars
//                       are black already.
// Redrawing what changed
//   scaler_bands(scaler, lines)  the rectangle's output rows that a list of
//                       changed source lines reach (a row that mixes a
//                       changed line with an unchanged one included), as
//                       bands in rising order, apart from one another.
//   scaler_render_rows(scaler, picture, output, pitch, band)  one band of
//                       the rectangle's rows alone, each exactly as a whole
//                       render makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

enum class ScaleMode { sharp, integer, nearest };

ScaleMode scale_mode_from_setting(std::string_view value);
const char* scale_mode_name(ScaleMode mode);

struct ScaleRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScaleRect&) const = default;
};

// aspect_w : aspect_h is the shape the whole picture is shown at (4 : 3).
ScaleRect scale_rect(ScaleMode mode, int source_w, int source_h, int aspect_w, int aspect_h, int output_w,
                     int output_h);

// Weights are fractions of SCALE_WEIGHT_ONE; the taps of one output pixel
// sum to exactly SCALE_WEIGHT_ONE.
constexpr int SCALE_WEIGHT_BITS = 14;
constexpr std::uint32_t SCALE_WEIGHT_ONE = 1u << SCALE_WEIGHT_BITS;

struct ScaleTap {
    std::uint16_t source;  // source pixel index
    std::uint16_t weight;  // its share of the output pixel
};

// Output pixels in order, as runs inside one source pixel and single pixels
// that mix: weight 0, a run of `count` pixels inside `source`; weight > 0,
// one pixel mixing `source` and the next source pixel, the next one's share
// `weight`; source -1, one pixel of more than two taps.
struct ScaleSpan {
    std::int32_t source;
    std::uint32_t begin, count;
    std::uint32_t weight;
};

struct ScaleAxis {
    int source = 0, size = 0;          // source pixels, output pixels
    std::vector<std::uint32_t> first;  // size + 1 entries: output pixel i's taps are taps[first[i], first[i + 1])
    std::vector<ScaleTap> taps;        // by output pixel, source index rising
    std::vector<std::int32_t> whole;   // per output pixel: the one source pixel covering it, or -1
    std::vector<ScaleSpan> spans;      // the output pixels, run by run
    int most_taps = 0;                 // the largest number of taps of one output pixel
};

ScaleAxis scale_axis(int source, int size);
ScaleAxis scale_axis_nearest(int source, int size);

// One picture in 0xRRGGBB, the DAC's colours already applied (the top byte
// is ignored; output pixels carry 0xFF there).
struct ScalePicture {
    int width = 0, height = 0;
    const std::uint32_t* pixels = nullptr;  // width x height, row after row
};

struct ScalerTables;  // the tables and caches, the scaler's own (internal/scaler_tables.h)

// One scaling: a source size onto an output size, its tables made by
// scaler_prepare and reused by the render calls until a size changes. A
// caller keeps one per output and reads only its rectangle.
class Scaler {
public:
    Scaler();
    ~Scaler();
    Scaler(Scaler&&) noexcept;
    Scaler& operator=(Scaler&&) noexcept;

    // The picture's rectangle on the output, as scaler_prepare made it
    // (empty before).
    const ScaleRect& rect() const;

    ScalerTables& tables() { return *tables_; }
    const ScalerTables& tables() const { return *tables_; }

private:
    std::unique_ptr<ScalerTables> tables_;
};

// Source lines [begin, end), or output rows of the rectangle [begin, end).
struct ScaleLines {
    int begin = 0, end = 0;
    bool operator==(const ScaleLines&) const = default;
};

// Returns whether the tables were remade.
bool scaler_prepare(Scaler& scaler, ScaleMode mode, int source_w, int source_h, int output_w, int output_h,
                    int aspect_w = 4, int aspect_h = 3);
// `output` holds output_h rows of `pitch` pixels. A picture of another size
// than the tables' gives black.
void scaler_render(Scaler& scaler, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch);
// The rectangle only, the bars left as they are: `output` is the rectangle's
// top left pixel, rect().h rows of `pitch` pixels from there.
void scaler_render_picture(Scaler& scaler, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch);
// `lines` in rising order; lines outside the picture are left out.
std::vector<ScaleLines> scaler_bands(const Scaler& scaler, const std::vector<ScaleLines>& lines);
// Rows [band.begin, band.end) of the rectangle: `output` is the first pixel
// of the band's first row, band.end - band.begin rows of `pitch` from there.
void scaler_render_rows(Scaler& scaler, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch,
                        ScaleLines band);
