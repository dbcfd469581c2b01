// The video writer: an animation or a screen recording into one video file
// (or one image file per frame). One file at a time; of the project it uses
// only the temporary output files of output/ (temp_output.h). Its half that
// needs no library but the C one (video.cpp: the containers' table, the
// checks, the hidden file and its rename, the rows built whole) is the same
// in every build; the frames go through libavformat and libavcodec in the
// native build, and through the project's own GIF, APNG and PNG writers in
// the web build (video_frames.h), which writes the .gif, .apng and .flc rows
// and a single .png.
//
// The container and codec come from the file name:
//   .mkv .nut .avi    FFV1, lossless (version 3 with slice checksums;
//                     version 1 where version 3 has no slices for the size,
//                     a frame one pixel wide)
//   .gif              the exact 256 colours of each frame (no dithering or
//                     quantising); a frame whose palette differs from the
//                     first one carries its own colour table
//   .apng             lossless RGB: APNG has one palette for the whole file,
//                     so a palette that changes cannot stay indexed
//   .mp4              H.264 (libx264, else libopenh264), 4:2:0; an odd width
//                     or height is padded by repeating the last column or line
//   NAME%04d.png      one PNG file per frame, palette images (the image2
//                     muxer; numbers count from 1, at most 19 digits, so
//                     that every frame has a name of its own)
//   NAME.png          (web build) one PNG palette image of the last picture
//                     added; the native build asks for a frame number
//   .flc              a file that the caller builds whole (krfexport's FLC,
//                     with the FLI/FLC writer) and hands to
//                     video_write_whole: the same hidden file, checks and
//                     rename as every other container, no libav
// Each container is one row of the table in video.cpp, with its quirks.
// A name is always a file's name, never a URL ("a:b.mkv" is a file).
// Times are milliseconds (time base 1/1000, variable frame rate). Each frame
// lasts until the next one; the last one until the end time that
// video_finish is given. A frame lasts at least one tick of the container's
// time base (GIF counts 1/100 s), and a GIF frame two, as GIF readers take a
// shorter delay for 1/10 s: a picture that comes sooner replaces the frame
// before it. A frame longer than its container holds (AVI 60 s, GIF
// 655.35 s, APNG 65535 s) is sent again as often as needed, and NUT, which
// keeps no durations, gets the last picture once more at the end time, so
// that every file lasts as long as it should.
//
// Nothing is written under the file's own name until video_finish succeeds:
// the file is written beside it under a hidden temporary name (the frames of
// an image pattern in a hidden folder beside them) and renamed into place.
// It is written only through the descriptor that created it (the frames
// through the folder's), and put in place only while the hidden name still
// leads to it. A target that exists must be a regular file that the user may
// write, and not the caller's input (input_fd, -1 for none); an image
// pattern's frames are checked so before the first one is put in place. A
// write that fails (a full disk, the file-size limit) fails the call that
// made it.
//
// video_check(name, input_fd)
//                        before anything starts: the name asks for a known
//                        container whose encoder this libavcodec has, its
//                        target may be replaced, and a file can be created
//                        beside it. False with video_error() saying why.
// video_open(name, width, height, aspect, input_fd)
//                        creates the file beside its name and writes the
//                        container's header; aspect is the sample (pixel)
//                        aspect ratio, {5, 6} for 320 x 200 shown at 4:3.
// video_add_indexed(time_ms, pixels, palette)
//                        one frame: width x height palette indices and 256
//                        entries of red, green, blue (8 bits each, 768 bytes).
// video_write_whole(bytes)
//                        a whole file's bytes (the .flc row), once, before
//                        video_complete or video_finish.
// video_is_whole_file(name)
//                        the name asks for a file that the caller builds whole.
// video_is_still(name)   the name asks for one picture (a single .png of the
//                        web build): the caller adds the one it means.
// video_add_rgb(time_ms, rgb)
//                        one frame: width x height x 3 bytes, red, green, blue;
//                        for the GIF and PNG outputs at most 256 colours.
// video_finish(end_ms)   the last frame lasts until end_ms; drains the
//                        encoder, completes the container and puts the file in
//                        place. False (and nothing left behind) on any fault.
// video_complete(end_ms)
//                        the first half of video_finish: drains the encoder and
//                        completes the container under the hidden name, so
//                        that video_finish, called next, only renames; for a
//                        caller that holds off signals around the rename
//                        alone. False (and nothing left behind) on any fault.
// video_open_armed(name, width, height, aspect, input_fd)
//                        video_open with the signals from outside held off
//                        (exit_signals.h) until the hidden file or folder is
//                        armed, so that one that ends the run removes it.
// video_finish_disarmed(end_ms)
//                        video_finish of a file opened so: completes it, then
//                        with the signals held off puts it in place (or
//                        removes it) and disarms them.
// video_discard_disarmed()
//                        video_discard of a file opened so, and the signals
//                        disarmed, with the signals held off.
// video_abort(end_ms)    the same from an exit function or an error path of
//                        the caller's (the input at fault): keeps what was
//                        written as a playable file when it can, else
//                        removes it; never reports. After a failure of the
//                        writer's own, video_discard.
// video_discard()        removes everything written so far; nothing is put
//                        in place.
// video_is_open()        a file is being written.
// video_temp_path()      the hidden file (or folder of frames) that is
//                        written until video_finish puts it in place; empty
//                        when there is none. For a caller that removes it on a
//                        signal (the frames in the folder as well).
// video_temp_is_folder() video_temp_path() is a folder of frames.
// video_error()          the message of the last failure, in the voice of the
//                        programs ("Unable to write output file").
// video_four_thirds_aspect(width, height)
//                        the sample aspect of a picture of width x height
//                        pixels shown at 4:3, as every display mode is: 5:6
//                        for 320 x 200 and 640 x 400, 1:1 for 640 x 480,
//                        800 x 600 and 1024 x 768. For the capture (the
//                        mode) and krfexport (the mode the animation plays in).
#pragma once

#include <cstdint>
#include <numeric>
#include <span>
#include <string>

struct VideoAspect {
    int num = 1;
    int den = 1;
    bool operator==(const VideoAspect&) const = default;
};

inline VideoAspect video_four_thirds_aspect(int width, int height)
{
    if (width <= 0 || height <= 0) return {};
    // Each pixel is (4 / width) wide and (3 / height) high.
    const long long num = 4LL * height, den = 3LL * width;
    const long long divisor = std::gcd(num, den);
    return {static_cast<int>(num / divisor), static_cast<int>(den / divisor)};
}

bool video_check(const std::string& name, int input_fd = -1);
bool video_open(const std::string& name, int width, int height, VideoAspect aspect, int input_fd = -1);
bool video_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                       std::span<const std::uint8_t> palette);
bool video_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb);
bool video_write_whole(std::span<const std::uint8_t> bytes);
bool video_is_whole_file(const std::string& name);
bool video_is_still(const std::string& name);
bool video_complete(std::int64_t end_ms);
bool video_finish(std::int64_t end_ms);
bool video_open_armed(const std::string& name, int width, int height, VideoAspect aspect, int input_fd = -1);
bool video_finish_disarmed(std::int64_t end_ms);
void video_discard_disarmed();
void video_abort(std::int64_t end_ms);
void video_discard();
bool video_is_open();
const std::string& video_temp_path();
bool video_temp_is_folder();
const std::string& video_error();
