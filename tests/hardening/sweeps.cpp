/*
 * Runs a harness, passed in as a callback, over single-byte damage to a valid file and over stored
 * inputs, reporting broken checks and unknown refusal messages as gtest failures in the calling
 * test.
 */
#include "sweeps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "krf_reader.h"

std::vector<std::uint8_t> changes_of(std::uint8_t value)
{
    // Duplicates are dropped and the original value never appears: 1 gives 0 and 0x81, since 1 ^ 1
    // is 0 again, while 0 gives 0xFF, 1 and 0x80.
    std::vector<std::uint8_t> out;
    // The extreme (0, or 0xFF for a 0), one off in the low bit, and the top bit.
    for (std::uint8_t v : {value ? std::uint8_t{0} : std::uint8_t{0xFF}, static_cast<std::uint8_t>(value ^ 1),
                           static_cast<std::uint8_t>(value ^ 0x80)})
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    return out;
}

void sweep_fields(const Bytes& file, const std::vector<std::size_t>& offsets, const SweepRunner& run,
                  const KnownMessage& known)
{
    for (std::size_t at : offsets) {
        if (at >= file.size()) continue;
        for (std::uint8_t value : changes_of(file[at])) {
            // A fresh copy each time, so exactly one byte differs from `file` in every run.
            Bytes damaged = file;
            damaged[at] = value;
            const SweepRun result = run(damaged);
            // A fault ends the whole sweep, but ASSERT returns only from this function; the
            // calling test goes on.
            ASSERT_EQ(result.fault, "") << "byte " << at << " = " << int{value};
            if (result.ran && result.exit_code == 255) {
                EXPECT_TRUE(known(result.message)) << "byte " << at << " = " << int{value} << ": " << result.message;
            }
        }
    }
}

std::size_t replay_kept_inputs(const std::string& target, const SweepRunner& run, const KnownMessage& known)
{
    const std::filesystem::path folder = std::filesystem::path(KRF_REGRESSIONS_DIR) / target;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    // EXPECT does not return, and directory_iterator would throw on a missing folder.
    if (!std::filesystem::is_directory(folder)) return 0;
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const SweepRun result = run(read_file_bytes(entry.path().string()));
        EXPECT_EQ(result.fault, "") << entry.path().filename();
        if (result.exit_code == 255) {
            EXPECT_TRUE(known(result.message)) << entry.path().filename() << ": " << result.message;
        }
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no input kept in " << folder;
    return replayed;
}
