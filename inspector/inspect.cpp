// inspect_krf: one KRF file read as krfshow reads one pass of it, each check
// in the order in which krfshow makes it, so that the first fault found is the
// one on which krfshow would stop, with the same message.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <lzo/lzo1c.h>

#include "krf_blocks.h"
#include "krf_records.h"

#include "inspect.h"

namespace krfinfo {

namespace {

// The file's bytes; a read error makes the file unreadable, and the reader
// stops at the short read it gives.
class FileSource final : public KrfSource {
public:
    FileSource(std::FILE* file, KrfInfo& info) : file_(file), info_(&info) {}

    // Where a read error is kept from now on.
    void report_to(KrfInfo& info) { info_ = &info; }

    std::size_t read(void* into, std::size_t count) override
    {
        const std::size_t got = count ? std::fread(into, 1, count, file_) : 0;
        if (got != count && std::ferror(file_) && info_->readable) {
            info_->readable = false;
            info_->read_error = std::strerror(errno ? errno : EIO);
        }
        return got;
    }

private:
    std::FILE* file_;
    KrfInfo* info_;
};

struct Inspection {
    FileSource& source;
    KrfInfo& info;

    // Records the fault and returns false, so that a check reads
    // `if (fault) return stop(fault, record);`.
    bool stop(KrfReadFault fault, int record)
    {
        if (info.readable) info.fault = {fault.message, fault.offset, record};
        return false;
    }

    void note(const char* message, std::uint64_t at, int record)
    {
        if (info.notes++ == 0) info.first_note = {message, at, record};
    }
};

bool check_anim_header(Inspection& in, std::uint64_t& offset)
{
    KrfInfo& info = in.info;
    const KrfHeaderRead read = krf_read_header(in.source);
    offset = read.got;
    if (!info.readable) return false;
    if (read.fault) return in.stop(read.fault, -1);
    info.header = read.header;
    info.header_read = true;
    if (const KrfReadFault fault = krf_check_size(read.header)) return in.stop(fault, -1);
    return true;
}

bool check_palette(Inspection& in, KrfReader& reader, int record)
{
    std::array<std::uint8_t, PALETTE_SIZE> palette;
    if (const KrfReadFault fault = reader.palette(palette)) return in.stop(fault, record);
    for (std::uint8_t value : palette)
        if (value > 63) {
            in.note("Colour value above 63", reader.record_offset(), record);
            break;
        }
    in.info.palette_records++;
    in.info.palette_bytes += reader.offset() - reader.record_offset();
    return true;
}

// The blocks of one image record, each applied to `frame` (a scratch frame:
// where a block lands does not depend on what the frame holds, so one pass of
// checks stands for every pass).
bool check_image(Inspection& in, KrfReader& reader, std::uint16_t block_count, int record,
                 std::span<std::uint8_t> frame)
{
    KrfInfo& info = in.info;
    const std::size_t width = info.header.width;
    std::size_t position = 0;
    KrfBlockRead block;
    for (unsigned i = 0; i < block_count; ++i) {
        if (const KrfReadFault fault = reader.block(block)) return in.stop(fault, record);
        const BlockHeader& header = block.header;
        const KrfBlockApplied applied = krf_apply_block(header, block.payload, frame, width, position);
        if (applied.fault) return in.stop({applied.fault, block.offset}, record);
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
            in.note("Block does not cover whole lines", block.offset, record);
        if (header.size > info.blocks.largest_block || info.blocks.lzo_blocks + info.blocks.skip_blocks == 1) {
            info.blocks.largest_block = header.size;
            info.blocks.largest_block_kind = header.kind;
            info.blocks.largest_block_offset = block.offset;
        }
    }
    return true;
}

bool check_records(Inspection& in, KrfReader& reader, std::span<std::uint8_t> frame)
{
    KrfInfo& info = in.info;
    for (int record = 0; record < info.header.record_count; ++record) {
        RecordHeader header;
        if (const KrfReadFault fault = reader.next_record(header)) return in.stop(fault, record);
        const std::uint64_t at = reader.record_offset();
        if (header.type == RECORD_IMAGE) {
            // The counts cover whole records only: a faulty record's blocks are not counted.
            const KrfBlockTotals before = info.blocks;
            if (!check_image(in, reader, header.block_count, record, frame)) {
                info.blocks = before;
                return false;
            }
            info.image_records++;
            info.image_bytes += reader.offset() - at;
        } else if (!check_palette(in, reader, record)) {
            return false;
        }
        info.records.push_back({at, header.type, header.type == RECORD_IMAGE ? header.block_count : std::uint16_t{0},
                                reader.offset() - at});
    }
    return true;
}

// The sound records that follow the counted ones and end exactly at the end
// of the file (a record count written too low): their number, or 0 when the
// bytes after the counted records are anything else.
std::uint32_t count_whole_records(Inspection& in, KrfReader& reader, std::span<std::uint8_t> frame)
{
    KrfInfo rest;
    rest.header = in.info.header;
    rest.header.record_count = static_cast<std::uint16_t>(0xFFFF - in.info.header.record_count);
    Inspection more{in.source, rest};
    in.source.report_to(rest);
    check_records(more, reader, frame);
    in.source.report_to(in.info);
    if (!rest.readable) {
        in.info.readable = false;
        in.info.read_error = rest.read_error;
    }
    const bool ends_after_a_record = rest.fault.message == KRF_ENDS_BEFORE_LAST_RECORD;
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
    FileSource source(file, info);
    Inspection in{source, info};
    std::uint64_t offset = 0;  // bytes read so far: the offset of the next byte
    bool whole = false;
    std::uint64_t checked = 0;
    if (check_anim_header(in, offset)) {
        const std::size_t pixels = std::size_t{info.header.width} * info.header.height;
        std::vector<std::uint8_t> frame(pixels);
        std::vector<std::uint8_t> block_buffer(krf_block_buffer_size(pixels));
        KrfReader reader(source, info.header, block_buffer);
        whole = check_records(in, reader, frame);
        // The rest of the file: after the last record krfshow never reads it
        // (each pass ends there); after a fault it is only counted.
        checked = reader.offset();
        if (whole) info.trailing_records = count_whole_records(in, reader, frame);
        offset = reader.offset();
    } else {
        checked = offset;
    }
    // A regular file says its size; anything else (a pipe, a device, which
    // may never end) is read on only up to KRF_INSPECT_REST_BYTES.
    struct stat status;
    const int fd = fileno(file);
    if (info.readable && fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        info.file_bytes = std::max<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), offset);
    } else {
        std::uint8_t rest[1 << 16];
        const std::uint64_t limit = std::max(checked + KRF_INSPECT_REST_BYTES, offset);
        for (std::size_t want = 1; info.readable && offset < limit && want > 0;) {
            want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof rest, limit - offset));
            const std::size_t got = source.read(rest, want);
            offset += got;
            if (got != want) break;
        }
        info.size_known = !info.readable || offset < limit || std::fgetc(file) == EOF;
        info.file_bytes = offset;
    }
    if (whole) info.trailing_bytes = info.file_bytes - checked;
    return info;
}

}  // namespace krfinfo
