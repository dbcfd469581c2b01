/*
 * Checks a whole packet against both stream and frame before any of it takes effect, so on a fault
 * the returned position is still where the last applied packet ended.
 */
#include "skip_runs.h"

#include <cstring>

SkipRunResult apply_skip_runs(std::span<const std::uint8_t> stream, std::span<std::uint8_t> frame,
                              std::size_t position)
{
    const std::uint8_t* in = stream.data();
    const std::uint8_t* const end = in + stream.size();
    const std::size_t frame_size = frame.size();
    if (position > frame_size) return {position, SkipRunStatus::past_frame};
    while (in != end) {
        if (end - in < 2) return {position, SkipRunStatus::truncated_packet};
        const std::size_t skip = in[0];
        const std::size_t copy = in[1];
        in += 2;
        if (static_cast<std::size_t>(end - in) < copy) return {position, SkipRunStatus::truncated_packet};
        // position never exceeds frame_size, so the subtraction cannot wrap. In a 10-pixel frame
        // at position 6, skip 3 and copy 2 need 5 where 4 remain: past_frame.
        if (frame_size - position < skip + copy) return {position, SkipRunStatus::past_frame};
        position += skip;
        // An empty frame has no storage: memcpy takes no null pointer, not
        // even for 0 bytes.
        if (copy != 0) std::memcpy(frame.data() + position, in, copy);
        position += copy;
        in += copy;
    }
    return {position, SkipRunStatus::ok};
}
