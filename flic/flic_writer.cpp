// The FLI/FLC writer: chunk encoders, whole animations and the file layout.
#include "flic_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "byte_io.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int MAX_SKIP = 255;               // the skip byte of DELTA_FLI and DELTA_FLC packets
constexpr int MAX_LINE_PACKETS_BYTE = 255;     // BYTE_RUN and DELTA_FLI count packets in a byte
constexpr int MAX_LINE_PACKETS_WORD = 0x3FFF;  // DELTA_FLC: the word's two top bits are opcodes
constexpr int MAX_LINE_SKIP_WORD = 0x4000;     // DELTA_FLC: 0xC000 moves down 16384 lines
// A run of this many equal units becomes a repeat packet.
constexpr int MIN_REPEAT = 3;

// One of the three literal/repeat packet codes. A packet is an optional skip
// byte, a signed count byte, then either `count` units copied (a literal) or
// one unit written `count` times (a repeat).
struct RunCode {
    std::size_t unit;       // bytes in a unit: 1 (a pixel) or 2 (DELTA_FLC's pixel pair)
    int max_literal;        // units in one literal packet
    int max_repeat;         // units in one repeat packet
    bool literal_negative;  // BYTE_RUN counts literals below 0; the deltas count repeats below 0
    bool skip_byte;         // each packet opens with the units skipped (in pixels) before it
};

constexpr RunCode BYTE_RUN_CODE{1, 128, 127, true, false};
constexpr RunCode DELTA_FLI_CODE{1, 127, 128, false, true};
constexpr RunCode DELTA_FLC_CODE{2, 127, 128, false, true};

void require(bool condition, const char* what)
{
    if (!condition) throw std::invalid_argument(what);
}

void check_frame(std::span<const std::uint8_t> frame, int width, int height)
{
    require(width > 0 && height > 0, "frame size must be positive");
    require(frame.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
            "frame must hold width x height pixels");
}

void check_palette(std::span<const std::uint8_t> palette)
{
    require(palette.size() == FLIC_PALETTE_SIZE, "palette must hold 768 bytes");
}

void check_colour_type(std::uint16_t type)
{
    require(type == FLIC_COLOR_256 || type == FLIC_COLOR_64, "colour chunk type must be COLOR_256 or COLOR_64");
}

// Appends the packets for units [start, end) of `line` to `out` and returns
// their number; `skip` units are skipped before the first packet (codes with
// a skip byte; it must fit the byte). Literals only when asked, otherwise
// every run of MIN_REPEAT equal units or more is a repeat.
int pack_units(std::span<const std::uint8_t> line, const RunCode& code, std::size_t skip, std::size_t start,
               std::size_t end, bool literals_only, Bytes& out)
{
    auto unit_at = [&](std::size_t u) { return line.subspan(u * code.unit, code.unit); };
    auto same_unit = [&](std::size_t a, std::size_t b) {
        const auto x = unit_at(a);
        return std::equal(x.begin(), x.end(), unit_at(b).begin());
    };
    int packets = 0;
    auto open_packet = [&](int count) {
        if (code.skip_byte) {
            out.push_back(static_cast<std::uint8_t>(skip * code.unit));
            skip = 0;
        }
        out.push_back(static_cast<std::uint8_t>(count));
        ++packets;
    };
    std::size_t literal_start = start;
    std::size_t literal_length = 0;
    auto flush_literal = [&] {
        if (literal_length == 0) return;
        const int n = static_cast<int>(literal_length);
        open_packet(code.literal_negative ? -n : n);
        const auto bytes = line.subspan(literal_start * code.unit, literal_length * code.unit);
        out.insert(out.end(), bytes.begin(), bytes.end());
        literal_length = 0;
    };
    for (std::size_t u = start; u < end;) {
        std::size_t run = 1;
        while (!literals_only && run < static_cast<std::size_t>(code.max_repeat) && u + run < end &&
               same_unit(u, u + run))
            ++run;
        if (run >= MIN_REPEAT) {
            flush_literal();
            const int n = static_cast<int>(run);
            open_packet(code.literal_negative ? n : -n);
            const auto value = unit_at(u);
            out.insert(out.end(), value.begin(), value.end());
            u += run;
            continue;
        }
        if (literal_length == 0) literal_start = u;
        ++literal_length;
        ++u;
        if (literal_length == static_cast<std::size_t>(code.max_literal)) flush_literal();
    }
    flush_literal();
    return packets;
}

