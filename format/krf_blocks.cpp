/*
 * Moves down by the block's skipped lines, hands the rest of the frame to the decoder that its
 * kind selects, and turns that decoder's status into one shared set of messages.
 */
#include "krf_blocks.h"

#include <lzo/lzo1c.h>

#include "skip_runs.h"

KrfBlockApplied krf_apply_block(const BlockHeader& header, std::span<const std::uint8_t> payload,
                                std::span<std::uint8_t> frame, std::size_t width, std::size_t position)
{
    KrfBlockApplied applied;
    // Both early returns, here and below, leave start and end at 0.
    if (header.kind != BLOCK_LZO && header.kind != BLOCK_SKIP) {
        applied.fault = "Unknown block type.";
        return applied;
    }
    // With width 320, skip_lines 2 moves position 640 to 1280. Landing exactly on the frame's end
    // is accepted and leaves the decoder no room.
    position += std::size_t{header.skip_lines} * width;
    if (position > frame.size()) {
        applied.fault = "Block starts past the end of the frame";
        return applied;
    }
    applied.start = position;
    if (header.kind == BLOCK_LZO) {
        // Carries the room left into the call and the count of bytes produced out of it, from
        // which end is computed.
        lzo_uint written = frame.size() - position;
        const int result = lzo1c_decompress_safe(payload.data(), payload.size(), frame.data() + position, &written,
                                                 nullptr);
        if (result == LZO_E_OUTPUT_OVERRUN) applied.fault = "Block writes past the end of the frame";
        else if (result != LZO_E_OK) applied.fault = "LZO block does not decode cleanly";
        applied.end = position + written;
    } else {
        const SkipRunResult result = apply_skip_runs(payload, frame, position);
        if (result.status == SkipRunStatus::past_frame) applied.fault = "Block writes past the end of the frame";
        else if (result.status == SkipRunStatus::truncated_packet) applied.fault = "Skip block ends inside a packet";
        applied.end = result.position;
    }
    return applied;
}
