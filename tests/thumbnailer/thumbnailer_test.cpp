// krfthumb in-process on the headless virtual PC: the thumbnail's size for
// each shape, the command line, and every prefix of small KRF and FLC files,
// each of which must give a PNG (exit code 0) or nothing (255), and nothing
// left behind in TMPDIR. The pixels against an independent scaling are in
// tests/install/desktop.py, on the installed program.
#include <gtest/gtest.h>
#include <png.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos.h"
#include "flic_writer.h"
#include "krf_writer.h"
#include "program_run.h"
#include "temp_dir.h"
#include "thumbnailer.h"
#include "vpc.h"

using krfthumb::ThumbnailSize;

namespace {

struct ThumbRun {
    int code;
    std::string output;
};

ThumbRun run_krfthumb(const std::vector<std::string>& arguments)
{
    testing::internal::CaptureStdout();
    vpc_start(vpc_config_unattended());
    const int code = run_program(krfthumb::krfthumb_main, "krfthumb", arguments);
    vpc_stop();
    return {code, testing::internal::GetCapturedStdout()};
}

// The PNG's size, or 0 x 0 when there is no readable PNG.
ThumbnailSize png_size(const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    const ThumbnailSize size{static_cast<int>(png.width), static_cast<int>(png.height)};
    png_image_free(&png);
    return size;
}

std::vector<std::string> folder_entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// TMPDIR pointed at a fresh folder for the test's lifetime.
class ThumbnailerTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        if (old) saved_tmpdir_ = old;
        had_tmpdir_ = old != nullptr;
        tmpdir_ = dir_.path("tmp");
        ASSERT_EQ(mkdir(tmpdir_.c_str(), 0700), 0);
        setenv("TMPDIR", tmpdir_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_tmpdir_) setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        else unsetenv("TMPDIR");
    }

    TempDir dir_;
    std::string tmpdir_;

private:
    std::string saved_tmpdir_;
    bool had_tmpdir_ = false;
};

KrfBytes grey_palette()
{
    KrfBytes palette(PALETTE_SIZE);
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i / 4);
    return palette;
}

// 24 x 10: a first image all one colour, then one of stripes (the
// representative image), then another; without `last`, the file ends after
// the stripes.
KrfBytes small_krf(bool last = true)
{
    const int width = 24, height = 10;
    KrfBytes flat(width * height, 9), stripes(width * height), other(width * height);
    for (int i = 0; i < width * height; ++i) {
        stripes[i] = static_cast<std::uint8_t>(i % width * 10);
        other[i] = static_cast<std::uint8_t>(i / width * 20);
    }
    KrfBuilder krf(2, width, height, 70);
    krf.palette(grey_palette()).image_from(KrfBytes(width * height, 0), flat).image_from(flat, stripes, true);
    if (last) krf.image_from(stripes, other);
    return krf.bytes();
}

// 24 x 10: a first frame all 0, then two of a ramp; `frames` of them, and a
// ring frame after them when `ring`.
std::vector<std::uint8_t> small_flc(int frames = 3, bool ring = true)
{
    const int width = 24, height = 10;
    std::vector<FlicImage> images(frames);
    std::vector<std::uint8_t> palette(PALETTE_SIZE);
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i) palette[i] = static_cast<std::uint8_t>(i % 256);
    for (int n = 0; n < frames; ++n) {
        images[n].palette = palette;
        images[n].pixels.assign(width * height, 0);
        for (int i = 0; n > 0 && i < width * height; ++i) images[n].pixels[i] = static_cast<std::uint8_t>(i * n);
    }
    return flic_build(flic_animation(FLIC_TYPE_FLC, width, height, 70, images, ring));
}

}  // namespace

TEST(ThumbnailerSize, LongerSideAtTheShapeOfTheModeShown)
{
    struct Case {
        int width, height, size;
        ThumbnailSize wanted;
    };
    const Case cases[] = {
        {320, 200, 256, {256, 192}},   // every mode at 4:3
        {640, 400, 256, {256, 192}},
        {1024, 768, 100, {100, 75}},
        {100, 80, 256, {256, 246}},    // on the pixels of 320 x 200
        {60, 190, 128, {34, 128}},     // taller than wide
        {321, 200, 256, {256, 191}},   // on the pixels of 640 x 400: 321 x 4 x 400 : 200 x 3 x 640
        {1024, 1, 16, {16, 1}},        // never less than 1
    };
    for (const Case& c : cases) {
        const krfshow::DisplayMode* mode = krfshow::display_mode_holding(c.width, c.height);
        ASSERT_NE(mode, nullptr) << c.width << "x" << c.height;
        const ThumbnailSize got = krfthumb::thumbnail_size(krfthumb::thumbnail_shape(c.width, c.height, *mode), c.size);
        EXPECT_EQ(got.width, c.wanted.width) << c.width << "x" << c.height;
        EXPECT_EQ(got.height, c.wanted.height) << c.width << "x" << c.height;
    }
}

