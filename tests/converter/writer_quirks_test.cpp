// Chunks as other writers lay them out, which every peer reads: DELTA_FLI
// lines that pass over more than 255 pixels with packets of skip 255 and
// size 0 (a size of 0 carries no byte), and FLI_COPY chunks whose size falls
// 2 bytes short of their pixels, inside a frame whose own size holds them.
// Each fixture's images are checked against the picture its packets make and,
// where ffmpeg reads the chunk, against ffmpeg's frames.
#include <gtest/gtest.h>

#include <numeric>

#include "byte_io.h"
#include "flic_peers.h"
#include "flic_writer.h"
#include "krf_reader.h"
#include "krfmake_run.h"

namespace {

// A DELTA_FLI line: its packet count, then skip and size bytes and the bytes
// they carry, as a writer lays them out.
using Line = Bytes;

FlicChunk delta_fli(std::uint16_t first_line, const std::vector<Line>& lines)
{
    FlicChunk chunk{FLIC_DELTA_FLI, {}, {}};
    append_le16(chunk.payload, first_line);
    append_le16(chunk.payload, static_cast<std::uint16_t>(lines.size()));
    for (const Line& line : lines) chunk.payload.insert(chunk.payload.end(), line.begin(), line.end());
    return chunk;
}

// An FLI_COPY chunk of `pixels` whose size field says `short_by` bytes fewer.
FlicChunk short_copy(const Bytes& pixels, std::uint32_t short_by)
{
    return {FLIC_FLI_COPY, pixels, static_cast<std::uint32_t>(FLIC_CHUNK_HEADER_SIZE + pixels.size() - short_by)};
}

FlicFrame frame_of(std::vector<FlicChunk> chunks)
{
    FlicFrame frame;
    frame.chunks = std::move(chunks);
    return frame;
}

Bytes palette()
{
    Bytes rgb(FLIC_PALETTE_SIZE);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 29 % 64);
    return rgb;
}

Bytes gradient(std::size_t size)
{
    Bytes pixels(size);
    for (std::size_t i = 0; i < size; ++i) pixels[i] = static_cast<std::uint8_t>(i % 200 + 20);
    return pixels;
}

// `picture` with `values` written from pixel (x, y) on.
Bytes painted(Bytes picture, int width, int x, int y, const Bytes& values)
{
    std::copy(values.begin(), values.end(), picture.begin() + y * width + x);
    return picture;
}

struct QuirkCase {
    const char* name;
    std::uint16_t type;
    int width, height;
    std::vector<FlicFrame> frames;
    std::vector<Bytes> images;  // the picture after each frame; none when refused
    bool ffmpeg_reads;          // ffmpeg decodes these chunks (it skips a short FLI_COPY)
    const char* refusal = nullptr;
};

void PrintTo(const QuirkCase& c, std::ostream* out) { *out << c.name; }

// 640 pixels a line, as wide as the real files' lines that chain skips.
constexpr int wide = 640, rows = 3;
const Bytes base = gradient(wide * rows);

FlicFrame first_frame(std::uint16_t type)
{
    return frame_of({type == FLIC_TYPE_FLI ? flic_color_64(palette()) : flic_color_256(palette()),
                     flic_byte_run(base, wide, rows)});
}

QuirkCase skip_case(const char* name, std::uint16_t type, std::vector<FlicChunk> deltas, std::vector<Bytes> images)
{
    QuirkCase c{name, type, wide, rows, {first_frame(type)}, {base}, true};
    for (FlicChunk& delta : deltas) c.frames.push_back(frame_of({std::move(delta)}));
    c.images.insert(c.images.end(), images.begin(), images.end());
    return c;
}

// Skips of 255 with size 0, then a copy of 3 at pixel 300.
const Bytes past_255 = painted(base, wide, 300, 0, {1, 2, 3});
// Two in a row, then a fill of 4 at 610 on line 1.
const Bytes several = painted(past_255, wide, 610, 1, {9, 9, 9, 9});
// A copy at the start of line 0, and skips that run to its end (exactly 640 on
// line 1), then line 2 starting where it should.
const Bytes at_the_end = painted(painted(base, wide, 5, 0, {7, 8}), wide, 0, 2, {4});
// Copies and fills between the skips, and a size 0 after a skip of 0.
const Bytes mixed =
    painted(painted(painted(base, wide, 3, 1, {1, 2}), wide, 270, 1, {5, 5, 5, 5, 5}), wide, 531, 1, {7, 8, 9});

constexpr int cel = 14;  // an Animator Pro cel of 14 x 14, 196 pixels in a chunk of size 200
const Bytes cel_pixels = gradient(cel * cel);

