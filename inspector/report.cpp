// write_krf_report: one block of aligned "name value" lines per file.
#include <cinttypes>

#include "inspect.h"

namespace krfinfo {

namespace {

// The longest label, "palette records", has 15 characters, so 17 leaves at least two spaces before
// every value.
constexpr int label_width = 17;

void line(std::FILE* out, const char* label, const std::string& value)
{
    std::fprintf(out, "  %-*s%s\n", label_width, label, value.c_str());
}

std::string count_and_bytes(std::uint64_t count, std::uint64_t bytes)
{
    return std::to_string(count) + " (" + std::to_string(bytes) + " bytes)";
}

// "at byte 788 (record 1): Unknown block type."
std::string where(const KrfFault& at)
{
    std::string text = "at byte " + std::to_string(at.offset);
    // Record indexes count from 0; -1 stands for the file header, which gets no record clause.
    if (at.record >= 0) text += " (record " + std::to_string(at.record) + ")";
    return text + ": " + at.message;
}

void record_lines(std::FILE* out, const KrfInfo& info)
{
    std::fprintf(out, "  %6s %10s  %-8s %6s %9s\n", "record", "offset", "type", "blocks", "bytes");
    for (std::size_t i = 0; i < info.records.size(); ++i) {
        const KrfRecordInfo& record = info.records[i];
        const bool image = record.type == RECORD_IMAGE;
        // The string made for the block count lives until the whole call ends, so its c_str()
        // stays valid while it is printed.
        std::fprintf(out, "  %6zu %10" PRIu64 "  %-8s %6s %9" PRIu64 "\n", i, record.offset,
                     image ? "image" : "palette", image ? std::to_string(record.block_count).c_str() : "-",
                     record.bytes);
    }
}

}  // namespace

void write_krf_report(std::FILE* out, const std::string& name, const KrfInfo& info, bool verbose)
{
    std::fprintf(out, "%s:\n", name.c_str());
    // Returning here means that the last else below is reached only with a fault message to print.
    if (!info.readable) {
        line(out, "status", "cannot be read: " + info.read_error);
        return;
    }
    // Also put before the trailing bytes, which are worked out from file_bytes and so are a lower
    // bound too.
    const std::string more = info.size_known ? "" : "more than ";
    line(out, "file size", more + std::to_string(info.file_bytes) + " bytes" + (info.size_known ? "" : ", not read to its end"));
    // Set before the size check, so a header with a bad size still has its fields printed above
    // the fault.
    if (info.header_read) {
        const AnimHeader& header = info.header;
        line(out, "version", std::to_string(header.version));
        line(out, "records", std::to_string(header.record_count));
        line(out, "size", std::to_string(header.width) + "x" + std::to_string(header.height));
        line(out, "delay", std::to_string(header.delay) + " ms");
        // pass_ms multiplies the images counted so far, which after a fault are only part of the
        // pass; 12 images at 40 ms give 480 ms.
        if (info.well_formed()) line(out, "one pass", std::to_string(info.pass_ms()) + " ms");
        if (verbose && !info.records.empty()) record_lines(out, info);
        line(out, "palette records", count_and_bytes(info.palette_records, info.palette_bytes));
        line(out, "image records", count_and_bytes(info.image_records, info.image_bytes));
        line(out, "LZO blocks", count_and_bytes(info.blocks.lzo_blocks, info.blocks.lzo_bytes));
        line(out, "skip blocks", count_and_bytes(info.blocks.skip_blocks, info.blocks.skip_bytes));
        // The block count decides, not the size, since a largest block of 0 bytes can be a real
        // block with no payload.
        if (info.blocks.lzo_blocks + info.blocks.skip_blocks == 0)
            line(out, "largest block", "none");
        else
            line(out, "largest block", std::to_string(info.blocks.largest_block) + " bytes, " +
                                           kind_name(info.blocks.largest_block_kind) + ", at byte " +
                                           std::to_string(info.blocks.largest_block_offset));
        // After a fault trailing_bytes keeps its initial 0, which would read as a measured result.
        if (info.well_formed()) {
            std::string trailing = more + std::to_string(info.trailing_bytes);
            if (info.trailing_records)
                trailing += ", " + std::to_string(info.trailing_records) + " whole record" +
                            (info.trailing_records == 1 ? "" : "s") + " not counted in the header";
            line(out, "trailing bytes", trailing);
        }
        if (info.notes) line(out, "notes", std::to_string(info.notes) + ", the first " + where(info.first_note));
    }
    if (info.well_formed()) {
        line(out, "status", "well formed");
    } else {
        // A record is listed once it has passed whole, so a fault in record 1 of 5 gives "1 of 5
        // records".
        if (info.header_read)
            line(out, "checked", std::to_string(info.records.size()) + " of " +
                                     std::to_string(info.header.record_count) + " records");
        line(out, "status", "fault " + where(info.fault));
    }
}

}  // namespace krfinfo