// ---- DELTA_FLI and DELTA_FLC lines ----

// A stretch of a line to be written, in units (pixels for DELTA_FLI, pixel
// pairs for DELTA_FLC), after `skip` units left as they are.
struct Stretch {
    std::size_t skip;
    std::size_t start;
    std::size_t length;
};

// The stretches that cover every changed unit of a line; unchanged gaps
// shorter than `merge_gap` units are written over rather than skipped.
std::vector<Stretch> changed_stretches(const std::vector<bool>& changed, std::size_t merge_gap)
{
    std::vector<Stretch> stretches;
    std::size_t position = 0;  // the unit after the last one written
    std::size_t u = 0;
    while (u < changed.size()) {
        if (!changed[u]) {
            ++u;
            continue;
        }
        std::size_t end = u + 1;
        for (;;) {
            while (end < changed.size() && changed[end]) ++end;
            std::size_t next = end;
            while (next < changed.size() && !changed[next] && next - end < merge_gap) ++next;
            if (next < changed.size() && next - end < merge_gap && changed[next]) {
                end = next;
                continue;
            }
            break;
        }
        stretches.push_back({u - position, u, end - u});
        position = end;
        u = end;
    }
    return stretches;
}

// DELTA_FLI: appends the packets of one line and returns their number.
int delta_fli_packets(std::span<const std::uint8_t> line, const std::vector<Stretch>& stretches, bool literals_only,
                      Bytes& out)
{
    int packets = 0;
    for (const Stretch& s : stretches) {
        std::size_t skip = s.skip;
        std::size_t x = s.start - skip;
        // A skip byte reaches 255 pixels; past that one unchanged pixel is
        // copied as it stands, so that no packet needs a size of 0.
        while (skip > MAX_SKIP) {
            out.push_back(MAX_SKIP);
            out.push_back(1);
            out.push_back(line[x + MAX_SKIP]);
            ++packets;
            x += MAX_SKIP + 1;
            skip -= MAX_SKIP + 1;
        }
        packets += pack_units(line, DELTA_FLI_CODE, skip, s.start, s.start + s.length, literals_only, out);
    }
    return packets;
}

std::vector<bool> changed_pixels(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current)
{
    std::vector<bool> changed(current.size());
    for (std::size_t x = 0; x < current.size(); ++x) changed[x] = previous[x] != current[x];
    return changed;
}

// DELTA_FLC works in pixel pairs: pair k holds pixels 2k and 2k + 1.
std::vector<bool> changed_pairs(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current)
{
    std::vector<bool> changed(current.size() / 2);
    for (std::size_t k = 0; k < changed.size(); ++k)
        changed[k] = previous[2 * k] != current[2 * k] || previous[2 * k + 1] != current[2 * k + 1];
    return changed;
}

// DELTA_FLC: appends the packets of one line (pairs only) and returns their number.
int delta_flc_packets(std::span<const std::uint8_t> line, const std::vector<Stretch>& stretches, Bytes& out)
{
    constexpr std::size_t max_skip_pairs = MAX_SKIP / 2;
    int packets = 0;
    for (const Stretch& s : stretches) {
        std::size_t skip = s.skip;  // in pairs
        // A skip byte reaches 127 pairs; longer skips take packets that copy nothing.
        while (skip > max_skip_pairs) {
            out.push_back(static_cast<std::uint8_t>(2 * max_skip_pairs));
            out.push_back(0);
            ++packets;
            skip -= max_skip_pairs;
        }
        packets += pack_units(line, DELTA_FLC_CODE, skip, s.start, s.start + s.length, false, out);
    }
    return packets;
}

std::span<const std::uint8_t> line_of(std::span<const std::uint8_t> frame, int width, int y)
{
    return frame.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                         static_cast<std::size_t>(width));
}

