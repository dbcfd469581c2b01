/*
 * Implements a HostBackend without a display: calls to open, close, show, hide and take events
 * leave counts or copied frames in the global double_record, and read-back answers from that same
 * record.
 */
#include "backend_double.h"

#include "host_backend.h"
#include "picture.h"

DoubleRecord double_record;

namespace {

bool double_open(const VpcConfig&)
{
    double_record.opened++;
    return true;
}

void double_close() { double_record.closed++; }

void double_show(const VpcFrame& frame)
{
    // The pixels go through the frame's own DAC colours now, and the changed entries are copied,
    // so the record keeps each frame as it was shown.
    DoubleShown shown{frame.width, frame.height, std::vector<std::uint32_t>(frame.pixels.size()), frame.all_changed,
                      {frame.changed.begin(), frame.changed.end()}};
    picture_convert(dac_colours(frame.dac), frame.pixels, shown.picture.data());
    double_record.shown.push_back(std::move(shown));
}

void double_hide() { double_record.hidden++; }
void double_take_events(bool) { double_record.polls++; }
std::int64_t double_refresh_ns() { return 0; }

std::vector<std::uint32_t> double_read_back(int& width, int& height)
{
    // hidden is a count that showing does not lower, so after one hide even later pictures read
    // back as 0 by 0.
    if (double_record.shown.empty() || double_record.hidden) {
        width = height = 0;
        return {};
    }
    width = double_record.shown.back().width;
    height = double_record.shown.back().height;
    return double_record.shown.back().picture;
}

}  // namespace

// A namespace-scope const has internal linkage by default; extern lets other files link to this
// table.
extern const HostBackend test_double_backend = {
    .name = "double",
    .shows_pictures = true,
    .events_wait_ns = 0,
    .open = double_open,
    .close = double_close,
    .show = double_show,
    .hide = double_hide,
    .take_events = double_take_events,
    .refresh_ns = double_refresh_ns,
    .read_back = double_read_back,
    .sleep_until_ns = nullptr,
};
