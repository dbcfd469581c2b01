// The video writer's half that needs no library but the C one: the
// containers as one table, the checks of a name, the hidden file (or folder
// of frames) beside it, the rows that the caller builds whole, and the rename
// into place. The frames of the other rows go to the frame half of the build
// (video_frames.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "exit_signals.h"
#include "temp_output.h"
#include "video.h"
#include "video_frames.h"

namespace video_detail {

namespace {

constexpr std::int64_t LONGEST_AVI_FRAME_MS = 60000;
constexpr std::int64_t LONGEST_GIF_FRAME_MS = 65535 * 10;
constexpr std::int64_t LONGEST_APNG_FRAME_MS = 65535 * 1000;

// The containers by the end of the file name (in any case), each with its
// quirks: a new container is a row here. Of the rows of one suffix, the last
// one that the build's frame half takes (or that is built whole) is the
// name's; a name none of whose rows the build writes is of an unknown type.
struct Container {
    const char* suffix;
    Target target;
};

const Container containers[] = {
    {".mkv", {.muxer = "matroska", .encoders = {"ffv1"}, .pixels = Pixels::bgr0}},
    {".nut", {.muxer = "nut", .encoders = {"ffv1"}, .pixels = Pixels::bgr0, .final_delay = FinalDelay::end_frame}},
    {".avi", {.muxer = "avi", .encoders = {"ffv1"}, .pixels = Pixels::bgr0, .longest_frame_ms = LONGEST_AVI_FRAME_MS}},
    {".gif",
     {.muxer = "gif", .encoders = {"gif"}, .pixels = Pixels::pal8, .own = OwnFormat::gif,
      .longest_frame_ms = LONGEST_GIF_FRAME_MS, .ticks_per_second = 100, .shortest_ticks = 2,
      .final_delay = FinalDelay::centiseconds, .gif_palettes = true}},
    {".apng",
     {.muxer = "apng", .encoders = {"apng"}, .pixels = Pixels::rgb24, .own = OwnFormat::apng,
      .longest_frame_ms = LONGEST_APNG_FRAME_MS, .final_delay = FinalDelay::fraction, .loops = true,
      .still_as_animation = true}},
    {".mp4", {.muxer = "mp4", .encoders = {"libx264", "libopenh264"}, .pixels = Pixels::yuv420}},
    // One PNG image of the last picture added (the web build's: the page's
    // export of the picture it shows); the native build has the pattern alone.
    {".png", {.own = OwnFormat::png}},
    // An image pattern: its name holds a frame number (NAME%04d.png).
    {".png", {.muxer = "image2", .encoders = {"png"}, .pixels = Pixels::pal8, .images = true}},
    // The FLC that krfexport builds with the FLI/FLC writer.
    {".flc", {.whole_file = true}},
};

struct VideoState {
    std::string error;
    Target target;
    std::string name;          // where the file goes at the end
    std::string temp_name;     // what is written until then (a folder for images)
    std::string temp_pattern;  // the frames' names in the folder
    int input_fd = -1;         // the caller's input, which the output must not replace
    int file_fd = -1;          // the hidden file, or the hidden folder of an image pattern
    bool whole_open = false;   // a whole file's hidden file is open
    bool completed = false;    // video_complete succeeded: only the rename is left
};

VideoState video;

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ends_with(const std::string& text, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool is_pattern(const std::string& name)
{
    return output_folder_of(name).find('%') == std::string::npos && !frame_file_name(name, 1).empty();
}

bool written_here(const Target& target) { return target.whole_file || frames_take(target); }

const Container* container_of(const std::string& name)
{
    const std::string lowered = lower(name);
    const Container* found = nullptr;
    for (const Container& container : containers)
        if (ends_with(lowered, container.suffix) && written_here(container.target)) found = &container;
    return found;
}

// The target for a name; false with the message when there is none.
bool target_of(const std::string& name, Target& target)
{
    const Container* found = container_of(name);
    if (!found) return fail("Unknown output file type: " + name);
    target = found->target;
    if (target.images) {
        if (!is_pattern(name))
            return fail("An image output needs a frame number in its file name, like frame%04d.png");
        // At most 19 digits: a wider number loses its last digits, and
        // frames then share a name.
        if (frame_file_name(name, 1) == frame_file_name(name, 2))
            return fail("An image output's frame number has at most 19 digits, like frame%04d.png");
    }
    return target.whole_file || frames_check(target);
}

// The target's checks (temp_output.h) as the video writer's failure.
bool check_target(const std::string& name, int input_fd)
{
    if (const char* refusal = output_refusal(name, input_fd)) return fail(refusal);
    return true;
}

// Checks the target and creates the hidden file (or folder, for an image
// pattern) beside `name`; its descriptor, or -1. An image pattern's frames
// are checked before they are put in place; here its first frame stands for
// them.
int create_temp(const std::string& name, bool images, int input_fd, std::string& temp)
{
    // The images of a pattern go into a folder that exists; one that does
    // not is named, so that the user knows what to make.
    const std::string folder = output_folder_of(name);
    struct stat folder_info;
    if (images && !folder.empty() && stat(folder.c_str(), &folder_info) != 0 && errno == ENOENT) {
        fail("Output folder not found: " + folder);
        return -1;
    }
    if (!check_target(images ? frame_file_name(name, 1) : name, input_fd)) return -1;
    const int fd = images ? output_create_folder(name, temp) : output_create_file(name, temp);
    if (fd < 0) fail("Unable to create output file");
    return fd;
}

void remove_temp()
{
    if (video.temp_name.empty()) return;
    if (video.target.images) {
        // Every frame in it, the one whose write failed too.
        if (video.file_fd >= 0) output_remove_folder_entries(video.file_fd);
        rmdir(video.temp_name.c_str());
    } else {
        unlink(video.temp_name.c_str());
    }
    video.temp_name.clear();
}

void free_state()
{
    // The frame half first: what it still holds goes out through the descriptor.
    frames_free();
    if (video.file_fd >= 0) close(video.file_fd);
    const std::string error = video.error;
    video = {};
    video.error = error;
}

// Closes the hidden file, `written` whole: complete only while its name still
// leads to what was written.
bool close_hidden_file(bool written)
{
    const bool ours = output_is_ours(video.temp_name, video.file_fd);
    const bool closed = close(video.file_fd) == 0;
    video.file_fd = -1;
    if (!written || !closed) return fail("Unable to write output file");
    if (!ours) return fail("Unable to create output file");
    return true;
}

// Completes the file under its temporary name.
bool complete(std::int64_t end_ms)
{
    if (video.whole_open) return close_hidden_file(true);
    if (!frames_are_open()) return fail("No video file is open");
    if (!frames_complete(end_ms)) return false;
    return video.target.images || close_hidden_file(true);
}

// Puts the completed file (or frames) in place under the final name. The
// frames' targets are all checked before the first one is replaced.
bool put_in_place()
{
    if (video.target.images) {
        const std::int64_t frames = frames_written();
        for (std::int64_t n = 1; n <= frames; ++n)
            if (!check_target(frame_file_name(video.name, n), video.input_fd)) return false;
        for (std::int64_t n = 1; n <= frames; ++n)
            if (renameat(video.file_fd, frame_file_name(video.temp_pattern, n).c_str(), AT_FDCWD,
                         frame_file_name(video.name, n).c_str()) != 0)
                return fail("Unable to create output file");
        rmdir(video.temp_name.c_str());
    } else if (!output_place(video.temp_name, video.name)) {
        return fail("Unable to create output file");
    }
    video.temp_name.clear();
    return true;
}

}  // namespace

bool fail(const std::string& message)
{
    video.error = message;
    return false;
}

std::int64_t last_part_ms(const Target& target, std::int64_t duration_ms)
{
    const std::int64_t longest = target.longest_frame_ms;
    if (longest == 0 || duration_ms <= longest) return duration_ms;
    return duration_ms - longest * ((duration_ms - 1) / longest);
}

bool exact_palette_image(std::span<const std::uint8_t> rgb, std::vector<std::uint8_t>& pixels,
                         std::vector<std::uint8_t>& palette)
{
    std::map<std::uint32_t, std::uint8_t> index;
    palette.assign(768, 0);
    pixels.resize(rgb.size() / 3);
    // Runs of one colour are looked up once.
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint8_t last_index = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t* p = &rgb[3 * i];
        const std::uint32_t colour = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        if (colour != last) {
            auto found = index.find(colour);
            if (found == index.end()) {
                if (index.size() == 256) return false;
                const auto entry = static_cast<std::uint8_t>(index.size());
                std::memcpy(&palette[3 * entry], p, 3);
                found = index.emplace(colour, entry).first;
            }
            last = colour;
            last_index = found->second;
        }
        pixels[i] = last_index;
    }
    return true;
}

std::string frame_file_name(const std::string& pattern, std::int64_t number)
{
    // As libavformat's av_get_frame_filename2, into its buffer of 4096 bytes:
    // the number's text is cut to 19 digits, and the name's own text to what
    // fits.
    constexpr std::size_t buffer_size = 4096;
    std::string name;
    bool number_found = false;
    for (std::size_t at = 0; at < pattern.size();) {
        const char c = pattern[at++];
        if (c != '%') {
            if (name.size() < buffer_size - 1) name += c;
            continue;
        }
        int digits = 0;
        while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') {
            if (digits >= INT_MAX / 10 - 255) return {};
            digits = digits * 10 + (pattern[at++] - '0');
        }
        const char kind = at < pattern.size() ? pattern[at++] : '\0';
        if (kind == '%') {
            if (name.size() < buffer_size - 1) name += '%';
        } else if (kind == 'd' && !number_found) {
            number_found = true;
            char text[20];
            std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(number));
            if (name.size() + std::strlen(text) > buffer_size - 1) return {};
            name += text;
        } else {
            return {};
        }
    }
    return number_found ? name : std::string{};
}

}  // namespace video_detail

