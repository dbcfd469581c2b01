// The KRF container: a 17-byte AnimHeader, then record after record.
//
//   AnimHeader   magic "KRFNIM", version (1 or 2), record_count, width, height,
//                delay in milliseconds; 17 bytes.
//   RecordHeader type (RECORD_IMAGE or RECORD_PALETTE) and block_count; 3 bytes.
//                A palette record's body is the whole 768-byte Palette; an image
//                record's body is block_count blocks.
//   BlockHeader  skip_lines and size (version 1, 6 bytes); skip_lines, kind and
//                size (version 2, 7 bytes). The payload follows: an LZO1C stream
//                (BLOCK_LZO) or a skip-run stream (BLOCK_SKIP, version 2 only).
//
// Every structure is encoded and decoded field by field, little-endian, with
// no padding. krfmake writes these layouts, krfshow reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::array<std::uint8_t, 6> KRF_MAGIC = {'K', 'R', 'F', 'N', 'I', 'M'};

inline constexpr std::size_t ANIM_HEADER_SIZE = 17;
inline constexpr std::size_t RECORD_HEADER_SIZE = 3;
inline constexpr std::size_t PALETTE_SIZE = 768;  // 256 entries of red, green, blue, each 0-63

inline constexpr std::uint8_t RECORD_IMAGE = 1;
inline constexpr std::uint8_t RECORD_PALETTE = 2;

inline constexpr std::uint8_t BLOCK_LZO = 1;
inline constexpr std::uint8_t BLOCK_SKIP = 2;

// Offsets of fields inside the AnimHeader: record_count for the fill-in at
// the end of a run, the others for the faults found in them.
inline constexpr std::size_t ANIM_HEADER_VERSION_OFFSET = 6;
inline constexpr std::size_t ANIM_HEADER_RECORD_COUNT_OFFSET = 7;
inline constexpr std::size_t ANIM_HEADER_WIDTH_OFFSET = 9;
inline constexpr std::size_t ANIM_HEADER_HEIGHT_OFFSET = 11;

struct AnimHeader {
    std::array<std::uint8_t, 6> magic = KRF_MAGIC;
    std::uint8_t version = 0;
    std::uint16_t record_count = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t delay = 0;
};

struct RecordHeader {
    std::uint8_t type = 0;
    std::uint16_t block_count = 0;
};

// One type for both versions; `kind` is not stored in version 1, where every
// block is BLOCK_LZO.
struct BlockHeader {
    std::uint16_t skip_lines = 0;
    std::uint8_t kind = BLOCK_LZO;
    std::uint32_t size = 0;
};

// 6 bytes in version 1, 7 in version 2.
constexpr std::size_t block_header_size(int version) { return version == 1 ? 6 : 7; }

// Offset of `size` inside a BlockHeader of the given version.
constexpr std::size_t block_header_size_offset(int version) { return version == 1 ? 2 : 3; }

// The most bytes that LZO1C writes for `pixels` bytes of input: krfmake's
// compression buffer, and so the largest LZO block of a file.
constexpr std::size_t lzo1c_worst_case(std::size_t pixels) { return pixels + pixels / 16 + 64 + 3; }

// krfshow's block buffer for a frame of `pixels` pixels, and so the largest
// block that a file can hold: twice the frame, and never less than LZO's worst
// case for it (a block of a tiny frame can be larger than twice the frame:
// LZO's end marker alone is 3 bytes).
constexpr std::size_t krf_block_buffer_size(std::size_t pixels)
{
    return 2 * pixels > lzo1c_worst_case(pixels) ? 2 * pixels : lzo1c_worst_case(pixels);
}

void encode_anim_header(const AnimHeader& header, std::span<std::uint8_t, ANIM_HEADER_SIZE> out);
AnimHeader decode_anim_header(std::span<const std::uint8_t, ANIM_HEADER_SIZE> in);
bool anim_header_magic_ok(const AnimHeader& header);

void encode_record_header(const RecordHeader& header, std::span<std::uint8_t, RECORD_HEADER_SIZE> out);
RecordHeader decode_record_header(std::span<const std::uint8_t, RECORD_HEADER_SIZE> in);

// `out` and `in` are block_header_size(version) bytes long.
void encode_block_header(const BlockHeader& header, int version, std::span<std::uint8_t> out);
BlockHeader decode_block_header(std::span<const std::uint8_t> in, int version);
