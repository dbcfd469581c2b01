// krfinfo against krfshow itself: on every prefix of small files and on
// single-byte changes of every byte outside their palettes, krfinfo reports a
// file well formed exactly when krfshow plays it without an error, and
// otherwise names the fault with krfshow's own message. krfshow runs through
// krfshow_harness_run (headless, virtual time), which also checks that the
// run itself was sound.
#include <gtest/gtest.h>

#include <filesystem>

#include "byte_io.h"
#include "inspector_fixtures.h"
#include "krfshow_harness.h"
#include "samples.h"
#include "test_names.h"

namespace {

// Escape goes down once a whole pass of every fixture has been played (they
// hold their images at most 10 ms), so that every record is read.
const KrfshowHarnessOptions after_a_pass{200, 2000};

// Checks that krfshow and krfinfo agree on `file`; returns whether it is faulty.
bool expect_agreement(const Bytes& file, const std::string& what)
{
    testing::internal::CaptureStdout();
    const KrfshowHarnessResult played = krfshow_harness_run(file, after_a_pass);
    const std::string message = testing::internal::GetCapturedStdout();
    EXPECT_EQ(played.fault, "") << what;
    const KrfInfo info = inspect_bytes(file);
    const bool plays = played.exit_code == 0 || played.stopped_at_time_limit;
    EXPECT_EQ(info.well_formed(), plays) << what << ": krfshow: \"" << message << "\", krfinfo: \""
                                         << info.fault.message << "\" at byte " << info.fault.offset;
    if (!plays) {
        EXPECT_EQ(info.fault.message, message) << what;
    }
    return !info.well_formed();
}

// The bytes outside palette bodies, where a change can make a file faulty.
std::vector<std::size_t> structure_bytes(const Bytes& file)
{
    const KrfInfo info = inspect_bytes(file);
    std::vector<std::size_t> at;
    std::size_t next = 0;
    for (const KrfRecordInfo& record : info.records) {
        for (; next < record.offset + RECORD_HEADER_SIZE; ++next) at.push_back(next);
        next = record.offset + record.bytes;
        if (record.type == RECORD_IMAGE)
            for (std::size_t i = record.offset + RECORD_HEADER_SIZE; i < next; ++i) at.push_back(i);
    }
    for (; next < file.size(); ++next) at.push_back(next);
    return at;
}

// Every `prefix_stride`-th prefix, and changes of every `change_stride`-th
// byte of the structure.
void sweep(const Bytes& file, std::size_t prefix_stride, std::size_t change_stride = 1)
{
    ASSERT_FALSE(expect_agreement(file, "the whole file"));
    for (std::size_t length = 0; length < file.size(); length += prefix_stride)
        EXPECT_TRUE(expect_agreement(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)),
                                     "prefix of " + std::to_string(length) + " bytes"))
            << "prefix of " << length << " bytes";
    const std::vector<std::size_t> structure = structure_bytes(file);
    for (std::size_t i = 0; i < structure.size(); i += change_stride) {
        const std::size_t at = structure[i];
        const std::uint8_t value = file[at];
        for (std::uint8_t changed : {std::uint8_t(value ^ 0x01), std::uint8_t(value ^ 0x80), std::uint8_t{0}, std::uint8_t{0xFF}}) {
            if (changed == value) continue;
            Bytes damaged = file;
            damaged[at] = changed;
            expect_agreement(damaged, "byte " + std::to_string(at) + " = " + std::to_string(changed));
        }
    }
}

TEST(AgreesWithKrfshow, SmallFilesOfBothVersions)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        sweep(sound_file(version), 1);
    }
}

TEST(AgreesWithKrfshow, GeneratedAnimationConvertedByKrfmake)
{
    TempDir dir;
    ASSERT_TRUE(flic_write_file(dir.path("a.flc"), generated_flc(33, 7, 4)));
    Bytes krf = krfmake(dir.path("a.flc"), {"-P50"});
    ASSERT_FALSE(krf.empty());
    put_le32(&krf[13], 1);  // images held 1 ms: a pass ends before the key
    sweep(krf, 7);
}

struct SampleCase {
    const char* file;
    std::size_t prefix_stride, change_stride;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }

class SampleConvertedByKrfmake : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleConvertedByKrfmake, AgreesWithKrfshow)
{
    if (const std::string missing = sample_missing(GetParam().file); !missing.empty()) GTEST_SKIP() << missing;
    Bytes krf = krfmake(sample_path(GetParam().file));
    ASSERT_FALSE(krf.empty());
    put_le32(&krf[13], 1);
    sweep(krf, GetParam().prefix_stride, GetParam().change_stride);
}

// A 15 x 15 cel (a centred back buffer) and a 320 x 200 animation of LZO and
// skip blocks decoded straight into video memory.
INSTANTIATE_TEST_SUITE_P(Inspector, SampleConvertedByKrfmake,
                         testing::Values(SampleCase{"animpro_L-BULLET.CEL", 5, 1}, SampleCase{"pillow_2422.flc", 211, 53}),
                         [](const testing::TestParamInfo<SampleCase>& info) { return test_name_of(info.param.file); });

}  // namespace
