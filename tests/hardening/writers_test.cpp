// Every writer of the programs under attack, as processes: krfmake, krfexport
// with each of its eight kinds of output, the screen capture with each of its
// seven, and krfthumb's PNG. A writer that cannot finish (a full disk, the file-size limit,
// an encoder out of memory) ends with its message and exit code 255, leaves
// nothing behind and an earlier file of the target's name as it was; a
// hidden file replaced by a symlink while it is written is neither written
// through nor put in place; long frames keep their durations.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krf_reader.h"
#include "krf_writer.h"
#include "peers.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- fixtures

// `images` images of 64 x 40 pixels of noise under one palette: every output
// kind takes a few kilobytes per image.
Bytes noise_krf(int images, std::uint32_t delay = 10)
{
    constexpr std::uint16_t width = 64, height = 40;
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 37 % 64);
    KrfBuilder krf(2, width, height, delay);
    krf.palette(palette);
    Bytes previous(std::size_t{width} * height, 0), current(previous.size());
    std::uint32_t seed = 12345;
    for (int n = 0; n < images; ++n) {
        for (auto& pixel : current) {
            seed = seed * 1103515245u + 12345u;
            pixel = static_cast<std::uint8_t>(seed >> 16);
        }
        krf.image_from(previous, current);
        previous = current;
    }
    return krf.bytes();
}

std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// ---------------------------------------------------------------- the writers

enum class Program { krfmake, krfexport, capture, krfthumb };

struct Writer {
    const char* name;
    Program program;
    const char* output;    // the name the writer is given
    const char* existing;  // the file of that name already there (frame 1 for a pattern)
};

void PrintTo(const Writer& w, std::ostream* out) { *out << w.name; }

const Writer writers[] = {
    {"krfmake", Program::krfmake, "out.krf", "out.krf"},
    {"krfexport_flc", Program::krfexport, "out.flc", "out.flc"},
    {"krfexport_mkv", Program::krfexport, "out.mkv", "out.mkv"},
    {"krfexport_nut", Program::krfexport, "out.nut", "out.nut"},
    {"krfexport_avi", Program::krfexport, "out.avi", "out.avi"},
    {"krfexport_gif", Program::krfexport, "out.gif", "out.gif"},
    {"krfexport_apng", Program::krfexport, "out.apng", "out.apng"},
    {"krfexport_mp4", Program::krfexport, "out.mp4", "out.mp4"},
    {"krfexport_png", Program::krfexport, "out%04d.png", "out0001.png"},
    {"capture_mkv", Program::capture, "out.mkv", "out.mkv"},
    {"capture_nut", Program::capture, "out.nut", "out.nut"},
    {"capture_avi", Program::capture, "out.avi", "out.avi"},
    {"capture_gif", Program::capture, "out.gif", "out.gif"},
    {"capture_apng", Program::capture, "out.apng", "out.apng"},
    {"capture_mp4", Program::capture, "out.mp4", "out.mp4"},
    {"capture_png", Program::capture, "out%04d.png", "out0001.png"},
    {"krfthumb", Program::krfthumb, "out.png", "out.png"},
};

std::string writer_name(const testing::TestParamInfo<Writer>& info) { return info.param.name; }

// The inputs of a writer: the KRF file, and for krfmake the same animation
// as FLC (written by krfexport).
struct Inputs {
    std::string krf, flc;
};

Inputs make_inputs(const TempDir& dir, const Bytes& krf)
{
    Inputs in;
    in.krf = dir.write("in.krf", krf);
    in.flc = dir.path("in.flc");
    const ProcessResult made = run_process({KRFEXPORT_PATH, in.krf, in.flc});
    EXPECT_EQ(made.exit_code, 0) << made.text();
    return in;
}

