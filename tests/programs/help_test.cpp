// -h and --help, every program's usual first try: each answers with its own
// usage text (the one it gives with no arguments) on standard output and exit
// code 0, and does nothing else, wherever the option stands among files that
// would otherwise be read or written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flic_writer.h"
#include "peers.h"
#include "temp_dir.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    std::vector<std::string> files;  // the arguments of a real run, in the test's folder
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const Program programs[] = {
    {"krfmake", KRFMAKE_PATH, {"IN.flc", "OUT.krf"}},
    {"krfshow", KRFSHOW_PATH, {"IN.flc"}},
    {"krfexport", KRFEXPORT_PATH, {"IN.flc", "OUT.flc"}},
    {"krfinfo", KRFINFO_PATH, {"IN.flc"}},
    {"krfthumb", KRFTHUMB_PATH, {"IN.flc", "OUT.png"}},
    {"krfdemo", KRFDEMO_PATH, {"OUT.flc"}},
};

// krfshow on no display at all: its usage text needs none.
const std::vector<std::string> environment = {"KRF_VIDEO=headless"};

class Help : public testing::TestWithParam<Program> {};

TEST_P(Help, GivesTheUsageTextAndExitCodeZero)
{
    const Program& p = GetParam();
    // The usage text as the program gives it with no arguments (krfdemo on
    // standard error, as a mistake, with exit code 2).
    const ProcessResult bare = run_process({p.path}, environment);
    const std::string usage = p.name == std::string("krfdemo") ? bare.errors : bare.text();
    ASSERT_NE(usage.find("sage: "), std::string::npos) << p.name << " gave no usage text: " << usage;

    TempDir dir;
    const std::vector<FlicImage> image = {
        FlicImage{std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(FLIC_PALETTE_SIZE, 40)}};
    ASSERT_TRUE(flic_write_file(dir.path("IN.flc"), flic_build(flic_animation(FLIC_TYPE_FLC, 8, 4, 10, image, true))));
    std::vector<std::string> files;
    for (const std::string& file : p.files) files.push_back(dir.path(file));

    for (const char* help : {"-h", "--help"}) {
        // Alone, after the files, and before them.
        std::vector<std::vector<std::string>> runs = {{p.path, help}, {p.path}, {p.path, help}};
        runs[1].insert(runs[1].end(), files.begin(), files.end());
        runs[1].push_back(help);
        runs[2].insert(runs[2].end(), files.begin(), files.end());
        for (const std::vector<std::string>& argv : runs) {
            std::string line;
            for (const std::string& a : argv) line += " " + a;
            const ProcessResult run = run_process(argv, environment);
            EXPECT_EQ(run.exit_code, 0) << line << "\n" << run.text() << run.errors;
            EXPECT_EQ(run.text(), usage) << line;
            EXPECT_EQ(run.errors, "") << line;
            for (const std::string& file : files)
                EXPECT_TRUE(file.ends_with("IN.flc") || !file_exists(file)) << line << " wrote " << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, Help, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

// After "--", which ends krfinfo's and krfthumb's options, -h is a file's name.
TEST(Help, AfterTheEndOfOptionsIsAFileName)
{
    TempDir dir;
    const ProcessResult info = run_process({KRFINFO_PATH, "--", "-h"});
    EXPECT_EQ(info.exit_code, 1) << info.text();
    EXPECT_EQ(info.text().rfind("-h:\n", 0), 0u) << info.text();
    const ProcessResult thumb = run_process({KRFTHUMB_PATH, "--", "-h", dir.path("OUT.png")});
    EXPECT_EQ(thumb.exit_code, 255) << thumb.text();
    EXPECT_EQ(thumb.text(), "File not found -h");
}

}  // namespace
