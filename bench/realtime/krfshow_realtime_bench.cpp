// krfshow_realtime_bench [SAMPLES_DIR] [--seconds S] [--delays 1,10,70] [--only TEXT]
//
// krfshow playing in real time on the headless virtual PC: how exactly each
// image is held for frame_delay ticks, and how much processor time the
// program uses while it holds one.
//
// Each case is a sample converted by krfmake (as a process), played by
// krfshow_main in-process, with -S<delay> and, for some cases, -F<mode>, for
// --seconds seconds of real time (default 3), after which Escape goes down
// and the run ends the normal way. Two runs per case and delay:
//
//   timing run  a present observer notes the monotonic clock at every picture
//               that reaches the screen; the timer's observer notes the
//               clock at timer_reset and around timer_wait too. Every stretch from one reset to the next that holds a
//               timer_wait is one image record; the picture presented inside
//               it is that image.
//   CPU run     no present observer (as in a real headless run), the same
//               timer observer: process CPU time against wall time inside
//               every timer_wait
//               (holding) and over the whole play loop (first reset to last).
//   bare sleep  beside them, for scale: a loop that does nothing but sleep to
//               a deadline every frame_delay ticks, for 1 s: what one
//               wake-up per hold costs on this host at least.
//
// What counts as the error, in ms, against frame_delay ticks of the PIT
// (1193 / 1,193,182 s = 0.99985 ms each):
//   back buffer     the image reaches the screen at the copy after its hold:
//                   (present - reset before the record) - frame_delay ticks.
//   direct decoding the image is visible as soon as it is decoded, before the
//                   hold; the hold keeps it there until the next image is
//                   decoded: (present - present of the image before)
//                   - frame_delay ticks. This includes the difference of two
//                   decode times, which the player's loop does not pace.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dos.h"
#include "player.h"
#include "program_run.h"
#include "timer.h"
#include "vpc.h"

using namespace krfshow;

namespace fs = std::filesystem;

namespace {

constexpr double TICK_MS = 1193.0 * 1000.0 / 1193182.0;

std::int64_t clock_ns(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t wall_ns() { return clock_ns(CLOCK_MONOTONIC); }
std::int64_t cpu_ns() { return clock_ns(CLOCK_PROCESS_CPUTIME_ID); }

enum class EventKind { reset, wait_begin, wait_end, present };

struct Event {
    EventKind kind;
    std::int64_t wall;
    std::int64_t cpu;
};

// Filled by the timer and present observers while a run is armed.
struct Recorder {
    bool armed = false;
    std::vector<Event> events;
    void note(EventKind kind, bool with_cpu)
    {
        if (armed) events.push_back(Event{kind, wall_ns(), with_cpu ? cpu_ns() : 0});
    }
};

Recorder recorder;

}  // namespace

namespace {

// The timer's observer: the player's calls of timer_reset and timer_wait.
void note_timer(TimerEvent event)
{
    switch (event) {
    case TimerEvent::reset: recorder.note(EventKind::reset, true); break;
    case TimerEvent::wait_begin: recorder.note(EventKind::wait_begin, true); break;
    case TimerEvent::wait_end: recorder.note(EventKind::wait_end, true); break;
    }
}

struct Case {
    std::string sample;      // file name in the samples folder
    std::string force_mode;  // "" or the -F argument
    std::string label;       // how the picture reaches the screen
};

struct Run {
    int exit_code = -1;
    std::vector<Event> events;
    double seconds = 0;
};

// One krfshow_main run on a fresh headless virtual PC in real time.
Run play(const std::string& krf, int delay, const std::string& force_mode, double seconds, bool observe)
{
    VpcConfig config;
    config.video = "headless";
    config.virtual_time = false;
    config.time_limit_ms = 0;
    config.log = false;
    config.escape_at_ms = seconds * 1000;
    vpc_start(config);
    timer_set_observer(note_timer);
    if (observe)
        vpc_set_present_observer([](const VpcFrame& frame) {
            if (!frame.text_mode) recorder.note(EventKind::present, false);
        });
    std::vector<std::string> arguments = {krf, "-S" + std::to_string(delay)};
    if (!force_mode.empty()) arguments.push_back(force_mode);

    Run run;
    recorder.events.clear();
    recorder.events.reserve(1 << 20);
    recorder.armed = true;
    const std::int64_t start = wall_ns();
    {
        QuietStdout quiet;
        run.exit_code = run_program(krfshow_main, "krfshow", arguments);
    }
    run.seconds = static_cast<double>(wall_ns() - start) / 1e9;
    recorder.armed = false;
    timer_set_observer(nullptr);
    vpc_stop();
    run.events = std::move(recorder.events);
    recorder.events = {};
    return run;
}

// One image record: the stretch from the reset before it to the reset after.
struct Image {
    std::int64_t reset = 0;
    std::int64_t present = -1;  // -1: nothing changed on the screen
};

std::vector<Image> images_of(const std::vector<Event>& events)
{
    std::vector<Image> images;
    bool open = false, waited = false;
    Image current;
    for (const Event& e : events) {
        switch (e.kind) {
        case EventKind::reset:
            if (open && waited) images.push_back(current);
            open = true;
            waited = false;
            current = Image{e.wall, -1};
            break;
        case EventKind::wait_begin:
            break;
        case EventKind::wait_end:
            waited = true;
            break;
        case EventKind::present:
            if (open && current.present < 0) current.present = e.wall;
            break;
        }
    }
    return images;
}

struct Stats {
    std::size_t count = 0;
    double median = 0, p99_abs = 0, max_abs = 0, mean = 0;
};

Stats stats_of(std::vector<double> errors)
{
    Stats s;
    s.count = errors.size();
    if (errors.empty()) return s;
    std::sort(errors.begin(), errors.end());
    s.median = errors[errors.size() / 2];
    double sum = 0;
    std::vector<double> magnitudes;
    for (double e : errors) {
        sum += e;
        magnitudes.push_back(std::fabs(e));
    }
    s.mean = sum / static_cast<double>(errors.size());
    std::sort(magnitudes.begin(), magnitudes.end());
    const std::size_t at = std::min(magnitudes.size() - 1,
                                    static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(magnitudes.size()))) - 1);
    s.p99_abs = magnitudes[at];
    s.max_abs = magnitudes.back();
    return s;
}

