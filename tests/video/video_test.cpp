// The video writer in-process: RGB and indexed frames into each kind of
// container, times finer than the container's ticks, a frame held longer
// than the container holds, the names it refuses, and the ways to end a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers.h"
#include "temp_dir.h"
#include "video.h"
#include "video_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes solid_rgb(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    Bytes rgb;
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

// A picture of `colours` different colours, one per pixel from the top left.
Bytes many_colours(int width, int height, int colours)
{
    Bytes rgb;
    for (int i = 0; i < width * height; ++i) {
        const int c = i % colours;
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), 200});
    }
    return rgb;
}

TEST(VideoWriter, RgbFramesKeepTheirColoursAndTheContainersTicks)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char* file;
        std::vector<std::int64_t> decoded_ms;  // the frames that stay, at the container's ticks
        std::vector<int> pictures;             // which of the pictures added each one shows
    };
    // Added at 0, 4, 12, 22 and 41 ms. GIF counts 1/100 s and its players
    // hold a frame shorter than 2/100 s for 1/10 s, so a picture less than
    // two ticks after the frame before it replaces that frame's picture: the
    // frames show the pictures of 12 ms (from 0), 22 ms (from 20) and 41 ms
    // (from 40). FFV1 in Matroska keeps every millisecond.
    const std::vector<std::int64_t> added_ms = {0, 4, 12, 22, 41};
    const std::vector<Bytes> pictures = {many_colours(20, 20, 256), solid_rgb(20, 20, 9, 99, 199),
                                         many_colours(20, 20, 7), solid_rgb(20, 20, 255, 255, 255),
                                         solid_rgb(20, 20, 0, 0, 0)};
    for (const Case& c :
         {Case{"a.gif", {0, 20, 40}, {2, 3, 4}}, Case{"a.mkv", {0, 4, 12, 22, 41}, {0, 1, 2, 3, 4}}}) {
        TempDir dir;
        const std::string file = dir.path(c.file);
        ASSERT_TRUE(video_check(file)) << video_error();
        ASSERT_TRUE(video_open(file, 20, 20, VideoAspect{5, 6})) << video_error();
        EXPECT_FALSE(file_exists(file)) << "written under its own name before the end";
        for (std::size_t k = 0; k < pictures.size(); ++k)
            ASSERT_TRUE(video_add_rgb(added_ms[k], pictures[k])) << video_error();
        ASSERT_TRUE(video_finish(50)) << video_error();
        EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{c.file});
        const std::vector<Picture> decoded = decoded_pictures(file, 20, 20);
        ASSERT_EQ(decoded.size(), c.decoded_ms.size()) << c.file;
        for (std::size_t k = 0; k < decoded.size(); ++k) {
            EXPECT_EQ(decoded[k].time_ms, c.decoded_ms[k]) << c.file << ", frame " << k;
            EXPECT_TRUE(decoded[k].rgb == pictures[c.pictures[k]]) << c.file << ", frame " << k;
        }
    }
}

// AVI refuses a gap of more than 60000 ticks between two frames: a frame held
// longer is repeated, and the pictures still change at their times.
TEST(VideoWriter, AviHoldsAFrameLongerThanAMinute)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string file = dir.path("a.avi");
    const std::vector<Bytes> pictures = {solid_rgb(8, 8, 10, 20, 30), solid_rgb(8, 8, 200, 100, 0)};
    ASSERT_TRUE(video_open(file, 8, 8, VideoAspect{1, 1})) << video_error();
    ASSERT_TRUE(video_add_rgb(0, pictures[0])) << video_error();
    ASSERT_TRUE(video_add_rgb(130000, pictures[1])) << video_error();
    ASSERT_TRUE(video_finish(130070)) << video_error();
    const std::vector<Picture> decoded = decoded_pictures(file, 8, 8);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded.front().time_ms, 0);
    EXPECT_EQ(decoded.back().time_ms, 130000);
    for (const Picture& picture : decoded)
        EXPECT_TRUE(picture.rgb == pictures[picture.time_ms < 130000 ? 0 : 1]) << "at " << picture.time_ms << " ms";
}

