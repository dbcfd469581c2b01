// The KRF reader: the header's checks in krfshow's order, the records one
// after another, each fault with krfshow's message and the offset of the
// header at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "krf_records.h"
#include "krf_writer.h"

namespace {

// Builds small KRF files in memory, reads each to its end or first fault, and compares the
// resulting message and offset with a table. read_all turns a file into an Outcome: the header
// must parse and pass the size check before the block buffer is sized and the KrfReader walks the
// records. Reading is sequential, so each palette or block has to be consumed before the next
// record header is asked for.
struct Outcome {
    std::string message;  // empty: every record read
    std::uint64_t offset = 0;
};

// Reads the whole file as the player does.
Outcome read_all(const KrfBytes& bytes)
{
    KrfMemorySource source(bytes);
    const KrfHeaderRead header = krf_read_header(source);
    if (header.fault) return {header.fault.message, header.fault.offset};
    if (const KrfReadFault fault = krf_check_size(header.header)) return {fault.message, fault.offset};
    // The width is widened to size_t before the multiplication, so the area is computed in that
    // type.
    std::vector<std::uint8_t> block_buffer(krf_block_buffer_size(std::size_t{header.header.width} * header.header.height));
    KrfReader reader(source, header.header, block_buffer);
    for (unsigned i = 0; i < header.header.record_count; ++i) {
        RecordHeader record;
        KrfReadFault fault;
        // The assignment inside the condition keeps the fault for the shared return below; the
        // body runs only when the record header was read.
        if (!(fault = reader.next_record(record))) {
            std::array<std::uint8_t, PALETTE_SIZE> palette;
            KrfBlockRead block;
            if (record.type == RECORD_PALETTE) fault = reader.palette(palette);
            // Testing fault first ends the loop at the first bad block, so its message and offset
            // are not overwritten by a later read.
            for (unsigned b = 0; !fault && record.type == RECORD_IMAGE && b < record.block_count; ++b) {
                fault = reader.block(block);
                if (!fault) {
                    EXPECT_EQ(block.payload.size(), block.header.size);
                }
            }
        }
        if (fault) return {fault.message, fault.offset};
    }
    // A clean read must also end exactly at the file's end, so leftover bytes fail the test even
    // without a fault.
    EXPECT_EQ(reader.offset(), bytes.size());
    return {};
}

KrfBytes header_bytes(int version, std::uint16_t width, std::uint16_t height)
{
    return KrfBuilder(version, width, height, 10).bytes();
}

const KrfBytes gray(768, 20);

struct Case {
    const char* what;
    KrfBytes bytes;
    Outcome expected;
};

TEST(KrfReader, StopsWhereKrfshowStopsWithItsMessageAndTheHeadersOffset)
{
    // A 4 x 2 frame: its block buffer holds krf_block_buffer_size(8) bytes.
    const std::size_t buffer = krf_block_buffer_size(8);
    const KrfBytes image = KrfBuilder(2, 4, 2, 10).palette(gray).image({{0, BLOCK_SKIP, {0, 8, 1, 2, 3, 4, 5, 6, 7, 8}}}).bytes();
    KrfBytes cut_palette = KrfBuilder(2, 4, 2, 10).palette(gray).bytes();
    // Only the last palette byte goes, yet the expected offset is 17, where the record's header
    // starts, not where the data ends.
    cut_palette.resize(cut_palette.size() - 1);
    KrfBytes bad_magic = header_bytes(2, 4, 2);
    bad_magic[3] = 'X';
    KrfBytes bad_version = header_bytes(2, 4, 2);
    bad_version[ANIM_HEADER_VERSION_OFFSET] = 3;
    KrfBytes short_header(KRF_MAGIC.begin(), KRF_MAGIC.end());
    short_header.push_back(2);
    KrfBytes v1 = header_bytes(1, 4, 2);
    v1.push_back(2);  // 1 record, and its header alone
    // With a count of 0 the loop would ask for no record, and the added byte would show up only as
    // a leftover.
    v1[ANIM_HEADER_RECORD_COUNT_OFFSET] = 1;

    // Offsets add up from a 17-byte file header, 3-byte record headers, a 768-byte palette and
    // 7-byte block headers. In the last case the second block's header starts at 17 + 771 + 3 + 7
    // + 6 = 804. A declared size of buffer + 1 is refused for its size, while exactly buffer
    // passes that check and fails on the missing payload.
    const std::vector<Case> cases = {
        {"a well-formed file", image, {}},
        {"magic", bad_magic, {"Not a KRFNIM file", 3}},
        {"version", bad_version, {"Unknown KRF version. This player only supports KRF version 1 and 2", 6}},
        {"header cut short", short_header, {"KRF file ends inside its header", 0}},
        {"too wide", header_bytes(2, 1025, 1), {"Unsupported resolution. Only up to 1024x768 supported", 9}},
        {"too high", header_bytes(2, 1024, 769), {"Unsupported resolution. Only up to 1024x768 supported", 11}},
        {"the largest mode", header_bytes(2, 1024, 768), {}},
        {"one record too few", KrfBuilder(2, 4, 2, 10).palette(gray).record_count(2).bytes(),
         {"KRF file ends before its last record", 17 + 3 + 768}},
        {"record header cut", v1, {"KRF file ends inside a record", 17}},
        {"palette cut", cut_palette, {"KRF file ends inside a record", 17}},
        {"unknown type", KrfBuilder(2, 4, 2, 10).raw({7, 0, 0}).record_count(1).bytes(), {"Unknown frame type", 17}},
        {"block header cut", KrfBuilder(2, 4, 2, 10).raw({RECORD_IMAGE, 1, 0, 0, 0, 2}).record_count(1).bytes(),
         {"KRF file ends inside a record", 20}},
        {"block too large",
         KrfBuilder(2, 4, 2, 10).image({{0, BLOCK_SKIP, {}, static_cast<std::int64_t>(buffer + 1)}}).bytes(),
         {"Block larger than the block buffer", 20}},
        {"largest block, payload cut",
         KrfBuilder(2, 4, 2, 10).image({{0, BLOCK_SKIP, {0, 8}, static_cast<std::int64_t>(buffer)}}).bytes(),
         {"KRF file ends inside a record", 20}},
        {"second block cut",
         KrfBuilder(2, 4, 2, 10).palette(gray).image({{0, BLOCK_SKIP, {0, 4, 1, 2, 3, 4}}, {0, BLOCK_SKIP, {0}, 3}}).bytes(),
         {"KRF file ends inside a record", 17 + 771 + 3 + 7 + 6}},
    };
    for (const Case& c : cases) {
        const Outcome got = read_all(c.bytes);
        EXPECT_EQ(got.message, c.expected.message) << c.what;
        EXPECT_EQ(got.offset, c.expected.offset) << c.what;
    }
}

}  // namespace
