// Reading the FLI/FLC files of the writer's tests: through the peers of
// peers.h (ffmpeg, Pillow), and frame by frame as the file holds them.
//
// walk_frames       every frame record from the first to the end of the file,
//                   the ring frame too; a test failure when the chunks do not
//                   fill their frame exactly or the frames do not end where
//                   the file ends.
// chunk_types_of    the types of a frame's chunks, in order.
// first_difference  where two frames first differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic_format.h"
#include "krf_reader.h"
#include "peers.h"
#include "temp_dir.h"

using Bytes = std::vector<std::uint8_t>;

std::vector<FlicFrameEntry> walk_frames(const Bytes& file);

std::vector<std::uint16_t> chunk_types_of(const FlicFrameEntry& frame);

// Where two frames first differ, as "x, y: got vs expected"; "" when equal.
std::string first_difference(const Bytes& got, const Bytes& expected, int width);
