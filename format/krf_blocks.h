// One stored block of an image record applied to a frame: what krfshow does
// for every block it plays and krfinfo for every block it checks, so that
// both find the same faults with the same messages.
//
//   krf_apply_block  passes the block's skip_lines from `position`, then
//                    decodes its payload (LZO1C or skip runs) into the frame
//                    from there; nothing is written outside the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "krf.h"

struct KrfBlockApplied {
    const char* fault = nullptr;  // the message of the first fault, or nullptr
    std::size_t start = 0;        // the first pixel of the block's lines
    std::size_t end = 0;          // past its last pixel: the next block's position
};

KrfBlockApplied krf_apply_block(const BlockHeader& header, std::span<const std::uint8_t> payload,
                                std::span<std::uint8_t> frame, std::size_t width, std::size_t position);
