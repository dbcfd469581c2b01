// krfthumb's decoding (what its confined child runs) through the harness of
// the fuzz target fuzz_krfthumb: every sample and krfmake's KRF file of it,
// their prefixes, their headers' fields changed byte by byte, and the inputs
// kept from fuzz findings. Each run passes the harness's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "converter.h"
#include "krf_reader.h"
#include "krfthumb_harness.h"
#include "program_run.h"
#include "samples.h"
#include "test_names.h"
#include "sweeps.h"
#include "temp_dir.h"

namespace {

SweepRun thumbnail_run(const Bytes& input)
{
    testing::internal::CaptureStdout();
    const KrfthumbHarnessResult result = krfthumb_harness_run(input);
    return {result.fault, true, result.exit_code, testing::internal::GetCapturedStdout()};
}

bool any_message(const std::string&) { return true; }

// The prefixes that a sweep tries: every one of the first 2 KB (the headers
// and the first records or frames), then one in every 997 bytes, and the
// whole file.
std::vector<std::size_t> prefix_lengths(std::size_t size)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < size && n < 2048; ++n) lengths.push_back(n);
    for (std::size_t n = 2048; n < size; n += 997) lengths.push_back(n);
    lengths.push_back(size);
    return lengths;
}

class KrfthumbSamples : public testing::TestWithParam<const char*> {};

TEST_P(KrfthumbSamples, TheSampleAndItsKrfFileGiveThumbnailsAndEveryDamageEndsCleanly)
{
    const std::string name = GetParam();
    if (const std::string missing = sample_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.path("sample.krf");
    testing::internal::CaptureStdout();
    const int converted = run_program(krfmake::krfmake_main, "krfmake", {sample_path(name), krf});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(converted, 0);
    for (const Bytes& file : {read_file_bytes(sample_path(name)), read_file_bytes(krf)}) {
        const SweepRun whole = thumbnail_run(file);
        EXPECT_EQ(whole.fault, "");
        EXPECT_EQ(whole.exit_code, 0) << whole.message;
        for (std::size_t length : prefix_lengths(file.size())) {
            const SweepRun run = thumbnail_run(Bytes(file.begin(), file.begin() + length));
            ASSERT_EQ(run.fault, "") << name << " cut at " << length;
        }
        std::vector<std::size_t> header(std::min<std::size_t>(file.size(), 128));
        for (std::size_t i = 0; i < header.size(); ++i) header[i] = i;
        sweep_fields(file, header, thumbnail_run, any_message);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, KrfthumbSamples, testing::ValuesIn(converted_samples()),
                         [](const testing::TestParamInfo<const char*>& info) { return test_name_of(info.param); });

TEST(KrfthumbRegressions, EveryKeptInputPassesTheHarness)
{
    const std::filesystem::path folder = std::filesystem::path(KRF_REGRESSIONS_DIR) / "krfthumb";
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(folder, none)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(thumbnail_run(bytes).fault, "") << entry.path().filename();
    }
}

}  // namespace
