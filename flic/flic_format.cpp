// The FLI/FLC layout: header readers, the frame and chunk walker, the colour
// chunks' packets.
#include "flic_format.h"

#include <algorithm>

FlicHeader flic_read_header(ByteReader& in)
{
    FlicHeader header;
    header.size = in.u32();
    header.type = in.u16();
    header.frames = in.u16();
    header.width = in.u16();
    header.height = in.u16();
    header.depth = in.u16();
    header.flags = in.u16();
    header.speed = in.u32();
    // The fields above take 20 bytes, so skipping 60 lands on oframe1 at offset 80.
    in.skip(80 - 20);
    header.oframe1 = in.u32();
    header.oframe2 = in.u32();
    // Reading stands at offset 88 here; the last 40 bytes are skipped so that the whole 128-byte
    // header is consumed.
    in.skip(FLIC_HEADER_SIZE - 88);
    return header;
}

FlicFrameHeader flic_read_frame_header(ByteReader& in)
{
    FlicFrameHeader header;
    header.size = in.u32();
    header.type = in.u16();
    header.chunks = in.u16();
    in.skip(FLIC_FRAME_HEADER_SIZE - 8);
    return header;
}

FlicChunkHeader flic_read_chunk_header(ByteReader& in)
{
    FlicChunkHeader header;
    header.size = in.u32();
    header.type = in.u16();
    return header;
}

std::size_t flic_first_frame(const FlicHeader& header)
{
    // Any type other than FLC counts as FLI here. An FLC's oframe1 comes straight from the file,
    // so flic_walk tests it against the file's length before reading there.
    return header.type == FLIC_TYPE_FLC ? header.oframe1 : FLIC_HEADER_SIZE;
}

namespace {

// How far a chunk reaches: by its size, except an FLI_COPY chunk, read as
// krfmake reads it.
std::size_t chunk_span(const FlicChunkEntry& chunk, const FlicFrameEntry& frame, const FlicHeader& header,
                       FlicStep step, std::size_t file_size)
{
    const std::size_t by_size = chunk.header.size;
    // The subtraction of the chunk header's size below cannot wrap, because flic_walk has already
    // turned away chunks smaller than 6 bytes.
    if (step != FlicStep::by_chunks || chunk.header.type != FLIC_FLI_COPY) return by_size;
    const std::size_t start = chunk.offset + FLIC_CHUNK_HEADER_SIZE;
    const std::size_t end = std::min<std::size_t>(std::size_t{frame.offset} + frame.header.size, file_size);
    // A frame size that ends before the payload gives a room of 0 instead of a wrapped, huge one.
    const std::size_t room = end > start ? end - start : 0;
    const std::size_t pixels = std::size_t{header.width} * header.height;
    // For 320 x 200, a chunk size of 64000 leaves a length of 63994, short of the 64000 pixels;
    // with room for them the span is 64006, otherwise 64000.
    return FLIC_CHUNK_HEADER_SIZE + static_cast<std::size_t>(flic_copy_length(by_size - FLIC_CHUNK_HEADER_SIZE, pixels, room));
}

}  // namespace

FlicWalk flic_walk(std::span<const std::uint8_t> file, FlicStep step, bool all_records)
{
    FlicWalk walk;
    if (file.size() < FLIC_HEADER_SIZE) {
        walk.error = "shorter than its header";
        return walk;
    }
    ByteReader header(file.first(FLIC_HEADER_SIZE));
    walk.header = flic_read_header(header);
    std::size_t at = flic_first_frame(walk.header);
    walk.end = at;
    auto fits = [&](std::size_t offset, std::size_t count) {
        // Subtracting from the file's size, once the offset is known to lie inside it, avoids the
        // overflow that offset + count could have.
        return offset <= file.size() && file.size() - offset >= count;
    };
    for (unsigned f = 0; all_records ? at < file.size() : f < walk.header.frames; ++f) {
        const std::string frame_name = "frame " + std::to_string(f);
        if (!fits(at, FLIC_FRAME_HEADER_SIZE)) {
            walk.error = frame_name + " lies past the end of the file";
            return walk;
        }
        ByteReader frame_header(file.subspan(at, FLIC_FRAME_HEADER_SIZE));
        FlicFrameEntry frame{at, flic_read_frame_header(frame_header), {}, at + FLIC_FRAME_HEADER_SIZE};
        // Only by_frame_size steps by this field; a size of 0 would leave `at` on the same record,
        // and with all_records the loop would not end.
        if (step == FlicStep::by_frame_size && frame.header.size < FLIC_FRAME_HEADER_SIZE) {
            walk.error = frame_name + " is smaller than its header";
            return walk;
        }
        for (unsigned c = 0; c < frame.header.chunks; ++c) {
            const std::string chunk_name = "chunk " + std::to_string(c) + " of " + frame_name;
            if (!fits(frame.chunks_end, FLIC_CHUNK_HEADER_SIZE)) {
                walk.error = chunk_name + " lies past the end of the file";
                return walk;
            }
            ByteReader chunk_header(file.subspan(frame.chunks_end, FLIC_CHUNK_HEADER_SIZE));
            const FlicChunkEntry chunk{frame.chunks_end, flic_read_chunk_header(chunk_header)};
            if (chunk.header.size < FLIC_CHUNK_HEADER_SIZE) {
                walk.error = chunk_name + " is smaller than its header";
                return walk;
            }
            frame.chunks.push_back(chunk);
            // Only headers are tested against the file's end, so chunks_end, and with it walk.end,
            // may lie beyond it when the last payload is cut short.
            frame.chunks_end += chunk_span(chunk, frame, walk.header, step, file.size());
        }
        at = step == FlicStep::by_chunks ? frame.chunks_end : at + frame.header.size;
        // A frame is kept only once all its chunk headers are read; after an error, walk.end still
        // marks where the failed frame starts.
        walk.frames.push_back(std::move(frame));
        walk.end = at;
    }
    return walk;
}

FlicColoursFault flic_read_colours(std::span<const std::uint8_t> payload, std::uint16_t chunk_type,
                                   std::span<std::uint8_t, FLIC_PALETTE_SIZE> palette)
{
    ByteReader in(payload);
    const int shift = chunk_type == FLIC_COLOR_256 ? 2 : 0;
    const unsigned packets = in.u16();
    if (in.failed()) return FlicColoursFault::ends_inside_packet;
    unsigned index = 0;
    for (unsigned p = 0; p < packets; ++p) {
        // Skips count from the entry after the previous packet: skip 10 with 5 colours fills 10 to
        // 14, and a following skip of 3 starts at 18.
        index += in.u8();
        unsigned count = in.u8();
        if (count == 0) count = 256;
        const auto colours = in.bytes(3 * count);
        if (in.failed()) return FlicColoursFault::ends_inside_packet;
        // Tested before anything is written, which keeps the loop inside the 768 bytes: index 250
        // takes 6 colours, while 7 would reach 257.
        if (index + count > 256) return FlicColoursFault::past_entry_255;
        for (unsigned i = 0; i < 3 * count; ++i)
            palette[3 * index + i] = static_cast<std::uint8_t>(colours[i] >> shift);
        index += count;
    }
    return FlicColoursFault::none;
}
