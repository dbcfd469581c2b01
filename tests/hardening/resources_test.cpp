// krfmake as a hostile user meets it, beyond what a damaged input reaches:
// too little memory, a signal in the middle of a conversion, the longest
// names, the input given as the output, and a target the user may not write.
// What only a process shows (a death by signal, an exit code under a memory
// limit, another user's rights) runs in a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "byte_io.h"
#include "converter.h"
#include "dos.h"
#include "krf_reader.h"
#include "krf_modes.h"
#include "krfmake_run.h"
#include "other_user.h"
#include "peers.h"
#include "program_run.h"

using namespace krfmake;

namespace {

namespace fs = std::filesystem;

std::set<std::string> folder_entries(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path(""))) names.insert(entry.path().filename().string());
    return names;
}

// An FLC of `frames` frames of `width` x `height`, each frame one chunk.
Bytes flc_of(std::uint16_t width, std::uint16_t height, std::size_t frames, const std::function<FlicChunk(std::size_t)>& chunk)
{
    FlicFile flic;
    flic.type = FLIC_TYPE_FLC;
    flic.width = width;
    flic.height = height;
    for (std::size_t f = 0; f < frames; ++f) flic.frames.push_back(frame_with({chunk(f)}));
    return flic_build(flic);
}

struct ChildResult {
    int exit_code = -1;  // -1: ended by a signal
    int signal = 0;
    std::string output;  // its standard output
};

ChildResult wait_for(pid_t pid)
{
    ChildResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs `child` in a child process whose standard output comes back to the
// caller; the child exits with what `child` returns.
ChildResult run_in_child(const std::function<int()>& child)
{
    int out[2];
    if (pipe(out) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        close(out[1]);
        const int code = child();
        std::fflush(stdout);
        _exit(code);
    }
    close(out[1]);
    const std::string output = read_all(out[0]);
    close(out[0]);
    ChildResult result = wait_for(pid);
    result.output = output;
    return result;
}

// In a child process: the krfmake program itself, with the signals it is
// about to meet at their defaults, as a shell starts it.
[[noreturn]] void exec_krfmake(const std::vector<std::string>& arguments)
{
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<std::string> strings = {KRFMAKE_PATH};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(KRFMAKE_PATH, argv.data());
    _exit(127);
}

// Runs krfmake in-process, as its main() would, in a child process.
int krfmake_in_this_process(const std::vector<std::string>& arguments)
{
    return run_program(krfmake_main, "krfmake", arguments);
}

std::string last_line(const std::string& output) { return output.substr(output.rfind('\n') + 1); }

// ---------------------------------------------------------------- memory

struct MemoryCase {
    const char* name;
    std::uint16_t width, height;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

// A frame that no display mode holds is refused as its header is read, with
// krfshow's message: under 1 GB of address space, less than one frame of
// 40000 x 40000, the run never reaches the allocation.
class LargerThanEveryMode : public testing::TestWithParam<MemoryCase> {};

TEST_P(LargerThanEveryMode, RefusedBeforeAFrameIsAllocated)
{
    const MemoryCase& c = GetParam();
    TempDir dir;
    dir.write("in.flc", flc_of(c.width, c.height, 1, [](std::size_t) { return FlicChunk{13, {}}; }));
    const ChildResult run = run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer reserves more address space than any lowered limit
        const rlimit limit{1u << 30, 1u << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        exec_krfmake({dir.path("in.flc"), dir.path("out.krf")});
        return 127;
    });
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(last_line(run.output), unsupported_resolution);
    EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"in.flc"}));
}

