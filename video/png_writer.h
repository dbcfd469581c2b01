// PNG and APNG into bytes: the web build's writer of a few chunks (IHDR,
// pHYs, PLTE, acTL, fcTL, IDAT, fdAT, IEND), its image data unfiltered lines
// deflated by zlib.
//
// png_still(width, height, pixels, palette, aspect)
//                        a whole PNG palette image: width x height indices
//                        and their 256 entries (768 bytes: red, green, blue).
// ApngFrames             an APNG of RGB frames, played over and over:
//   start(aspect)        the signature, IHDR, pHYs and the acTL chunk, whose
//                        frame count acTL(frames) later replaces (at
//                        ACTL_OFFSET, the same length).
//   add(rgb, delay)      one frame of width x height x 3 bytes, held
//                        delay.num / delay.den seconds (16-bit terms): its
//                        fcTL and its image data (IDAT for the first frame,
//                        fdAT after it), only the rectangle that changed
//                        since the frame before it (at least one pixel),
//                        over that frame.
//   end()                the IEND chunk.
// png_chunk(out, type, data)
//                        a chunk: length, type, data and their CRC-32.
// The pixel aspect goes into pHYs as libav's PNG encoder writes it (the
// aspect's terms as the pixels per unit across and down), so that a file
// reads back with the aspect of the native build's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "video.h"

using PngBytes = std::vector<std::uint8_t>;

void png_chunk(PngBytes& out, const char* type, std::span<const std::uint8_t> data);
PngBytes png_still(int width, int height, std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette,
                   VideoAspect aspect);

struct ApngDelay {
    int num = 0, den = 1;
};

class ApngFrames {
public:
    static constexpr std::size_t ACTL_OFFSET = 8 + 25;  // after the signature and IHDR

    ApngFrames(int width, int height) : width_(width), height_(height) {}
    PngBytes start(VideoAspect aspect) const;
    PngBytes add(std::span<const std::uint8_t> rgb, ApngDelay delay);
    static PngBytes actl(std::uint32_t frames);
    static PngBytes end();
    std::uint32_t frames() const { return frames_; }

private:
    int width_, height_;
    std::vector<std::uint8_t> shown_;  // the frame before, as RGB
    std::uint32_t frames_ = 0;
    std::uint32_t sequence_ = 0;  // of fcTL and fdAT chunks
};
