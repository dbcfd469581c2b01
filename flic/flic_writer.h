// The FLI/FLC writer: builds Autodesk Animator FLI (0xAF11) and Animator Pro
// FLC (0xAF12) files in memory, for the demo animation and for test fixtures.
// The type ids and record layouts it writes are those of flic_format.h.
//
// What a file holds (plain records, built into bytes by flic_build)
//   FlicChunk         one chunk: type, payload, optionally a wrong `size`.
//   FlicFrame         one frame record: type (0xF1FA unless set), chunks.
//   FlicFile          the 128-byte header's fields, an optional FLC prefix
//                     chunk, the frames and an optional ring frame; every
//                     computed header field can be overridden.
//
// Chunk encoders, from frame content (a frame is width x height palette
// indices, row after row; a palette is 256 entries of red, green, blue)
//   flic_color_256    COLOR_256: the whole palette (8-bit values), one packet.
//   flic_color_64     COLOR_64: the whole palette (6-bit values), one packet.
//   flic_color_range  COLOR_256 or COLOR_64: one packet for a range of entries.
//   flic_color_changes COLOR_256 or COLOR_64: one packet per run of entries
//                     that differ between two palettes.
//   flic_color_packets COLOR_256 or COLOR_64 from explicit packets.
//   flic_byte_run     BYTE_RUN: a whole frame.
//   flic_delta_fli    DELTA_FLI: the lines that differ from the previous frame.
//   flic_delta_flc    DELTA_FLC: the pixel pairs that differ from the previous
//                     frame; the last pixel of an odd-width line by its opcode.
//   flic_black        BLACK: no payload.
//   flic_copy         FLI_COPY: the whole frame, width x height bytes.
//   flic_pstamp       PSTAMP: a postage stamp (a small BYTE_RUN image).
//
// Whole animations
//   flic_animation    a playable FlicFile from a list of images: palette and
//                     BYTE_RUN first, then deltas, palette chunks where the
//                     palette changes, and a ring frame back to the first image.
//   flic_animation_first_frame, flic_animation_next_frame
//                     its frames one at a time (krfexport, which has one image
//                     at a time).
//
// Output
//   flic_build        a FlicFile as the bytes of the file; every chunk padded
//                     to an even size (the pad byte counted in its size).
//   flic_write_file   writes bytes to a file.
//
// The encoders write only what every reader decodes alike: no BYTE_RUN count
// of 0, no DELTA_FLI size of 0, every BYTE_RUN line exactly `width` pixels,
// every packet inside its line. Compactness comes second to that. An input
// that cannot be encoded (wrong sizes, lines too wide for the packet counts)
// throws std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flic_format.h"

struct FlicChunk {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> payload;
    // Written as the chunk's `size` instead of payload.size() + 6 (truncated,
    // oversized or below-6 fixtures); the payload is written as it stands, with
    // no pad byte.
    std::optional<std::uint32_t> size = std::nullopt;
};

struct FlicFrame {
    std::uint16_t type = FLIC_FRAME_TYPE;
    std::vector<FlicChunk> chunks;
    std::optional<std::uint32_t> size;          // instead of the frame's true length
    std::optional<std::uint16_t> chunk_count;   // instead of chunks.size()
};

struct FlicFile {
    std::uint16_t type = FLIC_TYPE_FLC;
    std::uint16_t width = 320;
    std::uint16_t height = 200;
    std::uint16_t depth = 8;
    std::uint16_t flags = 0;
    std::uint32_t speed = 70;  // 32 bits at offset 16: 1/70 s in an FLI, milliseconds in an FLC

    // A prefix chunk between the header and the first frame (an FLC's; written
    // whenever set), laid out like a frame record: give it the type
    // FLIC_PREFIX_TYPE and its subchunks. oframe1 points past it.
    std::optional<FlicFrame> prefix;
    std::vector<FlicFrame> frames;
    // Written after `frames` and not counted in the header's `frames`.
    std::optional<FlicFrame> ring_frame;

