// The video writer's frame half of the web build: no row of frames yet, so
// that the web build writes the rows built whole (the FLC) alone.
#include "video_frames.h"

namespace video_detail {

bool frames_take(const Target&) { return false; }

bool frames_check(const Target&) { return true; }

bool frames_open(const Target&, int, const std::string&, int, int, VideoAspect)
{
    return fail("No video file is open");
}

bool frames_add_indexed(std::int64_t, std::span<const std::uint8_t>, std::span<const std::uint8_t>)
{
    return fail("No video file is open");
}

bool frames_add_rgb(std::int64_t, std::span<const std::uint8_t>) { return fail("No video file is open"); }

bool frames_complete(std::int64_t) { return fail("No video file is open"); }

bool frames_are_open() { return false; }

std::int64_t frames_written() { return 0; }

void frames_free() {}

}  // namespace video_detail
