// libFuzzer target: krfthumb's decoding of one KRF, FLI or FLC file (what
// its confined child runs) on the headless virtual PC, through
// krfthumb_harness_run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "krfthumb_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The thumbnailer's messages are not wanted here.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const KrfthumbHarnessResult result = krfthumb_harness_run({data, size});
    if (!result.fault.empty()) {
        std::fprintf(stderr, "fuzz_krfthumb: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