TEST_F(ThumbnailerTest, CommandLine)
{
    const std::string krf = dir_.write("a.krf", small_krf());
    const char unsupported[] = "Unsupported resolution. Only up to 1024x768 supported";
    FlicFile huge;
    huge.width = huge.height = 65535;
    huge.frames.resize(1);
    const std::vector<std::uint8_t> huge_flc = flic_build(huge);
    struct Case {
        std::vector<std::string> arguments;  // the PNG's name is added last
        int code;
        ThumbnailSize size;  // 0 x 0: no PNG
        const char* message;
    };
    const Case cases[] = {
        // 24 x 10 on the pixels of 320 x 200: 24 x 4 x 200 : 10 x 3 x 320, 2 : 1.
        {{krf}, 0, {256, 128}, ""},
        {{"-s", "64", krf}, 0, {64, 32}, ""},
        {{krf, "-s64"}, 0, {64, 32}, ""},
        {{"-S", "4096", krf}, 0, {4096, 2048}, ""},
        {{"-s", "0", krf}, 255, {}, "Thumbnail size must be between 1 and 4096"},
        {{"-s4097", krf}, 255, {}, "Thumbnail size must be between 1 and 4096"},
        {{"-s", "64x", krf}, 255, {}, "Thumbnail size must be between 1 and 4096"},
        {{"-x", krf}, 255, {}, "Unknown parameter: -x"},
        {{krf, krf}, 255, {}, "Unknown parameter: "},  // three names
        {{dir_.path("missing.krf")}, 255, {}, "File not found "},
        {{dir_.write("text.txt", {'h', 'e', 'l', 'l', 'o'})}, 255, {}, "Not a KRF, FLI or FLC file"},
        // Larger than every display mode: krfshow would not play them, and
        // their frames are not allocated.
        {{dir_.write("wide.krf", KrfBuilder(2, 1025, 1, 70).bytes())}, 255, {}, unsupported},
        {{dir_.write("huge.krf", KrfBuilder(2, 65535, 65535, 70).bytes())}, 255, {}, unsupported},
        {{dir_.write("huge.flc", huge_flc)}, 255, {}, unsupported},
    };
    for (const Case& c : cases) {
        const std::string png = dir_.path("out.png");
        std::remove(png.c_str());
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(png);
        const ThumbRun run = run_krfthumb(arguments);
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        EXPECT_EQ(run.code, c.code) << shown << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << shown << run.output;
        const ThumbnailSize size = png_size(png);
        EXPECT_EQ(size.width, c.size.width) << shown;
        EXPECT_EQ(size.height, c.size.height) << shown;
    }
    // One name, or none: the usage text, and nothing written.
    const ThumbRun usage = run_krfthumb({krf});
    EXPECT_EQ(usage.code, 0);
    EXPECT_NE(usage.output.find("Usage: krfthumb [-s SIZE]"), std::string::npos);
    EXPECT_EQ(folder_entries(dir_.path("")).size(), 6u);  // the inputs and TMPDIR
}

// Every prefix of a file that ends before its representative image is
// refused, and every longer one gives the thumbnail: what follows that
// image is never read.
TEST_F(ThumbnailerTest, EveryPrefixGivesAPngFromItsRepresentativeImageOn)
{
    struct Input {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t representative_end;  // the end of the second image's record or frame
    };
    const Input inputs[] = {{"a.krf", small_krf(), small_krf(false).size()},
                            {"a.flc", small_flc(), small_flc(2, false).size()}};
    for (const Input& input : inputs) {
        const std::string png = dir_.path(std::string(input.name) + ".png");
        for (std::size_t length = 0; length <= input.bytes.size(); ++length) {
            const std::string source = dir_.write(input.name, {input.bytes.begin(), input.bytes.begin() + length});
            const ThumbRun run = run_krfthumb({"-s", "32", source, png});
            const ThumbnailSize size = png_size(png);
            std::remove(png.c_str());
            const bool shown = length >= input.representative_end;
            ASSERT_EQ(run.code, shown ? 0 : 255) << input.name << " cut at " << length << ": " << run.output;
            ASSERT_EQ(size.width != 0, shown) << input.name << " cut at " << length << ": " << run.output;
            ASSERT_TRUE(folder_entries(tmpdir_).empty()) << input.name << " cut at " << length;
        }
    }
    EXPECT_EQ(folder_entries(dir_.path("")).size(), 3u) << "only the inputs and TMPDIR are left";
}

// The decoding's child confines itself: memory and writes to standard output
// and its pipe go on, any other call ends the process by SIGSYS. The
// sanitizer build has the filter off (THUMBNAIL_CONFINED).
TEST(ThumbnailerConfinement, AForbiddenCallEndsTheProcess)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int result_fd = pipe_fds[1];
    struct Case {
        const char* name;
        void (*call)(int result_fd, int other_fd);
        bool allowed;
    };
    const Case cases[] = {
        {"memory and the allowed writes",
         [](int fd, int) {
             std::vector<std::uint8_t> big(64 << 20, 1);
             std::fputs("message", stdout);
             std::fflush(stdout);
             if (write(fd, big.data(), 1) != 1) _exit(3);
         },
         true},
        {"open of another file", [](int, int) { open("/etc/hostname", O_RDONLY); }, false},
        {"exec", [](int, int) {
             char* argv[] = {nullptr};
             execv("/bin/true", argv);
         },
         false},
        {"socket", [](int, int) { socket(AF_INET, SOCK_STREAM, 0); }, false},
        {"write elsewhere", [](int, int other) { if (write(other, "x", 1) != 1) _exit(4); }, false},
        {"rename", [](int, int) { rename("/nonexistent-a", "/nonexistent-b"); }, false},
    };
    for (const Case& c : cases) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            static char buffer[256];
            std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            const int other = open("/dev/null", O_WRONLY);
            if (!krfthumb::thumbnail_confine(result_fd)) _exit(2);
            c.call(result_fd, other);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.allowed || !krfthumb::THUMBNAIL_CONFINED) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << c.name << ": status " << status;
        }
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A sandbox's TMPDIR that the thumbnailer may not write, or that does not
// exist: an FLI/FLC file is decoded in memory and needs none.
TEST_F(ThumbnailerTest, NeedsNoTemporaryFolder)
{
    const std::string flc = dir_.write("a.flc", small_flc());
    const std::string png = dir_.path("a.png");
    setenv("TMPDIR", dir_.path("no such folder").c_str(), 1);
    const ThumbRun run = run_krfthumb({flc, png});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(png_size(png).width, 256);
}
