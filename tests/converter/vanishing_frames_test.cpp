// Frames that once vanished or came out of order on the way through krfmake:
// frames with no chunk, frames with colours only, a colour chunk after the
// image chunk, two image chunks in one frame, frames whose picture a BLACK or
// FLI_COPY chunk alone gives. Each input frame must end with exactly one
// image record, after its palette records, so that the KRF file, image after
// image at one delay each, shows ffmpeg's decoding of every frame at its
// timestamp, in its own colours.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "flic_peers.h"
#include "flic_writer.h"
#include "krf_reader.h"
#include "krfmake_run.h"

namespace {

// FLI_COPY lines are whole multiples of 4 bytes, as ffmpeg wants them.
constexpr int width = 16, height = 8;
constexpr std::uint32_t flc_speed_ms = 50;
constexpr std::uint32_t fli_speed = 4;  // 1/70 s

Bytes picture(int seed)
{
    Bytes pixels(width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * (seed + 3) + seed);
    return pixels;
}

// 8-bit colours (COLOR_256) or 6-bit ones (COLOR_64), different for each seed.
Bytes palette(int seed, bool six_bits = false)
{
    Bytes rgb(FLIC_PALETTE_SIZE);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 37 + seed * 101);
    if (six_bits)
        for (std::uint8_t& v : rgb) v &= 63;
    return rgb;
}

const Bytes black(width* height, 0);

FlicFrame frame_of(std::vector<FlicChunk> chunks)
{
    FlicFrame frame;
    frame.chunks = std::move(chunks);
    return frame;
}

FlicChunk delta(int from, int to) { return flic_delta_flc(picture(from), picture(to), width, height); }
FlicChunk colours(int from, int to) { return flic_color_changes(FLIC_COLOR_256, palette(from), palette(to)); }

struct VanishingCase {
    const char* name;
    std::function<std::vector<FlicFrame>()> frames;
    std::uint16_t type = FLIC_TYPE_FLC;
};

void PrintTo(const VanishingCase& c, std::ostream* out) { *out << c.name; }

const VanishingCase cases[] = {
    {"empty_frames",
     [] {
         return std::vector<FlicFrame>{frame_of({flic_color_256(palette(0)), flic_byte_run(picture(1), width, height)}),
                                       frame_of({}), frame_of({}), frame_of({delta(1, 2)}), frame_of({})};
     }},
    {"palette_only_frames",
     [] {
         return std::vector<FlicFrame>{frame_of({flic_color_256(palette(0)), flic_byte_run(picture(1), width, height)}),
                                       frame_of({colours(0, 1)}), frame_of({colours(1, 2)}),
                                       frame_of({delta(1, 2)}), frame_of({colours(2, 0)})};
     }},
    {"palette_only_frames_fli",
     [] {
         return std::vector<FlicFrame>{
             frame_of({flic_color_64(palette(0, true)), flic_byte_run(picture(1), width, height)}),
             frame_of({flic_color_changes(FLIC_COLOR_64, palette(0, true), palette(1, true))}),
             frame_of({flic_color_changes(FLIC_COLOR_64, palette(1, true), palette(2, true))}),
             frame_of({flic_delta_fli(picture(1), picture(2), width, height)})};
     },
     FLIC_TYPE_FLI},
    {"colour_after_image",
     [] {
         return std::vector<FlicFrame>{frame_of({flic_byte_run(picture(1), width, height), flic_color_256(palette(0))}),
                                       frame_of({delta(1, 2), colours(0, 1)}), frame_of({delta(2, 3)})};
     }},
    {"two_image_chunks",
     [] {
         return std::vector<FlicFrame>{
             frame_of({flic_color_256(palette(0)), flic_byte_run(picture(1), width, height), delta(1, 2)}),
             frame_of({delta(2, 3), delta(3, 4)}), frame_of({delta(4, 5)})};
     }},
    {"colours_between_image_chunks",
     [] {
         return std::vector<FlicFrame>{frame_of({flic_color_256(palette(0)), flic_byte_run(picture(1), width, height)}),
                                       frame_of({delta(1, 2), colours(0, 1), delta(2, 3), colours(1, 2)}),
                                       frame_of({delta(3, 1)})};
     }},
    {"byte_run_then_fli_copy_black_and_an_empty_delta",
     [] {
         return std::vector<FlicFrame>{
             frame_of({flic_color_256(palette(0)), flic_byte_run(picture(1), width, height)}),
             frame_of({flic_copy(picture(2), width, height)}),
             frame_of({flic_black()}),
             frame_of({flic_delta_flc(black, black, width, height)})};
     }},
    {"black_first_frame",
     [] {
         return std::vector<FlicFrame>{
             frame_of({flic_color_256(palette(0)), flic_black()}),
             frame_of({flic_byte_run(picture(1), width, height)}),
             frame_of({delta(1, 2)})};
     }},
    {"fli_copy_frames_only",
     [] {
         return std::vector<FlicFrame>{frame_of({flic_color_256(palette(0)), flic_copy(picture(1), width, height)}),
                                       frame_of({flic_copy(picture(2), width, height)}),
                                       frame_of({flic_copy(picture(3), width, height)})};
     }},
};

