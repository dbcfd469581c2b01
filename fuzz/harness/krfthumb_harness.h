// One krfthumb decoding over bytes in memory, and the checks that every run
// must pass whatever the bytes. The fuzz target fuzz_krfthumb calls it for
// every input; the hardening tests replay the inputs of earlier findings.
//
//   krfthumb_harness_run  runs thumbnail_of (what krfthumb's confined child
//                         runs: the input's kind, the KRF records or FLI/FLC
//                         frames up to the representative image, the sharp
//                         scaling) on a fresh headless virtual PC, through
//                         dos_run, at the longer side `longer_side`. Checks:
//                         - the exit code is 0 or 255;
//                         - after 0, the image has the longer side asked
//                           for, a shorter one of at least 1, and a pixel for
//                           each of them;
//                         - an input of krfmake's own making (a KRF file
//                           that the test support's reader takes as whole and
//                           well-formed, of a size that a display mode holds
//                           and with an image among its records) gives 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct KrfthumbHarnessResult {
    int exit_code = -1;
    int width = 0, height = 0;
    std::string fault;  // empty when every check held
};

KrfthumbHarnessResult krfthumb_harness_run(std::span<const std::uint8_t> input, int longer_side = 64);
