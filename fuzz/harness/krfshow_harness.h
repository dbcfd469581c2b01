// One krfshow run over bytes in memory, on the headless virtual PC with
// virtual time, and the checks that every run must pass whatever the bytes.
// The fuzz target fuzz_krfshow calls it for every input; the hardening tests
// call it for their sweeps and to replay the inputs of earlier findings.
//
//   krfshow_harness_run  writes `input` to a memory-backed file and plays it
//                        with the real entry (krfshow_main, through dos_run)
//                        on a fresh virtual PC. Escape goes down at
//                        escape_at_ms and stays down, so a playback ends at
//                        the next key check: each input plays a bounded
//                        number of records and passes. Past time_limit_ms of
//                        virtual time the run is stopped. Checks:
//                        - the exit code is 0 or 255, and the screen is back
//                          in text mode;
//                        - the run was stopped by the time limit only while
//                          holding an image whose delay reaches past it;
//                        - no byte of video memory outside the animation's
//                          rectangle on the screen was written (the sanitizers
//                          cannot see a write that stays inside the 4 MB of
//                          video memory);
//                        - a file that the test support's reader takes as
//                          whole and well-formed (every record, every block
//                          inside the frame and of whole lines, each within
//                          the block buffer), of a size that a display mode
//                          holds, is played without an error.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct KrfshowHarnessOptions {
    double escape_at_ms = 20;
    double time_limit_ms = 250;
};

struct KrfshowHarnessResult {
    int exit_code = -1;
    bool stopped_at_time_limit = false;
    std::string fault;  // empty when every check held
};

KrfshowHarnessResult krfshow_harness_run(std::span<const std::uint8_t> input,
                                         const KrfshowHarnessOptions& options = {});
