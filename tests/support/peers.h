// Programs beside the tests: other processes run with an argument vector (no
// shell, so no path is ever quoted), and the peers that read FLI/FLC files
// independently of this project.
//
// run_process      runs a program found on PATH (or at its path), with
//                  variables added to the test's environment, and collects
//                  its exit code, standard output and standard error.
// run_on_terminal  the same with a pseudo-terminal as its standard input,
//                  output and error: what a user's terminal would receive.
// require_peer     "" when a peer that a test compares with is installed;
//                  otherwise the reason the test skips itself with, in one
//                  wording for every peer, and in CI (CI=true), where every
//                  peer is installed, a failure of the test as well:
//                    if (const std::string missing = require_peer(Peer::ffmpeg);
//                        !missing.empty()) GTEST_SKIP() << missing;
// skip_unless_ci   the one path of every such skip (a peer, a sample, a
//                  user's rights, a small disk): returns `missing`, the
//                  reason the test skips itself with, and in CI (CI=true)
//                  adds a failure of the test, since there nothing may be
//                  missing.
// ffmpeg_decode    every frame record that ffmpeg decodes, the ring frame
//                  too: `ffmpeg -f rawvideo -pix_fmt pal8` writes per frame
//                  width x height palette indices, then 1024 bytes of palette
//                  (blue, green, red, alpha; a 6-bit value v widened to
//                  (v << 2) | (v >> 4)).
// ffmpeg_frame_times_ms
//                  when ffmpeg shows each of those frames.
// ffmpeg_pictures  every frame of a video or animated image as ffmpeg
//                  decodes it (-vsync passthrough, rgb24) at the time
//                  ffprobe gives it, and whether ffmpeg reads the whole file
//                  without a complaint.
// pillow_decode    the index image (or the RGB image) of each of the
//                  header's frames, as Pillow decodes them.
// md5_hex          the MD5 of bytes as 32 lower-case hex digits (libavutil).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;                // -1: not started, or ended by a signal
    std::vector<std::uint8_t> output;  // standard output
    std::string errors;                // standard error

    std::string text() const { return {output.begin(), output.end()}; }  // standard output as text
};

// Standard input is /dev/null. `environment` holds NAME=value entries that
// are added to the test's own environment or replace the variable of that
// name, and NAME entries (no '=') that remove the variable.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// `output` holds every byte that reached the terminal, standard output and
// standard error interleaved as written; `errors` only says why the run could
// not be made. The terminal is raw (no "\n" to "\r\n"), 80 x 25. A program
// still running after 60 s is killed (exit code -1).
ProcessResult run_on_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

enum class Peer {
    ffmpeg,   // ffmpeg on PATH
    ffprobe,  // ffprobe on PATH
    pillow,   // a python3 that imports PIL
    xvfb,     // Xvfb on PATH
    xdotool,  // xdotool on PATH
    gimp,     // gimp on PATH
};

std::string require_peer(Peer peer);

std::string skip_unless_ci(const std::string& missing);

struct Decoded {
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::vector<std::uint8_t>> palettes;  // 768 bytes each: red, green, blue, as ffmpeg gives them (8 bits)
    std::string errors;  // what ffmpeg printed on its standard error, and faults of its output
    int exit_code = -1;
};

Decoded ffmpeg_decode(const std::string& file, int width, int height);

// When ffmpeg shows each frame of a file, in milliseconds from the first
// (ffprobe's best-effort timestamps, rounded); empty when ffprobe fails.
std::vector<std::int64_t> ffmpeg_frame_times_ms(const std::string& file);

// One frame of a video: its time, rounded to the millisecond, and its pixels
// as red, green, blue, row after row.
struct Picture {
    std::int64_t time_ms = 0;
    std::vector<std::uint8_t> rgb;
};

struct DecodedVideo {
    std::vector<Picture> pictures;
    // What ffmpeg printed on standard error decoding the file, a failure of
    // ffmpeg or ffprobe, and pixels that are not width x height x 3 bytes a
    // frame; "" when none.
    std::string errors;
};

DecodedVideo ffmpeg_pictures(const std::string& file, int width, int height);

// Nothing when no Python with Pillow is found. Pillow reads no file with a
// prefix chunk, and never the ring frame.
struct PillowDecoded {
    std::vector<std::vector<std::uint8_t>> pixels;  // palette indices, or red, green, blue
    int exit_code = -1;
};
enum class PillowImage { indices, rgb };
std::optional<PillowDecoded> pillow_decode(const std::string& file, int width, int height,
                                           PillowImage image = PillowImage::indices);

std::string md5_hex(std::span<const std::uint8_t> data);
