// Palettes: the one palette for a whole animation (libimagequant, over the
// histogram of every frame's pixels), and the palette files that -C maps onto.
//
// Palette files are told by their content, whatever their names: a KRF file
// (its first palette record), an FLI/FLC file (its first COLOR_256 or
// COLOR_64 chunk), a GIF (its global colour table, else the first image's
// local one), a PNG (its PLTE chunk), a JASC .pal ("JASC-PAL" text), a
// Microsoft RIFF .pal ("RIFF" ... "PAL " with a "data" chunk) and an Adobe
// .act (768 bytes, or 772 with the count of colours and the transparent
// entry). Every read is bounded; a file that holds none of these ends the
// run with "Not a palette file: NAME".
#include <libimagequant.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_io.h"
#include "converter.h"
#include "flic_format.h"
#include "krf.h"
#include "krf_records.h"
#include "media.h"

// libimagequant runs its passes on OpenMP's threads (libgomp, which it
// links); left to itself it starts one per processor, which on a busy
// machine costs more than it gains on a histogram of this size.
extern "C" void omp_set_num_threads(int count);

namespace krfmake {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Palette files are small; an FLC or a GIF whose palette comes first is read
// up to this many bytes, which holds the first frame's colours of any file.
constexpr std::size_t PALETTE_FILE_LIMIT = 64u << 20;

constexpr int QUANTIZER_THREADS = 4;

Bytes read_file(const std::string& name)
{
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) fatal_error("File not found " + name);
    Bytes bytes;
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < PALETTE_FILE_LIMIT)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

bool starts_with(const Bytes& bytes, const char* text)
{
    const std::size_t n = std::strlen(text);
    return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
}

// The first palette record, read as krfshow reads the records before it.
bool from_krf(const Bytes& bytes, PaletteFile& palette)
{
    KrfMemorySource source(bytes);
    const KrfHeaderRead header = krf_read_header(source);
    if (header.fault) return false;
    // No block is larger than the file that holds it.
    std::vector<std::uint8_t> block_buffer(std::min<std::size_t>(
        krf_block_buffer_size(std::size_t{header.header.width} * header.header.height), bytes.size()));
    KrfReader reader(source, header.header, block_buffer);
    for (unsigned record = 0; record < header.header.record_count; ++record) {
        RecordHeader next;
        if (reader.next_record(next)) return false;
        if (next.type == RECORD_PALETTE) {
            std::array<std::uint8_t, PALETTE_SIZE> colours;
            if (reader.palette(colours)) return false;
            for (std::size_t i = 0; i < PALETTE_SIZE; ++i) palette.rgb[i] = media_eight_bits(colours[i] & 63);
            palette.count = 256;
            return true;
        }
        KrfBlockRead block;
        for (unsigned b = 0; b < next.block_count; ++b)
            if (reader.block(block)) return false;
    }
    return false;
}

// The first colour chunk's palette, taken as krfmake takes an FLI/FLC's
// colours, so that -C of an FLI/FLC maps onto the palette that converting it
// writes; widened as a KRF file's, whose 6-bit values it then is.
bool from_flic(const Bytes& bytes, PaletteFile& palette)
{
    if (bytes.size() < FLIC_HEADER_SIZE) return false;
    ByteReader header_in(bytes);
    const FlicHeader header = flic_read_header(header_in);
    if (header.type != FLIC_TYPE_FLI && header.type != FLIC_TYPE_FLC) return false;
    const FlicWalk walk = flic_walk(bytes);
    for (const FlicFrameEntry& frame : walk.frames) {
        for (const FlicChunkEntry& chunk : frame.chunks) {
            if (chunk.header.type != FLIC_COLOR_256 && chunk.header.type != FLIC_COLOR_64) continue;
            const std::size_t start = chunk.offset + FLIC_CHUNK_HEADER_SIZE;
            if (chunk.header.size < FLIC_CHUNK_HEADER_SIZE || start > bytes.size()) return false;
            const auto payload = std::span<const std::uint8_t>(bytes).subspan(
                start, std::min<std::size_t>(chunk.header.size - FLIC_CHUNK_HEADER_SIZE, bytes.size() - start));
            std::array<std::uint8_t, FLIC_PALETTE_SIZE> six{};
            if (flic_read_colours(payload, chunk.header.type, six) != FlicColoursFault::none) return false;
            for (std::size_t i = 0; i < six.size(); ++i) palette.rgb[i] = media_eight_bits(six[i] & 63);
            palette.count = 256;
            return true;
        }
    }
    return false;
}

