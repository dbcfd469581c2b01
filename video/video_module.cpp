// The video module's entry (video_module.h): its table, the one symbol that
// its version script exports.
#include "video_module.h"

#include "video_build.h"

namespace {

using namespace video_detail;

constexpr KrfVideoEntry video_entry = {
    KRF_VIDEO_ENTRY_VERSION, sizeof(KrfVideoEntry), KRF_VIDEO_BUILD, frames_check, frames_open,
    frames_add_indexed,      frames_add_rgb,        frames_complete, frames_are_open, frames_written,
    frames_free,
};

}  // namespace

extern "C" const KrfVideoEntry* krf_video_entry(void) { return &video_entry; }
