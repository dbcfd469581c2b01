// Reading FLI/FLC files for the demo tests: through ffmpeg and Pillow, peers
// that share nothing with this project, and frame by frame as the file holds
// them.
//
// ffmpeg_decode  every frame record that ffmpeg decodes, the ring frame too:
//                `ffmpeg -f rawvideo -pix_fmt pal8` writes per frame width x
//                height palette indices, then 1024 bytes of palette (blue,
//                green, red, alpha; a 6-bit value v widened to (v << 2) | (v >> 4)).
// pillow_decode  the header's count of frames, as Pillow decodes them.
// walk_frames    the frame records and their chunk types, by their sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krf_reader.h"
#include "temp_dir.h"

using Bytes = std::vector<std::uint8_t>;

std::string read_text(const std::string& path);

// The exit code of a shell command; -1 when it did not exit normally.
int run_command(const std::string& command);

bool ffmpeg_available();

struct Decoded {
    std::vector<Bytes> pixels;
    std::vector<Bytes> palettes;  // 768 bytes each: red, green, blue, as ffmpeg gives them (8 bits)
    std::string errors;           // what ffmpeg printed on its standard error, and faults of its output
    int exit_code = -1;
};

Decoded ffmpeg_decode(const TempDir& dir, const std::string& file, int width, int height);

// Empty when no Python with Pillow is found. Pillow reads no file with a
// prefix chunk, and never the ring frame.
std::vector<Bytes> pillow_decode(const std::string& file, int width, int height);

struct WalkedFrame {
    std::size_t offset;
    std::uint16_t type;
    std::vector<std::uint16_t> chunk_types;
};

// The frame records from offset `first` to the end of the file; a test
// failure when the chunks do not fill their frame exactly or the frames do
// not end where the file ends.
std::vector<WalkedFrame> walk_frames(const Bytes& file, std::size_t first);

// Where two frames first differ, as "x, y: got vs expected"; "" when equal.
std::string first_difference(const Bytes& got, const Bytes& expected, int width);
