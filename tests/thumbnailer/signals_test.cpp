// krfthumb ended by a signal while krfmake converts an FLI/FLC file for it,
// which happens in a folder of TMPDIR: nothing may be left there, and no PNG.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// krfthumb started on `input` with the four signals at their defaults, as a
// shell starts it.
pid_t start_krfthumb(const std::string& input, const std::string& png, const std::string& tmpdir)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::string program = KRFTHUMB_PATH, in = input, out = png;
        char* argv[] = {program.data(), in.data(), out.data(), nullptr};
        execv(KRFTHUMB_PATH, argv);
        _exit(127);
    }
    return pid;
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

const SignalCase signal_cases[] = {
    {"sigterm", SIGTERM}, {"sigint", SIGINT}, {"sighup", SIGHUP}, {"sigpipe", SIGPIPE}};

class ConversionSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(ConversionSignals, RemoveTheConversionFolderAndEndTheProcessBySignal)
{
    const int sig = GetParam().signal;
    TempDir dir;
    const std::string tmpdir = dir.path("tmp"), input = dir.path("in.flc"), png = dir.path("out.png");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    write_bytes(input, flc_fixture());

    // krfmake needs an input that it can seek in, so the run cannot be held
    // on a FIFO: it is stopped once the conversion is seen, and signalled
    // only if the conversion is still going on then.
    bool signalled = false;
    int status = 0;
    for (int attempt = 0; attempt < 20 && !signalled; ++attempt) {
        const pid_t pid = start_krfthumb(input, png, tmpdir);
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
    ASSERT_TRUE(signalled) << "no run was signalled during its conversion";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(tmpdir)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(file_exists(png));
}

INSTANTIATE_TEST_SUITE_P(Krfthumb, ConversionSignals, testing::ValuesIn(signal_cases),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