INSTANTIATE_TEST_SUITE_P(Krfmake, LargerThanEveryMode,
                         testing::Values(MemoryCase{"frames_of_40000_x_40000", 40000, 40000},
                                         MemoryCase{"frames_of_65535_x_65535", 65535, 65535},
                                         MemoryCase{"one_column_too_wide", 1025, 768},
                                         MemoryCase{"one_line_too_high", 1024, 769}),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- signals

struct SignalCase {
    const char* name;
    int signal;
    bool reader_closed;  // standard output a pipe whose reader has gone: SIGPIPE comes by itself
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class Signals : public testing::TestWithParam<SignalCase> {};

// krfmake's standard output is a pipe that nobody reads: once the pipe is
// full the conversion stands still, so a signal sent after the temporary file
// appeared always comes in the middle of the run.
TEST_P(Signals, RemoveTheTemporaryFileKeepTheTargetAndEndTheProcessBySignal)
{
    const SignalCase& c = GetParam();
    TempDir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int pipe_bytes = fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_GT(pipe_bytes, 0);
    // "Current frame: N\n" is at least 17 bytes: the lines fill the pipe many times over.
    const std::size_t frames = static_cast<std::size_t>(pipe_bytes) / 4 + 4096;
    dir.write("in.flc", flc_of(8, 8, frames, [](std::size_t f) {
        Bytes pixels(64);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(f * 7 + i * 13);
        return FlicChunk{16, pixels};
    }));
    const Bytes target = {1, 2, 3};
    dir.write("out.krf", target);

    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        close(out[1]);
        exec_krfmake({dir.path("in.flc"), dir.path("out.krf")});
    }
    close(out[1]);
    if (c.reader_closed) {
        close(out[0]);
    } else {
        bool started = false;
        for (int i = 0; i < 2000 && !started; ++i) {
            for (const std::string& name : folder_entries(dir)) started |= name.starts_with(".out.krf.");
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(started) << "no temporary file appeared";
        kill(pid, c.signal);
    }
    const ChildResult run = wait_for(pid);
    if (!c.reader_closed) close(out[0]);
    EXPECT_EQ(run.signal, c.signal) << "exit code " << run.exit_code;
    EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"in.flc", "out.krf"}));
    EXPECT_EQ(read_file_bytes(dir.path("out.krf")), target);
}

INSTANTIATE_TEST_SUITE_P(Krfmake, Signals,
                         testing::Values(SignalCase{"sigterm", SIGTERM, false}, SignalCase{"sigint", SIGINT, false},
                                         SignalCase{"sighup", SIGHUP, false},
                                         SignalCase{"sigpipe_from_a_closed_pipe", SIGPIPE, true}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// In-process runs leave the signals as they found them.
TEST(SignalsInProcess, DispositionsAreGivenBackAfterTheRun)
{
    TempDir dir;
    dir.write("in.flc", flc_of(4, 4, 1, [](std::size_t) { return FlicChunk{13, {}}; }));
    struct sigaction before[4], after[4];
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
    for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &before[i]);
    EXPECT_EQ(run_krfmake({dir.path("in.flc"), dir.path("out.krf")}).exit_code, 0);
    EXPECT_EQ(run_krfmake({dir.path("in.flc"), dir.path("in.flc")}).exit_code, 255);
    for (int i = 0; i < 4; ++i) {
        sigaction(signals[i], nullptr, &after[i]);
        EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << "signal " << signals[i];
    }
}

// ---------------------------------------------------------------- names

struct NameCase {
    std::size_t length;  // bytes of the output's name, ".krf" included
    bool converts;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.length << " bytes"; }

class LongNames : public testing::TestWithParam<NameCase> {};

TEST_P(LongNames, EveryNameTheFileSystemTakesConverts)
{
    const NameCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(pathconf(dir.path("").c_str(), _PC_NAME_MAX), 255) << "the cases assume names of up to 255 bytes";
    dir.write("in.flc", flc_of(4, 4, 2, [](std::size_t f) { return FlicChunk{f ? std::uint16_t{13} : std::uint16_t{16}, Bytes(16, 5)}; }));
    const std::string name = std::string(c.length - 4, 'n') + ".krf";
    const RunResult run = run_krfmake({dir.path("in.flc"), dir.path(name)});
    if (c.converts) {
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(parse_krf(read_file_bytes(dir.path(name))));
        EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"in.flc", name}));
    } else {
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(last_line(run.output), "Unable to create output file");
        EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"in.flc"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Krfmake, LongNames,
                         testing::Values(NameCase{247, true}, NameCase{248, true}, NameCase{255, true},
                                         NameCase{256, false}),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return "name_of_" + std::to_string(info.param.length) + "_bytes";
                         });

// ---------------------------------------------------------------- the input as the output

