// inspect_krf: one KRF file read as krfshow reads one pass of it, each check
// in the order in which krfshow makes it, so that the first fault found is the
// one on which krfshow would stop, with the same message.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <lzo/lzo1c.h>

#include "krf_blocks.h"

#include "inspect.h"

namespace {

struct Inspection {
    std::FILE* file;
    KrfInfo& info;
    std::uint64_t offset = 0;  // bytes read so far: the offset of the next byte

    // Reads up to `count` bytes and returns how many came. A read error makes
    // the file unreadable; the caller stops at a short read either way.
    std::size_t read(void* into, std::size_t count)
    {
        const std::size_t got = count ? std::fread(into, 1, count, file) : 0;
        offset += got;
        if (got != count && std::ferror(file) && info.readable) {
            info.readable = false;
            info.read_error = std::strerror(errno ? errno : EIO);
        }
        return got;
    }

    // Records the fault and returns false, so that a check reads
    // `if (...) return fault(...);`.
    bool fault(const char* message, std::uint64_t at, int record)
    {
        if (info.readable) info.fault = {message, at, record};
        return false;
    }

    void note(const char* message, std::uint64_t at, int record)
    {
        if (info.notes++ == 0) info.first_note = {message, at, record};
    }
};

bool check_anim_header(Inspection& in)
{
    KrfInfo& info = in.info;
    std::uint8_t bytes[ANIM_HEADER_SIZE] = {};
    const std::size_t got = in.read(bytes, sizeof bytes);
    if (!info.readable) return false;
    // Bytes that the file does not supply stay 0, as in krfshow.
    const AnimHeader header = decode_anim_header(bytes);
    if (!anim_header_magic_ok(header)) {
        std::uint64_t at = 0;
        while (bytes[at] == KRF_MAGIC[at]) ++at;
        return in.fault("Not a KRFNIM file", at, -1);
    }
    if (header.version != 1 && header.version != 2)
        return in.fault("Unknown KRF version. This player only supports KRF version 1 and 2", 6, -1);
    if (got != ANIM_HEADER_SIZE) return in.fault("KRF file ends inside its header", 0, -1);
    info.header = header;
    info.header_read = true;
    if (header.width > 1024) return in.fault("Unsupported resolution. Only up to 1024x768 supported", 9, -1);
    if (header.height > 768) return in.fault("Unsupported resolution. Only up to 1024x768 supported", 11, -1);
    return true;
}

bool check_palette(Inspection& in, std::uint64_t record_offset, int record)
{
    std::uint8_t palette[PALETTE_SIZE];
    if (in.read(palette, sizeof palette) != sizeof palette)
        return in.fault("KRF file ends inside a record", record_offset, record);
    for (std::uint8_t value : palette)
        if (value > 63) {
            in.note("Colour value above 63", record_offset, record);
            break;
        }
    in.info.palette_records++;
    in.info.palette_bytes += in.offset - record_offset;
    return true;
}

// The blocks of one image record, each read into `block_buffer` and applied to
// `frame` (a scratch frame: where a block lands does not depend on what the
// frame holds, so one pass of checks stands for every pass).
bool check_image(Inspection& in, std::uint16_t block_count, int record, std::span<std::uint8_t> frame,
                 std::span<std::uint8_t> block_buffer)
{
    KrfInfo& info = in.info;
    const int version = info.header.version;
    const std::size_t width = info.header.width;
    const std::size_t header_size = block_header_size(version);
    std::size_t position = 0;
    for (unsigned block = 0; block < block_count; ++block) {
        const std::uint64_t at = in.offset;
        std::uint8_t bytes[7];
        if (in.read(bytes, header_size) != header_size) return in.fault("KRF file ends inside a record", at, record);
        const BlockHeader header = decode_block_header(std::span<const std::uint8_t>(bytes, header_size), version);
        if (header.size > block_buffer.size()) return in.fault("Block larger than the block buffer", at, record);
        if (in.read(block_buffer.data(), header.size) != header.size)
            return in.fault("KRF file ends inside a record", at, record);
        const KrfBlockApplied applied = krf_apply_block(header, block_buffer.first(header.size), frame, width, position);
        if (applied.fault) return in.fault(applied.fault, at, record);
        const std::size_t start = applied.start;
        position = applied.end;
        if (header.kind == BLOCK_LZO) {
            info.blocks.lzo_blocks++;
            info.blocks.lzo_bytes += header.size;
        } else {
            info.blocks.skip_blocks++;
            info.blocks.skip_bytes += header.size;
        }
        if (width > 0 && (position == start || start % width != 0 || (position - start) % width != 0))
            in.note("Block does not cover whole lines", at, record);
        if (header.size > info.blocks.largest_block || info.blocks.lzo_blocks + info.blocks.skip_blocks == 1) {
            info.blocks.largest_block = header.size;
            info.blocks.largest_block_kind = header.kind;
            info.blocks.largest_block_offset = at;
        }
    }
    return true;
}

bool check_records(Inspection& in)
{
    KrfInfo& info = in.info;
    const std::size_t pixels = std::size_t{info.header.width} * info.header.height;
    std::vector<std::uint8_t> frame(pixels);
    std::vector<std::uint8_t> block_buffer(krf_block_buffer_size(pixels));
    for (int record = 0; record < info.header.record_count; ++record) {
        const std::uint64_t at = in.offset;
        std::uint8_t bytes[RECORD_HEADER_SIZE];
        const std::size_t got = in.read(bytes, sizeof bytes);
        if (got == 0) return in.fault("KRF file ends before its last record", at, record);
        if (got != sizeof bytes) return in.fault("KRF file ends inside a record", at, record);
        const RecordHeader header = decode_record_header(bytes);
        if (header.type == RECORD_IMAGE) {
            // The counts cover whole records only: a faulty record's blocks are not counted.
            const KrfBlockTotals before = info.blocks;
            if (!check_image(in, header.block_count, record, frame, block_buffer)) {
                info.blocks = before;
                return false;
            }
            info.image_records++;
            info.image_bytes += in.offset - at;
        } else if (header.type == RECORD_PALETTE) {
            if (!check_palette(in, at, record)) return false;
        } else {
            return in.fault("Unknown frame type", at, record);
        }
        info.records.push_back({at, header.type, header.type == RECORD_IMAGE ? header.block_count : std::uint16_t{0},
                                in.offset - at});
    }
    return true;
}

// The sound records that follow the counted ones and end exactly at the end
// of the file (a record count written too low): their number, or 0 when the
// bytes after the counted records are anything else.
std::uint32_t count_whole_records(Inspection& in)
{
    KrfInfo rest;
    rest.header = in.info.header;
    rest.header.record_count = static_cast<std::uint16_t>(0xFFFF - in.info.header.record_count);
    Inspection more{in.file, rest, in.offset};
    check_records(more);
    in.offset = more.offset;
    if (!rest.readable) {
        in.info.readable = false;
        in.info.read_error = rest.read_error;
    }
    const bool ends_after_a_record = rest.fault.message == "KRF file ends before its last record";
    return ends_after_a_record ? static_cast<std::uint32_t>(rest.records.size()) : 0;
}

}  // namespace

