#include "krfshow_harness.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos.h"
#include "harness_files.h"
#include "krf_reader.h"
#include "player.h"
#include "program_run.h"
#include "vpc.h"

using namespace krfshow;

namespace {

// One tick of the player's timer: the PIT's 1193182 Hz divided by 1193.
constexpr double tick_ms = 1193.0 / 1193.182;

// Bytes of video memory past the mode's picture that are checked as well.
constexpr std::size_t checked_margin = 256 * 1024;

MemoryFile& input_file_in_memory()
{
    static MemoryFile file("krfshow-input");
    return file;
}

bool all_zero(const std::uint8_t* bytes, std::size_t count)
{
    static const std::uint8_t zeros[4096] = {};
    while (count > 0) {
        const std::size_t n = std::min(count, sizeof zeros);
        if (std::memcmp(bytes, zeros, n) != 0) return false;
        bytes += n;
        count -= n;
    }
    return true;
}

// The mode switch clears video memory and the player writes only the
// animation's rectangle, centred in the mode: every other byte is still 0.
std::string check_video_memory()
{
    const std::span<const std::uint8_t> memory = vpc_video_memory();
    if (player.display_mode == 0)
        return all_zero(memory.data(), checked_margin) ? "" : "video memory written with no mode";
    const std::size_t mw = static_cast<std::size_t>(player.mode_width);
    const std::size_t mh = static_cast<std::size_t>(player.mode_height);
    const std::size_t w = player.anim_header.width, h = player.anim_header.height;
    if (w > mw || h > mh) return "an animation larger than its mode was played";
    const std::size_t top = h < mh ? (mh - h) / 2 : 0, left = (mw - w) / 2;
    const std::uint8_t* screen = memory.data();
    if (!all_zero(screen, top * mw)) return "video memory written above the animation";
    for (std::size_t y = top; y < top + h; ++y) {
        const std::uint8_t* line = screen + y * mw;
        if (!all_zero(line, left) || !all_zero(line + left + w, mw - left - w))
            return "video memory written beside the animation, line " + std::to_string(y);
    }
    const std::size_t below = (top + h) * mw;
    const std::size_t end = std::min(memory.size(), mw * mh + checked_margin);
    if (!all_zero(screen + below, end - below)) return "video memory written below the animation";
    return {};
}

// True when the test support's reader takes the file as whole and
// well-formed and a display mode holds it: the player must play it.
bool well_formed(std::span<const std::uint8_t> input)
{
    const auto file = parse_krf(std::vector<std::uint8_t>(input.begin(), input.end()));
    if (!file || file->header.width > 1024 || file->header.height > 768) return false;
    const std::size_t limit = block_buffer_size(std::size_t{file->header.width} * file->header.height);
    for (const KrfRecord& record : file->records)
        for (const KrfBlock& block : record.blocks)
            if (block.header.size > limit) return false;
    return replay_krf(*file).has_value();
}

}  // namespace

KrfshowHarnessResult krfshow_harness_run(std::span<const std::uint8_t> input, const KrfshowHarnessOptions& options)
{
    KrfshowHarnessResult result;
    if (!input_file_in_memory().assign(input)) {
        result.fault = "the input could not be written to memory";
        return result;
    }
    VpcConfig config;
    config.video = "headless";
    config.virtual_time = true;
    config.log = false;
    config.time_limit_ms = options.time_limit_ms;
    config.escape_at_ms = options.escape_at_ms;
    vpc_start(config);

    try {
        result.exit_code = run_program(krfshow_main, "krfshow", {input_file_in_memory().path()});
    } catch (const VpcTimeLimit&) {
        result.stopped_at_time_limit = true;
        // The program was stopped inside its hold: its functions registered
        // to run at exit (the file's close) run now.
        dos_run([](int, char**) -> int { dos_exit(0); }, 0, nullptr);
    }

    if (result.stopped_at_time_limit) {
        if (player.frame_delay * tick_ms + 2 < options.time_limit_ms - options.escape_at_ms)
            result.fault = "the playback did not end after the key (delay " + std::to_string(player.frame_delay) + ")";
    } else if (result.exit_code != 0 && result.exit_code != 255) {
        result.fault = "exit code " + std::to_string(result.exit_code);
    } else if (!vpc_mode().text_mode) {
        result.fault = "the screen is not back in text mode";
    }
    if (result.fault.empty()) result.fault = check_video_memory();
    if (result.fault.empty() && result.exit_code == 255 && well_formed(input))
        result.fault = "a well-formed file ended with exit code 255";
    vpc_stop();
    return result;
}