    // Header overrides; each, when set, is written instead of the computed value.
    std::optional<std::uint32_t> size_field;    // offset 0; computed: the file's length
    std::optional<std::uint16_t> frames_field;  // offset 6; computed: frames.size()
    std::optional<std::uint32_t> oframe1;       // offset 80; computed for FLC: first frame, 0 in FLI
    std::optional<std::uint32_t> oframe2;       // offset 84; computed for FLC: second frame record, 0 in FLI
};

// One colour packet: skip entries, then rgb.size() / 3 entries (1 to 256;
// 256 is written as the count 0).
struct FlicColorPacket {
    std::uint8_t skip = 0;
    std::vector<std::uint8_t> rgb;
};

// One image of an animation: its pixels and the palette it is shown with
// (8-bit values in an FLC, written as COLOR_256; 6-bit values in an FLI,
// written as COLOR_64).
struct FlicImage {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;
};

// ---- chunk encoders ----
FlicChunk flic_color_256(std::span<const std::uint8_t> palette);
FlicChunk flic_color_64(std::span<const std::uint8_t> palette);
// `count` entries from entry `first` (first + count <= 256, count >= 1).
FlicChunk flic_color_range(std::uint16_t type, std::span<const std::uint8_t> palette, int first, int count);
// Packets for the entries of `current` that differ from `previous`; no
// packet when nothing differs.
FlicChunk flic_color_changes(std::uint16_t type, std::span<const std::uint8_t> previous,
                             std::span<const std::uint8_t> current);
FlicChunk flic_color_packets(std::uint16_t type, std::span<const FlicColorPacket> packets);

// A line whose packets would not fit its count byte is written as literals.
FlicChunk flic_byte_run(std::span<const std::uint8_t> frame, int width, int height);
// From the first changed line to the last; nothing changed: first line 0, 0 lines.
FlicChunk flic_delta_fli(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current, int width,
                         int height);
// Changed lines only, unchanged ones passed by line-skip words; nothing
// changed: one line with no packets (a payload of 4 bytes, as Pillow wants).
FlicChunk flic_delta_flc(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current, int width,
                         int height);
FlicChunk flic_black();
// Note: ffmpeg takes an FLI_COPY only when its payload is the frame with every
// line padded to a multiple of 4 bytes; this writes width x height bytes.
FlicChunk flic_copy(std::span<const std::uint8_t> frame, int width, int height);
// Height, width, xlate 1, then the stamp as a BYTE_RUN subchunk; readers skip it.
FlicChunk flic_pstamp(std::span<const std::uint8_t> stamp, int width, int height);

// ---- whole animations ----
// `type` FLIC_TYPE_FLI (DELTA_FLI, COLOR_64) or FLIC_TYPE_FLC (DELTA_FLC,
// COLOR_256). The first frame carries the whole palette and a BYTE_RUN; a
// later frame carries the palette entries that changed (if any) and the delta
// from the image before it. The ring frame, when asked for, leads from the
// last image back to the first.
FlicFile flic_animation(std::uint16_t type, int width, int height, std::uint32_t speed,
                        std::span<const FlicImage> images, bool ring_frame);
// Its frames one at a time, for a writer that has one image at a time: the
// first (the whole palette, BYTE_RUN), and each later one from the image
// before it (the changed palette entries, if any, and the delta).
FlicFrame flic_animation_first_frame(std::uint16_t type, const FlicImage& image, int width, int height);
FlicFrame flic_animation_next_frame(std::uint16_t type, const FlicImage& from, const FlicImage& to, int width,
                                    int height);

// ---- output ----
std::vector<std::uint8_t> flic_build(const FlicFile& file);
// False when the file cannot be created or written completely.
bool flic_write_file(const std::string& path, std::span<const std::uint8_t> bytes);