// The errors in ms of every image that reached the screen.
std::vector<double> pacing_errors(const std::vector<Image>& images, int delay, bool direct)
{
    const double ideal = delay * TICK_MS;
    std::vector<double> errors;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        if (image.present < 0) continue;
        if (!direct) {
            errors.push_back(static_cast<double>(image.present - image.reset) / 1e6 - ideal);
        } else if (i > 0 && images[i - 1].present >= 0) {
            errors.push_back(static_cast<double>(image.present - images[i - 1].present) / 1e6 - ideal);
        }
    }
    return errors;
}

struct CpuFigures {
    double holding_percent = 0;  // CPU inside timer_wait / wall inside timer_wait
    double loop_percent = 0;     // CPU / wall from the first reset to the last
    double hold_seconds = 0;
};

CpuFigures cpu_of(const std::vector<Event>& events)
{
    CpuFigures f;
    std::int64_t hold_wall = 0, hold_cpu = 0;
    const Event* begin = nullptr;
    const Event* first_reset = nullptr;
    const Event* last_reset = nullptr;
    for (const Event& e : events) {
        if (e.kind == EventKind::wait_begin) begin = &e;
        if (e.kind == EventKind::wait_end && begin) {
            hold_wall += e.wall - begin->wall;
            hold_cpu += e.cpu - begin->cpu;
            begin = nullptr;
        }
        if (e.kind == EventKind::reset) {
            if (!first_reset) first_reset = &e;
            last_reset = &e;
        }
    }
    if (hold_wall > 0) f.holding_percent = 100.0 * static_cast<double>(hold_cpu) / static_cast<double>(hold_wall);
    f.hold_seconds = static_cast<double>(hold_wall) / 1e9;
    if (first_reset && last_reset && last_reset->wall > first_reset->wall)
        f.loop_percent = 100.0 * static_cast<double>(last_reset->cpu - first_reset->cpu) /
                         static_cast<double>(last_reset->wall - first_reset->wall);
    return f;
}

