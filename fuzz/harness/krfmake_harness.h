// One krfmake run over bytes in memory, and the checks that every run must
// pass whatever the bytes. The fuzz target fuzz_krfmake calls it for every
// input; the hardening tests call it for their sweeps and to replay the
// inputs of earlier findings.
//
//   krfmake_harness_run  writes `input` to a memory-backed file, converts it
//                        with the real entry (krfmake_main, through dos_run)
//                        into a per-process folder, and checks:
//                        - the exit code is 0 or 255;
//                        - after exit code 0 the folder holds exactly the KRF
//                          file, which parses and replays as a whole (every
//                          record, every block inside the frame and of whole
//                          lines), with the input's width, height and delay
//                          and the version asked for;
//                        - after exit code 255 the folder is empty: no output
//                          and no unfinished file.
//
// The options come from byte 127 of the input, a reserved header byte that
// the converter never reads: bit 0 set gives -V1; the other seven bits, when
// not 0, give -P with their value minus 1 (values above 100 too, which the
// converter refuses). A zero byte, as in real files, gives the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Frames of more pixels than this are not converted (ran stays false): they
// only make each run slower, the reader and the encoder take the same paths.
inline constexpr std::size_t KRFMAKE_HARNESS_MAX_PIXELS = std::size_t{1} << 17;

struct KrfmakeHarnessResult {
    bool ran = false;   // false: the frame is larger than the harness converts
    int exit_code = -1;
    std::string fault;  // empty when every check held
};

KrfmakeHarnessResult krfmake_harness_run(std::span<const std::uint8_t> input);

// The path of the KRF file that a run writes (valid after a run with exit
// code 0, until the next run).
std::string krfmake_harness_output_path();
