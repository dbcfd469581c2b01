// The video writer's libav half as a module (video/video_module.h), with
// krfexport and krfshow as processes: copies of the programs in a folder laid
// out as the package installs it, beside a module that is missing, of
// another build or the real one. An FLC export and a run without a capture
// never need it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "krf_reader.h"
#include "krf_writer.h"
#include "peers.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A KRF file of two images of 16 x 4 pixels, a tenth of a second each.
Bytes animation()
{
    Bytes palette(768);
    for (int c = 0; c < 256; ++c) palette[3 * c] = palette[3 * c + 2] = static_cast<std::uint8_t>(c);
    Bytes first(64), second(64);
    for (int p = 0; p < 64; ++p) {
        first[p] = static_cast<std::uint8_t>(p);
        second[p] = static_cast<std::uint8_t>(3 * p + 1);
    }
    return KrfBuilder(2, 16, 4, 10).palette(palette).image_from(Bytes(64), first).image_from(first, second).bytes();
}

// The programs copied to bin/ of a folder, the module's place from there,
// and the animation in a folder of its own.
struct Installed {
    TempDir dir;
    std::string export_program = dir.path("bin/krfexport");
    std::string show_program = dir.path("bin/krfshow");
    std::string module =
        fs::path(dir.path("bin/" KRF_MODULE_DIR_FROM_PROGRAM "/krf-video.so")).lexically_normal().string();
    std::string input;

    Installed()
    {
        fs::create_directories(dir.path("bin"));
        fs::create_directories(dir.path("out"));
        fs::create_directories(fs::path(module).parent_path());
        fs::copy_file(KRFEXPORT_PATH, export_program);
        fs::copy_file(KRFSHOW_PATH, show_program);
        input = dir.write("in.krf", animation());
    }

    std::set<std::string> outputs() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path("out")))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// What krfexport makes of the animation: its exit code, its message and the file.
struct Export {
    int exit_code;
    std::string output;
    Bytes file;
};

Export export_to(const std::string& program, const Installed& installed, const std::string& name)
{
    const std::string path = installed.dir.path("out/" + name);
    const ProcessResult run = run_process({program, installed.input, path});
    return {run.exit_code, run.text(), file_exists(path) ? read_file_bytes(path) : Bytes{}};
}

ProcessResult show(const std::string& program, const Installed& installed, const std::string& capture)
{
    std::vector<std::string> environment = {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_KEY_AT_MS=150"};
    if (!capture.empty()) environment.push_back("KRF_CAPTURE=" + installed.dir.path("out/" + capture));
    return run_process({program, installed.input}, environment);
}

struct Refusal {
    const char* name;
    const char* module;  // copied into place, "" none
    const char* reason;  // the message's end, after the module's path
};

class VideoModuleRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(VideoModuleRefusal, FailsTheVideoInOneLineAndLeavesTheFlcAndThePlaybackAlone)
{
    const Refusal& refusal = GetParam();
    Installed installed;
    if (*refusal.module) fs::copy_file(refusal.module, installed.module);
    const std::string message = "Unable to write output file: the video writer did not load: " + installed.module +
                                refusal.reason;

    const Export gif = export_to(installed.export_program, installed, "out.gif");
    EXPECT_EQ(gif.exit_code, 255);
    EXPECT_EQ(gif.output, message);
    EXPECT_EQ(installed.outputs(), std::set<std::string>{}) << "nothing, not even a hidden file, is left";

    const Export copied = export_to(installed.export_program, installed, "copied.flc");
    const Export built = export_to(KRFEXPORT_PATH, installed, "built.flc");
    EXPECT_EQ(copied.exit_code, 0) << copied.output;
    EXPECT_EQ(built.exit_code, 0) << built.output;
    EXPECT_FALSE(copied.file.empty());
    EXPECT_EQ(copied.file, built.file);
    fs::remove(installed.dir.path("out/copied.flc"));
    fs::remove(installed.dir.path("out/built.flc"));

    const ProcessResult captured = show(installed.show_program, installed, "out.mkv");
    EXPECT_EQ(captured.exit_code, 255);
    EXPECT_EQ(captured.errors, "krfshow: KRF_CAPTURE=" + installed.dir.path("out/out.mkv") + ": " + message + "\n");
    EXPECT_EQ(installed.outputs(), std::set<std::string>{});

    const ProcessResult played = show(installed.show_program, installed, "");
    EXPECT_EQ(played.exit_code, 0) << played.errors;
    EXPECT_EQ(played.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, VideoModuleRefusal,
    testing::Values(Refusal{"missing", "", ": cannot open shared object file: No such file or directory"},
                    Refusal{"other_build", VIDEO_MODULE_OTHER_BUILD_PATH, " is of another build than the program"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// With the module in its installed place, the copies write what the programs
// built write: krfexport's GIF byte for byte, krfshow's capture a video.
TEST(VideoModule, IsFoundFromTheProgramsOwnFile)
{
    Installed installed;
    fs::copy_file(VIDEO_MODULE_PATH, installed.module);
    const Export built = export_to(KRFEXPORT_PATH, installed, "built.gif");
    ASSERT_EQ(built.exit_code, 0) << built.output;
    const Export copied = export_to(installed.export_program, installed, "copied.gif");
    EXPECT_EQ(copied.exit_code, 0) << copied.output;
    EXPECT_EQ(copied.file, built.file);
    EXPECT_EQ(std::string(copied.file.begin(), copied.file.begin() + 6), "GIF89a");

    const ProcessResult captured = show(installed.show_program, installed, "out.gif");
    EXPECT_EQ(captured.exit_code, 0) << captured.errors;
    const Bytes capture = read_file_bytes(installed.dir.path("out/out.gif"));
    EXPECT_EQ(std::string(capture.begin(), capture.begin() + 6), "GIF89a");
}

// krfexport and krfshow start without libav: the dynamic loader's list of
// what it loads for each program names none of it.
TEST(VideoModule, ProgramsLoadNoLibavAtStart)
{
    for (const char* program : {KRFEXPORT_PATH, KRFSHOW_PATH}) {
        const ProcessResult listed = run_process({program}, {"LD_TRACE_LOADED_OBJECTS=1"});
        ASSERT_EQ(listed.exit_code, 0) << listed.errors;
        ASSERT_NE(listed.text().find("libc.so"), std::string::npos) << listed.text();
        for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale"})
            EXPECT_EQ(listed.text().find(library), std::string::npos) << library << " in " << program << "\n"
                                                                      << listed.text();
    }
}

}  // namespace
