#include "krfmake_run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "converter.h"
#include "dos.h"

using namespace krfmake;

RunResult run_krfmake(const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings = {"krfmake"};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int code = dos_run(krfmake_main, static_cast<int>(strings.size()), argv.data());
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
