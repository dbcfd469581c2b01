// The temporary outputs beside their targets (temp_output.h) through
// krfexport's output names, as a process meets them: the longest names the
// file system takes (the hidden file or folder beside them shortened to fit),
// a target that the user may not write, the KRF file itself given as the
// output, names that look like URLs and frame numbers too wide. Whatever is
// refused leaves the folder as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "krf_reader.h"
#include "krf_writer.h"
#include "other_user.h"
#include "peers.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::set<std::string> folder_entries(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path(""))) names.insert(entry.path().filename().string());
    return names;
}

// Two images under one palette: an image pattern gets two files.
Bytes fixture_krf()
{
    constexpr std::uint16_t width = 8, height = 4;
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 5 % 64);
    Bytes first(width * height), second(width * height);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 3);
        second[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    KrfBuilder krf(2, width, height, 20);
    krf.palette(palette);
    krf.image_from(Bytes(first.size(), 0), first);
    krf.image_from(first, second);
    return krf.bytes();
}

// The kinds of output, each by the end of its name and the bytes its files
// start with (at `offset`).
struct OutputKind {
    const char* name;
    std::string suffix;   // "%04d.png" makes an image pattern
    std::size_t offset;
    Bytes magic;
};

const OutputKind kinds[] = {
    {"flc", ".flc", 4, {0x12, 0xAF}},
    {"mkv", ".mkv", 0, {0x1A, 0x45, 0xDF, 0xA3}},
    {"gif", ".gif", 0, {'G', 'I', 'F', '8'}},
    {"pattern", "%04d.png", 0, {0x89, 'P', 'N', 'G'}},
};

bool is_pattern(const OutputKind& kind) { return kind.suffix[0] == '%'; }

// The files that an output name gives for the fixture's two images.
std::set<std::string> files_of(const OutputKind& kind, const std::string& name)
{
    if (!is_pattern(kind)) return {name};
    const std::string stem = name.substr(0, name.size() - kind.suffix.size());
    return {stem + "0001.png", stem + "0002.png"};
}

bool starts_with_magic(const OutputKind& kind, const std::string& path)
{
    const Bytes bytes = read_file_bytes(path);
    return bytes.size() >= kind.offset + kind.magic.size() &&
           Bytes(bytes.begin() + kind.offset, bytes.begin() + kind.offset + kind.magic.size()) == kind.magic;
}

ProcessResult krfexport(const std::string& input, const std::string& output)
{
    return run_process({KRFEXPORT_PATH, input, output});
}

// ---------------------------------------------------------------- long names

struct NameCase {
    OutputKind kind;
    std::size_t length;  // bytes of the output's name (of each file of a pattern)
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.kind.name << ", " << c.length << " bytes"; }

class LongNames : public testing::TestWithParam<NameCase> {};

TEST_P(LongNames, EveryNameTheFileSystemTakesIsWritten)
{
    const NameCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(pathconf(dir.path("").c_str(), _PC_NAME_MAX), 255) << "the cases assume names of up to 255 bytes";
    const std::string krf = dir.write("a.krf", fixture_krf());
    // "%04d" stands for 4 digits: a pattern is as long as its files' names.
    const std::string name = std::string(c.length - c.kind.suffix.size(), 'n') + c.kind.suffix;
    const ProcessResult run = krfexport(krf, dir.path(name));
    std::set<std::string> expected = {"a.krf"};
    if (c.length <= 255) {
        EXPECT_EQ(run.exit_code, 0) << run.text() << run.errors;
        const std::set<std::string> files = files_of(c.kind, name);
        for (const std::string& file : files) {
            EXPECT_EQ(file.size(), c.length);
            EXPECT_TRUE(starts_with_magic(c.kind, dir.path(file))) << file;
        }
        expected.insert(files.begin(), files.end());
    } else {
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.text(), "Unable to create output file");
    }
    EXPECT_EQ(folder_entries(dir), expected);
}

std::vector<NameCase> name_cases()
{
    std::vector<NameCase> cases;
    for (const OutputKind& kind : kinds)
        for (std::size_t length : {247, 248, 255, 256}) cases.push_back({kind, length});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Exporter, LongNames, testing::ValuesIn(name_cases()),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.kind.name) + "_of_" + std::to_string(info.param.length) +
                                    "_bytes";
                         });

// ---------------------------------------------------------------- write protection

