// krfthumb ended by a signal while krfmake converts an FLI/FLC file for it,
// which happens in a folder of TMPDIR: nothing may be left there, and no PNG.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exit_signal_runs.h"
#include "flic_writer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// 320 x 200, 60 images of noise that differ everywhere: a conversion long
// enough to be caught in the middle.
std::vector<std::uint8_t> flc_fixture()
{
    const int width = 320, height = 200;
    std::vector<FlicImage> images(60);
    std::uint32_t noise = 12345;
    for (FlicImage& image : images) {
        image.palette.assign(768, 0);
        for (int i = 0; i < 768; ++i) image.palette[i] = static_cast<std::uint8_t>(i % 64);
        image.pixels.resize(width * height);
        for (std::uint8_t& pixel : image.pixels)
            pixel = static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 24);
    }
    return flic_build(flic_animation(FLIC_TYPE_FLC, width, height, 70, images, true));
}

// krfmake's temporary output, hidden in a conversion folder of `tmpdir`.
bool conversion_started(const std::string& tmpdir)
{
    std::error_code error;
    for (const auto& folder : fs::directory_iterator(tmpdir, error)) {
        std::error_code gone;
        for (const auto& entry : fs::directory_iterator(folder.path(), gone))
            if (entry.path().filename().string().starts_with(".")) return true;
    }
    return false;
}

class ConversionSignals : public testing::TestWithParam<ExitSignalCase> {};

TEST_P(ConversionSignals, RemoveTheConversionFolderAndEndTheProcessBySignal)
{
    const int sig = GetParam().signal;
    TempDir dir;
    const std::string tmpdir = dir.path("tmp"), input = dir.path("in.flc"), png = dir.path("out.png");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    write_bytes(input, flc_fixture());
    // The child's TMPDIR.
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
    setenv("TMPDIR", tmpdir.c_str(), 1);

    // krfmake needs an input that it can seek in, so the run cannot be held
    // on a FIFO: it is stopped once the conversion is seen, and signalled
    // only if the conversion is still going on then.
    bool signalled = false;
    int status = 0;
    for (int attempt = 0; attempt < 20 && !signalled; ++attempt) {
        const pid_t pid = start_as_shell_does({KRFTHUMB_PATH, input, png});
        bool started = false;
        for (int i = 0; i < 20000 && !(started = conversion_started(tmpdir)) && waitpid(pid, &status, WNOHANG) == 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (started) {
            kill(pid, SIGSTOP);
            waitpid(pid, &status, WUNTRACED);
            signalled = WIFSTOPPED(status) && conversion_started(tmpdir);
            if (signalled) kill(pid, sig);
            kill(pid, SIGCONT);
            waitpid(pid, &status, 0);
        }
        if (!signalled) fs::remove(png);
    }
    if (old_tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_TRUE(signalled) << "no run was signalled during its conversion";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(tmpdir)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(file_exists(png));
}

INSTANTIATE_TEST_SUITE_P(Krfthumb, ConversionSignals, testing::ValuesIn(exit_signal_cases),
                         [](const testing::TestParamInfo<ExitSignalCase>& info) { return std::string(info.param.name); });

}  // namespace