TEST(VideoWriter, RefusesWhatItCannotWriteAndLeavesNothing)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string message;
    };
    const Case names[] = {
        {dir.path("a.webm"), "Unknown output file type: " + dir.path("a.webm")},
        {dir.path("a.png"), "An image output needs a frame number in its file name, like frame%04d.png"},
        {dir.path("%d/a.png"), "An image output needs a frame number in its file name, like frame%04d.png"},
        {dir.path("no/a.mkv"), "Unable to create output file"},
        {dir.path("no/f%02d.png"), "Output folder not found: " + dir.path("no/")},
    };
    for (const Case& c : names) {
        EXPECT_FALSE(video_check(c.name)) << c.name;
        EXPECT_EQ(video_error(), c.message) << c.name;
        EXPECT_FALSE(video_open(c.name, 4, 4, {})) << c.name;
        EXPECT_EQ(video_error(), c.message) << c.name;
        EXPECT_FALSE(video_is_open());
    }
    for (const char* ok : {"a.mkv", "a.NUT", "a.avi", "a.gif", "a.apng", "f%03d.png"})
        EXPECT_TRUE(video_check(dir.path(ok))) << ok << ": " << video_error();
    EXPECT_TRUE(folder_entries(dir.path("")).empty()) << "video_check leaves no file";

    const std::string gif = dir.path("b.gif");
    ASSERT_TRUE(video_open(gif, 20, 20, {}));
    EXPECT_FALSE(video_add_rgb(0, many_colours(20, 20, 257)));
    EXPECT_EQ(video_error(), "More than 256 colours in one frame: GIF and PNG hold 256");
    EXPECT_FALSE(video_add_rgb(0, Bytes(10)));
    EXPECT_EQ(video_error(), "Video frame of the wrong size");
    ASSERT_TRUE(video_add_rgb(20, solid_rgb(20, 20, 1, 2, 3)));
    EXPECT_FALSE(video_add_rgb(10, solid_rgb(20, 20, 1, 2, 3)));
    EXPECT_EQ(video_error(), "Video frame times go backwards");
    video_discard();
    EXPECT_FALSE(video_is_open());
    EXPECT_TRUE(folder_entries(dir.path("")).empty());

    ASSERT_TRUE(video_open(gif, 20, 20, {}));
    EXPECT_FALSE(video_finish(10));
    EXPECT_EQ(video_error(), "No video frame to write");
    EXPECT_TRUE(folder_entries(dir.path("")).empty());
}

TEST(VideoWriter, AnAbortedFileStaysPlayable)
{
    // What an exit function does when a recording ends on an error: the
    // frames so far, the last one until the end time given.
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    constexpr int width = 8, height = 13;
    for (const char* name : {"a.mkv", "a.gif", "f%02d.png"}) {
        TempDir dir;
        const std::string file = dir.path(name);
        ASSERT_TRUE(video_open(file, width, height, VideoAspect{5, 6})) << video_error();
        const Bytes palette = widened(repeating_palette());
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(video_add_indexed(100 * k, seeded_picture(k, width, height), palette)) << video_error();
        video_abort(330);
        EXPECT_FALSE(video_is_open());
        const bool images = std::string(name).find('%') != std::string::npos;
        const std::vector<Picture> decoded = decoded_pictures(images ? dir.path("f03.png") : file, width, height);
        ASSERT_EQ(decoded.size(), images ? 1u : 3u) << name;
        EXPECT_EQ(decoded.back().rgb, rgb_of(KrfImage{seeded_picture(2, width, height), repeating_palette()})) << name;
        if (!images) {
            EXPECT_EQ(decoded.back().time_ms, 200) << name;
        }
    }
}

}  // namespace
