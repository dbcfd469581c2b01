// krfthumb ended by a signal from outside while it writes its PNG: neither
// the hidden file nor a PNG may be left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exit_signal_runs.h"
#include "flic_writer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// 1024 x 768 of noise, thumbnailed at 4096 pixels: a PNG long enough to
// write that the run can be caught while its hidden file exists.
std::vector<std::uint8_t> flc_fixture()
{
    const int width = 1024, height = 768;
    std::vector<FlicImage> images(1);
    std::uint32_t noise = 12345;
    for (FlicImage& image : images) {
        image.palette.assign(768, 0);
        for (int i = 0; i < 768; ++i) image.palette[i] = static_cast<std::uint8_t>(i % 64);
        image.pixels.resize(width * height);
        for (std::uint8_t& pixel : image.pixels)
            pixel = static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 24);
    }
    return flic_build(flic_animation(FLIC_TYPE_FLC, width, height, 70, images, false));
}

// The PNG under its hidden name beside the target, being written.
bool png_started(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(".out.png.")) return true;
    return false;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class PngSignals : public testing::TestWithParam<ExitSignalCase> {};

TEST_P(PngSignals, RemoveTheHiddenPngAndEndTheProcessBySignal)
{
    const int sig = GetParam().signal;
    TempDir dir;
    const std::string input = dir.path("in.flc"), png = dir.path("out.png");
    write_bytes(input, flc_fixture());
    const std::string folder = fs::path(input).parent_path().string();

    // Stopped once the hidden PNG is seen, and signalled only if it is still
    // there then.
    bool signalled = false;
    int status = 0;
    for (int attempt = 0; attempt < 20 && !signalled; ++attempt) {
        const pid_t pid = start_as_shell_does({KRFTHUMB_PATH, "-s", "4096", input, png});
        bool started = false;
        for (int i = 0; i < 50000 && !(started = png_started(folder)) && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (started) {
            kill(pid, SIGSTOP);
            waitpid(pid, &status, WUNTRACED);
            signalled = WIFSTOPPED(status) && png_started(folder);
            if (signalled) kill(pid, sig);
            kill(pid, SIGCONT);
            waitpid(pid, &status, 0);
        }
        if (!signalled) fs::remove(png);
    }
    ASSERT_TRUE(signalled) << "no run was signalled while its PNG was written";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(entries(folder), std::vector<std::string>{"in.flc"});
}

INSTANTIATE_TEST_SUITE_P(Krfthumb, PngSignals, testing::ValuesIn(exit_signal_cases),
                         [](const testing::TestParamInfo<ExitSignalCase>& info) { return std::string(info.param.name); });

}  // namespace
