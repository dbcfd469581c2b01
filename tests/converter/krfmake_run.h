// Runs krfmake in-process, as its main() would, and makes the small FLI/FLC
// inputs of the converter's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flic_writer.h"
#include "temp_dir.h"

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
    int exit_code;
    std::string output;  // everything printed on standard output
};

// argv[0] is added; the arguments follow as given.
RunResult run_krfmake(const std::vector<std::string>& arguments);


// The small inputs of the converter's tests, built by the FLI/FLC writer's
// flic_build: an FLI of 8 x 4 pixels at speed 5 with no frames, and a frame
// record of the chunks given.
FlicFile small_flic();
FlicFrame frame_with(std::vector<FlicChunk> chunks, std::uint16_t type = FLIC_FRAME_TYPE);
