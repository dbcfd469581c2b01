// PNG chunks, and the image data: filtered lines deflated by zlib.
#include "png_writer.h"

#include "changed_area.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace {

void put_be32(PngBytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_be16(PngBytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The signature, IHDR (8 bits a sample, `colour_type`) and pHYs.
PngBytes head(int width, int height, std::uint8_t colour_type, VideoAspect aspect)
{
    PngBytes out(std::begin(signature), std::end(signature));
    PngBytes header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, colour_type, 0, 0, 0});
    png_chunk(out, "IHDR", header);
    if (aspect.num > 0 && aspect.den > 0) {
        PngBytes physical;
        put_be32(physical, static_cast<std::uint32_t>(aspect.num));
        put_be32(physical, static_cast<std::uint32_t>(aspect.den));
        physical.push_back(0);  // no unit: the aspect alone
        png_chunk(out, "pHYs", physical);
    }
    return out;
}

// The zlib stream of the filtered lines.
PngBytes deflated(const std::vector<std::uint8_t>& lines)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
    PngBytes out(deflateBound(&stream, static_cast<uLong>(lines.size())));
    stream.next_in = const_cast<Bytef*>(lines.data());
    stream.avail_in = static_cast<uInt>(lines.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::bad_alloc();
    return out;
}

// The lines of an image, `line_bytes` each, unfiltered (filter 0 a line):
// as PNG advises for palette images, and for the RGB pictures of an
// animation (flat areas, few colours) what deflates best, as libav's APNG
// encoder writes them.
std::vector<std::uint8_t> unfiltered_lines(std::size_t line_bytes, int height, std::span<const std::uint8_t> image)
{
    std::vector<std::uint8_t> lines;
    lines.reserve(std::size_t(height) * (line_bytes + 1));
    for (int y = 0; y < height; ++y) {
        lines.push_back(0);
        const std::uint8_t* line = image.data() + std::size_t(y) * line_bytes;
        lines.insert(lines.end(), line, line + line_bytes);
    }
    return lines;
}

}  // namespace

void png_chunk(PngBytes& out, const char* type, std::span<const std::uint8_t> data)
{
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t crc_from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + crc_from, static_cast<uInt>(out.size() - crc_from));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

PngBytes png_still(int width, int height, std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette,
                   VideoAspect aspect)
{
    // Each colour through its first entry, as libav's writer does: the same
    // picture, in longer runs of one index where the palette repeats colours.
    std::array<std::uint8_t, 256> entry_of;
    for (int e = 0; e < 256; ++e) {
        entry_of[e] = static_cast<std::uint8_t>(e);
        for (int before = 0; before < e; ++before)
            if (std::memcmp(&palette[3 * before], &palette[3 * e], 3) == 0) {
                entry_of[e] = static_cast<std::uint8_t>(before);
                break;
            }
    }
    std::vector<std::uint8_t> indices(pixels.begin(), pixels.end());
    for (std::uint8_t& index : indices) index = entry_of[index];
    PngBytes out = head(width, height, 3, aspect);
    png_chunk(out, "PLTE", palette.first(768));
    png_chunk(out, "IDAT", deflated(unfiltered_lines(std::size_t(width), height, indices)));
    png_chunk(out, "IEND", {});
    return out;
}

PngBytes ApngFrames::start(VideoAspect aspect) const
{
    PngBytes out = head(width_, height_, 2, aspect);
    // pHYs after acTL: the frame count's chunk stays where ACTL_OFFSET says.
    const std::size_t physical_at = ACTL_OFFSET;
    PngBytes physical(out.begin() + static_cast<std::ptrdiff_t>(physical_at), out.end());
    out.resize(physical_at);
    const PngBytes animation = actl(0);
    out.insert(out.end(), animation.begin(), animation.end());
    out.insert(out.end(), physical.begin(), physical.end());
    return out;
}

PngBytes ApngFrames::actl(std::uint32_t frames)
{
    PngBytes data, out;
    put_be32(data, frames);
    put_be32(data, 0);  // plays: over and over
    png_chunk(out, "acTL", data);
    return out;
}

PngBytes ApngFrames::add(std::span<const std::uint8_t> rgb, ApngDelay delay)
{
    // The rectangle that changed since the frame before (all of the first).
    const ChangedArea area = frames_ == 0 ? ChangedArea{0, 0, width_ - 1, height_ - 1}
                                          : changed_area(shown_, rgb, width_, height_);
    const int left = area.left, top = area.top;
    const std::size_t stride = 3 * std::size_t(width_);
    shown_.assign(rgb.begin(), rgb.end());
    const int rect_width = area.width(), rect_height = area.height();

    PngBytes out, control;
    put_be32(control, sequence_++);
    put_be32(control, static_cast<std::uint32_t>(rect_width));
    put_be32(control, static_cast<std::uint32_t>(rect_height));
    put_be32(control, static_cast<std::uint32_t>(left));
    put_be32(control, static_cast<std::uint32_t>(top));
    put_be16(control, static_cast<unsigned>(delay.num));
    put_be16(control, static_cast<unsigned>(delay.den));
    control.push_back(0);  // dispose: none
    control.push_back(0);  // blend: source
    png_chunk(out, "fcTL", control);

    std::vector<std::uint8_t> rectangle;
    rectangle.reserve(3 * std::size_t(rect_width) * rect_height);
    for (int y = top; y <= area.bottom; ++y) {
        const std::uint8_t* line = rgb.data() + std::size_t(y) * stride + 3 * std::size_t(left);
        rectangle.insert(rectangle.end(), line, line + 3 * std::size_t(rect_width));
    }
    const PngBytes data = deflated(unfiltered_lines(3 * std::size_t(rect_width), rect_height, rectangle));
    if (frames_ == 0) {
        png_chunk(out, "IDAT", data);
    } else {
        PngBytes frame_data;
        put_be32(frame_data, sequence_++);
        frame_data.insert(frame_data.end(), data.begin(), data.end());
        png_chunk(out, "fdAT", frame_data);
    }
    ++frames_;
    return out;
}

PngBytes ApngFrames::end()
{
    PngBytes out;
    png_chunk(out, "IEND", {});
    return out;
}