KrfInfo inspect_krf(std::FILE* file)
{
    KrfInfo info;
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready) {
        info.readable = false;
        info.read_error = "LZO configuration check failed";
        return info;
    }
    Inspection in{file, info};
    const bool whole = check_anim_header(in) && check_records(in);
    // The rest of the file: after the last record krfshow never reads it
    // (each pass ends there); after a fault it is only counted.
    const std::uint64_t checked = in.offset;
    if (whole) info.trailing_records = count_whole_records(in);
    // A regular file says its size; anything else (a pipe, a device, which
    // may never end) is read on only up to KRF_INSPECT_REST_BYTES.
    struct stat status;
    const int fd = fileno(file);
    if (info.readable && fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        info.file_bytes = std::max<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), in.offset);
    } else {
        std::uint8_t rest[1 << 16];
        const std::uint64_t limit = std::max(checked + KRF_INSPECT_REST_BYTES, in.offset);
        for (std::size_t want = 1; info.readable && in.offset < limit && want > 0;) {
            want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof rest, limit - in.offset));
            if (in.read(rest, want) != want) break;
        }
        info.size_known = !info.readable || in.offset < limit || std::fgetc(file) == EOF;
        info.file_bytes = in.offset;
    }
    if (whole) info.trailing_bytes = info.file_bytes - checked;
    return info;
}
