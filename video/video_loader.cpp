// The frame half of the programs (video_frames.h): the libav half in its
// module (video_module.h), loaded on the first call that needs libav.
#include <cstring>
#include <string>

#include "module_loader.h"
#include "video_build.h"
#include "video_frames.h"
#include "video_module.h"

namespace video_detail {

namespace {

const KrfVideoEntry* video_entry = nullptr;

bool refuse(const std::string& why)
{
    return fail("Unable to write output file: the video writer did not load: " + why);
}

// The module's table, loaded once; false with the writer's message.
bool loaded()
{
    if (video_entry) return true;
    std::string path, error;
    const auto* entry = static_cast<const KrfVideoEntry*>(
        krf_module::module_load("krf-video.so", KRF_VIDEO_ENTRY_SYMBOL, path, error));
    if (!entry && !error.empty()) return refuse(error);
    if (!entry || entry->version != KRF_VIDEO_ENTRY_VERSION || entry->size < sizeof(KrfVideoEntry) ||
        !entry->build || std::strcmp(entry->build, KRF_VIDEO_BUILD) != 0 || !entry->check || !entry->open ||
        !entry->add_indexed || !entry->add_rgb || !entry->complete || !entry->are_open || !entry->written ||
        !entry->free)
        return refuse(path + " is of another build than the program");
    video_entry = entry;
    return true;
}

}  // namespace

bool frames_take(const Target& target) { return libav_takes(target); }

bool frames_check(const Target& target) { return loaded() && video_entry->check(target); }

bool frames_open(const Target& target, int fd, const std::string& pattern, int width, int height,
                 VideoAspect aspect)
{
    return loaded() && video_entry->open(target, fd, pattern, width, height, aspect);
}

// The calls below come only after a frames_open that succeeded, or find
// nothing open while the module is not loaded.
bool frames_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                        std::span<const std::uint8_t> palette)
{
    if (!video_entry) return fail("No video file is open");
    return video_entry->add_indexed(time_ms, pixels, palette);
}

bool frames_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb)
{
    if (!video_entry) return fail("No video file is open");
    return video_entry->add_rgb(time_ms, rgb);
}

bool frames_complete(std::int64_t end_ms)
{
    if (!video_entry) return fail("No video file is open");
    return video_entry->complete(end_ms);
}

bool frames_are_open() { return video_entry && video_entry->are_open(); }

std::int64_t frames_written() { return video_entry ? video_entry->written() : 0; }

void frames_free()
{
    if (video_entry) video_entry->free();
}

}  // namespace video_detail
