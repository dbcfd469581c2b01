// libFuzzer target: the skip-run decoder against a frame, and the encoder's
// round trip, through skip_runs_harness_run.
#include <cstdio>
#include <cstdlib>

#include "skip_runs_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = skip_runs_harness_run({data, size});
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_skip_runs: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
