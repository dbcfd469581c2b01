// krfshow from sources that cannot be rewound (a pipe, a FIFO), pass after
// pass until a key, and passes that show no image, which must leave the
// processor to others while krfshow waits for the key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>

#include "dos.h"
#include "krf_writer.h"
#include "player.h"
#include "program_run.h"
#include "temp_dir.h"
#include "vpc.h"

using namespace krfshow;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t width = 16, height = 8;

struct Played {
    int exit_code = -1;
    std::string output;
    std::vector<Bytes> images;  // the animation's rectangle at each present that changed it
};

// Plays `file` headless; `on_image` sees the images so far after each new one.
Played play(const std::string& file, bool virtual_time, const std::function<void(const std::vector<Bytes>&)>& on_image,
            const std::function<void()>& script = {}, const std::function<void()>& after_run = {})
{
    VpcConfig config;
    config.video = "headless";
    config.virtual_time = virtual_time;
    config.log = false;
    config.time_limit_ms = 600000;
    vpc_start(config);
    Played played;
    vpc_set_present_observer([&](const VpcFrame& frame) {
        if (frame.text_mode) return;
        // The animation, centred in 320 x 200.
        const std::size_t left = (frame.width - width) / 2, top = (frame.height - height) / 2;
        Bytes image;
        for (std::size_t y = 0; y < height; ++y) {
            const auto line = frame.pixels.begin() + static_cast<std::ptrdiff_t>((top + y) * frame.width + left);
            image.insert(image.end(), line, line + width);
        }
        if (image == Bytes(image.size(), 0) || (!played.images.empty() && played.images.back() == image)) return;
        played.images.push_back(image);
        if (on_image) on_image(played.images);
    });
    if (script) script();
    testing::internal::CaptureStdout();
    played.exit_code = run_program(krfshow_main, "krfshow", {file});
    played.output = testing::internal::GetCapturedStdout();
    if (after_run) after_run();
    vpc_set_present_observer(nullptr);
    vpc_stop();
    return played;
}

Bytes picture(int seed)
{
    Bytes pixels(std::size_t{width} * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(1 + (i * (seed + 2) + seed) % 200);
    return pixels;
}

// A palette and three images, each of which changes every line.
std::vector<Bytes> animation_images() { return {picture(0), picture(1), picture(2)}; }

Bytes animation()
{
    KrfBuilder krf(2, width, height, 10);
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i % 64);
    krf.palette(palette);
    Bytes previous(std::size_t{width} * height, 0);
    bool skip_blocks = false;
    for (const Bytes& image : animation_images()) {
        krf.image_from(previous, image, skip_blocks);
        skip_blocks = !skip_blocks;
        previous = image;
    }
    return krf.bytes();
}

// ---------------------------------------------------------------- sources

enum class Source { file, pipe, fifo };

struct SourceCase {
    const char* name;
    Source source;
    int passes;  // the key goes down during the last image of this pass
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

// The animation behind a name that krfshow opens; closes what it opened.
class AnimationSource {
public:
    AnimationSource(const TempDir& dir, Source source, const Bytes& bytes)
    {
        switch (source) {
        case Source::file:
            name_ = dir.write("a.krf", bytes);
            break;
        case Source::pipe: {
            int fds[2];
            if (pipe(fds) != 0) break;
            // The whole file fits in the pipe: the writer is done before krfshow reads.
            write_all(fds[1], bytes);
            close(fds[1]);
            keep_fd_ = fds[0];
            name_ = "/dev/fd/" + std::to_string(fds[0]);
            break;
        }
        case Source::fifo:
            name_ = dir.path("a.fifo");
            if (mkfifo(name_.c_str(), 0600) != 0) break;
            // A writer that stays open: krfshow's reads never see the FIFO end.
            keep_fd_ = open(name_.c_str(), O_RDWR);
            write_all(keep_fd_, bytes);
            break;
        }
    }
    ~AnimationSource()
    {
        if (keep_fd_ >= 0) close(keep_fd_);
    }
    AnimationSource(const AnimationSource&) = delete;
    AnimationSource& operator=(const AnimationSource&) = delete;

