/*
 * Collects the exit code and standard output of a converter call made inside the test process, and
 * fills in FLIC structures field by field.
 */
#include "krfmake_run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "converter.h"
#include "program_run.h"

using namespace krfmake;

RunResult run_krfmake(const std::vector<std::string>& arguments)
{
    // GoogleTest allows one stdout capture at a time, so a caller must not already hold one;
    // standard error is not collected.
    testing::internal::CaptureStdout();
    const int code = run_program(krfmake_main, "krfmake", arguments);
    return {code, testing::internal::GetCapturedStdout()};
}

FlicFile small_flic()
{
    FlicFile file;
    file.type = FLIC_TYPE_FLI;
    file.width = 8;
    file.height = 4;
    file.speed = 5;
    return file;
}

FlicFrame frame_with(std::vector<FlicChunk> chunks, std::uint16_t type)
{
    FlicFrame frame;
    frame.type = type;
    frame.chunks = std::move(chunks);
    return frame;
}