// The command line of a writer writing `output`; `prefix` runs before it in
// a shell (a ulimit), empty for none. The capture plays one pass and a bit.
ProcessResult run_writer(const Writer& w, const Inputs& in, const std::string& output, const std::string& prefix = "")
{
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    switch (w.program) {
    case Program::krfmake: argv = {KRFMAKE_PATH, in.flc, output}; break;
    case Program::krfexport: argv = {KRFEXPORT_PATH, in.krf, output}; break;
    case Program::krfthumb: argv = {KRFTHUMB_PATH, "-s", "256", in.krf, output}; break;
    case Program::capture:
        argv = {KRFSHOW_PATH, in.krf};
        environment = {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_KEY_AT_MS=100", "KRF_CAPTURE=" + output};
        break;
    }
    if (!prefix.empty()) argv.insert(argv.begin(), {"sh", "-c", prefix + "; exec \"$0\" \"$@\""});
    return run_process(argv, environment);
}

// What a writer says when it cannot write: on standard output from krfmake
// and krfexport, on standard error from the capture.
std::string failure_message(const Writer& w, const ProcessResult& run)
{
    return w.program == Program::capture ? run.errors : run.text();
}

std::string capture_failure(const std::string& output, const std::string& message)
{
    return "krfshow: KRF_CAPTURE=" + output + ": " + message + "\n";
}

// ---------------------------------------------------------------- the file-size limit

class FileSizeLimit : public testing::TestWithParam<Writer> {};

// 2 KB: less than any of the outputs (a frame of noise alone is more).
TEST_P(FileSizeLimit, FailsTheWriteWithAMessageAndLeavesNothing)
{
    const Writer& w = GetParam();
    TempDir dir;
    const Inputs in = make_inputs(dir, noise_krf(6));
    const Bytes old = {1, 2, 3};
    dir.write(w.existing, old);
    const std::set<std::string> before = entries(dir.path(""));

    const ProcessResult run = run_writer(w, in, dir.path(w.output), "ulimit -f 4");
    EXPECT_EQ(run.exit_code, 255) << "not ended through the error path (SIGXFSZ?)\n" << run.text() << run.errors;
    const std::string expected = w.program == Program::capture
                                     ? capture_failure(dir.path(w.output), "Unable to write output file")
                                     : "Unable to write output file";
    EXPECT_TRUE(failure_message(w, run).ends_with(expected)) << failure_message(w, run);
    EXPECT_EQ(entries(dir.path("")), before);
    EXPECT_EQ(read_file_bytes(dir.path(w.existing)), old);
}

INSTANTIATE_TEST_SUITE_P(Writers, FileSizeLimit, testing::ValuesIn(writers), writer_name);

// ---------------------------------------------------------------- a full disk

// A tmpfs mounted where this process alone sees it: as root in a mount
// namespace of its own, else in a user namespace where that is allowed.
// Empty when there is one, else why not.
std::string private_mounts()
{
    static std::string refusal = [] {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (uid != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return std::string("no user namespace for an unprivileged user: ") + std::strerror(errno);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        } else if (unshare(CLONE_NEWNS) != 0) {
            return std::string("no mount namespace: ") + std::strerror(errno);
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        return std::string();
    }();
    return refusal;
}

bool mount_small_disk(const std::string& folder, std::size_t bytes)
{
    umount2(folder.c_str(), MNT_DETACH);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Skips when no small file system can be had, saying why; in CI, which runs
// as root, that is a failure.
#define REQUIRE_SMALL_DISKS()                                                       \
    do {                                                                            \
        const std::string why = private_mounts();                                   \
        if (!why.empty()) GTEST_SKIP() << skip_unless_ci("no small file system: " + why); \
    } while (0)

class DiskFull : public testing::TestWithParam<Writer> {};

// The output goes to a disk of 4 KB, 8 KB, ... until the writer completes:
// every run before that ends with 255, the old target as it was and nothing
// else there.
TEST_P(DiskFull, EachRunCompleteOrNothingLeft)
{
    REQUIRE_SMALL_DISKS();
    const Writer& w = GetParam();
    TempDir dir;
    const Inputs in = make_inputs(dir, noise_krf(6));
    const std::string disk = dir.path("disk");
    ASSERT_TRUE(fs::create_directory(disk));
    const Bytes old = {1, 2, 3};
    bool completed = false;
    for (std::size_t pages = 1; pages <= 64 && !completed; ++pages) {
        ASSERT_TRUE(mount_small_disk(disk, pages * 4096)) << std::strerror(errno);
        write_bytes(disk + "/" + w.existing, old);
        const std::string output = disk + "/" + w.output;
        const ProcessResult run = run_writer(w, in, output);
        const std::set<std::string> left = entries(disk);
        if (run.exit_code == 0) {
            completed = true;
            EXPECT_NE(read_file_bytes(disk + "/" + w.existing), old) << pages << " pages";
            for (const std::string& name : left) EXPECT_FALSE(name.starts_with(".")) << name << ", " << pages << " pages";
        } else {
            EXPECT_EQ(run.exit_code, 255) << pages << " pages: " << run.text() << run.errors;
            EXPECT_NE(failure_message(w, run), "") << pages << " pages";
            EXPECT_EQ(left, std::set<std::string>{w.existing}) << pages << " pages";
            EXPECT_EQ(read_file_bytes(disk + "/" + w.existing), old) << pages << " pages";
        }
        if (testing::Test::HasFailure()) break;
    }
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_TRUE(completed) << "no disk of up to 256 KB was large enough";
}

INSTANTIATE_TEST_SUITE_P(Writers, DiskFull, testing::ValuesIn(writers), writer_name);

// ---------------------------------------------------------------- krfdemo

// krfdemo's FLC (some 2 MB) on a disk of 64 KB and under a file-size limit of
// 4 KB: it says it cannot write, ends with exit code 1, and leaves nothing
// but the file that was there, as it was.
TEST(KrfdemoWriter, AFailedWriteLeavesNothingAndTheOldTarget)
{
    REQUIRE_SMALL_DISKS();
    TempDir dir;
    const std::string disk = dir.path("disk");
    ASSERT_TRUE(fs::create_directory(disk));
    ASSERT_TRUE(mount_small_disk(disk, 64 * 1024)) << std::strerror(errno);
    const Bytes old = {1, 2, 3};
    for (const std::string& prefix : {std::string(), std::string("ulimit -f 4")}) {
        SCOPED_TRACE(prefix.empty() ? "a full disk" : prefix);
        write_bytes(disk + "/demo.flc", old);
        const std::string output = disk + "/demo.flc";
        std::vector<std::string> argv = {KRFDEMO_PATH, output};
        if (!prefix.empty()) argv.insert(argv.begin(), {"sh", "-c", prefix + "; exec \"$0\" \"$@\""});
        const ProcessResult run = run_process(argv);
        EXPECT_EQ(run.exit_code, 1) << run.errors;
        EXPECT_EQ(run.errors, "krfdemo: cannot write " + output + "\n");
        EXPECT_EQ(entries(disk), std::set<std::string>{"demo.flc"});
        EXPECT_EQ(read_file_bytes(disk + "/demo.flc"), old);
    }
    umount2(disk.c_str(), MNT_DETACH);
}

// ---------------------------------------------------------------- the encoder out of memory

// FFV1 wants a packet of over 100 MB for a 1024 x 768 frame: under a 400 MB
// address space the capture's encoder fails on the first frame.
TEST(CaptureEncoder, OutOfMemoryLeavesNothingAndTheOldTarget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any lowered limit";
#endif
    TempDir dir;
    Bytes first(1024 * 768), second(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 13 + 1);
        second[i] = static_cast<std::uint8_t>(first[i] ^ 0x55);
    }
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7 % 64);
    KrfBuilder krf(2, 1024, 768, 10);
    krf.palette(palette).image_from(Bytes(first.size(), 0), first).image_from(first, second);
    const Inputs in{dir.write("in.krf", krf.bytes()), ""};
    const Bytes old = {1, 2, 3};
    dir.write("out.mkv", old);
    const Writer capture = {"capture_mkv", Program::capture, "out.mkv", "out.mkv"};
    const ProcessResult run = run_writer(capture, in, dir.path("out.mkv"), "ulimit -v 400000");
    EXPECT_EQ(run.exit_code, 255) << run.errors;
    EXPECT_NE(run.errors.find("krfshow: KRF_CAPTURE=" + dir.path("out.mkv") + ": "), std::string::npos) << run.errors;
    EXPECT_EQ(entries(dir.path("")), (std::set<std::string>{"in.krf", "out.mkv"}));
    EXPECT_EQ(read_file_bytes(dir.path("out.mkv")), old);
}

// ---------------------------------------------------------------- the capture's input

struct SameFileCase {
    const char* name;
    const char* capture;  // the capture's name for the KRF file `input`
    bool hard_link, symlink;
    const char* input = "a.gif";
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class CaptureOfItsInput : public testing::TestWithParam<SameFileCase> {};

TEST_P(CaptureOfItsInput, IsRefusedAndTheAnimationKept)
{
    const SameFileCase& c = GetParam();
    TempDir dir;
    const Bytes krf = noise_krf(2);
    const std::string input = dir.write(c.input, krf);
    const std::string capture = dir.path(c.capture);
    if (c.hard_link) {
        ASSERT_EQ(link(input.c_str(), capture.c_str()), 0);
    }
    if (c.symlink) {
        ASSERT_EQ(symlink(c.input, capture.c_str()), 0);
    }
    const std::set<std::string> before = entries(dir.path(""));
    const ProcessResult run = run_process(
        {KRFSHOW_PATH, input}, {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_KEY_AT_MS=100", "KRF_CAPTURE=" + capture});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.errors, capture_failure(capture, "Input and output are the same file"));
    EXPECT_EQ(run.text(), "") << "the refusal comes before the mode switch";
    EXPECT_EQ(read_file_bytes(input), krf);
    EXPECT_EQ(entries(dir.path("")), before);
}

INSTANTIATE_TEST_SUITE_P(Capture, CaptureOfItsInput,
                         testing::Values(SameFileCase{"same_name", "a.gif", false, false},
                                         SameFileCase{"hard_link_mkv", "b.mkv", true, false},
                                         SameFileCase{"symlink_apng", "b.apng", false, true},
                                         // The same file before the type: a.krf is no unknown output type.
                                         SameFileCase{"krf_its_own_name", "a.krf", false, false, "a.krf"},
                                         SameFileCase{"symlink_of_unknown_type", "alias.xyz", false, true, "a.krf"}),
                         [](const testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the hidden file replaced

// The hidden temporary output in `folder`, once there.
std::string hidden_entry(const std::string& folder)
{
    for (int i = 0; i < 2000; ++i) {
        for (const std::string& name : entries(folder))
            if (name.starts_with(".")) return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

class HiddenFileReplaced : public testing::TestWithParam<Writer> {};

// krfexport (or krfshow recording) stands still on a FIFO that holds a part
// of the KRF file while the folder's owner puts a symlink to someone else's
// file (or folder) in place of the hidden output; then the rest comes. The
// other file stays as it was, and no symlink is put in place as the output.
TEST_P(HiddenFileReplaced, TheVictimIsUntouchedAndNoLinkIsPlaced)
{
    const Writer& w = GetParam();
    TempDir dir, elsewhere;
    const std::string out_dir = dir.path("out");
    ASSERT_TRUE(fs::create_directory(out_dir));
    const bool pattern = std::string(w.output).find('%') != std::string::npos;
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    const std::string victim = pattern ? elsewhere.path("") : elsewhere.write("secret", secret);
    if (pattern) elsewhere.write(w.existing, secret);
    const Bytes krf = noise_krf(8);
    const std::string input = dir.path("in.krf");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);

    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::string in = input, out = out_dir + "/" + w.output;
        if (w.program == Program::capture) {
            setenv("KRF_VIDEO", "headless", 1);
            setenv("KRF_VIRTUAL_TIME", "1", 1);
            setenv("KRF_KEY_AT_MS", "100", 1);
            setenv("KRF_CAPTURE", out.c_str(), 1);
            std::string program = KRFSHOW_PATH;
            char* argv[] = {program.data(), in.data(), nullptr};
            execv(KRFSHOW_PATH, argv);
        } else {
            std::string program = KRFEXPORT_PATH;
            char* argv[] = {program.data(), in.data(), out.data(), nullptr};
            execv(KRFEXPORT_PATH, argv);
        }
        _exit(127);
    }
    const int fifo = open(input.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    EXPECT_TRUE(write_all(fifo, krf.data(), krf.size() / 2));
    // The output's check makes and removes a hidden file of its own before
    // the output's hidden file is made: one that is gone when it is taken
    // away was that one, and the next is waited for.
    std::string hidden, hidden_path;
    for (int attempt = 0; attempt < 100; ++attempt) {
        hidden = hidden_entry(out_dir);
        ASSERT_NE(hidden, "") << "no hidden output appeared";
        hidden_path = out_dir + "/" + hidden;
        const int taken = pattern ? rename(hidden_path.c_str(), (out_dir + "/moved").c_str()) : unlink(hidden_path.c_str());
        if (taken == 0) break;
        ASSERT_EQ(errno, ENOENT) << hidden_path;
        hidden.clear();
    }
    ASSERT_NE(hidden, "") << "every hidden output was gone before it could be taken away";
    ASSERT_EQ(symlink(victim.c_str(), hidden_path.c_str()), 0);
    EXPECT_TRUE(write_all(fifo, krf.data() + krf.size() / 2, krf.size() - krf.size() / 2));
    close(fifo);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    EXPECT_EQ(read_file_bytes(elsewhere.path(pattern ? w.existing : "secret")), secret);
    if (pattern) {
        EXPECT_EQ(entries(elsewhere.path("")), std::set<std::string>{w.existing});
    }
    struct stat placed;
    if (lstat((out_dir + "/" + w.existing).c_str(), &placed) == 0) {
        EXPECT_TRUE(S_ISREG(placed.st_mode)) << "the output is not the file that was written";
    }
    if (WEXITSTATUS(status) != 0) {
        EXPECT_EQ(WEXITSTATUS(status), 255);
        for (const std::string& name : entries(out_dir))
            EXPECT_TRUE(name == "moved" || name == hidden) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, HiddenFileReplaced,
                         testing::Values(Writer{"krfexport_flc", Program::krfexport, "out.flc", "out.flc"},
                                         Writer{"krfexport_mkv", Program::krfexport, "out.mkv", "out.mkv"},
                                         Writer{"krfexport_png", Program::krfexport, "out%04d.png", "out0001.png"},
                                         Writer{"capture_gif", Program::capture, "out.gif", "out.gif"},
                                         Writer{"capture_png", Program::capture, "out%04d.png", "out0001.png"}),
                         writer_name);

// ---------------------------------------------------------------- long frames

// The length of a video as ffprobe finds it: the container's duration, or
// the end of its last packet where that is later (APNG has no duration).
double video_seconds(const std::string& file)
{
    const ProcessResult format =
        run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    const double container = format.text().starts_with("N/A") ? 0.0 : std::atof(format.text().c_str());
    const ProcessResult probe = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    EXPECT_EQ(probe.exit_code, 0) << probe.errors;
    double end = 0;
    std::istringstream lines(probe.text());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const double start = std::atof(line.substr(0, comma).c_str());
        const std::string duration = line.substr(comma + 1);
        end = std::max(end, start + (duration == "N/A" ? 0.0 : std::atof(duration.c_str())));
    }
    return std::max(end, container);
}

struct LongCase {
    const char* name;
    Program program;  // krfexport or the capture
    const char* output;
};

void PrintTo(const LongCase& c, std::ostream* out) { *out << c.name; }

class LongFrames : public testing::TestWithParam<LongCase> {};

// krfexport: 3000 images held 255 ms each where only the last one differs,
// a first frame of 764.745 s. The capture: one still image for 70 s.
TEST_P(LongFrames, LastAsLongAsTheyAreDue)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    const LongCase& c = GetParam();
    TempDir dir;
    constexpr std::uint16_t width = 16, height = 8;
    Bytes first(width * height), last(width * height);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 13 + 1);
        last[i] = static_cast<std::uint8_t>(i * 5 + 2);
    }
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7 % 64);
    const bool capture = c.program == Program::capture;
    KrfBuilder krf(2, width, height, 255);
    krf.palette(palette).image_from(Bytes(first.size(), 0), first);
    if (!capture) {
        for (int n = 1; n < 2999; ++n) krf.image_from(first, first);
        krf.image_from(first, last);
    }
    const std::string in = dir.write("in.krf", krf.bytes());
    const std::string out = dir.path(c.output);
    const ProcessResult run =
        capture ? run_process({KRFSHOW_PATH, in}, {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_KEY_AT_MS=70000",
                                                   "KRF_CAPTURE=" + out})
                : run_process({KRFEXPORT_PATH, in, out});
    ASSERT_EQ(run.exit_code, 0) << run.text() << run.errors;
    const double due = capture ? 70.0 : 3000 * 0.255;
    EXPECT_NEAR(video_seconds(out), due, due / 100) << c.output;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, LongFrames,
    testing::Values(LongCase{"krfexport_mkv", Program::krfexport, "a.mkv"},
                    LongCase{"krfexport_nut", Program::krfexport, "a.nut"},
                    LongCase{"krfexport_avi", Program::krfexport, "a.avi"},
                    LongCase{"krfexport_gif", Program::krfexport, "a.gif"},
                    LongCase{"krfexport_apng", Program::krfexport, "a.apng"},
                    LongCase{"krfexport_mp4", Program::krfexport, "a.mp4"},
                    LongCase{"capture_mkv", Program::capture, "a.mkv"},
                    LongCase{"capture_nut", Program::capture, "a.nut"},
                    LongCase{"capture_avi", Program::capture, "a.avi"},
                    LongCase{"capture_gif", Program::capture, "a.gif"},
                    LongCase{"capture_apng", Program::capture, "a.apng"},
                    LongCase{"capture_mp4", Program::capture, "a.mp4"}),
    [](const testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

}  // namespace