using namespace video_detail;

bool video_check(const std::string& name, int input_fd)
{
    if (output_is_input(name, input_fd)) return fail("Input and output are the same file");
    Target target;
    if (!target_of(name, target)) return false;
    std::string temp;
    const int fd = create_temp(name, target.images, input_fd, temp);
    if (fd < 0) return false;
    close(fd);
    if (target.images) rmdir(temp.c_str());
    else unlink(temp.c_str());
    return true;
}

bool video_open(const std::string& name, int width, int height, VideoAspect aspect, int input_fd)
{
    if (video_is_open()) video_discard();
    // The input itself, under its own name or another, is refused as such
    // before the name's type is looked at: "demo.krf" is the animation, not
    // an output of an unknown type.
    if (output_is_input(name, input_fd)) return fail("Input and output are the same file");
    Target target;
    if (!target_of(name, target)) return false;
    if (width <= 0 || height <= 0) return fail("A video frame needs at least one pixel");
    video.target = target;
    video.name = name;
    video.input_fd = input_fd;
    video.file_fd = create_temp(name, target.images, input_fd, video.temp_name);
    if (video.file_fd < 0) {
        video.temp_name.clear();
        return false;
    }
    video.temp_pattern = output_base_of(name);
    if (target.whole_file) {
        video.whole_open = true;
        return true;
    }
    if (frames_open(target, video.file_fd, video.temp_pattern, width, height, aspect)) return true;
    remove_temp();
    free_state();
    return false;
}

