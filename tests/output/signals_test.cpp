// The temporary output's removal by a signal from outside (exit_signals.h),
// in krfexport ended in the middle of an export: its input is a FIFO that the
// test feeds only part of, so the export stands still after its temporary
// output (a file, or a folder of frames) appeared, and the signal always
// comes mid-run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exit_signal_runs.h"
#include "krf_reader.h"
#include "krf_writer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t width = 16, height = 8;
constexpr int images = 8;

// A KRF file of `images` images that differ everywhere, and where in it the
// third image's record ends: what the test feeds before the signal.
struct Fixture {
    Bytes bytes;
    std::size_t part = 0;
};

Fixture fixture()
{
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i % 64);
    KrfBuilder krf(2, width, height, 5);
    krf.palette(palette);
    Fixture f;
    Bytes previous(std::size_t{width} * height, 0);
    for (int n = 0; n < images; ++n) {
        Bytes current(previous.size());
        for (std::size_t i = 0; i < current.size(); ++i) current[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
        krf.image_from(previous, current);
        if (n == 2) f.part = krf.bytes().size();
        previous = current;
    }
    f.bytes = krf.bytes();
    return f;
}

std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The hidden temporary output in `folder`, once it holds something: the file
// itself, or a folder with at least one frame in it.
bool temporary_output_written(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".")) continue;
        // The check of the name before the export makes a hidden file or
        // folder and removes it again: one that goes while it is looked at
        // is not the output.
        std::error_code gone;
        if (!entry.is_directory(gone)) return !gone;
        if (!fs::is_empty(entry.path(), gone) && !gone) return true;
    }
    return false;
}

struct OutputCase {
    const char* name;
    const char* output;    // the name krfexport is given
    const char* existing;  // a file of that name already there (frame 1 for a pattern)
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.output; }

const OutputCase output_cases[] = {
    {"flc", "out.flc", "out.flc"},
    {"mkv", "out.mkv", "out.mkv"},
    {"gif", "out.gif", "out.gif"},
    {"png_pattern", "out%04d.png", "out0001.png"},
};

struct ExportRun {
    pid_t pid = -1;
    int fifo = -1;  // the write end of the input
};

// Starts krfexport on the FIFO `input` with the four signals at their
// defaults, as a shell starts it, except `ignored` (as nohup leaves SIGHUP),
// and feeds it the first `count` bytes.
ExportRun start_export(const std::string& input, const std::string& output, const Bytes& bytes, std::size_t count,
                 int ignored = 0)
{
    ExportRun run;
    run.pid = start_as_shell_does({KRFEXPORT_PATH, input, output}, ignored);
    run.fifo = open(input.c_str(), O_WRONLY);
    if (run.fifo >= 0 && !write_all(run.fifo, bytes.data(), count)) {
        close(run.fifo);
        run.fifo = -1;
    }
    return run;
}

int wait_for_signal(pid_t pid, int& exit_code)
{
    int status = 0;
    waitpid(pid, &status, 0);
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool wait_until_written(const std::string& folder)
{
    for (int i = 0; i < 2000; ++i) {
        if (temporary_output_written(folder)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class Signals : public testing::TestWithParam<std::tuple<OutputCase, ExitSignalCase>> {};

TEST_P(Signals, RemoveTheTemporaryOutputKeepTheTargetAndEndTheProcessBySignal)
{
    const auto& [output, sig] = GetParam();
    TempDir dir;
    const std::string input = dir.path("in.krf");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const Bytes target = {1, 2, 3};
    dir.write(output.existing, target);
    const Fixture krf = fixture();

    const ExportRun run = start_export(input, dir.path(output.output), krf.bytes, krf.part);
    ASSERT_GE(run.fifo, 0);
    EXPECT_TRUE(wait_until_written(dir.path(""))) << "no temporary output appeared";
    kill(run.pid, sig.signal);
    int exit_code = 0;
    EXPECT_EQ(wait_for_signal(run.pid, exit_code), sig.signal) << "exit code " << exit_code;
    close(run.fifo);
    EXPECT_EQ(entries(dir.path("")), (std::set<std::string>{"in.krf", output.existing}));
    EXPECT_EQ(read_file_bytes(dir.path(output.existing)), target);
}

INSTANTIATE_TEST_SUITE_P(Krfexport, Signals, testing::Combine(testing::ValuesIn(output_cases),
                                                                testing::ValuesIn(exit_signal_cases)),
                         [](const testing::TestParamInfo<Signals::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

class IgnoredSignal : public testing::TestWithParam<OutputCase> {};

// Under nohup SIGHUP is ignored: it neither removes the output nor stops the
// export, which completes once the rest of the input comes.
TEST_P(IgnoredSignal, StaysIgnoredAndTheExportCompletes)
{
    const OutputCase& output = GetParam();
    TempDir dir;
    const std::string input = dir.path("in.krf");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const Bytes target = {1, 2, 3};
    dir.write(output.existing, target);
    const Fixture krf = fixture();

    const ExportRun run = start_export(input, dir.path(output.output), krf.bytes, krf.part, SIGHUP);
    ASSERT_GE(run.fifo, 0);
    EXPECT_TRUE(wait_until_written(dir.path(""))) << "no temporary output appeared";
    kill(run.pid, SIGHUP);
    EXPECT_TRUE(write_all(run.fifo, krf.bytes.data() + krf.part, krf.bytes.size() - krf.part));
    close(run.fifo);
    int exit_code = -1;
    EXPECT_EQ(wait_for_signal(run.pid, exit_code), 0);
    EXPECT_EQ(exit_code, 0);
    for (const std::string& name : entries(dir.path(""))) EXPECT_FALSE(name.starts_with(".")) << name;
    EXPECT_NE(read_file_bytes(dir.path(output.existing)), target);
}

INSTANTIATE_TEST_SUITE_P(Krfexport, IgnoredSignal, testing::ValuesIn(output_cases),
                         [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
