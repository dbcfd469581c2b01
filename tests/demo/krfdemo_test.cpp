// krfdemo, run as a process: the animation it writes (the same bytes every
// run, a loop that ffmpeg decodes without a fault) and its exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_io.h"
#include "flic_peers.h"
#include "flic_writer.h"

namespace {

constexpr int DEMO_FRAMES = 300;

TEST(Krfdemo, WritesTheSameLoopingAnimationEveryRun)
{
    TempDir dir;
    const std::string path = dir.path("demo.flc");
    ASSERT_EQ(run_process({KRFDEMO_PATH, path}).exit_code, 0);
    ASSERT_EQ(run_process({KRFDEMO_PATH, dir.path("again.flc")}).exit_code, 0);
    const Bytes bytes = read_file_bytes(path);
    ASSERT_EQ(bytes, read_file_bytes(dir.path("again.flc")));

    ByteReader in(bytes);
    const FlicHeader header = flic_read_header(in);
    EXPECT_EQ(header.size, bytes.size());
    EXPECT_EQ(header.type, FLIC_TYPE_FLC);
    EXPECT_EQ(header.frames, DEMO_FRAMES);
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 200);
    EXPECT_EQ(header.depth, 8);
    EXPECT_EQ(header.speed, 70u);

    // Palette and BYTE_RUN first; then a DELTA_FLC in every frame, after a
    // COLOR_256 in some of them; one frame more than the header counts: the ring frame.
    const auto frames = walk_frames(bytes);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(DEMO_FRAMES + 1));
    EXPECT_EQ(chunk_types_of(frames[0]), (std::vector<std::uint16_t>{FLIC_COLOR_256, FLIC_BYTE_RUN}));
    int palette_changes = 0;
    for (std::size_t n = 1; n < frames.size(); ++n) {
        const auto types = chunk_types_of(frames[n]);
        const bool delta_only = types == std::vector<std::uint16_t>{FLIC_DELTA_FLC};
        const bool colour_and_delta = types == std::vector<std::uint16_t>{FLIC_COLOR_256, FLIC_DELTA_FLC};
        EXPECT_TRUE(delta_only || colour_and_delta) << "frame " << n;
        palette_changes += colour_and_delta;
    }
    EXPECT_GT(palette_changes, 50);
    EXPECT_LT(palette_changes, DEMO_FRAMES);

    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    const Decoded decoded = ffmpeg_decode(path, 320, 200);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.errors, "");
    ASSERT_EQ(decoded.pixels.size(), static_cast<std::size_t>(DEMO_FRAMES + 1));
    // The ring frame leads back to the first image, colours and all.
    EXPECT_EQ(first_difference(decoded.pixels[DEMO_FRAMES], decoded.pixels[0], 320), "");
    EXPECT_EQ(decoded.palettes[DEMO_FRAMES], decoded.palettes[0]);
    // Something moves from frame to frame.
    for (int n = 1; n < DEMO_FRAMES; ++n) EXPECT_NE(decoded.pixels[n], decoded.pixels[n - 1]) << "frame " << n;
}

TEST(Krfdemo, WrongArgumentsAndUnwritableOutput)
{
    TempDir dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{KRFDEMO_PATH}, std::vector<std::string>{KRFDEMO_PATH, "a.flc", "b.flc"}}) {
        const ProcessResult run = run_process(arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments.size() - 1 << " arguments";
        EXPECT_EQ(run.errors.rfind("Usage: krfdemo OUTPUT.flc\n", 0), 0u) << run.errors;
    }
    // A name that begins with '-' is an option, never the output: nothing is
    // written under it; ./-name is the file of that name.
    const auto in_dir = [&](const std::string& name) {
        return run_process({"sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", dir.path(""), KRFDEMO_PATH, name});
    };
    for (const std::string name : {"-x.flc", "--output=a.flc", "-", "--"}) {
        const ProcessResult refused = in_dir(name);
        EXPECT_EQ(refused.exit_code, 2) << name;
        EXPECT_EQ(refused.errors,
                  "krfdemo: " + name + " is an option, not an output name (a file of that name is ./" + name + ")\n");
        EXPECT_FALSE(file_exists(dir.path(name))) << name;
    }
    ASSERT_EQ(in_dir("./-x.flc").exit_code, 0);
    EXPECT_TRUE(file_exists(dir.path("-x.flc")));

    const std::string unwritable = dir.path("no/such/folder/demo.flc");
    const ProcessResult run = run_process({KRFDEMO_PATH, unwritable});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "krfdemo: cannot write " + unwritable + "\n");
}

}  // namespace
