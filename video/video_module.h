// The video writer's libav half as a module of its own (krf-video.so), so
// that krfexport and krfshow start without libavformat, libavcodec and
// libavutil: they load it on the first call that needs libav's frames
// (frames_check, frames_open), and an FLC export or a run without a capture
// never does.
//
// The module holds video_libav.cpp; the rest of the writer (video.cpp: the
// table, the error, the frame names) and output_write_all (temp_output.h)
// are the program's, which exports them to it (program_symbols.list). So a module fits only the program it was built
// with, and its table says so.
//
// Entry of the module (video_module.cpp)
//   krf_video_entry   the one symbol the module exports: its table, which the
//                     program checks before it calls anything in it.
//
// Loading (video_loader.cpp, the frame half that krfexport and krfshow link)
//   the frame half's calls go to the module's table, loaded from the
//   program's own folder (module_loader.h) on the first frames_check or
//   frames_open; before that nothing is open and nothing was written. A
//   module that is missing, does not load or is of another build fails that
//   call with one message that says so, as any other failure of the writer's.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "video.h"
#include "video_frames.h"

// Raised whenever the table's layout or the meaning of a field changes.
#define KRF_VIDEO_ENTRY_VERSION 1u
#define KRF_VIDEO_ENTRY_SYMBOL "krf_video_entry"

extern "C" {

struct KrfVideoEntry {
    std::uint32_t version;  // KRF_VIDEO_ENTRY_VERSION
    std::uint32_t size;     // sizeof(KrfVideoEntry)
    // KRF_VIDEO_BUILD (video_build.h, made by the build): the project's
    // version and a digest of the headers through which the module reaches
    // into the program. Both sides must have the same.
    const char* build;
    // The frame half's calls (video_frames.h).
    bool (*check)(const video_detail::Target& target);
    bool (*open)(const video_detail::Target& target, int fd, const std::string& pattern, int width, int height,
                 VideoAspect aspect);
    bool (*add_indexed)(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                        std::span<const std::uint8_t> palette);
    bool (*add_rgb)(std::int64_t time_ms, std::span<const std::uint8_t> rgb);
    bool (*complete)(std::int64_t end_ms);
    bool (*are_open)();
    std::int64_t (*written)();
    void (*free)();
};

const KrfVideoEntry* krf_video_entry(void);

}  // extern "C"