// Every chunk, and so every frame, takes an even number of bytes, as in
// Animator Pro's files: an odd payload is followed by one pad byte, counted
// in the chunk's size. Some readers (GIMP's) step from chunk to chunk by even
// sizes only. A chunk given a size of its own is written as it stands.
void append_frame(Bytes& out, const FlicFrame& frame)
{
    Bytes body;
    for (const FlicChunk& chunk : frame.chunks) {
        const std::size_t pad = chunk.size ? 0 : chunk.payload.size() % 2;
        const auto true_size = static_cast<std::uint32_t>(chunk.payload.size() + pad + FLIC_CHUNK_HEADER_SIZE);
        append_le32(body, chunk.size.value_or(true_size));
        append_le16(body, chunk.type);
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        body.insert(body.end(), pad, 0);
    }
    append_le32(out, frame.size.value_or(static_cast<std::uint32_t>(body.size() + FLIC_FRAME_HEADER_SIZE)));
    append_le16(out, frame.type);
    append_le16(out, frame.chunk_count.value_or(static_cast<std::uint16_t>(frame.chunks.size())));
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// ---- colour chunks ----

FlicChunk flic_color_packets(std::uint16_t type, std::span<const FlicColorPacket> packets)
{
    check_colour_type(type);
    require(packets.size() <= 0xFFFF, "too many colour packets");
    FlicChunk chunk{type, {}, {}};
    append_le16(chunk.payload, static_cast<std::uint16_t>(packets.size()));
    for (const FlicColorPacket& packet : packets) {
        const std::size_t count = packet.rgb.size() / 3;
        require(packet.rgb.size() % 3 == 0 && count >= 1 && count <= 256, "a colour packet holds 1 to 256 entries");
        chunk.payload.push_back(packet.skip);
        chunk.payload.push_back(static_cast<std::uint8_t>(count));  // 256 is written as 0
        chunk.payload.insert(chunk.payload.end(), packet.rgb.begin(), packet.rgb.end());
    }
    return chunk;
}

FlicChunk flic_color_range(std::uint16_t type, std::span<const std::uint8_t> palette, int first, int count)
{
    check_palette(palette);
    require(first >= 0 && count >= 1 && first + count <= 256, "colour range must lie inside the 256 entries");
    const FlicColorPacket packet{static_cast<std::uint8_t>(first),
                                 Bytes(palette.begin() + 3 * first, palette.begin() + 3 * (first + count))};
    return flic_color_packets(type, std::span<const FlicColorPacket>(&packet, 1));
}

FlicChunk flic_color_256(std::span<const std::uint8_t> palette)
{
    return flic_color_range(FLIC_COLOR_256, palette, 0, 256);
}

FlicChunk flic_color_64(std::span<const std::uint8_t> palette)
{
    return flic_color_range(FLIC_COLOR_64, palette, 0, 256);
}

FlicChunk flic_color_changes(std::uint16_t type, std::span<const std::uint8_t> previous,
                             std::span<const std::uint8_t> current)
{
    check_palette(previous);
    check_palette(current);
    std::vector<FlicColorPacket> packets;
    int next = 0;  // the entry after the last one written
    int entry = 0;
    auto differs = [&](int e) {
        return !std::equal(previous.begin() + 3 * e, previous.begin() + 3 * e + 3, current.begin() + 3 * e);
    };
    while (entry < 256) {
        if (!differs(entry)) {
            ++entry;
            continue;
        }
        int end = entry + 1;
        while (end < 256 && differs(end)) ++end;
        packets.push_back({static_cast<std::uint8_t>(entry - next),
                           Bytes(current.begin() + 3 * entry, current.begin() + 3 * end)});
        next = end;
        entry = end;
    }
    return flic_color_packets(type, packets);
}

// ---- image chunks ----

FlicChunk flic_byte_run(std::span<const std::uint8_t> frame, int width, int height)
{
    check_frame(frame, width, height);
    require((width + BYTE_RUN_CODE.max_literal - 1) / BYTE_RUN_CODE.max_literal <= MAX_LINE_PACKETS_BYTE,
            "line too wide for BYTE_RUN");
    FlicChunk chunk{FLIC_BYTE_RUN, {}, {}};
    Bytes packets;
    for (int y = 0; y < height; ++y) {
        const auto line = line_of(frame, width, y);
        packets.clear();
        int count = pack_units(line, BYTE_RUN_CODE, 0, 0, line.size(), false, packets);
        // Readers take the line's packet count from its byte: a line that
        // needs more than 255 packets is written as plain literals instead.
        if (count > MAX_LINE_PACKETS_BYTE) {
            packets.clear();
            count = pack_units(line, BYTE_RUN_CODE, 0, 0, line.size(), true, packets);
        }
        chunk.payload.push_back(static_cast<std::uint8_t>(count));
        chunk.payload.insert(chunk.payload.end(), packets.begin(), packets.end());
    }
    return chunk;
}

FlicChunk flic_delta_fli(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current, int width,
                         int height)
{
    check_frame(previous, width, height);
    check_frame(current, width, height);
    int first = -1;
    int last = -1;
    for (int y = 0; y < height; ++y) {
        const auto a = line_of(previous, width, y);
        if (!std::equal(a.begin(), a.end(), line_of(current, width, y).begin())) {
            if (first < 0) first = y;
            last = y;
        }
    }
    FlicChunk chunk{FLIC_DELTA_FLI, {}, {}};
    if (first < 0) {
        append_le16(chunk.payload, 0);
        append_le16(chunk.payload, 0);
        return chunk;
    }
    append_le16(chunk.payload, static_cast<std::uint16_t>(first));
    append_le16(chunk.payload, static_cast<std::uint16_t>(last - first + 1));
    Bytes packets;
    for (int y = first; y <= last; ++y) {
        const auto line = line_of(current, width, y);
        const std::vector<bool> changed = changed_pixels(line_of(previous, width, y), line);
        packets.clear();
        int count = delta_fli_packets(line, changed_stretches(changed, 3), false, packets);
        if (count > MAX_LINE_PACKETS_BYTE) {
            // Too many packets for the count byte: one stretch of literals from
            // the first changed pixel to the last, which needs the fewest packets.
            const auto first_x = std::find(changed.begin(), changed.end(), true) - changed.begin();
            const auto end_x = changed.rend() - std::find(changed.rbegin(), changed.rend(), true);
            const std::vector<Stretch> whole = {{static_cast<std::size_t>(first_x), static_cast<std::size_t>(first_x),
                                                 static_cast<std::size_t>(end_x - first_x)}};
            packets.clear();
            count = delta_fli_packets(line, whole, true, packets);
            require(count <= MAX_LINE_PACKETS_BYTE, "line too wide for DELTA_FLI");
        }
        chunk.payload.push_back(static_cast<std::uint8_t>(count));
        chunk.payload.insert(chunk.payload.end(), packets.begin(), packets.end());
    }
    return chunk;
}

FlicChunk flic_delta_flc(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current, int width,
                         int height)
{
    check_frame(previous, width, height);
    check_frame(current, width, height);
    FlicChunk chunk{FLIC_DELTA_FLC, {}, {}};
    append_le16(chunk.payload, 0);  // the line count, filled in below
    int lines = 0;
    int next_line = 0;  // the line that the decoder's current line stands on
    Bytes packets;
    const bool odd = width % 2 != 0;
    for (int y = 0; y < height; ++y) {
        const auto before = line_of(previous, width, y);
        const auto line = line_of(current, width, y);
        if (std::equal(before.begin(), before.end(), line.begin())) continue;
        for (int skip = y - next_line; skip > 0;) {
            const int n = std::min(skip, MAX_LINE_SKIP_WORD);
            append_le16(chunk.payload, static_cast<std::uint16_t>(-n));
            skip -= n;
        }
        const std::size_t last = static_cast<std::size_t>(width) - 1;
        if (odd && before[last] != line[last])
            append_le16(chunk.payload, static_cast<std::uint16_t>(0x8000 | line[last]));  // the last pixel
        packets.clear();
        const int count = delta_flc_packets(line, changed_stretches(changed_pairs(before, line), 2), packets);
        require(count <= MAX_LINE_PACKETS_WORD, "line too wide for DELTA_FLC");
        append_le16(chunk.payload, static_cast<std::uint16_t>(count));
        chunk.payload.insert(chunk.payload.end(), packets.begin(), packets.end());
        ++lines;
        next_line = y + 1;
    }
    if (lines == 0) {
        // Nothing changed: one line with no packets, which changes nothing
        // either. Some readers (Pillow) want at least 4 bytes of payload.
        append_le16(chunk.payload, 0);
        lines = 1;
    }
    put_le16(chunk.payload.data(), static_cast<std::uint16_t>(lines));
    return chunk;
}

FlicChunk flic_black() { return {FLIC_BLACK, {}, {}}; }

FlicChunk flic_copy(std::span<const std::uint8_t> frame, int width, int height)
{
    check_frame(frame, width, height);
    return {FLIC_FLI_COPY, Bytes(frame.begin(), frame.end()), {}};
}

FlicChunk flic_pstamp(std::span<const std::uint8_t> stamp, int width, int height)
{
    const FlicChunk image = flic_byte_run(stamp, width, height);
    FlicChunk chunk{FLIC_PSTAMP, {}, {}};
    append_le16(chunk.payload, static_cast<std::uint16_t>(height));
    append_le16(chunk.payload, static_cast<std::uint16_t>(width));
    append_le16(chunk.payload, 1);  // xlate: the stamp's colours are translated to a fixed palette
    append_le32(chunk.payload, static_cast<std::uint32_t>(image.payload.size() + FLIC_CHUNK_HEADER_SIZE));
    append_le16(chunk.payload, image.type);
    chunk.payload.insert(chunk.payload.end(), image.payload.begin(), image.payload.end());
    return chunk;
}

// ---- whole animations ----

FlicFile flic_animation(std::uint16_t type, int width, int height, std::uint32_t speed,
                        std::span<const FlicImage> images, bool ring_frame)
{
    require(type == FLIC_TYPE_FLI || type == FLIC_TYPE_FLC, "animation type must be FLI or FLC");
    require(width > 0 && width <= 0xFFFF && height > 0 && height <= 0xFFFF, "frame size out of range");
    require(!images.empty() && images.size() <= 0xFFFF, "an animation holds 1 to 65535 images");
    for (const FlicImage& image : images) {
        check_frame(image.pixels, width, height);
        check_palette(image.palette);
    }
    FlicFile file;
    file.type = type;
    file.width = static_cast<std::uint16_t>(width);
    file.height = static_cast<std::uint16_t>(height);
    file.speed = speed;
    file.frames.push_back(flic_animation_first_frame(type, images[0], width, height));
    for (std::size_t i = 1; i < images.size(); ++i)
        file.frames.push_back(flic_animation_next_frame(type, images[i - 1], images[i], width, height));
    if (ring_frame) file.ring_frame = flic_animation_next_frame(type, images.back(), images.front(), width, height);
    return file;
}

FlicFrame flic_animation_first_frame(std::uint16_t type, const FlicImage& image, int width, int height)
{
    const bool flc = type == FLIC_TYPE_FLC;
    FlicFrame frame;
    frame.chunks.push_back(flc ? flic_color_256(image.palette) : flic_color_64(image.palette));
    frame.chunks.push_back(flic_byte_run(image.pixels, width, height));
    return frame;
}

FlicFrame flic_animation_next_frame(std::uint16_t type, const FlicImage& from, const FlicImage& to, int width,
                                    int height)
{
    const bool flc = type == FLIC_TYPE_FLC;
    FlicFrame frame;
    if (from.palette != to.palette)
        frame.chunks.push_back(flic_color_changes(flc ? FLIC_COLOR_256 : FLIC_COLOR_64, from.palette, to.palette));
    frame.chunks.push_back(flc ? flic_delta_flc(from.pixels, to.pixels, width, height)
                               : flic_delta_fli(from.pixels, to.pixels, width, height));
    return frame;
}

// ---- output ----

std::vector<std::uint8_t> flic_build(const FlicFile& file)
{
    const bool flc = file.type == FLIC_TYPE_FLC;
    Bytes out(FLIC_HEADER_SIZE, 0);
    if (file.prefix) append_frame(out, *file.prefix);
    std::vector<std::size_t> offsets;
    for (const FlicFrame& frame : file.frames) {
        offsets.push_back(out.size());
        append_frame(out, frame);
    }
    if (file.ring_frame) {
        offsets.push_back(out.size());
        append_frame(out, *file.ring_frame);
    }
    const std::size_t first_frame = offsets.empty() ? out.size() : offsets[0];
    const std::size_t second_frame = offsets.size() > 1 ? offsets[1] : 0;

    put_le32(&out[0], file.size_field.value_or(static_cast<std::uint32_t>(out.size())));
    put_le16(&out[4], file.type);
    put_le16(&out[6], file.frames_field.value_or(static_cast<std::uint16_t>(file.frames.size())));
    put_le16(&out[8], file.width);
    put_le16(&out[10], file.height);
    put_le16(&out[12], file.depth);
    put_le16(&out[14], file.flags);
    put_le32(&out[16], file.speed);
    put_le32(&out[80], file.oframe1.value_or(flc ? static_cast<std::uint32_t>(first_frame) : 0));
    put_le32(&out[84], file.oframe2.value_or(flc ? static_cast<std::uint32_t>(second_frame) : 0));
    return out;
}

bool flic_write_file(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}
