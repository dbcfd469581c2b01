// krfshow against truncated and damaged KRF files: every prefix of small
// files and a stride of prefixes of a converted sample, and single-byte
// changes at every header field (AnimHeader, every RecordHeader and
// BlockHeader, the first packet of every skip block). Every run goes through
// krfshow_harness_run on the headless virtual PC with virtual time, which
// checks the exit code, text mode at the end, that nothing outside the
// animation's rectangle of video memory was written, and that a well-formed
// file plays; these tests add what each case must end with. The sanitize
// build turns any out-of-bounds access or undefined behaviour on the way into
// a failure. Also replays the inputs that fuzz_krfshow once failed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "byte_fields.h"
#include "byte_io.h"
#include "converter.h"
#include "krf.h"
#include "krf_reader.h"
#include "test_names.h"
#include "krf_writer.h"
#include "krfshow_harness.h"
#include "program_run.h"
#include "samples.h"
#include "sweeps.h"
#include "temp_dir.h"

namespace {

// Escape goes down once a whole pass of every fixture has been played (their
// images are held 1 ms each), so a file cut short is always read up to its cut.
const KrfshowHarnessOptions after_a_pass{200, 2000};

SweepRun play(const Bytes& file)
{
    testing::internal::CaptureStdout();
    const KrfshowHarnessResult result = krfshow_harness_run(file, after_a_pass);
    return {result.fault, true, result.exit_code, testing::internal::GetCapturedStdout()};
}

const std::set<std::string> truncation_messages = {
    "Not a KRFNIM file", "Unknown KRF version. This player only supports KRF version 1 and 2",
    "KRF file ends inside its header", "KRF file ends before its last record", "KRF file ends inside a record"};

const std::set<std::string> player_messages = {
    "Not a KRFNIM file",
    "Unknown KRF version. This player only supports KRF version 1 and 2",
    "KRF file ends inside its header",
    "KRF file ends before its last record",
    "KRF file ends inside a record",
    "Unsupported resolution. Only up to 1024x768 supported",
    "Unknown frame type",
    "Unknown block type.",
    "Block larger than the block buffer",
    "Block starts past the end of the frame",
    "Block writes past the end of the frame",
    "LZO block does not decode cleanly",
    "Skip block ends inside a packet"};

// Where the fields of a well-formed file lie: the AnimHeader, each
// RecordHeader and BlockHeader and the first packet of each skip block (of the
// first max_records records), and the bodies between them (palettes and
// payloads).
struct Layout {
    std::vector<std::size_t> field_offsets;
    std::vector<std::pair<std::size_t, std::size_t>> bodies;  // [first, end)
};

Layout layout_of(const Bytes& file, unsigned max_records = 0xFFFF)
{
    Layout layout;
    for (std::size_t at = 0; at < ANIM_HEADER_SIZE; ++at) layout.field_offsets.push_back(at);
    const int version = file[6];
    std::size_t at = ANIM_HEADER_SIZE;
    const unsigned records = std::min<unsigned>(le16_at(file, 7), max_records);
    for (unsigned record = 0; record < records; ++record) {
        for (std::size_t i = 0; i < RECORD_HEADER_SIZE; ++i) layout.field_offsets.push_back(at + i);
        const std::uint8_t type = file[at];
        const unsigned blocks = le16_at(file, at + 1);
        at += RECORD_HEADER_SIZE;
        if (type == RECORD_PALETTE) {
            layout.bodies.push_back({at, at + PALETTE_SIZE});
            at += PALETTE_SIZE;
            continue;
        }
        for (unsigned block = 0; block < blocks; ++block) {
            const std::size_t header = block_header_size(version);
            for (std::size_t i = 0; i < header; ++i) layout.field_offsets.push_back(at + i);
            const bool skip_block = version == 2 && file[at + 2] == BLOCK_SKIP;
            const std::uint32_t size = le32_at(file, at + block_header_size_offset(version));
            at += header;
            for (std::size_t i = 0; i < std::min<std::size_t>(size, 2) && skip_block; ++i)
                layout.field_offsets.push_back(at + i);
            layout.bodies.push_back({at, at + size});
            at += size;
        }
    }
    return layout;
}

// Prefixes that end at every byte of every header, and every `stride` bytes
// and at the last byte inside the bodies between them: none is the whole
// file, so each must end with a truncation message.
void sweep_prefixes(const Bytes& file, std::size_t stride, unsigned max_records = 0xFFFF)
{
    const SweepRun whole = play(file);
    ASSERT_EQ(whole.fault, "");
    ASSERT_EQ(whole.exit_code, 0) << whole.message;
    const Layout layout = layout_of(file, max_records);
    std::set<std::size_t> lengths(layout.field_offsets.begin(), layout.field_offsets.end());
    for (const auto& [first, end] : layout.bodies) {
        for (std::size_t length = first; length < end; length += stride) lengths.insert(length);
        if (end > first) lengths.insert(end - 1);
    }
    lengths.insert(file.size() - 1);
    for (std::size_t length : lengths) {
        const SweepRun run = play(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        ASSERT_EQ(run.fault, "") << "prefix of " << length << " bytes";
        EXPECT_EQ(run.exit_code, 255) << "prefix of " << length << " bytes";
        EXPECT_TRUE(truncation_messages.count(run.message)) << "prefix of " << length << " bytes: " << run.message;
    }
}

bool player_message(const std::string& message) { return player_messages.count(message) != 0; }

void sweep_fields(const Bytes& file, unsigned max_records = 0xFFFF)
{
    sweep_fields(file, layout_of(file, max_records).field_offsets, play, player_message);
}

// ---------------------------------------------------------------- fixtures

Bytes pattern(std::size_t width, std::size_t height, int seed)
{
    Bytes frame(width * height);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((i % width) * (seed + 1) + (i / width) * 3 + seed * 11);
    return frame;
}

Bytes grey_palette()
{
    Bytes palette(PALETTE_SIZE);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>((i / 3) % 64);
    return palette;
}

// Palettes, a whole-frame LZO block, skip blocks (version 2), a record of two
// blocks with lines skipped between them, and an image with no blocks.
Bytes small_file(int version)
{
    const std::uint16_t width = 16, height = 6;
    KrfBuilder krf(version, width, height, 1);
    krf.palette(grey_palette());
    Bytes previous(std::size_t{width} * height, 0), current = pattern(width, height, 0);
    krf.image_from(previous, current);
    previous = current;
    for (std::size_t i = 0; i < current.size(); i += 7) current[i] ^= 0x55;  // every line changes
    krf.image_from(previous, current, version == 2);
    previous = current;
    current[1 * width + 3] = 99;
    current[4 * width + 9] = 98;
    krf.image_from(previous, current, version == 2);
    krf.image({});
    return krf.bytes();
}

// A sample converted by krfmake's own entry, in this process, its images
// held 1 ms each.
Bytes converted_sample(const char* name)
{
    TempDir dir;
    testing::internal::CaptureStdout();
    const int code = run_program(krfmake::krfmake_main, "krfmake", {sample_path(name), dir.path("a.krf")});
    testing::internal::GetCapturedStdout();
    if (code != 0) return {};
    Bytes krf = read_file_bytes(dir.path("a.krf"));
    if (krf.size() >= ANIM_HEADER_SIZE) put_le32(&krf[13], 1);  // delay
    return krf;
}

class SmallFiles : public testing::TestWithParam<int> {};

TEST_P(SmallFiles, EveryPrefixEndsWithATruncationMessage) { sweep_prefixes(small_file(GetParam()), 37); }

TEST_P(SmallFiles, EveryHeaderFieldChangedPlaysOrEndsWithAMessage) { sweep_fields(small_file(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Hardening, SmallFiles, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "version_" + std::to_string(info.param); });

struct SampleCase {
    const char* file;
    std::size_t stride;    // between the prefixes tried inside a body
    unsigned max_records;  // records whose headers are cut and changed
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }

class ConvertedSamples : public testing::TestWithParam<SampleCase> {};

TEST_P(ConvertedSamples, PrefixesEndWithATruncationMessage)
{
    if (const std::string missing = sample_missing(GetParam().file); !missing.empty()) GTEST_SKIP() << missing;
    const Bytes krf = converted_sample(GetParam().file);
    ASSERT_FALSE(krf.empty()) << "krfmake did not convert " << GetParam().file;
    sweep_prefixes(krf, GetParam().stride, GetParam().max_records);
}

TEST_P(ConvertedSamples, HeaderFieldsChangedPlayOrEndWithAMessage)
{
    if (const std::string missing = sample_missing(GetParam().file); !missing.empty()) GTEST_SKIP() << missing;
    const Bytes krf = converted_sample(GetParam().file);
    ASSERT_FALSE(krf.empty()) << "krfmake did not convert " << GetParam().file;
    sweep_fields(krf, GetParam().max_records);
}

// A 15 x 15 cel (a centred back buffer) and a 320 x 200 animation of LZO and
// skip blocks decoded straight into video memory.
INSTANTIATE_TEST_SUITE_P(Hardening, ConvertedSamples,
                         testing::Values(SampleCase{"animpro_L-BULLET.CEL", 37, 0xFFFF},
                                         SampleCase{"pillow_2422.flc", 211, 3}),
                         [](const testing::TestParamInfo<SampleCase>& info) { return test_name_of(info.param.file); });

// ---------------------------------------------------------------- fuzz findings

TEST(KrfshowRegressions, EveryKeptInputPassesTheHarness)
{
    replay_kept_inputs("krfshow", play, player_message);
}

TEST(KrfshowRegressions, AnimationsOfNoWidthPlay)
{
    // Found following fuzz_skip_runs' finding of a null pointer passed to
    // memcpy for an empty frame: a file 0 pixels wide did the same in the
    // copy to the screen, and through a skip block of empty packets.
    for (const char* name : {"width-0-image.krf", "width-0-skip-block.krf"}) {
        const SweepRun run = play(read_file_bytes((std::filesystem::path(KRF_REGRESSIONS_DIR) / "krfshow" / name).string()));
        EXPECT_EQ(run.fault, "") << name;
        EXPECT_EQ(run.exit_code, 0) << name << ": " << run.message;
    }
}

}  // namespace