// What one wake-up per hold costs on this host at least: a bare loop that
// sleeps with clock_nanosleep to a deadline every `delay` ticks, as long as
// `seconds`; its CPU time against its wall time, in percent of a core.
double bare_sleep_percent(int delay, double seconds)
{
    const auto period = static_cast<std::int64_t>(delay * TICK_MS * 1e6);
    const std::int64_t start = wall_ns(), start_cpu = cpu_ns();
    const std::int64_t end = start + static_cast<std::int64_t>(seconds * 1e9);
    for (std::int64_t deadline = start + period; deadline < end; deadline += period) {
        timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }
    return 100.0 * static_cast<double>(cpu_ns() - start_cpu) / static_cast<double>(wall_ns() - start);
}

std::vector<int> parse_delays(const std::string& text)
{
    std::vector<int> delays;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!part.empty()) delays.push_back(std::atoi(part.c_str()));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return delays;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string samples_dir = KRF_SAMPLES_DIR;
    double seconds = 3;
    std::vector<int> delays = {1, 10, 70};
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc)
            seconds = std::max(0.5, std::atof(argv[++i]));
        else if (argument == "--delays" && i + 1 < argc)
            delays = parse_delays(argv[++i]);
        else if (argument == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            samples_dir = argument;
    }

    const std::vector<Case> cases = {
        {"secondreality_PRAX4.FLI", "", "direct, 320x200"},
        {"secondreality_PRAX4.FLI", "-F2", "back buffer, 320x200 in 640x400"},
        {"onyx_num3.fli", "", "direct, 640x480"},
        {"onyx_v02s4.fli", "", "back buffer, 360x280 in 640x400"},
        {"secondreality_PRAX4.FLI", "-F5", "back buffer, 320x200 in 1024x768"},
    };

    const std::string temp = bench_temp_folder("krfshow-realtime");
    if (temp.empty()) return 1;

    std::printf("krfshow in real time on the headless virtual PC, %.1f s a run; error = shown - ideal, "
                "ideal = frame_delay x %.5f ms\n\n",
                seconds, TICK_MS);
    std::printf("| sample | picture | delay (ticks) | images | median error (ms) | p99 abs error (ms) "
                "| max abs error (ms) | CPU while holding (%% of a core) | CPU of the play loop (%% of a core) "
                "| bare sleep loop (%% of a core) | goal |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    std::fflush(stdout);

    bool all_met = true;
    for (const Case& c : cases) {
        if (c.sample.find(only) == std::string::npos && c.label.find(only) == std::string::npos) continue;
        const std::string source = (fs::path(samples_dir) / c.sample).string();
        if (!fs::exists(source)) {
            std::printf("| %s | %s | | | missing | | | | | | |\n", c.sample.c_str(), c.label.c_str());
            continue;
        }
        const std::string krf = (fs::path(temp) / (c.sample + ".krf")).string();
        if (!fs::exists(krf) && convert_quietly(source, krf) != 0) {
            std::printf("| %s | %s | | | krfmake failed | | | | | | |\n", c.sample.c_str(), c.label.c_str());
            continue;
        }
        const bool direct = c.label.starts_with("direct");
        for (int delay : delays) {
            if (delay <= 0) continue;
            const Run timing = play(krf, delay, c.force_mode, seconds, true);
            const Run cpu = play(krf, delay, c.force_mode, seconds, false);
            if (timing.exit_code != 0 || cpu.exit_code != 0) {
                std::printf("| %s | %s | %d | | exit %d / %d | | | | | | |\n", c.sample.c_str(), c.label.c_str(), delay,
                            timing.exit_code, cpu.exit_code);
                all_met = false;
                continue;
            }
            const Stats s = stats_of(pacing_errors(images_of(timing.events), delay, direct));
            const CpuFigures f = cpu_of(cpu.events);
            const bool met = s.count > 0 && std::fabs(s.median) <= 0.1 && s.p99_abs <= 1.0 && f.holding_percent < 2.0;
            all_met = all_met && met;
            std::printf("| %s | %s | %d | %zu | %+.4f | %.4f | %.4f | %.2f | %.2f | %.2f | %s |\n",
                        c.sample.c_str(), c.label.c_str(), delay, s.count, s.median, s.p99_abs, s.max_abs,
                        f.holding_percent, f.loop_percent, bare_sleep_percent(delay, 1.0), met ? "met" : "missed");
            std::fflush(stdout);
        }
    }
    std::error_code error;
    fs::remove_all(temp, error);
    std::printf("\ngoal: median error within 0.1 ms, 99th percentile of the error's size within 1 ms, "
                "under 2%% of a core while holding: %s\n",
                all_met ? "met" : "missed");
    return 0;
}
