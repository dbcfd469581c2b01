// Runs krfmake in-process, as its main() would, and builds small FLI/FLC
// inputs byte by byte for the converter's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
    int exit_code;
    std::string output;  // everything printed on standard output
};

// argv[0] is added; the arguments follow as given.
RunResult run_krfmake(const std::vector<std::string>& arguments);


// A chunk as it stands in the file: a size field (the true size unless given),
// a type and a payload.
struct RawChunk {
    std::uint16_t type;
    Bytes payload;
    std::int64_t size = -1;
};

struct RawFrame {
    std::vector<RawChunk> chunks;
    std::uint16_t type = 0xF1FA;
};

struct RawFlic {
    std::uint16_t type = 0xAF11;
    std::uint16_t frames = 0xFFFF;  // 0xFFFF: the number of frames given
    std::uint16_t width = 8;
    std::uint16_t height = 4;
    std::uint32_t speed = 5;
    std::uint32_t oframe1 = 128;
    Bytes prefix;  // bytes between header and first frame (FLC oframe1 accounts for them)
    std::vector<RawFrame> frame_list;
};

Bytes build_flic(const RawFlic& flic);