    const std::string& name() const { return name_; }

private:
    static void write_all(int fd, const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::string name_;
    int keep_fd_ = -1;
};

class Sources : public testing::TestWithParam<SourceCase> {};

TEST_P(Sources, PlayPassAfterPassUntilAKey)
{
    const SourceCase& c = GetParam();
    TempDir dir;
    const AnimationSource source(dir, c.source, animation());
    ASSERT_FALSE(source.name().empty());
    const std::vector<Bytes> images = animation_images();
    const std::size_t shown = images.size() * static_cast<std::size_t>(c.passes);
    // A key while the pass's last image is held: that pass is the last.
    const Played played = play(source.name(), true, [&](const std::vector<Bytes>& so_far) {
        if (so_far.size() == shown - 1) vpc_key_hold(vpc_time_ms() + 0.5, KEY_SPACE, -1);
    });
    EXPECT_EQ(played.exit_code, 0);
    EXPECT_EQ(played.output, "");
    ASSERT_EQ(played.images.size(), shown);
    for (std::size_t i = 0; i < shown; ++i) EXPECT_EQ(played.images[i], images[i % images.size()]) << "image " << i;
}

INSTANTIATE_TEST_SUITE_P(Player, Sources,
                         testing::Values(SourceCase{"file_one_pass", Source::file, 1},
                                         SourceCase{"file_three_passes", Source::file, 3},
                                         SourceCase{"pipe_one_pass", Source::pipe, 1},
                                         SourceCase{"pipe_three_passes", Source::pipe, 3},
                                         SourceCase{"fifo_one_pass", Source::fifo, 1},
                                         SourceCase{"fifo_three_passes", Source::fifo, 3}),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// What the first pass holds from a pipe grows with the file: past the memory
// there is, the run ends with a message. In a child process whose address
// space is limited to what it uses plus 64 MB, fed records of 1.5 MB.
TEST(SourcesInMemory, APipeLargerThanTheMemoryEndsWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any lowered limit, and its operator new "
                    "aborts instead of throwing";
#endif
    constexpr std::uint16_t big_width = 1024, big_height = 768;
    // One image record of one skip block as large as the block buffer: packets that move nothing.
    const Bytes one = KrfBuilder(2, big_width, big_height, 0)
                          .image({{0, BLOCK_SKIP, Bytes(2 * std::size_t{big_width} * big_height, 0)}})
                          .record_count(65535)
                          .bytes();
    const Bytes header(one.begin(), one.begin() + ANIM_HEADER_SIZE), record(one.begin() + ANIM_HEADER_SIZE, one.end());
    int data[2], out[2];
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(out), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(data[1]);
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        VpcConfig config;
        config.log = false;
        vpc_start(config);
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
        const rlimit as{limit, limit};
        setrlimit(RLIMIT_AS, &as);
        const int code = run_program(krfshow_main, "krfshow", {"/dev/fd/" + std::to_string(data[0])});
        std::fflush(stdout);
        _exit(code);
    }
    close(data[0]);
    close(out[1]);
    // Until the reader has gone, at most 512 MB.
    struct sigaction ignore = {}, saved;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    bool open = write(data[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
    for (std::size_t sent = 0; open && sent < (std::size_t{512} << 20); sent += record.size())
        for (std::size_t done = 0; open && done < record.size();) {
            const ssize_t n = write(data[1], record.data() + done, record.size() - done);
            open = n > 0;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    close(data[1]);
    sigaction(SIGPIPE, &saved, nullptr);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(output, "Not enough memory");
}

// ---------------------------------------------------------------- passes with no image

struct NoImageCase {
    const char* name;
    Bytes file;
};

void PrintTo(const NoImageCase& c, std::ostream* out) { *out << c.name; }

Bytes palette_only()
{
    KrfBuilder krf(2, width, height, 10);
    krf.palette(Bytes(768, 7));
    return krf.bytes();
}

class PassesWithNoImage : public testing::TestWithParam<NoImageCase> {};

// A loop that never gave the processor away would poll for the key over and
// over with no idle call between (virtual time then moves on after 16 polls
// in a row); one that waits makes an idle call for every few looks at the
// keyboard (each pass's), however long the wait. Counted in virtual time, so
// that the figures do not hang on the machine's load.
TEST_P(PassesWithNoImage, WaitForTheKeyWithoutSpinning)
{
    TempDir dir;
    const std::string file = dir.write("a.krf", GetParam().file);
    std::uint64_t idle_calls = 0, polls = 0;
    const Played played = play(file, true, {}, [] { vpc_key_hold(600, KEY_SPACE, -1); }, [&] {
        idle_calls = vpc_idle_calls();
        polls = vpc_host_polls();
    });
    EXPECT_EQ(played.exit_code, 0);
    EXPECT_GT(idle_calls, 0u);
    EXPECT_LT(polls, 4 * idle_calls) << polls << " polls and " << idle_calls << " idle calls";
}

INSTANTIATE_TEST_SUITE_P(Player, PassesWithNoImage,
                         testing::Values(NoImageCase{"no_records", KrfBuilder(2, width, height, 10).bytes()},
                                         NoImageCase{"a_palette_record_only", palette_only()}),
                         [](const testing::TestParamInfo<NoImageCase>& info) { return std::string(info.param.name); });

}  // namespace
