// The web build's frame half (video_own.cpp: the project's own GIF, APNG and
// PNG writers) against libav's, which the native build writes with: the
// same frames through each (frames_tool) decode in ffmpeg to the same
// pictures at the same times with the same durations, whatever the times
// (finer than the container's ticks, frames longer than it holds, a single
// frame), the palettes (changing, coming back to the first) and the pictures
// (unchanged, noise that fills the GIF coder's table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers.h"
#include "temp_dir.h"

namespace {

// ffmpeg's frame records of a file: time base, pts, duration, size and MD5
// of each picture as RGB.
std::string frame_records(const std::string& file)
{
    const ProcessResult decoded = run_process(
        {"ffmpeg", "-v", "error", "-i", file, "-vsync", "passthrough", "-pix_fmt", "rgb24", "-f", "framemd5", "-"});
    EXPECT_EQ(decoded.exit_code, 0) << file << ": " << decoded.errors;
    EXPECT_EQ(decoded.errors, "") << file;
    return decoded.text();
}

ProcessResult write_with(const char* tool, const std::string& file, const std::vector<std::string>& frames,
                         const char* end_ms, int width = 40, int height = 30)
{
    std::vector<std::string> argv = {tool, file, std::to_string(width), std::to_string(height), end_ms};
    argv.insert(argv.end(), frames.begin(), frames.end());
    return run_process(argv);
}

TEST(OwnFrameHalf, DecodesAsLibavsHalfDoes)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char* what;
        const char* suffix;
        std::vector<std::string> frames;  // TIME:PICTURE:PALETTE
        const char* end_ms;
        int width = 40, height = 30;
    };
    const Case cases[] = {
        {"times finer than GIF's ticks", ".gif", {"0:0:0", "4:1:0", "12:2:0", "22:3:0", "41:4:0"}, "50"},
        {"times half a tick apart", ".gif", {"0:0:0", "15:1:0", "25:2:0", "35:3:0", "46:4:0"}, "59"},
        {"palettes that change and come back", ".gif", {"0:0:0", "70:1:1", "140:2:0", "210:2:2"}, "280"},
        {"a palette that repeats its colours", ".gif", {"0:0:10", "70:1:10", "140:2:0"}, "210"},
        {"a picture unchanged", ".gif", {"0:0:0", "70:0:0", "140:1:0"}, "210"},
        {"a frame longer than GIF holds", ".gif", {"0:0:0", "700000:1:3"}, "2000000"},
        {"noise that fills the coder's table", ".gif", {"0:100:0", "50:101:1"}, "100", 320, 200},
        {"one frame", ".gif", {"0:5:0"}, "3"},
        {"times to the millisecond", ".apng", {"0:0:0", "4:1:0", "12:2:0", "22:3:1", "41:4:0"}, "50"},
        {"a picture unchanged", ".apng", {"0:0:0", "70:0:0", "140:1:2"}, "210"},
        {"a delay that no 16-bit fraction holds", ".apng", {"0:0:0", "65537:1:0"}, "131111"},
        {"a frame longer than APNG holds", ".apng", {"0:0:0", "70000000:1:0"}, "70000070"},
        {"one frame", ".apng", {"0:3:1"}, "70"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string libav = dir.path(std::string("libav") + c.suffix), own = dir.path(std::string("own") + c.suffix);
        const ProcessResult native = write_with(FRAMES_TOOL_LIBAV_PATH, libav, c.frames, c.end_ms, c.width, c.height);
        ASSERT_EQ(native.exit_code, 0) << c.what << c.suffix << ": " << native.text();
        const ProcessResult web = write_with(FRAMES_TOOL_OWN_PATH, own, c.frames, c.end_ms, c.width, c.height);
        ASSERT_EQ(web.exit_code, 0) << c.what << c.suffix << ": " << web.text();
        const std::string expected = frame_records(libav);
        EXPECT_NE(expected.find(", "), std::string::npos) << c.what << c.suffix << ": no frame";
        EXPECT_EQ(frame_records(own), expected) << c.what << c.suffix;
    }
}

// A single .png is the last picture added, as the native image pattern's
// file of that picture shows it, also where its palette repeats colours.
TEST(OwnFrameHalf, APngIsTheLastPicture)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* last : {"70:7:2", "70:8:10"}) {
        TempDir dir;
        ASSERT_EQ(write_with(FRAMES_TOOL_LIBAV_PATH, dir.path("f%02d.png"), {last}, "140").exit_code, 0);
        const ProcessResult web = write_with(FRAMES_TOOL_OWN_PATH, dir.path("own.png"), {"0:1:0", last}, "140");
        ASSERT_EQ(web.exit_code, 0) << web.text();
        EXPECT_EQ(frame_records(dir.path("own.png")), frame_records(dir.path("f01.png"))) << last;
    }
}

TEST(OwnFrameHalf, TakesOnlyItsOwnRows)
{
    TempDir dir;
    for (const char* name : {"a.mkv", "a.mp4", "a.webm"}) {
        const ProcessResult web = write_with(FRAMES_TOOL_OWN_PATH, dir.path(name), {"0:0:0"}, "70");
        EXPECT_EQ(web.exit_code, 1) << name;
        EXPECT_EQ(web.text(), "Unknown output file type: " + dir.path(name) + "\n");
    }
    const ProcessResult empty = write_with(FRAMES_TOOL_OWN_PATH, dir.path("a.gif"), {}, "70");
    EXPECT_EQ(empty.text(), "No video frame to write\n");
    const ProcessResult backwards = write_with(FRAMES_TOOL_OWN_PATH, dir.path("a.apng"), {"50:0:0", "10:1:0"}, "70");
    EXPECT_EQ(backwards.text(), "Video frame times go backwards\n");
    const ProcessResult wide = write_with(FRAMES_TOOL_OWN_PATH, dir.path("a.gif"), {}, "70", 65536, 1);
    EXPECT_EQ(wide.text(), "A GIF picture is at most 65535 x 65535 pixels: 65536x1\n");
    const ProcessResult flc = write_with(FRAMES_TOOL_OWN_PATH, dir.path("a.flc"), {"0:0:0"}, "70");
    EXPECT_EQ(flc.text(), "No video file is open\n") << "an FLC is built whole, never of frames";
}

}  // namespace
