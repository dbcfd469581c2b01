// GIF89a frames and their LZW coder.
#include "gif_writer.h"

#include "changed_area.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

namespace {

void put_le16(GifBytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// LZW codes, least significant bit first, into sub-blocks of 255 bytes.
class CodeOut {
public:
    explicit CodeOut(GifBytes& out) : out_(out) {}

    void put(unsigned code, int width)
    {
        bits_ |= std::uint32_t{code} << count_;
        count_ += width;
        while (count_ >= 8) {
            byte(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    void finish()
    {
        if (count_ > 0) byte(static_cast<std::uint8_t>(bits_));
        if (!block_.empty()) flush_block();
        out_.push_back(0);
    }

private:
    void byte(std::uint8_t value)
    {
        block_.push_back(value);
        if (block_.size() == 255) flush_block();
    }

    void flush_block()
    {
        out_.push_back(static_cast<std::uint8_t>(block_.size()));
        out_.insert(out_.end(), block_.begin(), block_.end());
        block_.clear();
    }

    GifBytes& out_;
    GifBytes block_;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// The strings of the code table: a string is its prefix's code and one more
// index, found through an open hash of 2^13 places (the table holds at most
// 4096 codes).
class CodeTable {
public:
    static constexpr int places = 1 << 13;

    void clear() { keys_.fill(0); }

    // The code of `prefix` + `index`, or -1.
    int find(unsigned prefix, unsigned index, int& place) const
    {
        const std::uint32_t key = (prefix << 8 | index) + 1;
        place = static_cast<int>((key * 2654435761u) >> 19) & (places - 1);
        while (keys_[place] != 0) {
            if (keys_[place] == key) return codes_[place];
            place = (place + 1) & (places - 1);
        }
        return -1;
    }

    void add(unsigned prefix, unsigned index, int place, int code)
    {
        keys_[place] = (prefix << 8 | index) + 1;
        codes_[place] = static_cast<std::uint16_t>(code);
    }

private:
    std::array<std::uint32_t, places> keys_{};
    std::array<std::uint16_t, places> codes_{};
};

// The RGB colour of each pixel.
std::vector<std::uint8_t> colours_of(std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette)
{
    std::vector<std::uint8_t> rgb(3 * pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) std::memcpy(&rgb[3 * i], &palette[3 * pixels[i]], 3);
    return rgb;
}

}  // namespace

GifBytes gif_lzw(std::span<const std::uint8_t> indices, int code_size)
{
    GifBytes out{static_cast<std::uint8_t>(code_size)};
    CodeOut codes(out);
    const unsigned clear = 1u << code_size, end = clear + 1;
    // The last code a table takes before it starts again: decoders that
    // stop adding strings at 4096 codes and those that go on agree up to here.
    constexpr int last_code = 4095;
    auto table = std::make_unique<CodeTable>();
    int width = code_size + 1, next = static_cast<int>(clear) + 2;
    codes.put(clear, width);
    if (indices.empty()) {
        codes.put(end, width);
        codes.finish();
        return out;
    }
    // After each code, the width of the next one: a decoder adds a string
    // for each code but the first after a clear, one code behind the coder,
    // and widens its codes once it has filled those of the width in force.
    auto put = [&](unsigned code) {
        codes.put(code, width);
        if (next >= (1 << width) && width < 12) ++width;
    };
    unsigned prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const unsigned index = indices[i];
        int place;
        const int found = table->find(prefix, index, place);
        if (found >= 0) {
            prefix = static_cast<unsigned>(found);
            continue;
        }
        put(prefix);
        if (next < last_code) {
            table->add(prefix, index, place, next++);
        } else {
            codes.put(clear, width);
            table->clear();
            width = code_size + 1;
            next = static_cast<int>(clear) + 2;
        }
        prefix = index;
    }
    put(prefix);
    codes.put(end, width);
    codes.finish();
    return out;
}

GifBytes gif_start(int width, int height, std::span<const std::uint8_t> palette, VideoAspect aspect)
{
    GifBytes out{'G', 'I', 'F', '8', '9', 'a'};
    put_le16(out, static_cast<unsigned>(width));
    put_le16(out, static_cast<unsigned>(height));
    // A global colour table of 256 entries, 8 bits a primary.
    out.push_back(0xF7);
    out.push_back(0);  // background: entry 0
    // The pixel's width over its height is (value + 15) / 64, as libav's
    // GIF muxer writes it; 0 (none) where that cannot say it.
    int aspect_byte = 0;
    if (aspect.num > 0 && aspect.den > 0) {
        aspect_byte = static_cast<int>(std::int64_t{aspect.num} * 64 / aspect.den) - 15;
        if (aspect_byte < 0 || aspect_byte > 255) aspect_byte = 0;
    }
    out.push_back(static_cast<std::uint8_t>(aspect_byte));
    out.insert(out.end(), palette.begin(), palette.begin() + 768);
    // NETSCAPE2.0: played over and over (a loop count of 0).
    const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                 0x03, 0x01, 0x00, 0x00, 0x00};
    out.insert(out.end(), std::begin(loop), std::end(loop));
    return out;
}

GifBytes gif_end() { return GifBytes{0x3B}; }

GifFrames::GifFrames(int width, int height, std::span<const std::uint8_t> global_palette)
    : width_(width), height_(height), global_palette_(global_palette.begin(), global_palette.begin() + 768)
{
}

GifBytes GifFrames::add(std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette, int delay_cs)
{
    std::vector<std::uint8_t> rgb = colours_of(pixels, palette);
    // The rectangle of the pixels whose colour changed (the whole picture
    // for the first frame).
    const ChangedArea area = first_ ? ChangedArea{0, 0, width_ - 1, height_ - 1}
                                    : changed_area(shown_, rgb, width_, height_);
    const int left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    const int rect_width = area.width(), rect_height = area.height();
    std::vector<std::uint8_t> rectangle;
    rectangle.reserve(std::size_t(rect_width) * rect_height);
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* line = pixels.data() + std::size_t(y) * width_;
        rectangle.insert(rectangle.end(), line + left, line + right + 1);
    }
    // In the rectangle, the pixels whose colour stays become transparent (an
    // index that no changed pixel takes), which leaves the picture before
    // them in place and gives the coder longer runs; not where the changed
    // pixels take all 256.
    int transparent = -1;
    if (!first_) {
        std::array<bool, 256> taken{};
        std::vector<bool> stays(rectangle.size());
        for (int y = top, i = 0; y <= bottom; ++y)
            for (int x = left; x <= right; ++x, ++i) {
                const std::size_t at = 3 * (std::size_t(y) * width_ + x);
                stays[i] = std::memcmp(&rgb[at], &shown_[at], 3) == 0;
                if (!stays[i]) taken[rectangle[i]] = true;
            }
        for (int e = 0; e < 256 && transparent < 0; ++e)
            if (!taken[e]) transparent = e;
        if (transparent >= 0)
            for (std::size_t i = 0; i < rectangle.size(); ++i)
                if (stays[i]) rectangle[i] = static_cast<std::uint8_t>(transparent);
    }
    first_ = false;
    shown_ = std::move(rgb);

    GifBytes out;
    // Graphic control: do not dispose, the delay, the transparent index if any.
    out.insert(out.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>(transparent >= 0 ? 0x05 : 0x04)});
    put_le16(out, static_cast<unsigned>(std::clamp(delay_cs, 0, 65535)));
    out.insert(out.end(), {static_cast<std::uint8_t>(std::max(transparent, 0)), 0x00});
    // The image descriptor, and a colour table of its own where the
    // palette is not the global one.
    const bool own_table = !std::equal(palette.begin(), palette.begin() + 768, global_palette_.begin());
    out.push_back(0x2C);
    put_le16(out, static_cast<unsigned>(left));
    put_le16(out, static_cast<unsigned>(top));
    put_le16(out, static_cast<unsigned>(rect_width));
    put_le16(out, static_cast<unsigned>(rect_height));
    out.push_back(own_table ? 0x87 : 0x00);
    if (own_table) out.insert(out.end(), palette.begin(), palette.begin() + 768);
    const GifBytes data = gif_lzw(rectangle, 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
