// A video module of another build than the program, for the refusals of
// video_module_test: its table fits in every field but the build. Its calls
// are never made: the program refuses the module first.
#include <cstdlib>

#include "video_build.h"
#include "video_module.h"

namespace {

using video_detail::Target;

bool never_check(const Target&) { std::abort(); }
bool never_open(const Target&, int, const std::string&, int, int, VideoAspect) { std::abort(); }
bool never_add_indexed(std::int64_t, std::span<const std::uint8_t>, std::span<const std::uint8_t>) { std::abort(); }
bool never_add_rgb(std::int64_t, std::span<const std::uint8_t>) { std::abort(); }
bool never_complete(std::int64_t) { std::abort(); }
bool never_open_yet() { return false; }
std::int64_t none_written() { return 0; }
void nothing_to_free() {}

constexpr KrfVideoEntry video_entry = {
    KRF_VIDEO_ENTRY_VERSION, sizeof(KrfVideoEntry), "0.0/0000000000000000", never_check, never_open,
    never_add_indexed,       never_add_rgb,         never_complete,         never_open_yet, none_written,
    nothing_to_free,
};

}  // namespace

extern "C" const KrfVideoEntry* krf_video_entry(void) { return &video_entry; }
