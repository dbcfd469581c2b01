// krfthumb as a file manager runs it, on the files that thumbnailers are
// attacked with: many records or frames, a huge sparse file, a pipe and a
// FIFO. Each gives the thumbnail of its first images at once, or is refused
// at once; none is read to its end (the time each takes is measured in
// bench/thumbnailer/, not here).
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "flic_writer.h"
#include "krf_writer.h"
#include "temp_dir.h"

namespace {

struct ProcessRun {
    int code = -1;  // -1: ended by a signal
    std::string output;
};

// krfthumb with `input` as its standard input (-1: /dev/null).
ProcessRun run_krfthumb(const std::vector<std::string>& arguments, int input = -1)
{
    std::vector<std::string> strings = {KRFTHUMB_PATH};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input >= 0 ? input : open("/dev/null", O_RDONLY), STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    ProcessRun run;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}

// The PNG's pixels as 0xRRGGBB; empty when there is no readable PNG.
std::vector<std::uint32_t> png_pixels(const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    const bool read = png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    std::vector<std::uint32_t> pixels;
    for (std::size_t i = 0; read && i + 2 < rgb.size(); i += 3)
        pixels.push_back(std::uint32_t{rgb[i]} << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return pixels;
}

bool one_colour(const std::vector<std::uint32_t>& pixels)
{
    for (std::uint32_t pixel : pixels)
        if (pixel != pixels.front()) return false;
    return true;
}

constexpr int WIDTH = 1024, HEIGHT = 768;

KrfBytes grey_palette()
{
    KrfBytes palette(PALETTE_SIZE);
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i / 4);
    return palette;
}

KrfBytes stripes()
{
    KrfBytes pixels(std::size_t{WIDTH} * HEIGHT);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % WIDTH / 4);
    return pixels;
}

// 1024 x 768, 65535 records: 65534 images that change nothing (all black),
// then one of stripes that no thumbnail may wait for.
KrfBytes many_empty_images()
{
    KrfBuilder krf(2, WIDTH, HEIGHT, 70);
    for (int i = 0; i < 65534; ++i) krf.image({});
    krf.palette(grey_palette()).record_count(65535);
    return krf.bytes();
}

// Stripes first, then records that krfshow refuses: all that follows the
// first image is zeros, up to `size` bytes (a sparse file on disk).
std::string striped_then_zeros(const TempDir& dir, off_t size)
{
    KrfBuilder krf(2, WIDTH, HEIGHT, 70);
    krf.palette(grey_palette()).image_from(KrfBytes(std::size_t{WIDTH} * HEIGHT, 0), stripes()).record_count(65535);
    const std::string path = dir.write("sparse.krf", krf.bytes());
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

enum class Flc {
    striped_first,    // stripes, then frames without a chunk
    striped_last,     // frames without a chunk, the last one stripes
    damaged_after,    // stripes, then frames that krfmake refuses (no frame magic)
};

// An FLC of `frames` frames of `width` x `height`, shaped as `shape` says.
std::vector<std::uint8_t> flc_of(int width, int height, unsigned frames, Flc shape)
{
    FlicFile flic;
    flic.width = static_cast<std::uint16_t>(width);
    flic.height = static_cast<std::uint16_t>(height);
    flic.frames.resize(frames);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height), palette(PALETTE_SIZE);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % width / 4);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i);
    const FlicImage image{pixels, palette};
    flic.frames[shape == Flc::striped_last ? frames - 1 : 0] =
        flic_animation_first_frame(FLIC_TYPE_FLC, image, width, height);
    if (shape == Flc::damaged_after)
        for (unsigned f = 1; f < frames; ++f) flic.frames[f].type = 0x1234;
    return flic_build(flic);
}

TEST(HostileInput, ThumbnailOfTheFirstImagesWithoutReadingTheRest)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string input;
        bool striped;  // the thumbnail shows stripes, else it is all one colour
    };
    const Case cases[] = {
        // The search for an image that is not all one colour ends long
        // before the stripes at the end.
        {"65535 empty images", dir.write("many.krf", many_empty_images()), false},
        {"65535 empty FLC frames", dir.write("many.flc", flc_of(320, 200, 65535, Flc::striped_last)), false},
        // What follows the first image is damaged, and never read.
        {"10 GB sparse", striped_then_zeros(dir, off_t{10} << 30), true},
        {"4000 FLC frames at 1024 x 768", dir.write("long.flc", flc_of(WIDTH, HEIGHT, 4000, Flc::damaged_after)), true},
    };
    for (const Case& c : cases) {
        const std::string png = dir.path("out.png");
        const ProcessRun run = run_krfthumb({c.input, png});
        EXPECT_EQ(run.code, 0) << c.name << ": " << run.output;
        const std::vector<std::uint32_t> pixels = png_pixels(png);
        ASSERT_FALSE(pixels.empty()) << c.name;
        EXPECT_EQ(one_colour(pixels), !c.striped) << c.name;
        unlink(png.c_str());
    }
}

// A pipe and a FIFO are read once, as they come; a FIFO that no one writes
// is refused at once instead of waited on.
TEST(HostileInput, PipesAndFifosAreReadOnce)
{
    TempDir dir;
    KrfBuilder krf(2, WIDTH, HEIGHT, 70);
    krf.palette(grey_palette()).image_from(KrfBytes(std::size_t{WIDTH} * HEIGHT, 0), stripes());
    // Each padded past what a pipe buffers (what follows the records and the
    // frames is not read): the FIFO's writer can only finish once krfthumb
    // reads, so krfthumb never opens it after its writer has gone.
    std::vector<std::vector<std::uint8_t>> inputs = {krf.bytes(), flc_of(320, 200, 2, Flc::striped_first)};
    for (auto& bytes : inputs) {
        bytes.resize(bytes.size() + (256 << 10), 0x5A);
        const std::string png = dir.path("out.png");
        int through[2];
        ASSERT_EQ(pipe2(through, O_CLOEXEC), 0);
        std::thread writer([&] {
            write_all(through[1], bytes.data(), bytes.size());
            close(through[1]);
        });
        const ProcessRun piped = run_krfthumb({"/dev/stdin", png}, through[0]);
        writer.join();
        close(through[0]);
        EXPECT_EQ(piped.code, 0) << piped.output;
        EXPECT_FALSE(one_colour(png_pixels(png)));
        unlink(png.c_str());

        const std::string fifo = dir.path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread fifo_writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            write_all(fd, bytes.data(), bytes.size());
            close(fd);
        });
        // Opened for reading here first, so that the writer's open returns
        // and it is in place before krfthumb opens the FIFO.
        const int held = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        const ProcessRun fed = run_krfthumb({fifo, png});
        fifo_writer.join();
        close(held);
        EXPECT_EQ(fed.code, 0) << fed.output;
        EXPECT_FALSE(one_colour(png_pixels(png)));
        unlink(png.c_str());
        unlink(fifo.c_str());
    }
    const std::string fifo = dir.path("unwritten");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ProcessRun unwritten = run_krfthumb({fifo, dir.path("out.png")});
    EXPECT_EQ(unwritten.code, 255);
    EXPECT_EQ(unwritten.output, "Not a KRF, FLI or FLC file");
    EXPECT_FALSE(file_exists(dir.path("out.png")));
}

}  // namespace
