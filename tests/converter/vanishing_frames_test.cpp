// Frames whose picture comes from a BLACK or FLI_COPY chunk alone: each ends
// with an image record of its own, so that the KRF file replays to ffmpeg's
// decoding of the input frame by frame.
#include <gtest/gtest.h>

#include <functional>

#include "flic_peers.h"
#include "flic_writer.h"
#include "krf_reader.h"
#include "krfmake_run.h"

namespace {

// FLI_COPY lines are whole multiples of 4 bytes, as ffmpeg wants them.
constexpr int width = 16, height = 8;

Bytes picture(int seed)
{
    Bytes pixels(width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * (seed + 3) + seed);
    return pixels;
}

Bytes palette()
{
    Bytes rgb(FLIC_PALETTE_SIZE);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 37);
    return rgb;
}

const Bytes black(width* height, 0);

FlicFrame frame_of(std::vector<FlicChunk> chunks)
{
    FlicFrame frame;
    frame.chunks = std::move(chunks);
    return frame;
}

struct VanishingCase {
    const char* name;
    std::function<std::vector<FlicFrame>()> frames;
};

void PrintTo(const VanishingCase& c, std::ostream* out) { *out << c.name; }

const VanishingCase cases[] = {
    {"byte_run_then_fli_copy_black_and_an_empty_delta",
     [] {
         return std::vector<FlicFrame>{
             frame_of({flic_color_256(palette()), flic_byte_run(picture(1), width, height)}),
             frame_of({flic_copy(picture(2), width, height)}),
             frame_of({flic_black()}),
             frame_of({flic_delta_flc(black, black, width, height)})};
     }},
    {"black_first_frame",
     [] {
         return std::vector<FlicFrame>{
             frame_of({flic_color_256(palette()), flic_black()}),
             frame_of({flic_byte_run(picture(1), width, height)}),
             frame_of({flic_delta_flc(picture(1), picture(2), width, height)})};
     }},
    {"fli_copy_frames_only",
     [] {
         return std::vector<FlicFrame>{frame_of({flic_color_256(palette()), flic_copy(picture(1), width, height)}),
                                       frame_of({flic_copy(picture(2), width, height)}),
                                       frame_of({flic_copy(picture(3), width, height)})};
     }},
};

class VanishingFrames : public testing::TestWithParam<VanishingCase> {};

TEST_P(VanishingFrames, EveryFrameIsOneImageAsFfmpegDecodesIt)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    FlicFile flic;
    flic.width = width;
    flic.height = height;
    flic.frames = GetParam().frames();
    TempDir dir;
    const std::string input = dir.write("in.flc", flic_build(flic));
    const RunResult run = run_krfmake({input, dir.path("out.krf")});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    std::string error;
    const auto krf = parse_krf(read_file_bytes(dir.path("out.krf")), &error);
    ASSERT_TRUE(krf) << error;
    const auto images = replay_krf(*krf, &error);
    ASSERT_TRUE(images) << error;
    const Decoded peer = ffmpeg_decode(input, width, height);
    ASSERT_EQ(peer.pixels.size(), flic.frames.size()) << peer.errors;
    ASSERT_EQ(images->size(), flic.frames.size()) << "one image record per frame";
    for (std::size_t f = 0; f < images->size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        EXPECT_EQ(first_difference((*images)[f].pixels, peer.pixels[f], width), "");
        Bytes peer_palette = peer.palettes[f];
        for (std::uint8_t& value : peer_palette) value >>= 2;  // 8 bits to 6
        EXPECT_EQ((*images)[f].palette, peer_palette);
    }
}

INSTANTIATE_TEST_SUITE_P(Converter, VanishingFrames, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<VanishingCase>& info) { return std::string(info.param.name); });

}  // namespace
