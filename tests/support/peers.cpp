/*
 * Runs other programs, collects what they print, and turns the output of ffmpeg, ffprobe and
 * Pillow into frames, palettes and times that a test can compare. The decoders build on
 * run_process, which lets drain empty both pipes and only then waits for the child.
 * run_on_terminal has its own reading loop, because a pseudo-terminal is one stream and its run
 * has a deadline. Both take their arguments and variables through the same helpers. A failed run
 * shows in the exit code, the error text or missing frames, so a caller must look at those beside
 * the pixels.
 */
#include "peers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

// POSIX leaves this declaration to the program. environment_with copies from it and leaves the
// test's own environment unchanged.
extern char** environ;

namespace {

// Reads both pipes until each is closed, so that neither side blocks.
void drain(int out_fd, int err_fd, ProcessResult& result)
{
    // drain owns both descriptors and closes them at end of file. poll ignores an entry whose
    // descriptor is negative, so storing -1 retires one pipe while the other is still read.
    std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::uint8_t, 1 << 16> buffer;
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) break;
        for (pollfd& fd : fds) {
            // A pipe closed without data reports POLLHUP although only POLLIN was asked for.
            // Testing for any event lets it reach read, which returns 0 and retires it.
            if (fd.fd < 0 || fd.revents == 0) continue;
            const ssize_t got = read(fd.fd, buffer.data(), buffer.size());
            if (got <= 0) {
                close(fd.fd);
                fd.fd = -1;
                --open_pipes;
            } else if (fd.fd == out_fd) {
                result.output.insert(result.output.end(), buffer.begin(), buffer.begin() + got);
            } else {
                result.errors.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
            }
        }
    }
}

// The test's environment with `settings` put in: NAME=value replaces any
// variable of that name, NAME alone removes it.
std::vector<std::string> environment_with(const std::vector<std::string>& settings)
{
    // The '=' must follow the name directly: the setting TZ=UTC matches the entry TZ=CET but not
    // TZDIR=/x. For a setting without '=', find gives npos and substr keeps the whole text as the
    // name.
    const auto is_named = [](std::string_view entry, const std::string& setting) {
        const std::string_view name = std::string_view(setting).substr(0, setting.find('='));
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    };
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        bool replaced = false;
        for (const std::string& setting : settings) replaced = replaced || is_named(*entry, setting);
        if (!replaced) result.emplace_back(*entry);
    }
    // A bare NAME has already done its work by keeping the old entry out of the copy.
    for (const std::string& setting : settings)
        if (setting.find('=') != std::string::npos) result.push_back(setting);
    return result;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts)
{
    // The pointers borrow the strings' storage, so the vector passed in must outlive them and stay
    // unchanged; callers therefore keep the environment in a named variable. The null at the end
    // is how exec and spawn find the end of the list.
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The exit code of a child that has been started; -1 when a signal ended it.
int exit_code_of(pid_t pid)
{
    int status = 0;
    // A signal handled by the test may interrupt the wait, which is then taken up again. A child
    // can be reaped only once, so each pid comes here a single time.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


bool on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    // Empty entries of PATH, which a shell would take as the current folder, are passed over.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// The interpreter that imports Pillow, or null. Debian's python3-pil belongs
// to Debian's interpreter, which need not be the first python3 on PATH.
const char* pillow_python()
{
    // The static runs the search once per test process and keeps a null result as well, so later
    // calls start no Python. The pointer returned is to a string literal and stays valid.
    static const char* const found = [] {
        for (const char* python : {"python3", "/usr/bin/python3"})
            if (run_process({python, "-c", "import PIL"}).exit_code == 0) return python;
        return static_cast<const char*>(nullptr);
    }();
    return found;
}

// Presence is a function rather than a stored flag, so that a peer is looked for only when a test
// asks for it. The lambdas in the table capture nothing, which lets them convert to plain function
// pointers.
struct PeerEntry {
    Peer peer;
    const char* name;
    bool (*present)();
};

const PeerEntry peer_table[] = {
    {Peer::ffmpeg, "ffmpeg", [] { return on_path("ffmpeg"); }},
    {Peer::ffprobe, "ffprobe", [] { return on_path("ffprobe"); }},
    {Peer::pillow, "Pillow (a python3 that imports PIL)", [] { return pillow_python() != nullptr; }},
    {Peer::xvfb, "Xvfb", [] { return on_path("Xvfb"); }},
    {Peer::xdotool, "xdotool", [] { return on_path("xdotool"); }},
    {Peer::gimp, "gimp", [] { return on_path("gimp"); }},
};
}  // namespace

std::string require_peer(Peer peer)
{
    for (const PeerEntry& entry : peer_table) {
        // The comparison comes first so that present() runs for the wanted peer alone; asking for
        // ffmpeg does not start Python to look for Pillow. A peer that is present lets the loop
        // run out and gives "".
        if (entry.peer != peer || entry.present()) continue;
        return skip_unless_ci(std::string(entry.name) +
                              " not found: the test compares with it (scripts/setup --test installs it)");
    }
    return "";
}

std::string skip_unless_ci(const std::string& missing)
{
    const char* ci = std::getenv("CI");
    // ADD_FAILURE records a failure without leaving the function, so the reason is still returned
    // and the caller can skip. Only the exact value "true" counts: with CI=1 the test merely
    // skips.
    if (ci && std::strcmp(ci, "true") == 0) ADD_FAILURE() << missing << "; in CI nothing a test needs may be missing";
    return missing;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    ProcessResult result;
    if (argv.empty()) return result;
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the started program and out of other children.
    // The copies that dup2 makes on 1 and 2 lack the flag and survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::vector<char*> args = pointers_to(argv);
    const std::vector<std::string> variables = environment_with(environment);
    const std::vector<char*> env = pointers_to(variables);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before drain, or the pipes would never reach end of
    // file and drain would wait forever. After a failed spawn no writer is left, so drain returns
    // at once and still closes the read ends.
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], result);
    if (spawned != 0) {
        result.errors += "cannot start " + argv[0] + "\n";
        return result;
    }
    // Waiting comes after draining: a child blocked on a full pipe would not exit while the parent
    // waited for it.
    result.exit_code = exit_code_of(pid);
    return result;
}

