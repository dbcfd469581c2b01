// krfmake's media module (media/media_module.h), with krfmake as a process: a
// copy of the program in a folder laid out as the package installs it, beside
// a module that is missing, damaged, of another build or the real one; an
// FLI/FLC input never needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flic_writer.h"
#include "krf_reader.h"
#include "peers.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture of 4 x 2 pixels as a binary PPM, which only the module reads.
Bytes picture()
{
    const std::string head = "P6\n4 2\n255\n";
    Bytes bytes(head.begin(), head.end());
    for (int p = 0; p < 8; ++p) bytes.insert(bytes.end(), {std::uint8_t(p * 30), std::uint8_t(255 - p * 30), 7});
    return bytes;
}

// An FLI of two images of 8 x 4 pixels.
Bytes animation()
{
    std::vector<FlicImage> images(2);
    for (int i = 0; i < 2; ++i) {
        images[i].palette.assign(768, 0);
        for (int c = 0; c < 256; ++c) images[i].palette[3 * c] = static_cast<std::uint8_t>(c);
        for (int p = 0; p < 32; ++p) images[i].pixels.push_back(static_cast<std::uint8_t>(p * (i + 1)));
    }
    return flic_build(flic_animation(FLIC_TYPE_FLI, 8, 4, 5, images, false));
}

// The program copied to bin/ of a folder, and where it looks for the module.
struct Installed {
    TempDir dir;
    std::string program = dir.path("bin/krfmake");
    std::string module = fs::path(dir.path("bin/" KRF_MEDIA_MODULE_FROM_PROGRAM)).lexically_normal().string();

    Installed()
    {
        fs::create_directories(fs::path(program).parent_path());
        fs::create_directories(fs::path(module).parent_path());
        fs::copy_file(KRFMAKE_PATH, program);
    }
};

// What the program built makes of `input`: its exit code and the KRF file.
struct Conversion {
    int exit_code;
    std::string output;
    Bytes krf;
};

Conversion convert(const std::string& program, const TempDir& dir, const std::string& input, const std::string& name)
{
    const std::string krf = dir.path(name);
    const ProcessResult run = run_process({program, input, krf});
    return {run.exit_code, run.text(), file_exists(krf) ? read_file_bytes(krf) : Bytes{}};
}

struct Refusal {
    const char* name;
    const char* module;  // copied into place, "" none, "-" bytes that are no library
    const char* reason;  // the message's end, after the module's path
};

class MediaModuleRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(MediaModuleRefusal, EndsTheConversionInOneLineAndLeavesTheFliPathAlone)
{
    const Refusal& refusal = GetParam();
    Installed installed;
    if (std::string(refusal.module) == "-")
        write_bytes(installed.module, Bytes(256, 'x'));
    else if (*refusal.module)
        fs::copy_file(refusal.module, installed.module);

    const std::string in = installed.dir.write("in.ppm", picture());
    const Conversion picture_run = convert(installed.program, installed.dir, in, "picture.krf");
    EXPECT_EQ(picture_run.exit_code, 255);
    EXPECT_EQ(picture_run.output, "Unable to convert " + in + ": the media input did not load: " + installed.module + refusal.reason);
    EXPECT_FALSE(file_exists(installed.dir.path("picture.krf")));

    const std::string fli = installed.dir.write("in.fli", animation());
    const Conversion copied = convert(installed.program, installed.dir, fli, "copied.krf");
    const Conversion built = convert(KRFMAKE_PATH, installed.dir, fli, "built.krf");
    EXPECT_EQ(copied.exit_code, 0) << copied.output;
    EXPECT_EQ(built.exit_code, 0) << built.output;
    EXPECT_FALSE(copied.krf.empty());
    EXPECT_EQ(copied.krf, built.krf);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, MediaModuleRefusal,
    testing::Values(Refusal{"missing", "", ": cannot open shared object file: No such file or directory"},
                    Refusal{"not_a_library", "-", ": invalid ELF header"},
                    Refusal{"no_entry", MEDIA_MODULE_NO_ENTRY_PATH, ": undefined symbol: krf_media_entry"},
                    Refusal{"other_version", MEDIA_MODULE_OTHER_VERSION_PATH, " is of another build than the program"},
                    Refusal{"other_build", MEDIA_MODULE_OTHER_BUILD_PATH, " is of another build than the program"},
                    Refusal{"unbound_call", MEDIA_MODULE_UNBOUND_CALL_PATH,
                            ": undefined symbol: _ZN7krfmake31media_double_call_of_no_programEv"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The module found from the program's own file: in its installed place beside
// a copy of the program, and through a symlink to the program that lies in
// another folder.
TEST(MediaModule, IsFoundFromTheProgramsOwnFile)
{
    Installed installed;
    fs::copy_file(MEDIA_MODULE_PATH, installed.module);
    const std::string in = installed.dir.write("in.ppm", picture());
    const Conversion built = convert(KRFMAKE_PATH, installed.dir, in, "built.krf");
    ASSERT_EQ(built.exit_code, 0) << built.output;
    ASSERT_EQ(std::string(built.krf.begin(), built.krf.begin() + 6), "KRFNIM");

    const Conversion copied = convert(installed.program, installed.dir, in, "copied.krf");
    EXPECT_EQ(copied.exit_code, 0) << copied.output;
    EXPECT_EQ(copied.krf, built.krf);

    fs::create_directories(installed.dir.path("elsewhere"));
    fs::create_symlink(KRFMAKE_PATH, installed.dir.path("elsewhere/krfmake"));
    const Conversion linked = convert(installed.dir.path("elsewhere/krfmake"), installed.dir, in, "linked.krf");
    EXPECT_EQ(linked.exit_code, 0) << linked.output;
    EXPECT_EQ(linked.krf, built.krf);
}

// krfmake starts without the media module's libraries: the dynamic loader's
// list of what it loads for the program names none of them.
TEST(MediaModule, KrfmakeLoadsNoMediaLibraryAtStart)
{
    const ProcessResult listed = run_process({KRFMAKE_PATH}, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    ASSERT_NE(listed.text().find("libc.so"), std::string::npos) << listed.text();
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libimagequant", "libgomp"})
        EXPECT_EQ(listed.text().find(library), std::string::npos) << library << " in\n" << listed.text();
}

}  // namespace
