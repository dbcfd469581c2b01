// Presenting: the picture of the mode, through the DAC, to the present
// observer and the host backend, whenever it changed.
//
// Presents happen at every mode set, and at every idle call and host-event
// poll where video memory (the mode's visible lines), the DAC or the mode
// changed since the last present, with the runs of lines that changed; a host backend with a refresh period gets
// at most one picture per period, counted from the last picture shown. The
// backend opens at the first graphics mode of a run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vpc_internal.h"

Presenter presenter;

namespace {

// The one notice of a run that has no display for its window, saying how the
// run ends: the key that KRF_KEY_AT_MS scripts, or Ctrl+C.
void no_display_notice()
{
    const char* const notice = "krfshow: no display for a window; playing without one";
    if (vpc.config.escape_at_ms >= 0) {
        std::fprintf(stderr, "%s for %.0f ms (KRF_KEY_AT_MS; Ctrl+C ends sooner)\n", notice, vpc.config.escape_at_ms);
    } else {
        std::fprintf(stderr, "%s (Ctrl+C ends)\n", notice);
    }
}

// The backend opens at the first graphics mode; a host with no display for
// it leaves the run headless.
void open_host()
{
    if (presenter.host_open) return;
    if (!presenter.host->open(vpc.config)) {
        presenter.host = &headless_backend;  // whose open cannot fail
        no_display_notice();
        presenter.host->open(vpc.config);
    }
    presenter.host_open = true;
}

}  // namespace

void present_reset()
{
    presenter.observer = nullptr;
    presenter.presented_once = false;
    presenter.presented_pixels.clear();
    presenter.last_present_ns = 0;
    presenter.present_due_ns = 0;
    // A name that the program has no backend for runs headless.
    presenter.host = host_backend_named(vpc.config.video);
    if (!presenter.host) presenter.host = &headless_backend;
    presenter.host_open = false;
}

void present_close_host()
{
    if (presenter.host_open) presenter.host->close();
    presenter.host_open = false;
}

void present_point(bool mode_changed)
{
    if (!vpc.running) return;
    if (mode_changed) {
        if (!video.mode.text_mode) open_host();
        if (vpc.hooks.mode_set) vpc.hooks.mode_set(video.mode);
    }
    const bool host_shows = presenter.host_open && presenter.host->shows_pictures;
    if (!presenter.observer && !host_shows) return;
    const std::int64_t refresh_ns = host_shows ? presenter.host->refresh_ns() : 0;
    if (refresh_ns > 0 && !mode_changed) {
        // At most once per display refresh, counted from the last picture
        // shown: a check that finds nothing changed does not hold the next
        // one back. A check held back is owed at the end of the refresh; the
        // idle call wakes for it.
        const std::int64_t allowed = presenter.last_present_ns + refresh_ns;
        if (host_now_ns() < allowed) {
            presenter.present_due_ns = allowed;
            return;
        }
        presenter.present_due_ns = 0;
    }

    const VpcMode& mode = video.mode;
    const std::size_t width = mode.text_mode ? 0 : mode.width;
    const std::size_t height = mode.text_mode ? 0 : mode.height;
    const std::size_t pitch = mode.bytes_per_line;
    const std::size_t rows = pitch ? std::min(height, video_memory.size() / pitch) : 0;

    const VpcMode& old = presenter.presented_mode;
    const bool all_changed = !presenter.presented_once || old.text_mode != mode.text_mode || old.width != mode.width ||
                             old.height != mode.height || old.number != mode.number ||
                             (!mode.text_mode && presenter.presented_dac != vga_dac.entries);
    // Each changed line goes into the presented copy as it is found.
    std::vector<VpcLines>& changed = presenter.changed_lines;
    changed.clear();
    if (all_changed) {
        presenter.presented_pixels.assign(width * height, 0);
        for (std::size_t y = 0; y < rows; ++y)
            std::memcpy(&presenter.presented_pixels[y * width], &video_memory[y * pitch], width);
        if (height) changed.push_back({0, static_cast<std::uint16_t>(height)});
    } else {
        for (std::size_t y = 0; y < rows; ++y) {
            std::uint8_t* shown = &presenter.presented_pixels[y * width];
            if (std::memcmp(&video_memory[y * pitch], shown, width) == 0) continue;
            std::memcpy(shown, &video_memory[y * pitch], width);
            const auto line = static_cast<std::uint16_t>(y);
            if (!changed.empty() && changed.back().end == line)
                changed.back().end = static_cast<std::uint16_t>(line + 1);
            else
                changed.push_back({line, static_cast<std::uint16_t>(line + 1)});
        }
        if (changed.empty()) return;
    }

    presenter.presented_once = true;
    if (refresh_ns > 0) presenter.last_present_ns = host_now_ns();
    presenter.presented_mode = mode;
    presenter.presented_dac = vga_dac.entries;

    const VpcFrame frame{clock_to_ms(pc_clock.now), mode.text_mode, static_cast<std::uint16_t>(width),
                         static_cast<std::uint16_t>(height), presenter.presented_pixels,
                         std::span<const DacEntry, 256>(presenter.presented_dac), all_changed, changed};
    if (host_shows) {
        if (mode.text_mode)
            presenter.host->hide();
        else
            presenter.host->show(frame);
    }
    if (presenter.observer) presenter.observer(frame);
}

void vpc_set_present_observer(VpcPresentObserver observer)
{
    presenter.observer = std::move(observer);
    presenter.presented_once = false;
}

std::vector<std::uint32_t> vpc_host_picture(int& width, int& height)
{
    width = height = 0;
    if (!vpc.running || !presenter.host_open) return {};
    return presenter.host->read_back(width, height);
}
