// The programs on a user's terminal: with a pseudo-terminal as standard
// output, what reaches it is the text that the same run writes to a pipe (no
// escape sequence, no cleared screen), for the usage texts, a conversion, a
// playback, fatal errors and a playback with no display; a message that ends
// without a line end (fatal_error's, as the programs print them to a pipe)
// gets one on the terminal, so that the shell's prompt starts on its own line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flic_writer.h"
#include "peers.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Four images of 32 x 20 that move, in one palette.
Bytes small_flc()
{
    std::vector<FlicImage> images;
    for (int f = 0; f < 4; ++f) {
        FlicImage image{Bytes(32 * 20), Bytes(FLIC_PALETTE_SIZE)};
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<std::uint8_t>((i % 32 + static_cast<std::size_t>(f)) / 4 % 8);
        for (std::size_t e = 0; e < image.palette.size(); ++e) image.palette[e] = static_cast<std::uint8_t>(e % 64 * 4);
        images.push_back(std::move(image));
    }
    return flic_build(flic_animation(FLIC_TYPE_FLC, 32, 20, 10, images, true));
}

// The headless playback of a real run: a key after 200 ms, in virtual time.
const std::vector<std::string> headless = {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_KEY_AT_MS=200"};
// The default SDL window with nothing to open it on: the run goes on headless
// in real time, with the platform's notice, until the key at 200 ms.
const std::vector<std::string> no_display = {"KRF_VIDEO", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                             "KRF_KEY_AT_MS=200"};

struct TerminalCase {
    const char* name;
    std::vector<std::string> argv;  // "IN.flc", "IN.krf", "OUT.krf", "BAD.krf": files of the test's folder
    std::vector<std::string> environment;
    int exit_code;
    const char* text;  // what the terminal must show; nullptr: what a pipe gets
    const char* piped = nullptr;  // what a pipe must get, where the case names it
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

const TerminalCase terminal_cases[] = {
    {"krfmake_usage", {KRFMAKE_PATH}, {}, 0, nullptr},
    {"krfmake_conversion", {KRFMAKE_PATH, "IN.flc", "OUT.krf"}, {}, 0, nullptr},
    {"krfmake_refusal",
     {KRFMAKE_PATH, "IN.flc", "OUT.krf", "-V3"},
     {},
     255,
     "The only versions available is 1 and 2. Use -V1 or -V2\n",
     "The only versions available is 1 and 2. Use -V1 or -V2"},
    {"krfmake_missing_input",
     {KRFMAKE_PATH, "NONE.flc", "OUT.krf"},
     {},
     255,
     "File not found NONE.flc\n",
     "File not found NONE.flc"},
    {"krfshow_usage", {KRFSHOW_PATH}, headless, 0, nullptr},
    {"krfshow_headless_playback", {KRFSHOW_PATH, "IN.krf"}, headless, 0, ""},
    {"krfshow_damaged_file", {KRFSHOW_PATH, "BAD.krf"}, headless, 255, "Not a KRFNIM file\n", "Not a KRFNIM file"},
    {"krfshow_no_display",
     {KRFSHOW_PATH, "IN.krf"},
     no_display,
     0,
     "krfshow: no display for a window; playing without one for 200 ms (KRF_KEY_AT_MS; Ctrl+C ends sooner)\n"},
    {"krfexport_usage", {KRFEXPORT_PATH}, {}, 0, nullptr},
    {"krfexport_damaged_file",
     {KRFEXPORT_PATH, "BAD.krf", "OUT.gif"},
     {},
     255,
     "Not a KRFNIM file\n",
     "Not a KRFNIM file"},
};

class OnATerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(OnATerminal, ShowsOnlyTheProgramsOwnText)
{
    const TerminalCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(flic_write_file(dir.path("IN.flc"), small_flc()));
    ASSERT_EQ(run_process({KRFMAKE_PATH, dir.path("IN.flc"), dir.path("IN.krf")}).exit_code, 0);
    dir.write("BAD.krf", Bytes{'K', 'R', 'F', 'X'});
    std::vector<std::string> argv = c.argv;
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (argv[i].find('.') != std::string::npos) argv[i] = dir.path(argv[i]);

    const ProcessResult piped = run_process(argv, c.environment);
    ASSERT_TRUE(piped.output.empty() || piped.errors.empty()) << "one stream, so that the order is plain";
    const std::string pipe_text = piped.text() + piped.errors;
    const ProcessResult terminal = run_on_terminal(argv, c.environment);
    const std::string shown = terminal.text();

    EXPECT_EQ(terminal.exit_code, c.exit_code) << terminal.errors << shown;
    EXPECT_EQ(piped.exit_code, c.exit_code) << pipe_text;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\x1b'), 0) << "an escape sequence reached the terminal";
    // A message without a line end gets one on the terminal alone.
    const bool line_end_added = !pipe_text.empty() && pipe_text.back() != '\n';
    EXPECT_EQ(shown, line_end_added ? pipe_text + "\n" : pipe_text) << "the terminal gets what a pipe gets";
    // The texts that the cases name, with the test's folder taken out of the names.
    const auto named = [&](std::string text) {
        const std::string folder = dir.path("");
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.erase(at, folder.size());
        return text;
    };
    if (c.piped) {
        EXPECT_EQ(named(pipe_text), c.piped);
    }
    if (c.text) {
        EXPECT_EQ(named(shown), c.text);
    } else {
        EXPECT_FALSE(shown.empty()) << "a case that names no text of its own prints some";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, OnATerminal, testing::ValuesIn(terminal_cases),
                         [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

}  // namespace
