// The picture room: the mode's picture from palette indices and the DAC to a
// host's output pixels. Its parts:
//   scaler.h      the sharp, integer and nearest scaling, a Scaler whose
//                 tables and caches are its own (internal/scaler_tables.h);
//   this header   the one conversion of the DAC into colours, and the
//                 picture that a host backend keeps (PictureRoom).
// The room knows the virtual PC only by the types of what it presents
// (vpc.h: VpcFrame, DacEntry) and calls nothing of it.
//
// Colours, wherever the DAC's colours are used
//   dac_colours(dac)    the DAC's 256 colours as the screen shows them,
//                       0xRRGGBB each: the one conversion of the DAC that the
//                       window, the page's canvas, the capture, krfexport and
//                       krfthumb take their colours from.
//   dac_palette_bytes(dac)  the same as 768 bytes of red, green and blue: the
//                       palette of the video writer and the FLI/FLC writer
//                       (the capture, krfexport).
//   picture_colours(dac, order)  the same, opaque, in a host's order of the
//                       channels (PictureOrder).
//   picture_convert(colours, indices, out)  palette indices through colours,
//                       one output pixel each (a backend's lines, krfthumb's
//                       image).
//
// The picture that a host backend keeps (PictureRoom), one per backend: the
// mode's picture through the DAC in the backend's order, the source lines
// that changed since its output surface was last brought up to date, and
// what that surface holds (its bars, the picture's rectangle), so that a
// backend only hands in frames and puts areas on its surface.
//   present(frame)      the backend's show, at each present of a graphics
//                       picture: the frame's changed lines through the DAC;
//                       every line after a change of the DAC, of the mode or
//                       of the size, or after forget.
//   forget()            text mode: no picture until the next present.
//   has_picture()       a present came since the start or the last forget.
//   update(mode, output_w, output_h)  when the backend draws: the areas of
//                       its output surface (output_w x output_h) to render
//                       and put, in order: the whole surface with its black
//                       bars once per size and scaling, the picture's
//                       rectangle after a change of everything, else the
//                       bands of output rows that the changed lines reach;
//                       none when nothing changed. The surface then counts as
//                       up to date.
//   render(area, out, pitch)  one of those areas into the surface: `out` is
//                       the area's top left pixel, its rows `pitch` pixels
//                       apart.
//   output_lost()       the surface holds nothing of what the room drew (a
//                       new surface, an area that could not be put): the next
//                       update draws all of it again.
//   rect()              the picture's rectangle on the output, as the last
//                       update made it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scaler.h"
#include "vpc.h"

std::array<std::uint32_t, 256> dac_colours(std::span<const DacEntry, 256> dac);
std::array<std::uint8_t, 768> dac_palette_bytes(std::span<const DacEntry, 256> dac);

// A host's order of the channels in a 32-bit pixel, alpha opaque.
enum class PictureOrder {
    argb,  // 0xFFRRGGBB: SDL's ARGB8888 and XRGB8888
    abgr,  // 0xFFBBGGRR: red, green, blue, alpha in memory on a little-endian
           // machine, a canvas's ImageData (the scaler treats the channels
           // alike, and its black bars are black in either order)
};

std::array<std::uint32_t, 256> picture_colours(std::span<const DacEntry, 256> dac, PictureOrder order);
// `out` holds indices.size() pixels.
void picture_convert(const std::array<std::uint32_t, 256>& colours, std::span<const std::uint8_t> indices,
                     std::uint32_t* out);

// One area of an output surface to render: the whole surface with its bars
// (whole_output), or rows of the picture's rectangle.
struct PictureArea {
    ScaleRect area;          // on the output
    ScaleLines rows;         // the rectangle's rows it holds
    bool whole_output = false;
    bool operator==(const PictureArea&) const = default;
};

class PictureRoom {
public:
    explicit PictureRoom(PictureOrder order = PictureOrder::argb) : order_(order) {}

    void present(const VpcFrame& frame);
    void forget() { has_picture_ = false; }
    bool has_picture() const { return has_picture_; }

    std::vector<PictureArea> update(ScaleMode mode, int output_w, int output_h);
    void render(const PictureArea& area, std::uint32_t* out, std::size_t pitch);
    void output_lost() { bars_drawn_ = false; }

    const ScaleRect& rect() const { return scaler_.rect(); }

private:
    PictureOrder order_;
    std::vector<std::uint32_t> picture_;  // width_ x height_, in order_
    int width_ = 0, height_ = 0;
    bool has_picture_ = false;
    // Since the surface was last brought up to date: every line
    // (all_changed_), else one flag a source line.
    bool all_changed_ = true;
    std::vector<std::uint8_t> changed_lines_;
    // Whether the surface has its bars for the scaler's rectangle (false: it
    // holds nothing of the room's drawing); its size is the scaler's.
    bool bars_drawn_ = false;
    Scaler scaler_;
};
