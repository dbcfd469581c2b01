// The FLI/FLC layout: Autodesk Animator FLI (0xAF11) and Animator Pro FLC
// (0xAF12) files, as krfmake's reader, the FLI/FLC writer and the tests see
// them. Every field is read through the bounded ByteReader (byte_io.h).
//
// Type ids and sizes
//   FLIC_TYPE_FLI, FLIC_TYPE_FLC   the file header's `type`.
//   FLIC_FRAME_TYPE                a frame record; FLIC_FRAME_TYPE_LENIENT is a
//                                  frame whose unknown chunks are skipped.
//   FLIC_PREFIX_TYPE               an FLC's prefix chunk before the first frame.
//   FLIC_COLOR_256 ... FLIC_PSTAMP the chunk types, by their published names.
//
// Layouts (little-endian, field by field)
//   FlicHeader        the 128-byte file header; flic_read_header.
//   FlicFrameHeader   the 16-byte header of a frame record; flic_read_frame_header.
//   FlicChunkHeader   the 6-byte header of a chunk; flic_read_chunk_header.
//   flic_first_frame  where the first frame record starts: oframe1 in an FLC,
//                     right after the header in an FLI.
//
// Walker (a whole file in memory)
//   flic_walk         the frame records and their chunks, frame after frame,
//                     each frame's chunks at their own sizes (by_chunks: an
//                     FLI_COPY chunk short of its pixels to their end, where
//                     its frame holds them, as krfmake reads it), every header
//                     checked against the end of the file.
//
// FLI_COPY
//   flic_copy_length  how far an FLI_COPY chunk's payload reaches, its size
//                     short of the frame's pixels or not: the walker's rule
//                     and krfmake's reader's.
//
// Colour chunks
//   flic_read_colours the packets of a COLOR_256 or COLOR_64 chunk's payload
//                     into a palette of DAC values, as krfmake's reader and
//                     the palette files of -C both take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_io.h"

inline constexpr std::uint16_t FLIC_TYPE_FLI = 0xAF11;
inline constexpr std::uint16_t FLIC_TYPE_FLC = 0xAF12;
inline constexpr std::uint16_t FLIC_FRAME_TYPE = 0xF1FA;
inline constexpr std::uint16_t FLIC_FRAME_TYPE_LENIENT = 0x00A1;
inline constexpr std::uint16_t FLIC_PREFIX_TYPE = 0xF100;

inline constexpr std::size_t FLIC_HEADER_SIZE = 128;
inline constexpr std::size_t FLIC_FRAME_HEADER_SIZE = 16;
inline constexpr std::size_t FLIC_CHUNK_HEADER_SIZE = 6;
inline constexpr std::size_t FLIC_PALETTE_SIZE = 768;

// Chunk types, by their published names.
inline constexpr std::uint16_t FLIC_COLOR_256 = 4;
inline constexpr std::uint16_t FLIC_DELTA_FLC = 7;
inline constexpr std::uint16_t FLIC_COLOR_64 = 11;
inline constexpr std::uint16_t FLIC_DELTA_FLI = 12;
inline constexpr std::uint16_t FLIC_BLACK = 13;
inline constexpr std::uint16_t FLIC_BYTE_RUN = 15;
inline constexpr std::uint16_t FLIC_FLI_COPY = 16;
inline constexpr std::uint16_t FLIC_PSTAMP = 18;

// The 128-byte file header, the fields that anything here reads or writes.
struct FlicHeader {
    std::uint32_t size = 0;     // offset 0: the file's length
    std::uint16_t type = 0;     // offset 4: FLIC_TYPE_FLI or FLIC_TYPE_FLC
    std::uint16_t frames = 0;   // offset 6: frame records, the ring frame not counted
    std::uint16_t width = 0;    // offset 8
    std::uint16_t height = 0;   // offset 10
    std::uint16_t depth = 0;    // offset 12
    std::uint16_t flags = 0;    // offset 14
    std::uint32_t speed = 0;    // offset 16: FLI 1/70 s (16 bits, then two zero bytes); FLC milliseconds
    std::uint32_t oframe1 = 0;  // offset 80: FLC, the file offset of the first frame
    std::uint32_t oframe2 = 0;  // offset 84: FLC, the file offset of the second frame
};

