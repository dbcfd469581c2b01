// The writer's names of an image pattern's frames against libavformat's own
// (av_get_frame_filename2), which names the files that its image2 muxer
// writes: the two must agree for every pattern, or a frame would be renamed
// from a file that was never written.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <string>

#include "video_frames.h"

namespace {

std::string libav_name(const std::string& pattern, int number)
{
    char buffer[4096];
    if (av_get_frame_filename2(buffer, sizeof buffer, pattern.c_str(), number, 0) < 0) return {};
    return buffer;
}

TEST(FrameFileName, NamesEveryFrameAsLibavformatDoes)
{
    const std::string long_text(4090, 'a');
    const std::string patterns[] = {
        "f%04d.png", "f%d.png", "%d", "a%%b%03d.png", "f%%d.png", "f%d%d.png", "f%04x.png", "f%", "f%4",
        "f%019d.png", "f%020d.png", "f%025d.png", "f%2147483000d.png", "no number.png", "",
        "dir/f%02d.png", long_text + "%04d.png", long_text + "%d", long_text + "%%%d",
    };
    for (const std::string& pattern : patterns)
        for (int number : {1, 2, 9, 10, 12345, 999999999})
            EXPECT_EQ(video_detail::frame_file_name(pattern, number), libav_name(pattern, number))
                << pattern.substr(0, 40) << ", frame " << number;
}

}  // namespace
