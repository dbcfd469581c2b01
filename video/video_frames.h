// The video writer's two halves (private to video/).
//
// video.cpp, which needs no library but the C one, has the containers as one
// table of rows (the suffix of the file name and the row's quirks), the checks
// of a name, the hidden file or folder beside it, the rows that the caller
// builds whole (the FLC) and the rename into place. The frames of every other
// row go to the frame half that the build links, declared here:
//   video_libav.cpp   the native build: libavformat and libavcodec, for the
//                     rows that name a muxer
//   video_own.cpp     the web build: the project's own GIF, APNG and PNG
//                     writers (gif_writer.h, png_writer.h), for the rows
//                     that name one of them
// A half takes the rows it writes; a name whose every row is another half's
// is an unknown output type in this build.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "video.h"

namespace video_detail {

// The pixels that a libav row's encoder takes.
enum class Pixels { pal8, rgb24, bgr0, yuv420 };

// How a container takes the last frame's duration, which no frame after it gives.
enum class FinalDelay {
    packet,        // from the packet's duration, as every other frame's
    centiseconds,  // GIF: a delay of 1/100 s, 16 bits (libav's "final_delay" option)
    fraction,      // APNG: seconds as a fraction of 16-bit terms (libav's "final_delay")
    end_frame,     // NUT keeps no durations: the file ends where its last frame
                   // starts, so the last picture is sent again at the end time
};

// The project's own writer of a row (the web build's half).
enum class OwnFormat {
    none,
    gif,   // GIF89a, a colour table a frame where the palette is not the first one
    apng,  // APNG of RGB frames, played over and over
    png,   // one PNG palette image: the last picture added
};

// What a file name asks for, with the container's quirks.
struct Target {
    const char* muxer = nullptr;   // libavformat's name for the container (the libav half's rows)
    const char* encoders[2] = {};  // libavcodec encoders, the first one found
    Pixels pixels = Pixels::pal8;
    OwnFormat own = OwnFormat::none;  // the own writers' half's rows
    bool images = false;              // an image pattern: one file per frame
    // The longest frame the container holds, in ms (0: no limit); a longer
    // one is sent again as often as needed. AVI fills every tick of its time
    // base up to the next frame with an empty chunk and refuses a gap of more
    // than 60000 of them; GIF's delay is 16 bits of 1/100 s, APNG's a fraction
    // of 16-bit terms.
    std::int64_t longest_frame_ms = 0;
    // The container's clock, in ticks a second (libav rows: the muxer's own).
    int ticks_per_second = 1000;
    // The shortest frame in ticks of the container's clock: a picture that
    // comes sooner replaces the frame before it. GIF players hold a frame
    // shorter than 2/100 s for 1/10 s.
    int shortest_ticks = 1;
    FinalDelay final_delay = FinalDelay::packet;
    bool loops = false;  // APNG: "plays" 0, over and over, as krfshow plays
    // APNG: libav's muxer writes a file of one frame as a plain PNG, which
    // shows the picture for good; the animation chunks are put in after it.
    bool still_as_animation = false;
    bool gif_palettes = false;  // libav's GIF encoder's palette quirk (video_libav.cpp)
    // A file that the caller builds whole and hands over (video_write_whole):
    // no frames, only the hidden file, its write and its rename.
    bool whole_file = false;
};

// Sets the writer's message (video_error) and returns false.
bool fail(const std::string& message);

// The frame file name of a pattern (NAME%04d.png) for frame `number`, as
// libavformat's image2 muxer names it: "%%" is a '%', the one "%d" (with a
// width, "%04d") the number, at most 19 digits of it; "" when the name is no
// pattern (no "%d", two of them, another '%' sequence, or longer than 4095
// bytes with the number).
std::string frame_file_name(const std::string& pattern, std::int64_t number);

// What is left of a frame of `duration_ms` after the copies that the row's
// longest frame needs (each longest_frame_ms): the part written last. Both
// frame halves split a long frame so.
std::int64_t last_part_ms(const Target& target, std::int64_t duration_ms);

// The exact colours of an RGB picture (3 bytes a pixel) as a palette image:
// `pixels` one index a pixel, `palette` 768 bytes, the colours in the order
// they first appear (the rest black); false when it has more than 256. The
// GIF and PNG rows of both frame halves take RGB frames so.
bool exact_palette_image(std::span<const std::uint8_t> rgb, std::vector<std::uint8_t>& pixels,
                         std::vector<std::uint8_t>& palette);

// The rows of the libav half: those that name a muxer. Its loader
// (video_loader.cpp) answers so without loading the module.
inline bool libav_takes(const Target& target) { return target.muxer != nullptr; }

// ---- the frame half: one of video_libav.cpp, video_loader.cpp (the libav
// half as a module loaded on first use, video_module.h) and video_own.cpp ----

// Whether this half writes the row's frames.
bool frames_take(const Target& target);
// Before anything is created: the row's muxer and encoder are in this build;
// false with the message.
bool frames_check(const Target& target);
// Starts the frames of a row into `fd`, the hidden file (for an image
// pattern, the hidden folder, whose files are named as `pattern` numbers
// them); false with the message (the caller then discards everything).
bool frames_open(const Target& target, int fd, const std::string& pattern, int width, int height,
                 VideoAspect aspect);
bool frames_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                        std::span<const std::uint8_t> palette);
bool frames_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb);
// The last frame until end_ms, the container completed: every byte written
// through the descriptor (which stays open), or false with the message.
bool frames_complete(std::int64_t end_ms);
// Frames are being written.
bool frames_are_open();
// The files of an image pattern written so far, numbered from 1.
std::int64_t frames_written();
// Frees what the half holds (whatever it has written stays).
void frames_free();

}  // namespace video_detail
