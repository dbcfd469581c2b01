// GIF89a, frame by frame into bytes: the web build's GIF writer, with its
// own LZW coder (the C library alone).
//
// Every frame is a palette image of 256 entries; the first frame's palette
// is the file's global colour table, and a frame whose palette differs from
// it carries its own. A frame is stored as the rectangle of pixels that
// changed since the picture before it (at least one pixel), over the picture
// left in place (disposal "do not dispose"), the pixels in it whose colour
// stays transparent, so that every decoder shows exactly the frame's pixels.
//
// gif_start(width, height, palette, aspect)
//                        the header: the logical screen, the global colour
//                        table (768 bytes: red, green, blue), the pixel
//                        aspect in GIF's 1/64 steps where it has one, and
//                        the NETSCAPE2.0 loop (over and over).
// GifFrames::add(pixels, palette, delay_cs)
//                        one frame of width x height indices in its palette
//                        (768 bytes), held delay_cs hundredths of a second:
//                        its bytes (graphic control, image descriptor, any
//                        colour table, the LZW data).
// gif_end()              the trailer.
// gif_lzw(indices, code_size)
//                        the image data: the LZW code size byte and the
//                        codes in sub-blocks of at most 255 bytes, ended by
//                        an empty one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "video.h"

using GifBytes = std::vector<std::uint8_t>;

GifBytes gif_start(int width, int height, std::span<const std::uint8_t> palette, VideoAspect aspect);
GifBytes gif_end();
GifBytes gif_lzw(std::span<const std::uint8_t> indices, int code_size);

class GifFrames {
public:
    GifFrames(int width, int height, std::span<const std::uint8_t> global_palette);
    GifBytes add(std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette, int delay_cs);

private:
    int width_, height_;
    std::vector<std::uint8_t> global_palette_;
    std::vector<std::uint8_t> shown_;    // the picture after the frames so far, as RGB
    bool first_ = true;
};