bool video_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                       std::span<const std::uint8_t> palette)
{
    if (!frames_are_open()) return fail("No video file is open");
    return frames_add_indexed(time_ms, pixels, palette);
}

bool video_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb)
{
    if (!frames_are_open()) return fail("No video file is open");
    return frames_add_rgb(time_ms, rgb);
}

bool video_complete(std::int64_t end_ms)
{
    if (video.completed) return true;
    if (complete(end_ms)) {
        video.completed = true;
        return true;
    }
    remove_temp();
    free_state();
    return false;
}

bool video_finish(std::int64_t end_ms)
{
    const bool done = video_complete(end_ms) && put_in_place();
    remove_temp();
    free_state();
    return done;
}

bool video_open_armed(const std::string& name, int width, int height, VideoAspect aspect, int input_fd)
{
    ExitSignalsBlocked blocked;
    if (!video_open(name, width, height, aspect, input_fd)) return false;
    exit_signals_arm(video.temp_name, video.target.images ? ExitSignalsPath::folder : ExitSignalsPath::file);
    return true;
}

bool video_finish_disarmed(std::int64_t end_ms)
{
    // The encoder drains with the signals taken as they come; only the
    // rename is held off against them.
    const bool completed = video_complete(end_ms);
    ExitSignalsBlocked blocked;
    const bool placed = completed && video_finish(end_ms);
    exit_signals_disarm();
    return placed;
}

void video_discard_disarmed()
{
    ExitSignalsBlocked blocked;
    video_discard();
    exit_signals_disarm();
}

void video_abort(std::int64_t end_ms)
{
    if (!frames_are_open()) return;
    const std::string error = video.error;
    video_finish(end_ms);
    video.error = error;
}

void video_discard()
{
    remove_temp();
    free_state();
}

bool video_is_open() { return frames_are_open() || video.whole_open; }

bool video_is_whole_file(const std::string& name)
{
    const Container* container = container_of(name);
    return container && container->target.whole_file;
}

bool video_is_still(const std::string& name)
{
    const Container* container = container_of(name);
    return container && container->target.own == OwnFormat::png;
}

bool video_write_whole(std::span<const std::uint8_t> bytes)
{
    if (!video.whole_open) return fail("No video file is open");
    return output_write_all(video.file_fd, bytes) || fail("Unable to write output file");
}

const std::string& video_temp_path() { return video.temp_name; }

bool video_temp_is_folder() { return !video.temp_name.empty() && video.target.images; }

const std::string& video_error() { return video.error; }