std::vector<QuirkCase> quirk_cases()
{
    std::vector<QuirkCase> cases;
    for (const std::uint16_t type : {FLIC_TYPE_FLI, FLIC_TYPE_FLC}) {
        const bool fli = type == FLIC_TYPE_FLI;
        cases.push_back(skip_case(fli ? "skip_past_255_fli" : "skip_past_255_flc", type,
                                  {delta_fli(0, {{2, 255, 0, 45, 3, 1, 2, 3}}),
                                   delta_fli(1, {{3, 255, 0, 255, 0, 100, 0xFC, 9}})},
                                  {past_255, several}));
        cases.push_back(skip_case(fli ? "skips_to_the_line_end_fli" : "skips_to_the_line_end_flc", type,
                                  {delta_fli(0, {{3, 5, 2, 7, 8, 255, 0, 255, 0},
                                                 {3, 255, 0, 255, 0, 130, 0},
                                                 {1, 0, 1, 4}})},
                                  {at_the_end}));
        cases.push_back(skip_case(fli ? "skips_among_copies_and_fills_fli" : "skips_among_copies_and_fills_flc",
                                  type,
                                  {delta_fli(1, {{6, 3, 2, 1, 2, 255, 0, 10, 0xFB, 5, 255, 0, 0, 0, 1, 3, 7, 8, 9}})},
                                  {mixed}));
    }

    const Bytes dot = painted(cel_pixels, cel, 13, 13, {0});
    const FlicChunk cel_colours = flic_color_256(palette());
    // The frame ends right after the pixels, as in the cels.
    cases.push_back({"fli_copy_short_by_2_alone", FLIC_TYPE_FLC, cel, cel,
                     {frame_of({cel_colours, short_copy(cel_pixels, 2)})}, {cel_pixels}, false});
    // The next chunk and the next frame begin after the pixels.
    cases.push_back({"fli_copy_short_by_2_then_a_chunk", FLIC_TYPE_FLC, cel, cel,
                     {frame_of({cel_colours, short_copy(cel_pixels, 2), flic_delta_flc(cel_pixels, dot, cel, cel)}),
                      frame_of({flic_delta_flc(dot, cel_pixels, cel, cel)})},
                     {dot, cel_pixels}, false});
    // A frame whose size ends it where the chunk's size does: the pixels
    // are not the frame's.
    QuirkCase beyond{"fli_copy_short_by_2_past_its_frame", FLIC_TYPE_FLC, cel, cel,
                     {frame_of({cel_colours, short_copy(cel_pixels, 2)})}, {}, false,
                     "FLI_COPY chunk is smaller than the frame"};
    beyond.frames[0].size = static_cast<std::uint32_t>(FLIC_FRAME_HEADER_SIZE + 6 + cel_colours.payload.size() +
                                                       FLIC_CHUNK_HEADER_SIZE + cel_pixels.size() - 2);
    cases.push_back(beyond);
    return cases;
}

class WriterQuirks : public testing::TestWithParam<QuirkCase> {};

TEST_P(WriterQuirks, ConvertToThePictureTheirPixelsMake)
{
    const QuirkCase& c = GetParam();
    FlicFile flic;
    flic.type = c.type;
    flic.width = static_cast<std::uint16_t>(c.width);
    flic.height = static_cast<std::uint16_t>(c.height);
    flic.speed = c.type == FLIC_TYPE_FLI ? 5 : 70;
    flic.frames = c.frames;
    TempDir dir;
    const std::string input = dir.write(c.type == FLIC_TYPE_FLI ? "in.fli" : "in.flc", flic_build(flic));
    const RunResult run = run_krfmake({input, dir.path("out.krf")});

    if (c.refusal) {
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output.substr(run.output.rfind('\n') + 1), c.refusal);
        EXPECT_FALSE(file_exists(dir.path("out.krf")));
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::string error;
    const auto krf = parse_krf(read_file_bytes(dir.path("out.krf")), &error);
    ASSERT_TRUE(krf) << error;
    const auto images = replay_krf(*krf, &error);
    ASSERT_TRUE(images) << error;
    ASSERT_EQ(images->size(), c.images.size());
    for (std::size_t k = 0; k < images->size(); ++k)
        EXPECT_EQ(first_difference((*images)[k].pixels, c.images[k], c.width), "") << "frame " << k;

    if (!c.ffmpeg_reads) return;
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    const Decoded peer = ffmpeg_decode(input, c.width, c.height);
    ASSERT_EQ(peer.pixels.size(), images->size()) << peer.errors;
    for (std::size_t k = 0; k < images->size(); ++k)
        EXPECT_EQ(first_difference((*images)[k].pixels, peer.pixels[k], c.width), "") << "ffmpeg's frame " << k;
}

INSTANTIATE_TEST_SUITE_P(Converter, WriterQuirks, testing::ValuesIn(quirk_cases()),
                         [](const testing::TestParamInfo<QuirkCase>& info) { return std::string(info.param.name); });

}  // namespace