struct SameFileCase {
    const char* name;
    // Makes a second name for `input` in `dir` (or none) and returns it.
    std::function<std::string(const TempDir& dir, const std::string& input)> second_name;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

const SameFileCase same_file_cases[] = {
    {"the_same_name", [](const TempDir&, const std::string& input) { return input; }},
    {"through_dot", [](const TempDir& dir, const std::string&) { return dir.path("./a.cel"); }},
    {"through_the_parent",
     [](const TempDir& dir, const std::string&) {
         const fs::path folder = dir.path("");
         return (folder.parent_path() / ".." / folder.parent_path().filename() / folder.filename() / "a.cel").string();
     }},
    {"a_hard_link",
     [](const TempDir& dir, const std::string& input) {
         fs::create_hard_link(input, dir.path("hard.cel"));
         return dir.path("hard.cel");
     }},
    {"a_symbolic_link",
     [](const TempDir& dir, const std::string&) {
         fs::create_symlink("a.cel", dir.path("soft.cel"));
         return dir.path("soft.cel");
     }},
    {"a_symbolic_link_to_the_folder",
     [](const TempDir& dir, const std::string&) {
         fs::create_directory_symlink(dir.path(""), dir.path("again"));
         return dir.path("again/a.cel");
     }},
};

class SourceAsTarget : public testing::TestWithParam<SameFileCase> {};

TEST_P(SourceAsTarget, IsRefusedAndTheSourceStays)
{
    TempDir dir;
    const Bytes source = flc_of(4, 4, 2, [](std::size_t) { return FlicChunk{16, Bytes(16, 9)}; });
    const std::string input = dir.write("a.cel", source);
    const std::string output = GetParam().second_name(dir, input);
    const std::set<std::string> before = folder_entries(dir);
    const RunResult run = run_krfmake({input, output});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.output, "Input and output are the same file");
    EXPECT_EQ(read_file_bytes(input), source);
    EXPECT_EQ(folder_entries(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Krfmake, SourceAsTarget, testing::ValuesIn(same_file_cases),
                         [](const testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- write protection

struct TargetModeCase {
    const char* name;
    mode_t mode;     // of the existing target, owned by the test's user
    bool replaced;   // whether a user who is not its owner replaces it
};

void PrintTo(const TargetModeCase& c, std::ostream* out) { *out << c.name; }

class ProtectedTarget : public testing::TestWithParam<TargetModeCase> {};

// The conversion runs as a user who is neither root nor the target's owner,
// in a folder that everybody may write, so that the folder never decides:
// the rename would succeed, and only the target's own permissions refuse.
TEST_P(ProtectedTarget, OnlyATargetTheUserMayWriteIsReplaced)
{
    const TargetModeCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path("").c_str(), 0777), 0);
    dir.write("in.flc", flc_of(4, 4, 1, [](std::size_t) { return FlicChunk{16, Bytes(16, 3)}; }));
    ASSERT_EQ(chmod(dir.path("in.flc").c_str(), 0644), 0);
    const Bytes target = {1, 2, 3};
    dir.write("out.krf", target);
    ASSERT_EQ(chmod(dir.path("out.krf").c_str(), c.mode), 0);

    // Not root: the conversion runs as the target's owner, for whom only the
    // owner's write bit counts.
    const OtherUser user = other_user();
    if (!user.switches && (c.mode & 0200) && !c.replaced)
        GTEST_SKIP() << skip_unless_ci("needs root to convert as a user who does not own the target");
    // krfmake's code of this test's own process, in a child: only the files
    // must be within the user's reach.
    if (const std::string unreachable = require_reach(user, {{dir.path("in.flc"), R_OK}}); !unreachable.empty())
        GTEST_SKIP() << unreachable;
    const ChildResult run = run_in_child([&] {
        if (!become_other_user(user)) return 126;
        return krfmake_in_this_process({dir.path("in.flc"), dir.path("out.krf")});
    });
    const std::string ran = "krfmake " + dir.path("in.flc") + " " + dir.path("out.krf") + " run as " + user.name;
    ASSERT_NE(run.exit_code, 126) << "could not become " << user.name;
    if (c.replaced) {
        EXPECT_EQ(run.exit_code, 0) << ran << ":\n" << run.output;
        EXPECT_TRUE(parse_krf(read_file_bytes(dir.path("out.krf"))));
    } else {
        EXPECT_EQ(run.exit_code, 255) << ran << ":\n" << run.output;
        EXPECT_EQ(last_line(run.output), "Unable to create output file") << ran;
        EXPECT_EQ(read_file_bytes(dir.path("out.krf")), target);
    }
    EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"in.flc", "out.krf"}));
}

INSTANTIATE_TEST_SUITE_P(Krfmake, ProtectedTarget,
                         testing::Values(TargetModeCase{"read_only_0444", 0444, false},
                                         TargetModeCase{"owner_only_0644", 0644, false},
                                         TargetModeCase{"everybody_0666", 0666, true}),
                         [](const testing::TestParamInfo<TargetModeCase>& info) { return std::string(info.param.name); });

}  // namespace
