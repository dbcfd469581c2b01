/*
 * Walks a file by frame size and checks that its records fit together without gaps, and reduces
 * frames to chunk types or a text that tests can compare.
 */
#include "flic_peers.h"

#include <gtest/gtest.h>

std::vector<FlicFrameEntry> walk_frames(const Bytes& file)
{
    // The checks below are EXPECTs because an ASSERT cannot be used in a function that returns a
    // value; after a failure the caller still gets the frames.
    const FlicWalk walk = flic_walk(file, FlicStep::by_frame_size, true);
    EXPECT_EQ(walk.error, "");
    for (const FlicFrameEntry& frame : walk.frames)
        EXPECT_EQ(frame.chunks_end, frame.offset + frame.header.size)
            << "chunks of the frame at " << frame.offset << " do not fill it";
    EXPECT_EQ(walk.end, file.size()) << "the frames do not end where the file ends";
    return walk.frames;
}

std::vector<std::uint16_t> chunk_types_of(const FlicFrameEntry& frame)
{
    std::vector<std::uint16_t> types;
    for (const FlicChunkEntry& chunk : frame.chunks) types.push_back(chunk.header.type);
    return types;
}

std::string first_difference(const Bytes& got, const Bytes& expected, int width)
{
    if (got.size() != expected.size()) return "sizes differ";
    // At width 6, index 8 is reported as "2, 1".
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i])
            return std::to_string(i % width) + ", " + std::to_string(i / width) + ": " + std::to_string(got[i]) +
                   " vs " + std::to_string(expected[i]);
    return "";
}