// The records each frame must give: a palette record for each colour chunk,
// then one image record.
std::vector<std::uint8_t> expected_record_types(const std::vector<FlicFrame>& frames)
{
    std::vector<std::uint8_t> types;
    for (const FlicFrame& frame : frames) {
        for (const FlicChunk& chunk : frame.chunks)
            if (chunk.type == FLIC_COLOR_256 || chunk.type == FLIC_COLOR_64) types.push_back(RECORD_PALETTE);
        types.push_back(RECORD_IMAGE);
    }
    return types;
}

class VanishingFrames : public testing::TestWithParam<VanishingCase> {};

TEST_P(VanishingFrames, EveryFrameIsOneImageShownAtItsTimeAsFfmpegDecodesIt)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    const VanishingCase& c = GetParam();
    FlicFile flic;
    flic.type = c.type;
    flic.width = width;
    flic.height = height;
    flic.speed = c.type == FLIC_TYPE_FLC ? flc_speed_ms : fli_speed;
    flic.frames = c.frames();
    TempDir dir;
    const std::string input = dir.write("in.flc", flic_build(flic));
    const RunResult run = run_krfmake({input, dir.path("out.krf")});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    std::string error;
    const auto krf = parse_krf(read_file_bytes(dir.path("out.krf")), &error);
    ASSERT_TRUE(krf) << error;
    std::vector<std::uint8_t> types;
    for (const KrfRecord& record : krf->records) types.push_back(record.header.type);
    EXPECT_EQ(types, expected_record_types(flic.frames)) << "one image record at the end of every frame";
    const auto images = replay_krf(*krf, &error);
    ASSERT_TRUE(images) << error;

    // Image k of the KRF file is shown from k x the delay; ffmpeg shows
    // source frame k from k x the source's speed (1/70 s in an FLI, whose
    // delay krfmake takes as speed x 14 ms).
    const Decoded peer = ffmpeg_decode(input, width, height);
    const std::vector<std::int64_t> times = ffmpeg_frame_times_ms(input);
    ASSERT_EQ(peer.pixels.size(), flic.frames.size()) << peer.errors;
    ASSERT_EQ(times.size(), flic.frames.size());
    ASSERT_EQ(images->size(), flic.frames.size()) << "one image record per frame";
    EXPECT_EQ(krf->header.delay, c.type == FLIC_TYPE_FLC ? flc_speed_ms : fli_speed * 14);
    for (std::size_t k = 0; k < images->size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const double source_ms = c.type == FLIC_TYPE_FLC ? double(flc_speed_ms) : fli_speed * 1000.0 / 70;
        EXPECT_EQ(times[k], std::llround(static_cast<double>(k) * source_ms)) << "ffmpeg's timestamp";
        EXPECT_EQ(first_difference((*images)[k].pixels, peer.pixels[k], width), "");
        Bytes peer_palette = peer.palettes[k];
        for (std::uint8_t& value : peer_palette) value >>= 2;  // 8 bits to 6
        EXPECT_EQ((*images)[k].palette, peer_palette);
    }
}

INSTANTIATE_TEST_SUITE_P(Converter, VanishingFrames, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<VanishingCase>& info) { return std::string(info.param.name); });

}  // namespace
