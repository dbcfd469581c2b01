// The video writer of the web build: the containers that need no libav, the
// .flc row alone (an FLC that krfexport builds whole with the FLI/FLC writer),
// through the same hidden file, checks and rename as the native writer's
// (video.h). Every other name is an unknown output type here; the frame
// calls fail, as no container takes frames.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "temp_output.h"
#include "video.h"

namespace {

struct VideoState {
    std::string error;
    std::string name;       // where the file goes at the end
    std::string temp_name;  // what is written until then
    int file_fd = -1;       // the hidden file
    bool whole_open = false;
    bool completed = false;
};

VideoState video;

bool fail(const std::string& message)
{
    video.error = message;
    return false;
}

bool ends_with_flc(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".flc";
}

// The checks of a name before anything is created: false with the message.
bool check_name(const std::string& name, int input_fd)
{
    if (output_is_input(name, input_fd)) return fail("Input and output are the same file");
    if (!ends_with_flc(name)) return fail("Unknown output file type: " + name);
    if (const char* refusal = output_refusal(name, input_fd)) return fail(refusal);
    return true;
}

void remove_temp()
{
    if (video.file_fd >= 0) close(video.file_fd);
    video.file_fd = -1;
    if (!video.temp_name.empty()) unlink(video.temp_name.c_str());
    video.temp_name.clear();
}

void free_state()
{
    const std::string error = video.error;
    video = VideoState{};
    video.error = error;
}

bool complete()
{
    if (!video.whole_open) return fail("No video file is open");
    const bool ours = output_is_ours(video.temp_name, video.file_fd);
    const bool closed = close(video.file_fd) == 0;
    video.file_fd = -1;
    if (!ours) return fail("Unable to create output file");
    if (!closed) return fail("Unable to write output file");
    return true;
}

}  // namespace

bool video_check(const std::string& name, int input_fd)
{
    if (!check_name(name, input_fd)) return false;
    std::string temp;
    const int fd = output_create_file(name, temp);
    if (fd < 0) return fail("Unable to create output file");
    close(fd);
    unlink(temp.c_str());
    return true;
}

bool video_open(const std::string& name, int width, int height, VideoAspect, int input_fd)
{
    if (video_is_open()) video_discard();
    if (!check_name(name, input_fd)) return false;
    if (width <= 0 || height <= 0) return fail("A video frame needs at least one pixel");
    video.name = name;
    video.file_fd = output_create_file(name, video.temp_name);
    if (video.file_fd < 0) {
        video.temp_name.clear();
        return fail("Unable to create output file");
    }
    video.whole_open = true;
    return true;
}

// No container of this build takes frames.
bool video_add_indexed(std::int64_t, std::span<const std::uint8_t>, std::span<const std::uint8_t>)
{
    return fail("No video file is open");
}

bool video_add_rgb(std::int64_t, std::span<const std::uint8_t>) { return fail("No video file is open"); }

bool video_write_whole(std::span<const std::uint8_t> bytes)
{
    if (!video.whole_open) return fail("No video file is open");
    return output_write_all(video.file_fd, bytes) || fail("Unable to write output file");
}

bool video_is_whole_file(const std::string& name) { return ends_with_flc(name); }

bool video_complete(std::int64_t)
{
    if (video.completed) return true;
    if (complete()) {
        video.completed = true;
        return true;
    }
    remove_temp();
    free_state();
    return false;
}

bool video_finish(std::int64_t end_ms)
{
    bool done = video_complete(end_ms);
    if (done && !output_place(video.temp_name, video.name)) done = fail("Unable to create output file");
    if (done) video.temp_name.clear();
    remove_temp();
    free_state();
    return done;
}

void video_abort(std::int64_t) {}

void video_discard()
{
    remove_temp();
    free_state();
}

bool video_is_open() { return video.whole_open; }

const std::string& video_temp_path() { return video.temp_name; }

bool video_temp_is_folder() { return false; }

const std::string& video_error() { return video.error; }
