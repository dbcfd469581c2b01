// The skip-run stream: the payload of a BLOCK_SKIP block.
//
// A stream is packets of (skip, copy, copy pixels) with nothing between them:
// skip pixels keep their value, the next copy pixels take the stored values.
// Packets run across line ends; the stream covers whole lines of the frame.
//
// write_skip_runs  the plain encoder of a run of lines: the reference for the
//                  frame encoder's faster one (converter/line_compare.h), for
//                  the tests and the fuzz harness.
// apply_skip_runs  krfshow's decoder, once per skip block; bounded by the frame
//                  and by the stream, so a damaged stream ends with a status
//                  instead of writing outside the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t SKIP_RUN_MAX_PACKET = 257;

// Encodes `current` against `previous` (the same pixels before the change),
// handing each packet to `emit(std::span<const std::uint8_t>)` as soon as it
// is formed. Returns the number of bytes emitted.
template <class Emit>
std::size_t write_skip_runs(std::span<const std::uint8_t> current, std::span<const std::uint8_t> previous,
                            Emit&& emit)
{
    std::array<std::uint8_t, SKIP_RUN_MAX_PACKET> packet;
    const std::size_t n = current.size();
    std::size_t p = 0;
    std::size_t written = 0;
    while (p < n) {
        std::size_t skip = 0;
        while (skip < 255 && p < n && current[p] == previous[p]) {
            ++skip;
            ++p;
        }
        std::size_t copy = 0;
        while (copy < 255 && p < n && current[p] != previous[p]) {
            packet[2 + copy] = current[p];
            ++copy;
            ++p;
        }
        packet[0] = static_cast<std::uint8_t>(skip);
        packet[1] = static_cast<std::uint8_t>(copy);
        emit(std::span<const std::uint8_t>(packet.data(), 2 + copy));
        written += 2 + copy;
    }
    return written;
}

enum class SkipRunStatus {
    ok,
    past_frame,        // a skip or a copy would go beyond the end of the frame
    truncated_packet,  // the stream ends inside a packet
};

struct SkipRunResult {
    std::size_t position;  // output position after the last pixel applied
    SkipRunStatus status;
};

// Applies `stream` to `frame` from `position` on. On any status other than ok
// the frame holds what the packets before the faulty one wrote; nothing is
// written outside `frame`.
SkipRunResult apply_skip_runs(std::span<const std::uint8_t> stream, std::span<std::uint8_t> frame,
                              std::size_t position);
