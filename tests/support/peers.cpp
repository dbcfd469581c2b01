#include "peers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

// Reads both pipes until each is closed, so that neither side blocks.
void drain(int out_fd, int err_fd, ProcessResult& result)
{
    std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::uint8_t, 1 << 16> buffer;
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) break;
        for (pollfd& fd : fds) {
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

// The test's environment with `settings` (NAME=value) put in: each replaces
// any variable of its name.
std::vector<std::string> environment_with(const std::vector<std::string>& settings)
{
    std::vector<std::string> result;
    const auto same_name = [](const std::string& setting, const char* entry) {
        const std::size_t name_end = setting.find('=');
        return name_end != std::string::npos && std::strncmp(entry, setting.c_str(), name_end + 1) == 0;
    };
    for (char** entry = environ; *entry; ++entry) {
        bool replaced = false;
        for (const std::string& setting : settings) replaced = replaced || same_name(setting, *entry);
        if (!replaced) result.emplace_back(*entry);
    }
    result.insert(result.end(), settings.begin(), settings.end());
    return result;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    ProcessResult result;
    if (argv.empty()) return result;
    int out_pipe[2], err_pipe[2];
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
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], result);
    if (spawned != 0) {
        result.errors += "cannot start " + argv[0] + "\n";
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ffmpeg_available()
{
    static const bool available = run_process({"ffmpeg", "-version"}).exit_code == 0;
    return available;
}

Decoded ffmpeg_decode(const std::string& file, int width, int height)
{
    const ProcessResult run =
        run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
    Decoded out;
    out.exit_code = run.exit_code;
    out.errors = run.errors;
    const std::size_t frame_pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t record = frame_pixels + 1024;
    const std::vector<std::uint8_t>& raw = run.output;
    for (std::size_t at = 0; at + record <= raw.size(); at += record) {
        out.pixels.emplace_back(raw.begin() + at, raw.begin() + at + frame_pixels);
        std::vector<std::uint8_t> palette(768);
        for (int i = 0; i < 256; ++i) {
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
    const ProcessResult run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "frame=best_effort_timestamp_time", "-of", "csv=p=0", file});
    std::vector<std::int64_t> times;
    if (run.exit_code != 0) return times;
    std::istringstream lines(run.text());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::llround(std::stod(line) * 1000));
    return times;
}

std::optional<PillowDecoded> pillow_decode(const std::string& file, int width, int height, PillowImage image)
{
    // Debian's python3-pil belongs to Debian's interpreter, which need not be
    // the first python3 on PATH.
    static const char* const interpreters[] = {"python3", "/usr/bin/python3"};
    const bool rgb = image == PillowImage::rgb;
    const std::string script =
        std::string("import sys; from PIL import Image, ImageSequence;"
                    " [sys.stdout.buffer.write(f") +
        (rgb ? ".convert('RGB')" : "") + ".tobytes()) for f in ImageSequence.Iterator(Image.open(sys.argv[1]))]";
    for (const char* python : interpreters) {
        if (run_process({python, "-c", "import PIL"}).exit_code != 0) continue;
        const ProcessResult run = run_process({python, "-c", script, file});
        PillowDecoded out;
        out.exit_code = run.exit_code;
        const std::size_t frame_bytes =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (rgb ? 3 : 1);
        for (std::size_t at = 0; frame_bytes > 0 && at + frame_bytes <= run.output.size(); at += frame_bytes)
            out.pixels.emplace_back(run.output.begin() + at, run.output.begin() + at + frame_bytes);
        return out;
    }
    return std::nullopt;
}

std::string md5_hex(std::span<const std::uint8_t> data)
{
    std::uint8_t digest[16];
    av_md5_sum(digest, data.data(), data.size());
    std::string hex;
    for (std::uint8_t byte : digest) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    return hex;
}
