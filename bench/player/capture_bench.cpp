// capture_bench [SAMPLES_DIR] [--seconds S] [--runs N] [--only TEXT]
//
// What the screen capture (KRF_CAPTURE) costs, per sample animation, side by
// side in one run: krfshow_main in-process on the headless virtual PC in
// virtual time plays krfmake's output for S seconds of its clock (default
// 10; Escape goes down then), in the smallest mode that holds it and in
// 1024 x 768 (-F5), with no capture, recording to .mkv (FFV1) and to .gif.
// Each figure is the fastest of N runs (default 3), in milliseconds of wall
// time. "frames" is the count of frames that the .mkv recording holds, and
// "mkv µs/ms" what recording to .mkv adds for each millisecond of the clock
// (the comparisons with the last frame and the encoding together).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "bench_support.h"
#include "dos.h"
#include "player.h"
#include "program_run.h"
#include "vpc.h"

using namespace krfshow;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One run of krfshow for `seconds` of the virtual clock; the wall time in ms.
double play_ms(const std::string& krf, const std::vector<std::string>& options, const std::string& capture,
               double seconds)
{
    VpcConfig config = vpc_config_unattended();
    config.escape_at_ms = seconds * 1000;
    config.capture = capture;
    config.recorder = capture_start;
    std::vector<std::string> arguments = {krf};
    arguments.insert(arguments.end(), options.begin(), options.end());
    QuietStdout quiet;
    const auto start = Clock::now();
    vpc_start(config);
    const int code = run_program(krfshow_main, "krfshow", arguments);
    vpc_stop();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return code == 0 ? ms : -1;
}

int frames_in(const std::string& file)
{
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + file +
        "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    int frames = -1;
    if (std::fscanf(pipe, "%d", &frames) != 1) frames = -1;
    pclose(pipe);
    return frames;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string samples = KRF_SAMPLES_DIR, only;
    double seconds = 10;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else samples = arg;
    }
    std::vector<fs::path> sources;
    for (const std::string& sample : bench_samples(samples, only)) sources.push_back(sample);
    if (sources.empty()) {
        std::fprintf(stderr, "no samples in %s\n", samples.c_str());
        return 1;
    }
    const std::string folder = bench_temp_folder("krf-capture-bench");
    if (folder.empty()) return 1;
    const fs::path work = folder;

    std::printf("%.0f s of the virtual clock, fastest of %d runs, wall ms\n", seconds, runs);
    std::printf("%-34s %-5s %9s %9s %9s %7s %10s\n", "sample", "mode", "none", "mkv", "gif", "frames", "mkv us/ms");
    for (const fs::path& source : sources) {
        const std::string krf = (work / "a.krf").string();
        if (convert_quietly(source.string(), krf) != 0) continue;
        for (const bool forced : {false, true}) {
            const std::vector<std::string> options = forced ? std::vector<std::string>{"-F5"} : std::vector<std::string>{};
            double best[3] = {1e300, 1e300, 1e300};
            const std::string targets[3] = {"", (work / "a.mkv").string(), (work / "a.gif").string()};
            for (int run = 0; run < runs; ++run)
                for (int t = 0; t < 3; ++t) best[t] = std::min(best[t], play_ms(krf, options, targets[t], seconds));
            const int frames = frames_in(targets[1]);
            std::printf("%-34s %-5s %9.1f %9.1f %9.1f %7d %10.2f\n", source.filename().c_str(), forced ? "-F5" : "own",
                        best[0], best[1], best[2], frames, (best[1] - best[0]) / seconds);
        }
    }
    fs::remove_all(work);
    return 0;
}
