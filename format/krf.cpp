/*
 * Converts the KRF headers to bytes and back: each encoder stores at fixed offsets and its decoder
 * reads the same fields in sequence through a ByteReader, so the order of the reads is the file
 * layout. Decoding accepts any values; the magic is tested separately by anim_header_magic_ok.
 */
#include "krf.h"

#include <algorithm>

#include "byte_io.h"

void encode_anim_header(const AnimHeader& header, std::span<std::uint8_t, ANIM_HEADER_SIZE> out)
{
    std::copy(header.magic.begin(), header.magic.end(), out.begin());
    out[6] = header.version;
    // The 7 here must stay equal to ANIM_HEADER_RECORD_COUNT_OFFSET.
    put_le16(&out[7], header.record_count);
    put_le16(&out[9], header.width);
    put_le16(&out[11], header.height);
    put_le32(&out[13], header.delay);
}

AnimHeader decode_anim_header(std::span<const std::uint8_t, ANIM_HEADER_SIZE> in)
{
    ByteReader reader(in);
    AnimHeader header;
    auto magic = reader.bytes(6);
    std::copy(magic.begin(), magic.end(), header.magic.begin());
    header.version = reader.u8();
    header.record_count = reader.u16();
    header.width = reader.u16();
    header.height = reader.u16();
    header.delay = reader.u32();
    return header;
}

bool anim_header_magic_ok(const AnimHeader& header) { return header.magic == KRF_MAGIC; }

void encode_record_header(const RecordHeader& header, std::span<std::uint8_t, RECORD_HEADER_SIZE> out)
{
    out[0] = header.type;
    put_le16(&out[1], header.block_count);
}

RecordHeader decode_record_header(std::span<const std::uint8_t, RECORD_HEADER_SIZE> in)
{
    ByteReader reader(in);
    RecordHeader header;
    header.type = reader.u8();
    header.block_count = reader.u16();
    return header;
}

void encode_block_header(const BlockHeader& header, int version, std::span<std::uint8_t> out)
{
    put_le16(&out[0], header.skip_lines);
    std::size_t at = 2;
    // The kind byte moves size from offset 2 to 3, in step with block_header_size_offset: version
    // 1 ends at byte 5, any other at byte 6.
    if (version != 1) out[at++] = header.kind;
    put_le32(&out[at], header.size);
}

BlockHeader decode_block_header(std::span<const std::uint8_t> in, int version)
{
    ByteReader reader(in);
    BlockHeader header;
    header.skip_lines = reader.u16();
    // Version 1 must not consume a byte here, or size would be read one byte late.
    header.kind = version == 1 ? BLOCK_LZO : reader.u8();
    header.size = reader.u32();
    return header;
}
