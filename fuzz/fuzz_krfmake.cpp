// libFuzzer target: krfmake's whole conversion (FLI/FLC reader and frame
// encoder) of one input file, through krfmake_harness_run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "krfmake_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The converter's "Current frame" lines and messages are not wanted here.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const KrfmakeHarnessResult result = krfmake_harness_run({data, size});
    if (!result.fault.empty()) {
        std::fprintf(stderr, "fuzz_krfmake: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
