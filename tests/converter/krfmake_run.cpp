#include "krfmake_run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "converter.h"
#include "dos.h"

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

Bytes build_flic(const RawFlic& flic)
{
    FlicFile file;
    file.type = flic.type;
    file.width = flic.width;
    file.height = flic.height;
    file.speed = flic.speed;
    file.prefix = flic.prefix;
    for (const RawFrame& frame : flic.frame_list) file.frames.push_back({frame.type, frame.chunks, {}, {}});
    file.frames_field = flic.frames;
    file.oframe1 = flic.oframe1;
    return flic_build(file);
}