ProcessResult run_on_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    ProcessResult result;
    if (argv.empty()) return result;
    // Arguments and environment are built before the fork, so the child has nothing to allocate
    // before it calls execvpe.
    const std::vector<char*> args = pointers_to(argv);
    const std::vector<std::string> variables = environment_with(environment);
    const std::vector<char*> env = pointers_to(variables);
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, &raw, &size);
    if (pid < 0) {
        result.errors = "cannot open a pseudo-terminal\n";
        return result;
    }
    if (pid == 0) {
        execvpe(args[0], args.data(), env.data());
        // Reached only when execvpe fails. 127 is the code a shell gives for a command not found,
        // so here a program that cannot start shows as 127, not -1.
        _exit(127);
    }
    // Reading ends (EIO) when the program's last hold on the terminal closes.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    std::array<std::uint8_t, 1 << 16> buffer;
    bool killed = false;
    while (!killed) {
        // The time left is worked out afresh each round, so steady output does not extend the run:
        // after 45 s poll waits at most 15000 ms. At zero or below poll is not called, since a
        // negative timeout would make it wait without limit; ready becomes 0 and the program is
        // killed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{terminal, POLLIN, 0};
        const int ready = left > 0 ? poll(&fd, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            kill(pid, SIGKILL);
            killed = true;
            result.errors += argv[0] + " still ran after 60 s\n";
            continue;
        }
        const ssize_t got = read(terminal, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.insert(result.output.end(), buffer.begin(), buffer.begin() + got);
    }
    close(terminal);
    const int exit_code = exit_code_of(pid);
    // The program may have ended by itself just before the kill, with a code of its own; a run
    // past the deadline still reports -1.
    result.exit_code = killed ? -1 : exit_code;
    return result;
}

DecodedVideo ffmpeg_pictures(const std::string& file, int width, int height)
{
    DecodedVideo decoded;
    // Whether the file plays: ffmpeg decodes it whole without a word. The
    // reads after it count only when they fail (writing rawvideo with the
    // file's own timestamps, ffmpeg's muxer may remark on repeated ones); a
    // failed ffprobe leaves no times, which the pixels then do not match.
    const auto note = [&](const char* what, const ProcessResult& run) {
        if (run.exit_code != 0)
            decoded.errors += std::string(what) + " ended with " + std::to_string(run.exit_code) + ": " + run.errors;
    };
    const ProcessResult plays =
        run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-y", "/dev/null"});
    decoded.errors += plays.errors;
    note("ffmpeg", plays);
    // The times create the pictures and the pixels are filled in by position afterwards, so the
    // k-th time belongs to the k-th raw frame.
    for (const std::int64_t time_ms : ffmpeg_frame_times_ms(file)) decoded.pictures.push_back({time_ms, {}});
    const ProcessResult raw = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vsync", "passthrough",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    note("ffmpeg", raw);
    // Three bytes a pixel: 320 x 200 makes 192000 bytes a frame, so ten times call for 1920000
    // bytes. Any other total is reported below.
    const std::size_t size = 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (raw.output.size() != size * decoded.pictures.size())
        decoded.errors += std::to_string(raw.output.size()) + " bytes of pixels for " +
                          std::to_string(decoded.pictures.size()) + " frames of " + std::to_string(width) + " x " +
                          std::to_string(height) + "\n";
    // The second condition admits whole frames only. Pictures beyond the pixels received keep
    // their time and an empty rgb.
    for (std::size_t k = 0; k < decoded.pictures.size() && (k + 1) * size <= raw.output.size(); ++k)
        decoded.pictures[k].rgb.assign(raw.output.begin() + static_cast<std::ptrdiff_t>(k * size),
                                       raw.output.begin() + static_cast<std::ptrdiff_t>((k + 1) * size));
    return decoded;
}

