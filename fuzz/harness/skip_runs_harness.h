// The skip-run codec over bytes in memory, and the checks that every stream
// must pass whatever the bytes. The fuzz target fuzz_skip_runs calls it for
// every input; the hardening tests replay the inputs of earlier findings.
//
//   skip_runs_harness_run  takes the input as a frame size (bytes 0-1, taken
//                          modulo 4096), an output position (bytes 2-3, which
//                          may lie past the frame) and a stream (the rest),
//                          and checks:
//                          - apply_skip_runs on a frame of exactly that size
//                            gives the status, the position and the frame
//                            that a packet-by-packet model of the codec gives:
//                            whole packets are applied up to the first one
//                            that ends outside the stream (truncated_packet)
//                            or covers pixels past the frame (past_frame);
//                          - write_skip_runs, with the first half of the
//                            stream as the pixels before and the second half
//                            as the pixels after, writes packets that each
//                            cover a pixel, at most 1.5 n + 2 bytes, which
//                            apply_skip_runs turns back into the pixels after,
//                            ending exactly at the end of the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Empty when every check held, else what went wrong.
std::string skip_runs_harness_run(std::span<const std::uint8_t> input);