bool from_gif(const Bytes& bytes, PaletteFile& palette)
{
    if (!starts_with(bytes, "GIF87a") && !starts_with(bytes, "GIF89a")) return false;
    ByteReader in(bytes);
    in.skip(10);
    const std::uint8_t flags = in.u8();
    in.skip(2);
    auto take = [&](std::uint8_t table_flags) {
        const int count = 2 << (table_flags & 7);
        auto colours = in.bytes(3 * std::size_t(count));
        if (in.failed()) return false;
        std::copy(colours.begin(), colours.end(), palette.rgb.begin());
        palette.count = count;
        return true;
    };
    if (flags & 0x80) return take(flags);
    // No global table: the first image descriptor's local one.
    while (!in.failed()) {
        const std::uint8_t introducer = in.u8();
        if (introducer == 0x2C) {
            in.skip(8);
            const std::uint8_t image_flags = in.u8();
            return (image_flags & 0x80) && take(image_flags);
        }
        if (introducer != 0x21) return false;
        in.skip(1);
        for (std::uint8_t size = in.u8(); size && !in.failed(); size = in.u8()) in.skip(size);
    }
    return false;
}

bool from_png(const Bytes& bytes, PaletteFile& palette)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), signature, 8) != 0) return false;
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = std::uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        const char* type = reinterpret_cast<const char*>(bytes.data() + at + 4);
        if (length > bytes.size() - at - 8) return false;
        if (std::memcmp(type, "PLTE", 4) == 0) {
            if (length % 3 != 0 || length == 0 || length > 768) return false;
            std::copy_n(bytes.begin() + at + 8, length, palette.rgb.begin());
            palette.count = static_cast<int>(length / 3);
            return true;
        }
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
        at += 12 + std::size_t(length);
    }
    return false;
}

bool from_riff(const Bytes& bytes, PaletteFile& palette)
{
    if (bytes.size() < 12 || !starts_with(bytes, "RIFF") || std::memcmp(bytes.data() + 8, "PAL ", 4) != 0) return false;
    ByteReader in(std::span<const std::uint8_t>(bytes).subspan(12));
    while (!in.failed() && in.remaining() >= 8) {
        auto id = in.bytes(4);
        const std::uint32_t size = in.u32();
        if (std::memcmp(id.data(), "data", 4) == 0) {
            in.u16();  // version, 0x0300
            const unsigned count = in.u16();
            if (count == 0 || count > 256) return false;
            for (unsigned e = 0; e < count; ++e) {
                auto entry = in.bytes(4);  // red, green, blue, flags
                if (in.failed()) return false;
                std::copy_n(entry.begin(), 3, palette.rgb.begin() + 3 * e);
            }
            palette.count = static_cast<int>(count);
            return true;
        }
        in.skip(size + (size & 1));
    }
    return false;
}

bool from_jasc(const Bytes& bytes, PaletteFile& palette)
{
    if (!starts_with(bytes, "JASC-PAL")) return false;
    std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    auto next_line = [&](std::string& line) {
        if (at >= text.size()) return false;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        return true;
    };
    std::string line;
    next_line(line);  // JASC-PAL
    if (!next_line(line) || line != "0100") return false;
    if (!next_line(line)) return false;
    int count = 0;
    if (std::sscanf(line.c_str(), "%d", &count) != 1 || count < 1 || count > 256) return false;
    for (int e = 0; e < count; ++e) {
        int r, g, b;
        char rest;
        if (!next_line(line) || std::sscanf(line.c_str(), "%d %d %d %c", &r, &g, &b, &rest) != 3) return false;
        if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return false;
        palette.rgb[3 * e] = std::uint8_t(r);
        palette.rgb[3 * e + 1] = std::uint8_t(g);
        palette.rgb[3 * e + 2] = std::uint8_t(b);
    }
    palette.count = count;
    return true;
}

