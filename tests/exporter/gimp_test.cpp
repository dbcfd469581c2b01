// GIMP's FLI/FLC loader (Debian's gimp) reads krfexport's FLC of a sample
// whose palette changes in every frame, frame for frame. That loader steps
// from chunk to chunk by sizes rounded up to even, so one chunk of odd size
// (a COLOR_256 chunk of an odd number of entries) spoils the rest of the
// file for it.
//
// Called from a script its loader reads one frame only; all of them come
// with its dialog, so GIMP runs with its window in a private Xvfb, and
// xdotool confirms the dialog (its "Open" button, Alt+O). The script gives
// the image a colour map of entry i = (i, i, i), stacks the frames, first
// frame on top, into one picture and writes it as a PPM file: the red byte
// of each pixel is its palette index as GIMP read it.
//
// It skips without GIMP, Xvfb, xdotool or the samples.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "krf_reader.h"
#include "peers.h"
#include "samples.h"
#include "temp_dir.h"
#include "xvfb_support.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* sample = "onyx_test2.fli";

std::string load_script(const std::string& flc, const std::string& ppm)
{
    return "(let* ((image (car (file-fli-load RUN-INTERACTIVE \"" + flc + "\" \"" + flc + "\")))"
           "       (layers (cadr (gimp-image-get-layers image)))"
           "       (count (car (gimp-image-get-layers image)))"
           "       (width (car (gimp-image-width image)))"
           "       (height (car (gimp-image-height image)))"
           "       (colours (cons-array 768 'byte)))"
           "  (let loop ((i 0)) (if (< i 768) (begin (aset colours i (quotient i 3)) (loop (+ i 1)))))"
           "  (gimp-image-set-colormap image 768 colours)"
           "  (gimp-image-resize image width (* count height) 0 0)"
           // The last frame is the top layer.
           "  (let loop ((i 0)) (if (< i count) (begin"
           "    (gimp-layer-set-offsets (aref layers i) 0 (* (- count 1 i) height)) (loop (+ i 1)))))"
           "  (let ((picture (car (gimp-image-flatten image))))"
           "    (file-pnm-save RUN-NONINTERACTIVE image picture \"" + ppm + "\" \"" + ppm + "\" 1)))";
}

// The pixels of a binary PPM file (P6, 8 bits), red, green, blue.
Bytes ppm_pixels(const Bytes& file, int& width, int& height)
{
    std::size_t at = 0;
    std::vector<long> fields;
    while (fields.size() < 4 && at < file.size()) {
        if (std::isspace(file[at])) {
            ++at;
        } else if (file[at] == '#') {
            while (at < file.size() && file[at] != '\n') ++at;
        } else if (fields.empty()) {
            if (file.size() - at < 2 || file[at] != 'P' || file[at + 1] != '6') return {};
            fields.push_back(6);
            at += 2;
        } else {
            long value = 0;
            while (at < file.size() && std::isdigit(file[at])) value = value * 10 + (file[at++] - '0');
            fields.push_back(value);
        }
    }
    if (fields.size() < 4 || fields[3] != 255) return {};
    width = static_cast<int>(fields[1]);
    height = static_cast<int>(fields[2]);
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 1), file.end());
}

TEST(GimpLoader, ReadsTheExportOfASampleWithPaletteChangesFrameForFrame)
{
    for (const Peer peer : {Peer::gimp, Peer::xvfb, Peer::xdotool})
        if (const std::string missing = require_peer(peer); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = sample_missing(sample); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    ASSERT_EQ(run_process({KRFMAKE_PATH, sample_path(sample), dir.path("a.krf")}).exit_code, 0);
    std::string error;
    const auto krf = parse_krf(read_file_bytes(dir.path("a.krf")), &error);
    ASSERT_TRUE(krf) << error;
    const auto images = replay_krf(*krf, &error);
    ASSERT_TRUE(images) << error;
    ASSERT_EQ(run_process({KRFEXPORT_PATH, dir.path("a.krf"), dir.path("a.flc")}).exit_code, 0);

    XvfbServer x(1024, 768, dir.path("xvfb"));
    ASSERT_TRUE(x.display()) << x.error();
    std::filesystem::create_directory(dir.path("home"));
    const std::vector<std::string> environment = {"DISPLAY=" + x.name(), "HOME=" + dir.path("home"),
                                                  "XDG_CONFIG_HOME=" + dir.path("home/config"),
                                                  "XDG_CACHE_HOME=" + dir.path("home/cache")};
    Process gimp({"gimp", "-n", "-d", "-f", "-s", "--no-splash", "-b", load_script(dir.path("a.flc"), dir.path("a.ppm")),
                  "-b", "(gimp-quit 0)"},
                 environment, dir.path("gimp.out"), dir.path("gimp.err"));
    ASSERT_TRUE(gimp.started());
    // Its dialog asks for the frames to load, all of them by default.
    Process focus({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^GFLI", "windowfocus", "--sync"},
                  environment, dir.path("focus.out"), dir.path("focus.err"));
    ASSERT_EQ(focus.wait_for(120s), 0) << file_text(dir.path("focus.err"));
    Process confirm({"xdotool", "key", "alt+o"}, environment, dir.path("key.out"), dir.path("key.err"));
    EXPECT_EQ(confirm.wait_for(20s), 0) << file_text(dir.path("key.err"));
    ASSERT_EQ(gimp.wait_for(300s), 0) << file_text(dir.path("gimp.err"));

    int width = 0, height = 0;
    const Bytes pixels = ppm_pixels(read_file_bytes(dir.path("a.ppm")), width, height);
    const int frame_height = krf->header.height;
    ASSERT_EQ(width, krf->header.width) << file_text(dir.path("gimp.err"));
    ASSERT_EQ(static_cast<std::size_t>(height), images->size() * frame_height) << "one layer per frame";
    ASSERT_EQ(pixels.size(), 3 * static_cast<std::size_t>(width) * height);
    std::size_t right = 0;
    const std::size_t frame_pixels = static_cast<std::size_t>(width) * frame_height;
    for (std::size_t k = 0; k < images->size(); ++k) {
        bool same = true;
        for (std::size_t i = 0; i < frame_pixels && same; ++i) same = pixels[3 * (k * frame_pixels + i)] == (*images)[k].pixels[i];
        right += same;
    }
    EXPECT_EQ(right, images->size()) << "frames that GIMP read right";
}

}  // namespace
