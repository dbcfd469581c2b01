// The headless host backend: no window and no host events; tests, CI and
// benchmarks watch the picture through the present observer instead.
#include "host_backend.h"

namespace {

bool headless_open(const VpcConfig&) { return true; }
void headless_close() {}
void headless_show(const VpcFrame&) {}
void headless_hide() {}
void headless_take_events(bool) {}
std::int64_t headless_refresh_ns() { return 0; }

std::vector<std::uint32_t> headless_read_back(int& width, int& height)
{
    width = height = 0;
    return {};
}

}  // namespace

const HostBackend headless_backend = {
    .name = "headless",
    .shows_pictures = false,
    .events_wait_ns = 0,
    .open = headless_open,
    .close = headless_close,
    .show = headless_show,
    .hide = headless_hide,
    .take_events = headless_take_events,
    .refresh_ns = headless_refresh_ns,
    .read_back = headless_read_back,
    .sleep_until_ns = nullptr,
};