bool from_act(const Bytes& bytes, PaletteFile& palette, const std::string& name)
{
    const bool act_name = name.size() >= 4 && (name.compare(name.size() - 4, 4, ".act") == 0 ||
                                                 name.compare(name.size() - 4, 4, ".ACT") == 0);
    if (!act_name || (bytes.size() != 768 && bytes.size() != 772)) return false;
    std::copy_n(bytes.begin(), 768, palette.rgb.begin());
    palette.count = 256;
    if (bytes.size() == 772) {
        const int count = bytes[768] << 8 | bytes[769];
        if (count >= 1 && count <= 256) palette.count = count;
    }
    return true;
}

}  // namespace

PaletteFile media_load_palette_file(const std::string& name)
{
    const Bytes bytes = read_file(name);
    PaletteFile palette;
    if (starts_with(bytes, "KRFNIM") ? from_krf(bytes, palette)
                                     : from_flic(bytes, palette) || from_gif(bytes, palette) ||
                                           from_png(bytes, palette) || from_riff(bytes, palette) ||
                                           from_jasc(bytes, palette) || from_act(bytes, palette, name))
        return palette;
    fatal_error("Not a palette file: " + name);
}

std::uint8_t media_six_bits(std::uint8_t value)
{
    // The widening is monotonic: the nearest of the two around value.
    std::uint8_t six = value >> 2;
    if (six < 63 && std::abs(media_eight_bits(six + 1) - value) < std::abs(media_eight_bits(six) - value)) ++six;
    if (six > 0 && std::abs(media_eight_bits(six - 1) - value) < std::abs(media_eight_bits(six) - value)) --six;
    return six;
}

int media_quantize(std::span<const std::uint64_t> histogram, int colours, std::span<std::uint8_t> palette)
{
    std::uint64_t most = 0;
    for (std::uint64_t count : histogram) most = std::max(most, count);
    // libimagequant counts in unsigned int: the counts of a long input are scaled down.
    const std::uint64_t divisor = most / UINT_MAX + 1;
    std::vector<liq_histogram_entry> entries;
    for (std::size_t key = 0; key < histogram.size(); ++key) {
        if (!histogram[key]) continue;
        liq_histogram_entry entry;
        entry.color = {media_eight_bits(std::uint8_t(key >> 12)), media_eight_bits(std::uint8_t(key >> 6 & 63)),
                       media_eight_bits(std::uint8_t(key & 63)), 255};
        entry.count = static_cast<unsigned>(std::max<std::uint64_t>(histogram[key] / divisor, 1));
        entries.push_back(entry);
    }
    std::unique_ptr<liq_attr, void (*)(liq_attr*)> attr(liq_attr_create(), liq_attr_destroy);
    if (!attr) throw std::bad_alloc();
    liq_set_max_colors(attr.get(), colours);
    liq_set_min_posterization(attr.get(), 2);  // the DAC's 6 bits
    liq_set_speed(attr.get(), 1);
    std::unique_ptr<liq_histogram, void (*)(liq_histogram*)> hist(liq_histogram_create(attr.get()),
                                                                   liq_histogram_destroy);
    if (!hist) throw std::bad_alloc();
    omp_set_num_threads(QUANTIZER_THREADS);
    liq_result* result = nullptr;
    if (liq_histogram_add_colors(hist.get(), attr.get(), entries.data(), static_cast<int>(entries.size()), 0) !=
            LIQ_OK ||
        liq_histogram_quantize(hist.get(), attr.get(), &result) != LIQ_OK)
        fatal_error("Unable to choose a palette for the input");
    const liq_palette* chosen = liq_get_palette(result);
    const int count = static_cast<int>(chosen->count);
    for (int e = 0; e < count; ++e) {
        palette[3 * e] = media_six_bits(chosen->entries[e].r);
        palette[3 * e + 1] = media_six_bits(chosen->entries[e].g);
        palette[3 * e + 2] = media_six_bits(chosen->entries[e].b);
    }
    liq_result_destroy(result);
    return count;
}

}  // namespace krfmake
