/*
 * Turns the bytes of a KRF file into records, then replays those records into the full picture
 * after each image record. parse_krf checks the structure and leaves the payloads encoded;
 * replay_krf decodes them, so a damaged payload shows up only there. Replay carries one frame and
 * one palette from record to record, which makes record order matter. Both stop at the first fault
 * and return no partial result.
 */
#include "krf_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include "byte_io.h"

namespace {

std::optional<KrfFile> fail(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return std::nullopt;
}

// The tests' own reading of a skip-run stream, apart from krfshow's decoder
// so that a fault there does not show on both sides: packets of skip, copy
// and copy pixels, each inside the stream and the frame. The position after
// the last pixel, or nothing when a packet does not fit.
std::optional<std::size_t> skip_runs_onto(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& frame,
                                          std::size_t position)
{
    // Each packet is a skip byte, a copy byte and then the pixels to copy. From position 10, the
    // bytes 3 2 9 9 leave pixels 10 to 12 alone, write 9 to pixels 13 and 14, and return 15.
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 2) return std::nullopt;
        const std::size_t skip = stream[at], copy = stream[at + 1];
        at += 2;
        // Both limits are checked before the copy, as copy_n checks nothing itself. Skipped pixels
        // count too, so a packet that only skips cannot leave the frame either.
        if (stream.size() - at < copy || position + skip + copy > frame.size()) return std::nullopt;
        position += skip;
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), copy,
                    frame.begin() + static_cast<std::ptrdiff_t>(position));
        position += copy;
        at += copy;
    }
    return position;
}

}  // namespace

std::vector<std::uint8_t> read_file_bytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, which parse_krf then reports as shorter
    // than its header.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<KrfFile> parse_krf(const std::vector<std::uint8_t>& bytes, std::string* error)
{
    if (bytes.size() < ANIM_HEADER_SIZE) return fail(error, "shorter than its header");
    KrfFile file;
    file.header = decode_anim_header(std::span<const std::uint8_t, ANIM_HEADER_SIZE>(bytes.data(), ANIM_HEADER_SIZE));
    if (!anim_header_magic_ok(file.header)) return fail(error, "bad magic");
    const int version = file.header.version;
    if (version != 1 && version != 2) return fail(error, "bad version");
    ByteReader in(std::span<const std::uint8_t>(bytes).subspan(ANIM_HEADER_SIZE));
    for (unsigned r = 0; r < file.header.record_count; ++r) {
        KrfRecord record;
        record.header.type = in.u8();
        record.header.block_count = in.u16();
        if (record.header.type == RECORD_PALETTE) {
            auto palette = in.bytes(PALETTE_SIZE);
            record.palette.assign(palette.begin(), palette.end());
        } else if (record.header.type == RECORD_IMAGE) {
            for (unsigned b = 0; b < record.header.block_count; ++b) {
                KrfBlock block;
                auto header = in.bytes(block_header_size(version));
                // Leaves only the block loop, before a short header is decoded; the check after
                // the record's branches reports the early end.
                if (in.failed()) break;
                block.header = decode_block_header(header, version);
                if (block.header.kind != BLOCK_LZO && block.header.kind != BLOCK_SKIP)
                    return fail(error, "bad block kind in record " + std::to_string(r));
                auto payload = in.bytes(block.header.size);
                block.payload.assign(payload.begin(), payload.end());
                record.blocks.push_back(std::move(block));
            }
        } else {
            return fail(error, "bad record type in record " + std::to_string(r));
        }
        if (in.failed()) return fail(error, "ends inside record " + std::to_string(r));
        file.records.push_back(std::move(record));
    }
    if (!in.at_end()) return fail(error, std::to_string(in.remaining()) + " bytes after the last record");
    return file;
}

std::optional<std::vector<KrfImage>> replay_krf(const KrfFile& file, std::string* error)
{
    // Being static, this runs lzo_init once per process, and later calls reuse its result.
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready) {
        if (error) *error = "lzo_init failed";
        return std::nullopt;
    }
    const std::size_t width = file.header.width;
    // Kept across records, because lines and pixels that a record skips still show the previous
    // image.
    std::vector<std::uint8_t> frame(width * file.header.height, 0);
    std::vector<std::uint8_t> palette(PALETTE_SIZE, 0);
    std::vector<KrfImage> images;
    for (std::size_t r = 0; r < file.records.size(); ++r) {
        const KrfRecord& record = file.records[r];
        if (record.header.type == RECORD_PALETTE) {
            palette = record.palette;
            continue;
        }
        std::size_t position = 0;
        for (const KrfBlock& block : record.blocks) {
            // Lines are skipped from the end of the previous block, not from the top: at width
            // 100, a block that ended at 300 followed by skip_lines 2 starts at 500.
            position += block.header.skip_lines * width;
            const std::size_t start = position;
            if (position > frame.size()) {
                if (error) *error = "skip_lines past the frame in record " + std::to_string(r);
                return std::nullopt;
            }
            if (block.header.kind == BLOCK_LZO) {
                // Room left in the frame on the way in, bytes decoded on the way out; the limit
                // keeps the decompressor inside the frame.
                lzo_uint written = frame.size() - position;
                const int result = lzo1c_decompress_safe(block.payload.data(), block.payload.size(),
                                                         frame.data() + position, &written, nullptr);
                if (result != LZO_E_OK) {
                    if (error) *error = "LZO error " + std::to_string(result) + " in record " + std::to_string(r);
                    return std::nullopt;
                }
                position += written;
            } else {
                const std::optional<std::size_t> end = skip_runs_onto(block.payload, frame, position);
                if (!end) {
                    if (error) *error = "bad skip runs in record " + std::to_string(r);
                    return std::nullopt;
                }
                position = *end;
            }
            // A block must advance by at least one line and by whole lines: at width 100, 200
            // pixels pass and 250 do not. Testing width first avoids a remainder by zero.
            if (position == start || (width && (position - start) % width != 0)) {
                if (error) *error = "block of no whole lines in record " + std::to_string(r);
                return std::nullopt;
            }
        }
        // Stores copies, so later records do not alter earlier images. An image record without
        // blocks repeats the previous picture under the current palette.
        images.push_back({frame, palette});
    }
    return images;
}
