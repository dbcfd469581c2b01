// libFuzzer target: krfshow's play loop and decode path over one KRF file on
// the headless virtual PC with virtual time, through krfshow_harness_run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "krfshow_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The player's messages are not wanted here.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const KrfshowHarnessResult result = krfshow_harness_run({data, size});
    if (!result.fault.empty()) {
        std::fprintf(stderr, "fuzz_krfshow: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
