// krfexport over the web build's frame half (the project's own GIF and APNG
// writers, as the page exports), built natively, against krfexport over
// libav's: for every sample, converted by krfmake, ffmpeg decodes both
// exports to the same pictures at the same times with the same durations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers.h"
#include "samples.h"
#include "temp_dir.h"
#include "test_names.h"

namespace {

std::vector<std::string> frame_records(const std::string& file)
{
    const ProcessResult decoded = run_process(
        {"ffmpeg", "-v", "error", "-i", file, "-vsync", "passthrough", "-pix_fmt", "rgb24", "-f", "framemd5", "-"});
    EXPECT_EQ(decoded.exit_code, 0) << file << ": " << decoded.errors;
    EXPECT_EQ(decoded.errors, "") << file;
    std::vector<std::string> records;
    std::string line;
    for (char c : decoded.text()) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line[0] != '#') records.push_back(line);
        line.clear();
    }
    return records;
}

class OwnHalfExport : public testing::TestWithParam<const char*> {};

TEST_P(OwnHalfExport, DecodesAsTheNativeExport)
{
    if (const std::string missing = sample_missing(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    ASSERT_EQ(run_process({KRFMAKE_PATH, sample_path(GetParam()), dir.path("a.krf")}).exit_code, 0);
    for (const char* suffix : {".gif", ".apng"}) {
        const std::string native = dir.path(std::string("native") + suffix), own = dir.path(std::string("own") + suffix);
        const ProcessResult native_run = run_process({KRFEXPORT_PATH, dir.path("a.krf"), native});
        ASSERT_EQ(native_run.exit_code, 0) << native_run.text();
        const ProcessResult own_run = run_process({KRFEXPORT_OWN_HALF_PATH, dir.path("a.krf"), own});
        ASSERT_EQ(own_run.exit_code, 0) << own_run.text();
        const std::vector<std::string> expected = frame_records(native);
        ASSERT_FALSE(expected.empty()) << suffix;
        const std::vector<std::string> got = frame_records(own);
        ASSERT_EQ(got.size(), expected.size()) << suffix;
        for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << suffix << ", frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Exporter, OwnHalfExport, testing::ValuesIn(converted_samples()),
                         [](const testing::TestParamInfo<const char*>& info) { return test_name_of(info.param); });

}  // namespace
