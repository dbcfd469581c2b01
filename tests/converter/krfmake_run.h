// Runs krfmake in-process, as its main() would, and describes the small
// FLI/FLC inputs of the converter's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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


// The small FLI/FLC inputs of the converter's tests, written down frame by
// frame as chunk lists and built into bytes by the FLI/FLC writer's flic_build.
struct RawFrame {
    std::vector<FlicChunk> chunks;
    std::uint16_t type = FLIC_FRAME_TYPE;
};

struct RawFlic {
    std::uint16_t type = FLIC_TYPE_FLI;
    std::optional<std::uint16_t> frames;   // the header's count; the number of frames given unless set
    std::uint16_t width = 8;
    std::uint16_t height = 4;
    std::uint32_t speed = 5;
    std::optional<std::uint32_t> oframe1;  // computed unless set (FLC: the first frame; FLI: 0)
    std::optional<FlicFrame> prefix;       // a record between header and first frame
    std::vector<RawFrame> frame_list;
};

Bytes build_flic(const RawFlic& flic);
