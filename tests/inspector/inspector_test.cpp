// krfinfo: the verdict on sound and damaged files built by code, the counts
// against the test support's reader, the report's text, and the program's
// command line, output and exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "byte_io.h"
#include "flic_writer.h"
#include "inspect.h"
#include "inspector_fixtures.h"
#include "krf_reader.h"
#include "krf_writer.h"
#include "samples.h"
#include "temp_dir.h"
#include "test_names.h"

namespace {

// Takes its own copy, so the file passed in stays whole for the next case. `length` must not
// exceed the size of `bytes`: resize would then add zeros at the end instead of cutting the file
// short.
Bytes cut(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// Replaces one byte in a copy and keeps the length, so offsets after it still hold. `at` is not
// range-checked and must lie inside `bytes`.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// A version 2 file (with_palette's default) with the palette as record 0 and one image as record
// 1, so the first entry of `blocks` has its header at BLOCK_1. Version 2 block headers take 7
// bytes, which is why a second block starts at BLOCK_1 + 7 + the first payload's size.
Bytes image_after_palette(const std::vector<KrfBlockSpec>& blocks) { return with_palette().image(blocks).bytes(); }

// One file and the first fault expected in it. An empty `message` leaves `offset` and `record`
// unchecked, so the well-formed cases omit them.
struct VerdictCase {
    const char* name;
    Bytes file;
    std::string message;  // empty: well formed
    // Byte where the faulty item starts, not where reading stopped: a payload that ends early is
    // reported at its block's header, and a cut palette at its record's header.
    std::uint64_t offset = 0;
    // Index of the faulty record, counted from 0; -1 for a fault in the file header, which belongs
    // to no record.
    int record = -1;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// test listing and failure messages would show a dump of the struct's raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// Builds one small file per rule that the inspection checks. Most cases damage a sound file in a
// single place, so that no earlier fault can hide the one meant. Cases come in the order of the
// format: file header, record headers, block headers, then what the payloads decode to.
std::vector<VerdictCase> verdict_cases()
{
    const Bytes v2 = sound_file(2);
    // All 32 pixels of the 8 x 4 frame: after even one skipped line, or after another block, this
    // payload no longer fits.
    const Bytes whole_frame = lzo_compress_pixels(pattern(PIXELS, 1));
    const Bytes one_line = lzo_compress_pixels(pattern(W, 2));
    Bytes garbage_lzo = whole_frame;
    garbage_lzo.pop_back();  // the end-of-stream marker cut short
    // The largest block size accepted for this frame. The two cases below sit on either side of
    // the limit: one byte more is refused for its size, while exactly this size passes that check
    // and fails only because the file holds no payload.
    const std::size_t block_buffer = krf_block_buffer_size(PIXELS);
    Bytes extra_record = v2;
    // The record count is the little-endian 16-bit value at byte 7. Only its low byte is read
    // here, which is enough while the count stays below 255: 4 becomes 5, so record 4 is missed
    // exactly at the end of the file.
    put_le16(&extra_record[7], static_cast<std::uint16_t>(extra_record[7] + 1));
    Bytes too_wide = v2, too_high = v2;
    // Width is stored at byte 9 and height at byte 11, and the fault is expected at the field that
    // is too large. Both values are one above the limit; the case largest_frame shows that 1024 x
    // 768 itself is accepted.
    put_le16(&too_wide[9], 1025);
    put_le16(&too_high[11], 769);
    const std::string ends_inside = "KRF file ends inside a record";
    const std::string past_end = "Block writes past the end of the frame";
    // The fourth value of a block is the size written in its header when that must differ from the
    // payload held. Block positions add up in pixels: H - 1 skipped lines are 24, plus 32 decoded
    // makes 56, past the frame's 32. In a skip block, each packet is a skip count, a copy count
    // and the pixels: {W, 1, 9} after 3 lines writes at 24 + 8 = 32, one past the last pixel, and
    // {0, 3, 9, 9} promises three pixels but holds two.
    return {
        {"sound_version_2", v2, ""},
        {"sound_version_1", sound_file(1), ""},
        {"no_records", KrfBuilder(2, W, H, 10).bytes(), ""},
        {"largest_frame", KrfBuilder(2, 1024, 768, 10).image({{0, BLOCK_LZO, lzo_compress_pixels(Bytes(1024 * 768, 7))}}).bytes(), ""},
        {"empty", {}, "Not a KRFNIM file", 0},
        {"magic_differs_at_byte_3", with_byte(v2, 3, 'X'), "Not a KRFNIM file", 3},
        {"magic_only", cut(v2, 6), "Unknown KRF version. This player only supports KRF version 1 and 2", 6},
        {"version_3", with_byte(v2, 6, 3), "Unknown KRF version. This player only supports KRF version 1 and 2", 6},
        {"header_cut", cut(v2, 12), "KRF file ends inside its header", 0},
        {"too_wide", too_wide, "Unsupported resolution. Only up to 1024x768 supported", 9},
        {"too_high", too_high, "Unsupported resolution. Only up to 1024x768 supported", 11},
        {"one_record_more_than_held", extra_record, "KRF file ends before its last record", v2.size(), 4},
        {"record_header_cut", cut(v2, RECORD_1 + 2), ends_inside, RECORD_1, 1},
        {"palette_cut", cut(v2, ANIM_HEADER_SIZE + 100), ends_inside, ANIM_HEADER_SIZE, 0},
        {"unknown_record_type", with_byte(v2, RECORD_1, 3), "Unknown frame type", RECORD_1, 1},
        {"block_header_cut", cut(v2, BLOCK_1 + 4), ends_inside, BLOCK_1, 1},
        {"payload_cut", cut(v2, BLOCK_1 + 7 + 2), ends_inside, BLOCK_1, 1},
        {"block_larger_than_the_buffer",
         image_after_palette({{0, BLOCK_LZO, {}, static_cast<std::int64_t>(block_buffer + 1)}}),
         "Block larger than the block buffer", BLOCK_1, 1},
        {"block_as_large_as_the_buffer_but_cut",
         image_after_palette({{0, BLOCK_LZO, {}, static_cast<std::int64_t>(block_buffer)}}), ends_inside, BLOCK_1, 1},
        {"unknown_block_kind", image_after_palette({{0, 3, one_line}}), "Unknown block type.", BLOCK_1, 1},
        {"skip_lines_past_the_frame", image_after_palette({{H + 1, BLOCK_LZO, one_line}}),
         "Block starts past the end of the frame", BLOCK_1, 1},
        {"lzo_past_the_frame", image_after_palette({{H - 1, BLOCK_LZO, whole_frame}}), past_end, BLOCK_1, 1},
        {"second_block_past_the_frame",
         image_after_palette({{0, BLOCK_LZO, whole_frame}, {0, BLOCK_LZO, one_line}}), past_end,
         BLOCK_1 + 7 + whole_frame.size(), 1},
        {"lzo_does_not_decode", image_after_palette({{0, BLOCK_LZO, garbage_lzo}}), "LZO block does not decode cleanly",
         BLOCK_1, 1},
        {"skip_block_past_the_frame", image_after_palette({{3, BLOCK_SKIP, {W, 1, 9}}}), past_end, BLOCK_1, 1},
        {"skip_block_ends_inside_a_packet", image_after_palette({{0, BLOCK_SKIP, {0, 3, 9, 9}}}),
         "Skip block ends inside a packet", BLOCK_1, 1},
    };
}

class Verdict : public testing::TestWithParam<VerdictCase> {};

// Runs each file through inspect_bytes and compares the verdict. A damaged file must still count
// as readable, since read errors are reported apart from faults in the format.
TEST_P(Verdict, FirstFaultAndItsOffset)
{
    const VerdictCase& c = GetParam();
    const KrfInfo info = inspect_bytes(c.file);
    ASSERT_TRUE(info.readable) << info.read_error;
    EXPECT_EQ(info.fault.message, c.message);
    // well_formed() must agree with the message in both directions, so a fault without text or a
    // text without a fault fails here.
    EXPECT_EQ(info.well_formed(), c.message.empty());
    if (!c.message.empty()) {
        EXPECT_EQ(info.fault.offset, c.offset);
        EXPECT_EQ(info.fault.record, c.record);
    }
    // The size is that of the whole file even when the inspection stopped at an early fault, such
    // as a wrong byte in the magic.
    EXPECT_EQ(info.file_bytes, c.file.size());
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores, and no two may be equal.
INSTANTIATE_TEST_SUITE_P(Inspector, Verdict, testing::ValuesIn(verdict_cases()),
                         [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// What krfshow plays but krfmake never writes: noted, still well formed.
struct NoteCase {
    const char* name;
    Bytes file;
    // How many notes the whole file gets; only the first one keeps its message and offset.
    std::uint32_t notes;
    std::string first;
    std::uint64_t offset;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class Notes : public testing::TestWithParam<NoteCase> {};

// Notes must not turn into faults: each of these files has to stay well formed while its notes are
// counted.
TEST_P(Notes, AreCountedAndTheFirstIsNamed)
{
    const NoteCase& c = GetParam();
    const KrfInfo info = inspect_bytes(c.file);
    EXPECT_TRUE(info.well_formed()) << info.fault.message;
    EXPECT_EQ(info.notes, c.notes);
    EXPECT_EQ(info.first_note.message, c.first);
    // Without notes there is no place to compare, so the offset in the case "none" is only a
    // filler.
    if (c.notes) {
        EXPECT_EQ(info.first_note.offset, c.offset);
    }
}

// Each case breaks one habit of krfmake while staying playable. The expected offset is that of the
// record for a palette and that of the block header for a block.
std::vector<NoteCase> note_cases()
{
    Bytes bright = grey_palette();
    // One above the highest value of a 6-bit colour component. The palette is written twice below,
    // which gives 2 notes, the first at the first record, byte 17.
    bright[300] = 64;
    // Four pixels of an 8-pixel line. In block_after_half_a_line, the second block copies a full 8
    // pixels but starts at pixel 4 and ends at 12, so it gets a note too, although its own length
    // is a whole line.
    const Bytes half_line = lzo_compress_pixels(Bytes(W / 2, 5));
    return {
        {"none", sound_file(2), 0, "", 0},
        {"colour_above_63", KrfBuilder(2, W, H, 10).palette(bright).palette(bright).bytes(), 2, "Colour value above 63",
         ANIM_HEADER_SIZE},
        {"block_of_half_a_line", image_after_palette({{1, BLOCK_LZO, half_line}}), 1, "Block does not cover whole lines",
         BLOCK_1},
        {"block_after_half_a_line",
         image_after_palette({{0, BLOCK_LZO, half_line}, {0, BLOCK_SKIP, {0, W, 1, 2, 3, 4, 5, 6, 7, 8}}}), 2,
         "Block does not cover whole lines", BLOCK_1},
        {"empty_skip_block", image_after_palette({{2, BLOCK_SKIP, {}}}), 1, "Block does not cover whole lines", BLOCK_1},
    };
}

INSTANTIATE_TEST_SUITE_P(Inspector, Notes, testing::ValuesIn(note_cases()),
                         [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// krfshow ends each pass after record_count records and never reads on: bytes
// after them are counted, and named as records when they are whole ones.
struct TrailingCase {
    const char* name;
    int records_counted_less;  // taken off the header's record_count
    Bytes appended;
    std::uint64_t trailing_bytes;
    // Stays 0 unless the trailing bytes divide into whole records with nothing left over: an
    // uncounted 3-byte record followed by one stray byte gives 4 bytes and 0 records.
    std::uint32_t trailing_records;
};

void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.name; }

class Trailing : public testing::TestWithParam<TrailingCase> {};

// Starts from a sound file of 4 records, lowers the count in its header and appends bytes. Both
// ways leave data after the last counted record, and neither may become a fault.
TEST_P(Trailing, BytesAreCountedNotFaulted)
{
    const TrailingCase& c = GetParam();
    Bytes file = sound_file(2);
    // Only the low byte of the count is read, which suffices for 4 records. `records_counted_less`
    // must stay below 4, so that at least the palette is counted and records.back() below has an
    // element.
    put_le16(&file[7], static_cast<std::uint16_t>(file[7] - c.records_counted_less));
    file.insert(file.end(), c.appended.begin(), c.appended.end());
    const KrfInfo info = inspect_bytes(file);
    EXPECT_TRUE(info.well_formed()) << info.fault.message;
    EXPECT_EQ(info.trailing_bytes, c.trailing_bytes);
    EXPECT_EQ(info.trailing_records, c.trailing_records);
    // The last counted record must end exactly where the trailing bytes begin, so no byte is
    // counted twice or left out.
    EXPECT_EQ(info.records.back().offset + info.records.back().bytes, file.size() - c.trailing_bytes);
    EXPECT_EQ(info.file_bytes, file.size());
}

// The length depends on what LZO makes of the frame, so it is computed at start-up instead of
// being written as a number. The case that counts only the palette expects everything from
// RECORD_1 onward as trailing.
const std::uint64_t sound_2_size = sound_file(2).size();

// These names contain spaces, which GoogleTest does not accept in a test name, so they pass
// through test_name_of. The appended {RECORD_IMAGE, 1, 0, 0xEE} is an image header announcing one
// block, followed by a single byte of that block's header: 4 bytes and no whole record.
INSTANTIATE_TEST_SUITE_P(
    Inspector, Trailing,
    testing::Values(TrailingCase{"none", 0, {}, 0, 0},
                    TrailingCase{"a cut record", 0, {RECORD_IMAGE, 1, 0, 0xEE}, 4, 0},
                    TrailingCase{"one record not counted", 1, {}, 3, 1},
                    TrailingCase{"three records not counted", 3, {}, sound_2_size - RECORD_1, 3},
                    TrailingCase{"a record not counted and a byte", 1, {0}, 4, 0}),
    [](const testing::TestParamInfo<TrailingCase>& info) { return test_name_of(info.param.name); });

TEST(Inspector, ReportNamesRecordsNotCountedInTheHeader)
{
    Bytes file = sound_file(2);
    // Counts the palette and the first frame only, leaving the last two images as trailing
    // records.
    put_le16(&file[7], 2);
    char* text = nullptr;
    std::size_t length = 0;
    // The stream writes to a buffer that it allocates and enlarges itself. `text` and `length` are
    // valid only after a flush or the close, so the string is made after fclose, and the buffer
    // must then be released with free.
    std::FILE* out = open_memstream(&text, &length);
    ASSERT_TRUE(out);
    write_krf_report(out, "a.krf", inspect_bytes(file), false);
    std::fclose(out);
    const std::string report(text, length);
    std::free(text);
    // The image of two skip blocks (27 bytes) and the empty one (3 bytes).
    EXPECT_NE(report.find("\n  trailing bytes   30, 2 whole records not counted in the header\n"), std::string::npos)
        << report;
}

// The counts of a file as the test support's reader sees it. `notes_allowed`
// for files whose source breaks what krfmake writes (a sample's palette chunk
// of colour values above 63).
void expect_counts_match(const Bytes& file, bool notes_allowed = false)
{
    std::string error;
    const auto parsed = parse_krf(file, &error);
    ASSERT_TRUE(parsed) << error;
    const KrfInfo info = inspect_bytes(file);
    ASSERT_TRUE(info.well_formed()) << info.fault.message << " at " << info.fault.offset;
    EXPECT_EQ(info.trailing_bytes, 0u);
    EXPECT_EQ(info.header.record_count, parsed->records.size());
    // Has to stop here on a mismatch, because the loop below indexes both lists with the same `r`.
    ASSERT_EQ(info.records.size(), parsed->records.size());

    KrfBlockTotals expected;
    std::uint32_t palettes = 0, images = 0;
    // Records follow the file header without gaps, so this running offset must equal the place
    // that krfinfo gives for each record.
    std::uint64_t offset = ANIM_HEADER_SIZE, palette_bytes = 0, image_bytes = 0;
    for (std::size_t r = 0; r < parsed->records.size(); ++r) {
        const KrfRecord& record = parsed->records[r];
        std::uint64_t bytes = RECORD_HEADER_SIZE;
        // parse_krf has already accepted the file, so whatever is not a palette is treated as an
        // image here, and likewise a block that is not LZO as a skip block.
        if (record.header.type == RECORD_PALETTE) {
            ++palettes;
            bytes += PALETTE_SIZE;
            palette_bytes += bytes;
        } else {
            ++images;
            for (const KrfBlock& block : record.blocks) {
                // Version 1 and version 2 files can differ in block header size, so it is looked
                // up by version; a fixed 7 would tie this check to version 2.
                bytes += block_header_size(parsed->header.version) + block.payload.size();
                const bool lzo = block.header.kind == BLOCK_LZO;
                (lzo ? expected.lzo_blocks : expected.skip_blocks)++;
                (lzo ? expected.lzo_bytes : expected.skip_bytes) += block.payload.size();
                expected.largest_block = std::max<std::uint32_t>(expected.largest_block, block.header.size);
            }
            image_bytes += bytes;
        }
        EXPECT_EQ(info.records[r].offset, offset) << "record " << r;
        EXPECT_EQ(info.records[r].type, record.header.type) << "record " << r;
        EXPECT_EQ(info.records[r].bytes, bytes) << "record " << r;
        // Block counts are compared for images only; a palette has no blocks, and the report
        // prints a dash for it.
        if (record.header.type == RECORD_IMAGE) {
            EXPECT_EQ(info.records[r].block_count, record.blocks.size());
        }
        offset += bytes;
    }
    EXPECT_EQ(info.palette_records, palettes);
    EXPECT_EQ(info.image_records, images);
    EXPECT_EQ(info.palette_bytes, palette_bytes);
    EXPECT_EQ(info.image_bytes, image_bytes);
    EXPECT_EQ(info.blocks.lzo_blocks, expected.lzo_blocks);
    EXPECT_EQ(info.blocks.skip_blocks, expected.skip_blocks);
    EXPECT_EQ(info.blocks.lzo_bytes, expected.lzo_bytes);
    EXPECT_EQ(info.blocks.skip_bytes, expected.skip_bytes);
    EXPECT_EQ(info.blocks.largest_block, expected.largest_block);
    // Only images take up time: sound_file has 4 records, but 3 images at 10 ms each give 30 ms.
    // The count is widened first so that the product cannot overflow 32 bits.
    EXPECT_EQ(info.pass_ms(), std::uint64_t{images} * parsed->header.delay);
    if (!notes_allowed) {
        // The default for files made from clean sources: what krfmake writes must not earn a
        // single note.
        EXPECT_EQ(info.notes, 0u) << info.first_note.message << " at " << info.first_note.offset;
    }
}

TEST(Inspector, CountsOfTheFilesBuiltHere)
{
    expect_counts_match(sound_file(1));
    expect_counts_match(sound_file(2));
}

// ---------------------------------------------------------------- krfmake's files

TEST(FromKrfmake, GeneratedAnimationsInEveryVersionAndBlockChoice)
{
    TempDir dir;
    for (const auto& [width, height] : {std::pair{64, 40}, std::pair{320, 200}, std::pair{33, 7}}) {
        const std::string source = dir.path("a.flc");
        // The same path is overwritten for each size; krfmake() puts its output in a folder of its
        // own, so the conversions do not collide.
        ASSERT_TRUE(flic_write_file(source, generated_flc(width, height)));
        for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
                 {"-V1"}, {"-V2", "-P0"}, {"-V2"}, {"-V2", "-P100"}}) {
            std::string trace = std::to_string(width) + "x" + std::to_string(height);
            for (const std::string& option : options) trace += " " + option;
            // Names the conversion in each failure inside expect_counts_match, for example "64x40
            // -V2 -P0"; otherwise the failures of all 12 would look alike.
            SCOPED_TRACE(trace);
            const Bytes krf = krfmake(source, options);
            // An empty result means that krfmake itself failed, and this ends the whole test, not
            // just the current combination.
            ASSERT_FALSE(krf.empty());
            expect_counts_match(krf);
        }
    }
}

// Every sample that the table does not list as refused converts, and krfinfo
// finds krfmake's file well formed, with the reader's counts.
class Samples : public testing::TestWithParam<const char*> {};

TEST_P(Samples, ConvertedByKrfmakeAreWellFormed)
{
    // sample_missing gives the reason as text, empty when the sample is there. An absent sample
    // therefore shows as skipped with that reason, not as a failure.
    if (const std::string missing = sample_missing(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const ProcessResult run = run_process({KRFMAKE_PATH, sample_path(GetParam()), dir.path("a.krf")});
    ASSERT_EQ(run.exit_code, 0) << "krfmake refuses a sample that the table does not list as refused: " << run.text();
    expect_counts_match(read_file_bytes(dir.path("a.krf")), true);
}

INSTANTIATE_TEST_SUITE_P(Inspector, Samples, testing::ValuesIn(converted_samples()),
                         [](const testing::TestParamInfo<const char*>& info) { return test_name_of(info.param); });

// ---------------------------------------------------------------- the program

const char usage_text[] =
    "KRF file inspector V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFINFO <KRF-FILENAME> {<KRF-FILENAME>} {options}\n"
    "\n"
    "Options: -V    List every record: offset, type, blocks and bytes\n"
    "         -J    Report in JSON, one object per file on a line of its own\n"
    "\n"
    "Exit code 0 when every file is well formed, 1 otherwise.\n";

// Compares the entire verbose output for two files, so any change to wording, column width or line
// order shows here. The damaged file has the kind byte of its first block, 2 bytes into the block
// header, set to 3. One damaged file is enough for exit code 1.
TEST(Krfinfo, ReportsOfASoundAndADamagedFileByteForByte)
{
    TempDir dir;
    const std::string sound = dir.write("sound.krf", sound_file(2));
    const std::string damaged = dir.write("damaged.krf", with_byte(sound_file(2), BLOCK_1 + 2, 3));
    const ProcessResult both = run_process({KRFINFO_PATH, "-v", sound, damaged});
    EXPECT_EQ(both.exit_code, 1);
    // Serves both reports, since with_byte leaves the length unchanged.
    const std::string sound_size = std::to_string(sound_file(2).size());
    // Numbers that depend on LZO's output are computed and the rest is literal. The padding is
    // literal too, so it fits only while record 1 has a two-digit size and the offsets of records
    // 2 and 3 have three digits. Record 2 takes 3 bytes of header, two block headers of 7 and 10
    // bytes of payload, 27 in all. After a fault, the report drops the lines for one pass and
    // trailing bytes, lists only the records checked before it, and adds the "checked" line.
    EXPECT_EQ(both.text(), sound + ":\n"
                                   "  file size        " + sound_size + " bytes\n"
                                   "  version          2\n"
                                   "  records          4\n"
                                   "  size             8x4\n"
                                   "  delay            10 ms\n"
                                   "  one pass         30 ms\n"
                                   "  record     offset  type     blocks     bytes\n"
                                   "       0         17  palette       -       771\n"
                                   "       1        788  image         1        " +
                               std::to_string(RECORD_HEADER_SIZE + 7 + lzo_compress_pixels(pattern(PIXELS, 0)).size()) +
                               "\n"
                               "       2        " +
                               std::to_string(BLOCK_1 + 7 + lzo_compress_pixels(pattern(PIXELS, 0)).size()) +
                               "  image         2        27\n"
                               "       3        " +
                               std::to_string(sound_file(2).size() - 3) +
                               "  image         0         3\n"
                               "  palette records  1 (771 bytes)\n"
                               "  image records    3 (" +
                               std::to_string(sound_file(2).size() - RECORD_1) +
                               " bytes)\n"
                               "  LZO blocks       1 (" +
                               std::to_string(lzo_compress_pixels(pattern(PIXELS, 0)).size()) +
                               " bytes)\n"
                               "  skip blocks      2 (10 bytes)\n"
                               "  largest block    " +
                               std::to_string(lzo_compress_pixels(pattern(PIXELS, 0)).size()) +
                               " bytes, LZO, at byte 791\n"
                               "  trailing bytes   0\n"
                               "  status           well formed\n"
                               "\n" +
                               damaged +
                               ":\n"
                               "  file size        " +
                               sound_size +
                               " bytes\n"
                               "  version          2\n"
                               "  records          4\n"
                               "  size             8x4\n"
                               "  delay            10 ms\n"
                               "  record     offset  type     blocks     bytes\n"
                               "       0         17  palette       -       771\n"
                               "  palette records  1 (771 bytes)\n"
                               "  image records    0 (0 bytes)\n"
                               "  LZO blocks       0 (0 bytes)\n"
                               "  skip blocks      0 (0 bytes)\n"
                               "  largest block    none\n"
                               "  checked          1 of 4 records\n"
                               "  status           fault at byte 791 (record 1): Unknown block type.\n");
}

// One command line with its expected exit code and the beginning of its output. The marks
// beginning with @ are needed because the real paths exist only once the test has made its folder.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;  // "@sound", "@damaged", "@missing" and "@folder" stand for files
    int exit_code;
    std::string output_starts;  // "" : the output is not looked at here
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CommandCase> {};

// Creates the files, replaces the marks by their paths in the arguments and in the expected text,
// then runs the program. The damaged file is cut at 100 bytes, inside its palette.
TEST_P(CommandLine, ExitCodeAndOutput)
{
    TempDir dir;
    const std::string sound = dir.write("sound.krf", sound_file(1));
    const std::string damaged = dir.write("damaged.krf", cut(sound_file(1), 100));
    std::vector<std::string> argv = {KRFINFO_PATH};
    // Iterates over copies, because the case's own arguments are const and must keep their marks.
    for (std::string argument : GetParam().arguments) {
        if (argument == "@sound") argument = sound;
        if (argument == "@damaged") argument = damaged;
        if (argument == "@missing") argument = dir.path("missing.krf");
        if (argument == "@folder") argument = dir.path("");
        argv.push_back(argument);
    }
    const ProcessResult result = run_process(argv);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.text();
    std::string expected = GetParam().output_starts;
    // Replaces only the first occurrence of each mark, which is enough for the texts below; a case
    // that repeats a mark in its output would need more.
    for (const auto& [mark, path] : {std::pair{"@missing", dir.path("missing.krf")}, std::pair{"@sound", sound}}) {
        const std::size_t at = expected.find(mark);
        if (at != std::string::npos) expected.replace(at, std::string(mark).size(), path);
    }
    // Compares just as many characters as are expected, so an empty `output_starts` matches any
    // output and leaves the exit code as the only check.
    EXPECT_EQ(result.text().substr(0, expected.size()), expected);
}

// Options are accepted in either case and anywhere among the names, but -v2 is refused as a whole.
// A wrong option is fatal even after a valid file name: the output begins with the complaint and
// not with a report on @sound. After "--", -v is taken as a file name, and fails here only because
// no such file exists.
INSTANTIATE_TEST_SUITE_P(
    Krfinfo, CommandLine,
    testing::Values(CommandCase{"no_arguments", {}, 0, usage_text},
                    CommandCase{"option_alone", {"-v"}, 0, usage_text},
                    CommandCase{"sound", {"@sound"}, 0, "@sound:\n  file size"},
                    CommandCase{"sound_verbose_either_case", {"-V", "@sound", "-v"}, 0, ""},
                    CommandCase{"sound_twice", {"@sound", "@sound"}, 0, ""},
                    CommandCase{"sound_and_damaged", {"@sound", "@damaged"}, 1, ""},
                    CommandCase{"damaged", {"@damaged"}, 1, ""},
                    CommandCase{"missing", {"@missing"}, 1, "@missing:\n  status           cannot be read: No such file or directory\n"},
                    CommandCase{"missing_then_sound", {"@missing", "@sound"}, 1, ""},
                    CommandCase{"folder", {"@folder"}, 1, ""},
                    CommandCase{"unknown_option", {"@sound", "-x"}, 1, "Unknown parameter: -x\n"},
                    CommandCase{"option_with_a_value", {"-v2", "@sound"}, 1, "Unknown parameter: -v2\n"},
                    CommandCase{"name_after_double_dash", {"--", "-v"}, 1, "-v:\n  status           cannot be read"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Inputs that never end, or whose end is far away: the verdict comes at once
// (each run is given 60 s, reading them through would take hours or forever).
// A regular file's size comes from the file system, without reading the rest;
// a device or a pipe is read on only so far, and its size is given as a floor.
TEST(Krfinfo, EndlessAndHugeInputsGetTheirVerdictAtOnce)
{
    TempDir dir;
    const Bytes sound = sound_file(2);
    const std::string sparse = dir.write("sparse.krf", sound);
    constexpr std::uint64_t huge = std::uint64_t{1} << 40;
    // Extends the sound file to 2^40 bytes without writing them: the added part reads as zeros and
    // takes up hardly any disk space. The file system still reports the full size, so krfinfo can
    // give exact numbers for it.
    ASSERT_EQ(truncate(sparse.c_str(), static_cast<off_t>(huge)), 0);
    const std::string sound_path = dir.write("sound.krf", sound);
    const std::string rest = std::to_string(KRF_INSPECT_REST_BYTES);
    // /dev/zero fails at the first magic byte, yet its floor counts the whole 17-byte file header
    // as read, plus the limit for the rest.
    const std::string read_on = std::to_string(ANIM_HEADER_SIZE + KRF_INSPECT_REST_BYTES);
    const std::string piped_on = std::to_string(sound.size() + KRF_INSPECT_REST_BYTES);  // the last record's end
    const struct {
        const char* name;
        // For sh -c, the first argument after the script becomes $0 and the next $1, so paths need
        // no quoting of their own. The exit code of a pipeline is that of its last command, here
        // krfinfo, and timeout passes it on unless the time runs out.
        std::vector<std::string> command;
        int exit_code;
        std::vector<std::string> lines;  // each must be in the report
    } cases[] = {
        {"device", {"timeout", "60", KRFINFO_PATH, "/dev/zero"}, 1,
         {"  file size        more than " + read_on + " bytes, not read to its end\n",
          "  status           fault at byte 0: Not a KRFNIM file\n"}},
        {"endless_pipe", {"timeout", "60", "sh", "-c", "cat \"$0\" /dev/zero | \"$1\" /dev/stdin", sound_path, KRFINFO_PATH}, 0,
         {"  file size        more than " + piped_on + " bytes, not read to its end\n",
          "  trailing bytes   more than " + rest + "\n", "  status           well formed\n"}},
        {"sparse_terabyte", {"timeout", "60", KRFINFO_PATH, sparse}, 0,
         {"  file size        " + std::to_string(huge) + " bytes\n",
          "  trailing bytes   " + std::to_string(huge - sound.size()) + "\n", "  status           well formed\n"}},
        {"finite_pipe", {"timeout", "60", "sh", "-c", "cat \"$0\" | \"$1\" /dev/stdin", sound_path, KRFINFO_PATH}, 0,
         {"  file size        " + std::to_string(sound.size()) + " bytes\n", "  trailing bytes   0\n"}},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_process(c.command);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name << " (124: still reading after 60 s)";
        // Searches for single lines instead of comparing the whole report, so each case fixes only
        // the sizes and the status that matter to it.
        for (const std::string& line : c.lines) EXPECT_NE(result.text().find(line), std::string::npos) << c.name << ": " << line << result.text();
    }
}

// A file that cannot be opened must not end the run: the missing one is named first, the sound one
// still gets its full report, and the exit code remembers the failure.
TEST(Krfinfo, EveryFileGetsItsBlockInOrder)
{
    TempDir dir;
    const std::string sound = dir.write("sound.krf", sound_file(2));
    const ProcessResult result = run_process({KRFINFO_PATH, dir.path("missing.krf"), sound});
    EXPECT_EQ(result.exit_code, 1);
    const std::string output = result.text();
    const std::size_t missing_at = output.find(dir.path("missing.krf") + ":\n");
    // The leading newline ties the match to the start of a line, so the path cannot be found in
    // the middle of other text.
    const std::size_t sound_at = output.find("\n" + sound + ":\n");
    EXPECT_EQ(missing_at, 0u);
    ASSERT_NE(sound_at, std::string::npos);
    // Searching from `sound_at` makes sure that the status belongs to the second report.
    EXPECT_NE(output.find("status           well formed\n", sound_at), std::string::npos);
}

}  // namespace
