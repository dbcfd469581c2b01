// The inputs that the fuzz target fuzz_skip_runs once failed on, replayed
// through its harness: each must pass every check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "skip_runs_harness.h"

namespace {

TEST(SkipRunsRegressions, EveryKeptInputPassesTheHarness)
{
    const std::filesystem::path folder = std::filesystem::path(KRF_REGRESSIONS_DIR) / "skip_runs";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(skip_runs_harness_run(bytes), "") << entry.path().filename();
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