struct FlicFrameHeader {
    std::uint32_t size = 0;     // the whole record, header included
    std::uint16_t type = 0;     // FLIC_FRAME_TYPE, FLIC_FRAME_TYPE_LENIENT or FLIC_PREFIX_TYPE
    std::uint16_t chunks = 0;
};

struct FlicChunkHeader {
    std::uint32_t size = 0;     // the whole chunk, header included
    std::uint16_t type = 0;
};

// Each reads its record's whole size from `in` (short input sets in.failed()).
FlicHeader flic_read_header(ByteReader& in);
FlicFrameHeader flic_read_frame_header(ByteReader& in);
FlicChunkHeader flic_read_chunk_header(ByteReader& in);

std::size_t flic_first_frame(const FlicHeader& header);

struct FlicChunkEntry {
    std::size_t offset;         // of the chunk's header in the file
    FlicChunkHeader header;
};

struct FlicFrameEntry {
    std::size_t offset;         // of the frame's header in the file
    FlicFrameHeader header;
    std::vector<FlicChunkEntry> chunks;
    std::size_t chunks_end;     // where its last chunk ends, at the chunks' own sizes
};

struct FlicWalk {
    FlicHeader header;
    std::vector<FlicFrameEntry> frames;
    // Where the walk stopped: the end of the last frame walked, taken at its
    // chunks (as krfmake reads) or at its header's size (as flic_walk was asked).
    std::size_t end = 0;
    std::string error;          // why the walk stopped early; empty when it did not
};

// How the walk moves from one frame record to the next.
enum class FlicStep {
    by_chunks,      // where the frame's last chunk ends, as krfmake reads a file
    by_frame_size,  // at the frame header's `size`
};

// Walks the frames from flic_first_frame on: the header's count of frames, or
// (all_records) every record up to the end of the file, the ring frame too.
// Stops with `error` set at a header that runs past the end of the file, a
// chunk or frame size below its header's, or a file shorter than its header.
FlicWalk flic_walk(std::span<const std::uint8_t> file, FlicStep step = FlicStep::by_chunks,
                   bool all_records = false);

// The length of an FLI_COPY chunk's payload: `length` (its size less its
// header) when that holds the frame's `pixels`; some writers give the chunk
// a size short of the pixels it holds, and then, when the `room` from the
// payload's start to its frame's end (or the file's, where that comes first)
// holds them, the pixels. Else `length` as it stands, short of the pixels.
constexpr std::uint64_t flic_copy_length(std::uint64_t length, std::uint64_t pixels, std::uint64_t room)
{
    return length < pixels && pixels <= room ? pixels : length;
}

// Why a colour chunk's packets stopped short.
enum class FlicColoursFault {
    none,
    ends_inside_packet,  // a count or a colour lies past the payload's end
    past_entry_255,      // a packet's colours run past the palette's last entry
};

// A colour chunk's payload (the bytes after its header, as many of them as
// there are) into `palette`, 256 entries of red, green, blue: a 16-bit count
// of packets, each an 8-bit skip, an 8-bit count of colours (0 stands for
// 256) and that many triples. COLOR_256 bytes are shifted right by 2 (0 to
// 255 becomes 0 to 63); COLOR_64 bytes are taken as they stand. The entries
// that no packet reaches keep their values; at a fault the packets before it
// have been taken.
FlicColoursFault flic_read_colours(std::span<const std::uint8_t> payload, std::uint16_t chunk_type,
                                   std::span<std::uint8_t, FLIC_PALETTE_SIZE> palette);
