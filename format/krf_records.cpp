/*
 * Pulls a KRF file forward out of a KrfSource, with no seeking back, and turns the first problem
 * met into a KrfReadFault. KrfReader does not track how much of a record's body was taken: after
 * next_record the caller must call palette once, or block block_count times, or the next header is
 * read from body bytes.
 */
#include "krf_records.h"

#include "krf_modes.h"

namespace {

constexpr char ends_inside_record[] = "KRF file ends inside a record";

}  // namespace

KrfHeaderRead krf_read_header(KrfSource& source)
{
    KrfHeaderRead result;
    std::uint8_t bytes[ANIM_HEADER_SIZE] = {};
    result.got = source.read(bytes, sizeof bytes);
    result.header = decode_anim_header(bytes);
    if (!anim_header_magic_ok(result.header)) {
        // The buffer starts zeroed, so a file holding just "KRF" stops at offset 3, its first
        // missing byte.
        std::uint64_t at = 0;
        while (bytes[at] == KRF_MAGIC[at]) ++at;
        result.fault = {"Not a KRFNIM file", at};
    } else if (result.header.version != 1 && result.header.version != 2) {
        result.fault = {"Unknown KRF version. This player only supports KRF version 1 and 2",
                        ANIM_HEADER_VERSION_OFFSET};
    } else if (result.got != ANIM_HEADER_SIZE) {
        result.fault = {"KRF file ends inside its header", 0};
    }
    return result;
}

KrfReadFault krf_check_size(const AnimHeader& header)
{
    if (display_mode_holding(header.width, header.height)) return {};
    // No mode fitted, so a width within 1024 means the height is over 768; 1100x900 is reported at
    // the width.
    return {unsupported_resolution,
            header.width > largest_display_mode.width ? ANIM_HEADER_WIDTH_OFFSET : ANIM_HEADER_HEIGHT_OFFSET};
}

KrfReader::KrfReader(KrfSource& source, const AnimHeader& header, std::span<std::uint8_t> block_buffer,
                     std::uint64_t offset)
    : source_(source), version_(header.version), block_buffer_(block_buffer), offset_(offset)
{
}

bool KrfReader::read(void* into, std::size_t count)
{
    // A short read still moves offset_ by the bytes received.
    const std::size_t got = count ? source_.read(into, count) : 0;
    offset_ += got;
    return got == count;
}

KrfReadFault KrfReader::next_record(RecordHeader& record)
{
    // Kept before reading, because palette reports its faults here too.
    record_offset_ = offset_;
    std::uint8_t bytes[RECORD_HEADER_SIZE];
    const std::size_t got = source_.read(bytes, sizeof bytes);
    offset_ += got;
    if (got == 0) return {KRF_ENDS_BEFORE_LAST_RECORD, record_offset_};
    if (got != sizeof bytes) return {ends_inside_record, record_offset_};
    record = decode_record_header(bytes);
    if (record.type != RECORD_IMAGE && record.type != RECORD_PALETTE) return {"Unknown frame type", record_offset_};
    return {};
}

KrfReadFault KrfReader::palette(std::span<std::uint8_t, PALETTE_SIZE> into)
{
    if (!read(into.data(), into.size())) return {ends_inside_record, record_offset_};
    return {};
}

KrfReadFault KrfReader::block(KrfBlockRead& block)
{
    block.offset = offset_;
    block.payload = {};
    const std::size_t size = block_header_size(version_);
    // Room for the larger, version 2 header.
    std::uint8_t bytes[7];
    if (!read(bytes, size)) return {ends_inside_record, block.offset};
    block.header = decode_block_header(std::span<const std::uint8_t>(bytes, size), version_);
    // Checked before the payload is read, which could otherwise overrun the buffer; an exact fit
    // passes.
    if (block.header.size > block_buffer_.size()) return {"Block larger than the block buffer", block.offset};
    if (!read(block_buffer_.data(), block.header.size)) return {ends_inside_record, block.offset};
    // This view lasts until the next block call overwrites the buffer.
    block.payload = block_buffer_.first(block.header.size);
    return {};
}