Decoded ffmpeg_decode(const std::string& file, int width, int height)
{
    const ProcessResult run =
        run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
    Decoded out;
    out.exit_code = run.exit_code;
    out.errors = run.errors;
    const std::size_t frame_pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The palette follows each frame's pixels as 256 entries of 4 bytes: at 320 x 200 a record is
    // 64000 + 1024 = 65024 bytes. The loop stops before an incomplete record, which the remainder
    // check after it reports.
    const std::size_t record = frame_pixels + 1024;
    const std::vector<std::uint8_t>& raw = run.output;
    for (std::size_t at = 0; at + record <= raw.size(); at += record) {
        out.pixels.emplace_back(raw.begin() + at, raw.begin() + at + frame_pixels);
        std::vector<std::uint8_t> palette(768);
        for (int i = 0; i < 256; ++i) {
            // Reverses the byte order and drops the fourth byte: an entry 10, 20, 30, 255 becomes
            // 30, 20, 10.
            palette[3 * i + 0] = raw[at + frame_pixels + 4 * i + 2];
            palette[3 * i + 1] = raw[at + frame_pixels + 4 * i + 1];
            palette[3 * i + 2] = raw[at + frame_pixels + 4 * i + 0];
        }
        out.palettes.push_back(std::move(palette));
    }
    if (raw.size() % record != 0) out.errors += "output is not a whole number of frames\n";
    return out;
}

std::vector<std::int64_t> ffmpeg_frame_times_ms(const std::string& file)
{
    // csv=p=0 leaves out the section name, so each line starts with the time in seconds.
    const ProcessResult run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "frame=best_effort_timestamp_time", "-of", "csv=p=0", file});
    std::vector<std::int64_t> times;
    if (run.exit_code != 0) return times;
    std::istringstream lines(run.text());
    // A line "0.070000" gives 70. Rounding matters because the product may fall just below a whole
    // number, which a plain conversion would cut to the millisecond before.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::llround(std::stod(line) * 1000));
    return times;
}

std::optional<PillowDecoded> pillow_decode(const std::string& file, int width, int height, PillowImage image)
{
    const char* python = pillow_python();
    // No value means that there is no Pillow to ask. A Pillow that fails on the file gives a value
    // with a nonzero exit code, perhaps with the frames written before the failure.
    if (!python) return std::nullopt;
    const bool rgb = image == PillowImage::rgb;
    // The file name travels as sys.argv[1] and is not pasted into the script, so quotes or spaces
    // in it do no harm.
    const std::string script =
        std::string("import sys; from PIL import Image, ImageSequence;"
                    " [sys.stdout.buffer.write(f") +
        (rgb ? ".convert('RGB')" : "") + ".tobytes()) for f in ImageSequence.Iterator(Image.open(sys.argv[1]))]";
    const ProcessResult run = run_process({python, "-c", script, file});
    PillowDecoded out;
    out.exit_code = run.exit_code;
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (rgb ? 3 : 1);
    // Without the test for zero, an image of width or height 0 would never advance and the loop
    // would not end.
    for (std::size_t at = 0; frame_bytes > 0 && at + frame_bytes <= run.output.size(); at += frame_bytes)
        out.pixels.emplace_back(run.output.begin() + at, run.output.begin() + at + frame_bytes);
    return out;
}

std::string md5_hex(std::span<const std::uint8_t> data)
{
    std::uint8_t digest[16];
    av_md5_sum(digest, data.data(), data.size());
    std::string hex;
    for (std::uint8_t byte : digest) {
        // Two digits and the terminating null. The zero padding keeps each byte at two digits, 10
        // becoming "0a", so 16 bytes always make 32 characters.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    return hex;
}
