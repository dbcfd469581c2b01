// The screen capture: the virtual PC's hooks feed the video writer. See
// capture.h for what is recorded and when.
//
// Times are counted in the clock's own unit, the PIT's input cycles, so that
// the millisecond a moment falls in is exact however long the run.
#include "capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos.h"
#include "picture.h"
#include "video.h"
#include "vpc.h"

namespace {

struct CaptureState {
    std::string name;
    std::string input;              // the program's input: never the recording's target
    bool recording = false;
    bool recorded = false;          // the run's graphics mode has been given its recording
    std::string failure;            // why the recording failed; empty: it did not
    bool reported = false;
    VpcMode mode;
    std::uint64_t start_clock = 0;  // the clock at the mode set
    std::uint64_t ms_end_clock = 0; // where the millisecond the clock is in ends
    bool have_frame = false;
    std::int64_t last_frame_ms = -1;
    std::vector<std::uint8_t> pixels;  // the last frame: width x height palette indices
    std::array<DacEntry, 256> dac{};
    std::vector<std::uint8_t> palette;  // its 256 colours, 8 bits a component
};

CaptureState capture;

// The millisecond since the mode set in which `clock` falls.
std::int64_t ms_of(std::uint64_t clock)
{
    const std::uint64_t since = clock > capture.start_clock ? clock - capture.start_clock : 0;
    return static_cast<std::int64_t>(since * 1000 / VPC_CLOCK_HZ);
}

// The first clock of millisecond `ms` since the mode set.
std::uint64_t clock_at_ms(std::int64_t ms)
{
    return capture.start_clock + (static_cast<std::uint64_t>(ms) * VPC_CLOCK_HZ + 999) / 1000;
}

void report()
{
    if (capture.failure.empty() || capture.reported) return;
    capture.reported = true;
    std::fprintf(stderr, "krfshow: KRF_CAPTURE=%s: %s\n", capture.name.c_str(), capture.failure.c_str());
}

// A frame could not be written: nothing of the recording is kept (an earlier
// file of its name stays), and Escape goes down so that the run ends the
// normal way.
void fail_while_recording()
{
    capture.failure = video_error();
    capture.recording = false;
    video_discard_disarmed();
    vpc_key_hold(vpc_time_ms(), KEY_ESCAPE, -1);
}

// The screen as it stands at the end of millisecond `ms`: a frame when it
// differs from the last one.
void take_frame(std::int64_t ms)
{
    const std::size_t width = capture.mode.width, height = capture.mode.height;
    const std::size_t pitch = capture.mode.bytes_per_line;
    const std::span<const std::uint8_t> visible = vpc_visible_video_memory();
    const std::span<const DacEntry, 256> dac = vpc_dac();
    const std::size_t rows = pitch ? std::min(height, visible.size() / pitch) : 0;

    const bool dac_changed = !capture.have_frame || !std::equal(dac.begin(), dac.end(), capture.dac.begin());
    bool changed = dac_changed;
    for (std::size_t y = 0; y < rows && !changed; ++y)
        changed = std::memcmp(&visible[y * pitch], &capture.pixels[y * width], width) != 0;
    if (!changed) return;

    for (std::size_t y = 0; y < rows; ++y) std::memcpy(&capture.pixels[y * width], &visible[y * pitch], width);
    if (dac_changed) {
        std::copy(dac.begin(), dac.end(), capture.dac.begin());
        const std::array<std::uint8_t, 768> palette = dac_palette_bytes(dac);
        capture.palette.assign(palette.begin(), palette.end());
    }
    capture.have_frame = true;
    capture.last_frame_ms = ms;
    if (!video_add_indexed(ms, capture.pixels, capture.palette)) fail_while_recording();
}

// The graphics mode ends now: the screen as it stands is the last frame's,
// which lasts until now (at least one millisecond), and the file is completed.
void end_recording()
{
    if (!capture.recording) return;
    const std::uint64_t now = vpc_clock();
    take_frame(ms_of(now));
    if (!capture.recording) return;
    capture.recording = false;
    const std::uint64_t since = now - std::min(now, capture.start_clock);
    const auto end_ms = static_cast<std::int64_t>((since * 1000 + VPC_CLOCK_HZ - 1) / VPC_CLOCK_HZ);
    if (!video_finish_disarmed(std::max(end_ms, capture.last_frame_ms + 1))) capture.failure = video_error();
}

// On the exit list: the program ends with the recording still going, or
// after it failed, which makes the exit code 255.
void capture_at_exit()
{
    end_recording();
    if (capture.failure.empty() || capture.reported) return;
    report();
    dos_exit(255);
}

void start_recording(const VpcMode& mode)
{
    capture.recorded = true;
    // SIGTERM, SIGHUP or SIGPIPE take the hidden file with them (SIGINT ends
    // the run the normal way, which completes it).
    // The input by its name, as the program opened it: O_PATH reads nothing,
    // so a FIFO or a device is not disturbed.
    const int input_fd = capture.input.empty() ? -1 : open(capture.input.c_str(), O_PATH | O_CLOEXEC);
    const bool opened = video_open_armed(capture.name, mode.width, mode.height,
                                         video_four_thirds_aspect(mode.width, mode.height), input_fd);
    if (input_fd >= 0) close(input_fd);
    if (!opened) {
        capture.failure = video_error();
        report();
        dos_exit(255);
    }
    dos_atexit(capture_at_exit);
    capture.recording = true;
    capture.mode = mode;
    capture.start_clock = vpc_clock();
    capture.ms_end_clock = clock_at_ms(1);
    capture.have_frame = false;
    capture.last_frame_ms = -1;
    capture.pixels.assign(std::size_t{mode.width} * mode.height, 0);
    capture.palette.assign(768, 0);
}

void on_mode_setting(const VpcMode& mode)
{
    end_recording();
    if (!mode.text_mode && !capture.recorded) start_recording(mode);
}

void on_clock_moving(double from_ms, double to_ms)
{
    if (!capture.recording) return;
    const std::uint64_t to = vpc_clock_of_ms(to_ms);
    if (to < capture.ms_end_clock) return;
    take_frame(ms_of(vpc_clock_of_ms(from_ms)));
    capture.ms_end_clock = clock_at_ms(ms_of(to) + 1);
}

}  // namespace

void capture_start(const std::string& name, const std::string& input)
{
    capture = {};
    capture.name = name;
    capture.input = input;
    vpc_set_hooks(VpcHooks{.mode_set = nullptr,
                           .clock_moving = on_clock_moving,
                           .mode_setting = on_mode_setting,
                           .stopping = capture_stop});
}

void capture_stop()
{
    end_recording();
    report();
    capture = {};
}