struct ProtectionCase {
    OutputKind kind;
    mode_t mode;        // of the existing target, owned by the test's user
    bool replaced;      // whether a user who is not its owner replaces it
    std::size_t file;   // which of the output's files exists: a pattern's second one refuses
                        // the whole output, its first file included
};

std::string case_name(const ProtectionCase& c)
{
    return std::string(c.kind.name) + (c.file ? "_second_file" : "") +
           (c.replaced ? "_everybody_0666" : "_read_only_0444");
}

void PrintTo(const ProtectionCase& c, std::ostream* out) { *out << case_name(c); }

// Runs the program in a child process as `user` (other_user.h): as root the
// child first becomes `nobody`, so that the target's permissions bind it.
// Exit code 126: the child could not drop its rights.
ProcessResult run_as(const OtherUser& user, const std::string& program, const std::string& input,
                     const std::string& output)
{
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        close(out[1]);
        if (!become_other_user(user)) _exit(126);
        std::string path = program, in = input, to = output;
        char* argv[] = {path.data(), in.data(), to.data(), nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    close(out[1]);
    ProcessResult result;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        result.output.insert(result.output.end(), buffer, buffer + n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

class ProtectedTarget : public testing::TestWithParam<ProtectionCase> {};

// In a folder that everybody may write, so that the folder never decides:
// the rename would succeed, and only the target's own permissions refuse.
TEST_P(ProtectedTarget, OnlyATargetTheUserMayWriteIsReplaced)
{
    const ProtectionCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path("").c_str(), 0777), 0);
    const std::string krf = dir.write("a.krf", fixture_krf());
    ASSERT_EQ(chmod(krf.c_str(), 0644), 0);
    const std::string name = std::string("out") + c.kind.suffix;
    const std::set<std::string> files = files_of(c.kind, name);
    const std::string target = *std::next(files.begin(), static_cast<std::ptrdiff_t>(c.file));
    const Bytes old = {1, 2, 3};
    dir.write(target, old);
    ASSERT_EQ(chmod(dir.path(target).c_str(), c.mode), 0);
    const std::set<std::string> before = folder_entries(dir);

    const OtherUser user = other_user();
    const ProgramCopy krfexport(user, KRFEXPORT_PATH);
    if (const std::string unreachable = require_reach(user, {{krfexport.path(), X_OK}, {krf, R_OK}});
        !unreachable.empty())
        GTEST_SKIP() << unreachable;
    const std::string ran = krfexport.description() + " run as " + user.name + " with " + krf + " " + dir.path(name);
    const ProcessResult run = run_as(user, krfexport.path(), krf, dir.path(name));
    ASSERT_NE(run.exit_code, 126) << "could not become " << user.name;
    ASSERT_NE(run.exit_code, 127) << ran << ": the program could not be started";
    if (c.replaced) {
        EXPECT_EQ(run.exit_code, 0) << ran << ":\n" << run.text();
        EXPECT_TRUE(starts_with_magic(c.kind, dir.path(target)));
        struct stat replaced;
        ASSERT_EQ(stat(dir.path(target).c_str(), &replaced), 0);
        if (!is_pattern(c.kind)) {
            EXPECT_EQ(replaced.st_mode & 07777, c.mode) << "the target's mode is kept";
        }
        std::set<std::string> after = {"a.krf"};
        after.insert(files.begin(), files.end());
        EXPECT_EQ(folder_entries(dir), after);
    } else {
        EXPECT_EQ(run.exit_code, 255) << ran << ":\n" << run.text();
        EXPECT_EQ(run.text(), "Unable to create output file") << ran;
        EXPECT_EQ(read_file_bytes(dir.path(target)), old);
        EXPECT_EQ(folder_entries(dir), before);
    }
}

std::vector<ProtectionCase> protection_cases()
{
    std::vector<ProtectionCase> cases;
    for (const OutputKind& kind : kinds) {
        cases.push_back({kind, 0444, false, 0});
        cases.push_back({kind, 0666, true, 0});
        if (is_pattern(kind)) cases.push_back({kind, 0444, false, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Exporter, ProtectedTarget, testing::ValuesIn(protection_cases()),
                         [](const testing::TestParamInfo<ProtectionCase>& info) { return case_name(info.param); });

// ---------------------------------------------------------------- the input as the output

struct SameFileCase {
    const char* name;
    const char* input;   // the KRF file's own name
    const char* output;  // the output named on the command line
    const char* link;    // made to point at the input first, or null
    bool hard;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class InputAsOutput : public testing::TestWithParam<SameFileCase> {};

TEST_P(InputAsOutput, IsRefusedAndTheInputStays)
{
    const SameFileCase& c = GetParam();
    TempDir dir;
    const Bytes krf = fixture_krf();
    const std::string input = dir.write(c.input, krf);
    if (c.link) {
        if (c.hard) fs::create_hard_link(input, dir.path(c.link));
        else fs::create_symlink(c.input, dir.path(c.link));
    }
    const std::set<std::string> before = folder_entries(dir);
    const ProcessResult run = krfexport(input, dir.path(c.output));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.text(), "Input and output are the same file");
    EXPECT_EQ(read_file_bytes(input), krf);
    EXPECT_EQ(folder_entries(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Exporter, InputAsOutput,
    testing::Values(SameFileCase{"flc_the_same_name", "a.flc", "a.flc", nullptr, false},
                    SameFileCase{"flc_through_dot", "a.flc", "./a.flc", nullptr, false},
                    SameFileCase{"gif_a_symbolic_link", "a.krf", "b.gif", "b.gif", false},
                    SameFileCase{"mkv_a_hard_link", "a.krf", "b.mkv", "b.mkv", true},
                    SameFileCase{"pattern_its_first_file", "f0001.png", "f%04d.png", nullptr, false},
                    // Refused as the input before the name's type is looked at.
                    SameFileCase{"krf_its_own_name", "a.krf", "a.krf", nullptr, false},
                    SameFileCase{"unknown_type_a_symbolic_link", "a.krf", "alias.xyz", "alias.xyz", false}),
    [](const testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- names that look like URLs

struct UrlLikeCase {
    const char* name;
    const char* output;  // relative to the folder krfexport runs in
    std::set<std::string> files;
};

void PrintTo(const UrlLikeCase& c, std::ostream* out) { *out << c.name; }

class UrlLikeName : public testing::TestWithParam<UrlLikeCase> {};

// A name is a file's name, whatever comes before a colon: neither the output
// nor the hidden file beside it is read as a URL.
TEST_P(UrlLikeName, IsWrittenAsAFile)
{
    const UrlLikeCase& c = GetParam();
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    const ProcessResult run =
        run_process({"sh", "-c", "cd \"$0\" && exec \"$1\" a.krf \"$2\"", dir.path(""), KRFEXPORT_PATH, c.output});
    EXPECT_EQ(run.exit_code, 0) << run.text();
    std::set<std::string> expected = c.files;
    expected.insert("a.krf");
    EXPECT_EQ(folder_entries(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Exporter, UrlLikeName,
    testing::Values(UrlLikeCase{"mkv", "a:b.mkv", {"a:b.mkv"}}, UrlLikeCase{"gif_file_protocol", "file:c.gif", {"file:c.gif"}},
                    UrlLikeCase{"flc", "d:e.flc", {"d:e.flc"}},
                    UrlLikeCase{"pattern", "sub:x%03d.png", {"sub:x001.png", "sub:x002.png"}}),
    [](const testing::TestParamInfo<UrlLikeCase>& info) { return std::string(info.param.name); });

// libavformat writes a frame number of at most 19 digits: with more, every
// frame would get the same name. Such a pattern is refused before anything is
// written, and a file that has that name stays.
TEST(ImagePattern, WhoseFrameNamesAreNotDistinctIsRefused)
{
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    const Bytes old = {1, 2, 3};
    dir.write("x0000000000000000000.png", old);
    const std::set<std::string> before = folder_entries(dir);
    for (const char* pattern : {"x%020d.png", "x%025d.png"}) {
        const ProcessResult run = krfexport(krf, dir.path(pattern));
        EXPECT_EQ(run.exit_code, 255) << pattern;
        EXPECT_EQ(run.text(), "An image output's frame number has at most 19 digits, like frame%04d.png") << pattern;
        EXPECT_EQ(folder_entries(dir), before) << pattern;
        EXPECT_EQ(read_file_bytes(dir.path("x0000000000000000000.png")), old) << pattern;
    }
    EXPECT_EQ(krfexport(krf, dir.path("y%019d.png")).exit_code, 0) << "19 digits are written";
}

}  // namespace
