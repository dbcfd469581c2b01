// The FLI/FLC writer: every encoder, checked by decoding what it wrote with
// ffmpeg (and Pillow where ffmpeg falls short), and the file layout to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_fields.h"
#include "byte_io.h"
#include "flic_peers.h"
#include "flic_writer.h"

namespace {

// BYTE_RUN as a reader that counts packets by the line's count byte sees it:
// every line exactly `width` pixels, the payload used up exactly. ffmpeg
// counts pixels instead, so it would not notice a wrong count.
void expect_byte_run_counts(const FlicChunk& chunk, int width, int height)
{
    ASSERT_EQ(chunk.type, FLIC_BYTE_RUN);
    ByteReader in(chunk.payload);
    for (int y = 0; y < height; ++y) {
        const int packets = in.u8();
        int pixels = 0;
        for (int p = 0; p < packets; ++p) {
            const int count = in.s8();
            ASSERT_NE(count, 0) << "line " << y;
            if (count > 0) {
                in.u8();
                pixels += count;
            } else {
                in.skip(static_cast<std::size_t>(-count));
                pixels -= count;
            }
        }
        ASSERT_EQ(pixels, width) << "line " << y;
    }
    EXPECT_FALSE(in.failed());
    EXPECT_TRUE(in.at_end());
}

// ---------------------------------------------------------------- images

// The frame with its last column cleared.
Bytes without_last_column(Bytes frame, int width)
{
    for (std::size_t i = static_cast<std::size_t>(width) - 1; i < frame.size(); i += width) frame[i] = 0;
    return frame;
}


// A small deterministic generator (xorshift32), the same on every machine.
struct Rng {
    std::uint32_t state;
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// How the images of a case change from one to the next.
enum class Motion {
    random,  // rectangles (long runs), scattered pixels (long skips), whole lines, the last column
    comb,    // every fourth pixel of every line: more packets than a count byte holds
};

struct Animation {
    std::vector<Bytes> pixels;
    std::vector<Bytes> palettes;
};

Animation make_animation(int width, int height, int count, int colour_bits, Motion motion, std::uint32_t seed)
{
    Rng rng{seed};
    const int colour_limit = 1 << colour_bits;
    auto random_palette = [&] {
        Bytes palette(FLIC_PALETTE_SIZE);
        for (auto& v : palette) v = static_cast<std::uint8_t>(rng.below(colour_limit));
        return palette;
    };
    Animation a;
    Bytes pixels(static_cast<std::size_t>(width) * height);
    // The first image: runs of random lengths, some longer than any packet.
    for (std::size_t i = 0; i < pixels.size();) {
        const std::size_t run = rng.below(4) == 0 ? 1 + rng.below(600) : 1 + rng.below(3);
        const auto value = static_cast<std::uint8_t>(rng.below(256));
        for (std::size_t k = 0; k < run && i < pixels.size(); ++k) pixels[i++] = value;
    }
    Bytes palette = random_palette();
    a.pixels.push_back(pixels);
    a.palettes.push_back(palette);
    auto at = [&](int x, int y) -> std::uint8_t& { return pixels[static_cast<std::size_t>(y) * width + x]; };
    for (int n = 1; n < count; ++n) {
        if (n == 5) {
            // the same image again: a delta that changes nothing
        } else if (motion == Motion::comb) {
            for (int y = 0; y < height; ++y)
                for (int x = (n + y) % 4; x < width; x += 4)
                    at(x, y) = static_cast<std::uint8_t>(at(x, y) + 1 + rng.below(255));
        } else {
            switch (n % 4) {
            case 0:  // a filled rectangle
            case 2: {
                const int x0 = rng.below(width), y0 = rng.below(height);
                const int w = 1 + rng.below(width - x0), h = 1 + rng.below(height - y0);
                const auto value = static_cast<std::uint8_t>(rng.below(256));
                for (int y = y0; y < y0 + h; ++y)
                    for (int x = x0; x < x0 + w; ++x) at(x, y) = value;
                break;
            }
            case 1:  // a few scattered pixels, the last column among them
                for (int k = 0; k < 6; ++k)
                    at(rng.below(width), rng.below(height)) ^= static_cast<std::uint8_t>(1 + rng.below(255));
                at(width - 1, rng.below(height)) ^= 0x5A;
                break;
            case 3:  // one whole line of noise, far from the line changed before it
                for (int x = 0; x < width; ++x) at(x, (n * 7) % height) = static_cast<std::uint8_t>(rng.below(256));
                break;
            }
        }
        if (n % 3 == 0) {  // new colours for a range of entries
            const int first = rng.below(256);
            const int last = first + rng.below(256 - first);
            for (int e = first; e <= last; ++e)
                for (int c = 0; c < 3; ++c) palette[3 * e + c] = static_cast<std::uint8_t>(rng.below(colour_limit));
        }
        if (n == 4) palette = random_palette();
        a.pixels.push_back(pixels);
        a.palettes.push_back(palette);
    }
    return a;
}

// ---------------------------------------------------------------- encoders against ffmpeg

enum class ImageCoding {
    delta_fli,         // BYTE_RUN first, then DELTA_FLI
    delta_flc,         // BYTE_RUN first, then DELTA_FLC
    byte_run,          // BYTE_RUN in every frame
    copy,              // FLI_COPY in every frame
    black_then_delta,  // BYTE_RUN first, then BLACK and a DELTA_FLC from the black frame
    animation,         // flic_animation does it all
};

enum class PaletteCoding { whole, changes, range };

struct EncoderCase {
    const char* name;
    std::uint16_t file_type;
    int width;
    int height;
    int frames;
    ImageCoding image;
    std::uint16_t colour_type;
    PaletteCoding palette;
    Motion motion = Motion::random;
    bool ring = true;
    bool prefix_and_stamp = false;  // FLC prefix chunk and a PSTAMP in the first frame
};

std::ostream& operator<<(std::ostream& out, const EncoderCase& c) { return out << c.name; }

FlicChunk palette_chunk(PaletteCoding coding, std::uint16_t colour_type, const Bytes& previous, const Bytes& current)
{
    switch (coding) {
    case PaletteCoding::whole:
        return colour_type == FLIC_COLOR_256 ? flic_color_256(current) : flic_color_64(current);
    case PaletteCoding::changes:
        return flic_color_changes(colour_type, previous, current);
    case PaletteCoding::range: {
        int first = 0, last = 255;
        while (std::equal(&previous[3 * first], &previous[3 * first + 3], &current[3 * first])) ++first;
        while (std::equal(&previous[3 * last], &previous[3 * last + 3], &current[3 * last])) --last;
        return flic_color_range(colour_type, current, first, last - first + 1);
    }
    }
    return {};
}

FlicFrame frame_between(const EncoderCase& c, const Animation& a, std::size_t from, std::size_t to)
{
    FlicFrame frame;
    if (a.palettes[from] != a.palettes[to])
        frame.chunks.push_back(palette_chunk(c.palette, c.colour_type, a.palettes[from], a.palettes[to]));
    const Bytes& before = a.pixels[from];
    const Bytes& after = a.pixels[to];
    switch (c.image) {
    case ImageCoding::delta_fli:
        frame.chunks.push_back(flic_delta_fli(before, after, c.width, c.height));
        break;
    case ImageCoding::delta_flc:
        frame.chunks.push_back(flic_delta_flc(before, after, c.width, c.height));
        break;
    case ImageCoding::byte_run:
        frame.chunks.push_back(flic_byte_run(after, c.width, c.height));
        expect_byte_run_counts(frame.chunks.back(), c.width, c.height);
        break;
    case ImageCoding::copy:
        frame.chunks.push_back(flic_copy(after, c.width, c.height));
        break;
    case ImageCoding::black_then_delta:
        frame.chunks.push_back(flic_black());
        frame.chunks.push_back(flic_delta_flc(Bytes(after.size(), 0), after, c.width, c.height));
        break;
    case ImageCoding::animation:  // flic_animation builds the whole file
        break;
    }
    return frame;
}

FlicFile build_case(const EncoderCase& c, const Animation& a)
{
    if (c.image == ImageCoding::animation) {
        std::vector<FlicImage> images;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) images.push_back({a.pixels[i], a.palettes[i]});
        return flic_animation(c.file_type, c.width, c.height, 5, images, c.ring);
    }
    FlicFile file;
    file.type = c.file_type;
    file.width = static_cast<std::uint16_t>(c.width);
    file.height = static_cast<std::uint16_t>(c.height);
    file.speed = 5;
    FlicFrame first;
    first.chunks.push_back(palette_chunk(PaletteCoding::whole, c.colour_type, a.palettes[0], a.palettes[0]));
    if (c.prefix_and_stamp) {
        Bytes stamp(20 * 13);
        for (std::size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<std::uint8_t>(i / 7);
        first.chunks.push_back(flic_pstamp(stamp, 20, 13));
        file.prefix = FlicFrame{FLIC_PREFIX_TYPE, {{3, Bytes(10, 0x11), {}}}, {}, {}};
    }
    if (c.image == ImageCoding::copy) {
        first.chunks.push_back(flic_copy(a.pixels[0], c.width, c.height));
    } else {
        first.chunks.push_back(flic_byte_run(a.pixels[0], c.width, c.height));
        expect_byte_run_counts(first.chunks.back(), c.width, c.height);
    }
    file.frames.push_back(first);
    for (std::size_t i = 1; i < a.pixels.size(); ++i) file.frames.push_back(frame_between(c, a, i - 1, i));
    if (c.ring) file.ring_frame = frame_between(c, a, a.pixels.size() - 1, 0);
    return file;
}

class EncoderAgainstFfmpeg : public testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderAgainstFfmpeg, DecodesToTheImagesEncoded)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    const EncoderCase& c = GetParam();
    const Animation a = make_animation(c.width, c.height, c.frames, c.colour_type == FLIC_COLOR_256 ? 8 : 6, c.motion,
                                       static_cast<std::uint32_t>(c.width * 7919 + c.height));
    const FlicFile file = build_case(c, a);
    ASSERT_FALSE(HasFailure());
    const Bytes bytes = flic_build(file);
    TempDir dir;
    const std::string path = dir.path(c.file_type == FLIC_TYPE_FLC ? "case.flc" : "case.fli");
    ASSERT_TRUE(flic_write_file(path, bytes));

    // Every frame record, and nothing else, from the first frame to the end;
    // every chunk of an even size.
    const auto records = walk_frames(bytes);
    EXPECT_EQ(records.size(), static_cast<std::size_t>(c.frames + (c.ring ? 1 : 0)));
    for (const FlicFrameEntry& record : records)
        for (const FlicChunkEntry& chunk : record.chunks)
            EXPECT_EQ(chunk.header.size % 2, 0u) << "chunk at " << chunk.offset;

    const Decoded decoded = ffmpeg_decode(path, c.width, c.height);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.errors, "");
    std::vector<std::size_t> expected_order;
    for (int i = 0; i < c.frames; ++i) expected_order.push_back(static_cast<std::size_t>(i));
    if (c.ring) expected_order.push_back(0);
    // ffmpeg puts the last pixel that DELTA_FLC sets in an odd-width line at
    // the end of its own padded line, beyond the picture; that column is
    // compared with Pillow instead.
    const bool odd_delta_flc = c.width % 2 != 0 &&
                               (c.image == ImageCoding::delta_flc || c.image == ImageCoding::black_then_delta ||
                                (c.image == ImageCoding::animation && c.file_type == FLIC_TYPE_FLC));
    ASSERT_EQ(decoded.pixels.size(), expected_order.size());
    for (std::size_t n = 0; n < expected_order.size(); ++n) {
        const std::size_t i = expected_order[n];
        if (odd_delta_flc)
            ASSERT_EQ(first_difference(without_last_column(decoded.pixels[n], c.width),
                                       without_last_column(a.pixels[i], c.width), c.width),
                      "")
                << "frame " << n;
        else
            ASSERT_EQ(first_difference(decoded.pixels[n], a.pixels[i], c.width), "") << "frame " << n;
        Bytes palette = decoded.palettes[n];
        if (c.colour_type == FLIC_COLOR_64)
            for (auto& v : palette) v = static_cast<std::uint8_t>(v >> 2);
        ASSERT_EQ(palette, a.palettes[i]) << "palette of frame " << n;
    }

    if (!odd_delta_flc) return;
    if (const std::string missing = require_peer(Peer::pillow); !missing.empty()) GTEST_SKIP() << missing;
    const auto decoded_by_pillow = pillow_decode(path, c.width, c.height);
    ASSERT_TRUE(decoded_by_pillow);
    ASSERT_EQ(decoded_by_pillow->exit_code, 0) << "Pillow failed on " << path;
    const std::vector<Bytes>& pillow = decoded_by_pillow->pixels;
    ASSERT_EQ(pillow.size(), static_cast<std::size_t>(c.frames));
    for (int n = 0; n < c.frames; ++n)
        ASSERT_EQ(first_difference(pillow[n], a.pixels[n], c.width), "") << "frame " << n << " by Pillow";
}

// FLI_COPY widths are multiples of 4: ffmpeg reads FLI_COPY lines padded to 4 bytes.
const EncoderCase encoder_cases[] = {
    {"FlcDeltaOddWidth", FLIC_TYPE_FLC, 37, 29, 12, ImageCoding::delta_flc, FLIC_COLOR_256, PaletteCoding::changes},
    {"FlcDeltaWideLines", FLIC_TYPE_FLC, 701, 9, 10, ImageCoding::delta_flc, FLIC_COLOR_256, PaletteCoding::range},
    {"FlcDeltaOneColumn", FLIC_TYPE_FLC, 1, 40, 9, ImageCoding::delta_flc, FLIC_COLOR_64, PaletteCoding::whole},
    {"FlcDeltaTall", FLIC_TYPE_FLC, 3, 700, 9, ImageCoding::delta_flc, FLIC_COLOR_256, PaletteCoding::changes},
    {"FliDeltaOddWidth", FLIC_TYPE_FLI, 33, 17, 12, ImageCoding::delta_fli, FLIC_COLOR_64, PaletteCoding::changes},
    {"FliDeltaWideLines", FLIC_TYPE_FLI, 600, 6, 10, ImageCoding::delta_fli, FLIC_COLOR_64, PaletteCoding::range},
    {"FliDeltaComb", FLIC_TYPE_FLI, 1203, 3, 5, ImageCoding::delta_fli, FLIC_COLOR_64, PaletteCoding::whole,
     Motion::comb},
    {"FlcDeltaComb", FLIC_TYPE_FLC, 1203, 3, 5, ImageCoding::delta_flc, FLIC_COLOR_256, PaletteCoding::whole,
     Motion::comb},
    {"ByteRunEveryFrame", FLIC_TYPE_FLC, 301, 11, 8, ImageCoding::byte_run, FLIC_COLOR_256, PaletteCoding::whole},
    {"ByteRunComb", FLIC_TYPE_FLI, 1201, 3, 4, ImageCoding::byte_run, FLIC_COLOR_64, PaletteCoding::changes,
     Motion::comb},
    {"CopyEveryFrame", FLIC_TYPE_FLI, 32, 9, 6, ImageCoding::copy, FLIC_COLOR_64, PaletteCoding::changes},
    {"BlackThenDelta", FLIC_TYPE_FLC, 35, 8, 6, ImageCoding::black_then_delta, FLIC_COLOR_256, PaletteCoding::whole},
    {"PrefixAndStamp", FLIC_TYPE_FLC, 30, 20, 5, ImageCoding::delta_flc, FLIC_COLOR_256, PaletteCoding::changes,
     Motion::random, true, true},
    {"FlcAnimation", FLIC_TYPE_FLC, 41, 23, 10, ImageCoding::animation, FLIC_COLOR_256, PaletteCoding::changes},
    {"FliAnimation", FLIC_TYPE_FLI, 41, 23, 10, ImageCoding::animation, FLIC_COLOR_64, PaletteCoding::changes,
     Motion::random, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncoderAgainstFfmpeg, testing::ValuesIn(encoder_cases),
                         [](const testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- file layout

TEST(FlicBuild, WritesHeaderPrefixFramesAndRingFrameInPlace)
{
    FlicFile flc;
    flc.width = 30;
    flc.height = 20;
    flc.speed = 0x12345678;
    flc.prefix = FlicFrame{FLIC_PREFIX_TYPE, {{3, Bytes(10, 0x11), {}}}, {}, {}};
    flc.frames = {FlicFrame{FLIC_FRAME_TYPE, {flic_black()}, {}, {}}, FlicFrame{}};
    flc.ring_frame = FlicFrame{FLIC_FRAME_TYPE, {flic_black(), flic_black()}, {}, {}};
    const Bytes bytes = flic_build(flc);
    const std::size_t prefix_size = 16 + 6 + 10;
    const std::size_t first = 128 + prefix_size;
    ASSERT_EQ(bytes.size(), first + 22 + 16 + 28);
    EXPECT_EQ(le32_at(bytes, 0), bytes.size());
    EXPECT_EQ(le16_at(bytes, 4), 0xAF12);
    EXPECT_EQ(le16_at(bytes, 6), 2);  // the ring frame is not counted
    EXPECT_EQ(le16_at(bytes, 8), 30);
    EXPECT_EQ(le16_at(bytes, 10), 20);
    EXPECT_EQ(le16_at(bytes, 12), 8);
    EXPECT_EQ(le32_at(bytes, 16), 0x12345678u);
    EXPECT_EQ(le32_at(bytes, 80), first);
    EXPECT_EQ(le32_at(bytes, 84), first + 22);
    EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.begin() + first),
              (Bytes{32, 0, 0, 0, 0x00, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 3, 0,
                     0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
    // The first frame: size, type, one chunk, 8 reserved bytes, the BLACK chunk.
    EXPECT_EQ(Bytes(bytes.begin() + first, bytes.begin() + first + 22),
              (Bytes{22, 0, 0, 0, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 13, 0}));
    const auto frames = walk_frames(bytes);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].offset, first);
    EXPECT_EQ(chunk_types_of(frames[2]), (std::vector<std::uint16_t>{13, 13}));

    // An FLI starts its first frame at 128 and leaves the FLC offsets at 0.
    FlicFile fli = flc;
    fli.type = FLIC_TYPE_FLI;
    fli.prefix.reset();
    fli.speed = 5;
    const Bytes fli_bytes = flic_build(fli);
    EXPECT_EQ(le32_at(fli_bytes, 16), 5u);
    EXPECT_EQ(le32_at(fli_bytes, 80), 0u);
    EXPECT_EQ(le32_at(fli_bytes, 84), 0u);
    const auto fli_frames = walk_frames(fli_bytes);
    ASSERT_EQ(fli_frames.size(), 3u);
    EXPECT_EQ(fli_frames[0].offset, 128u);
}

// As in Animator Pro's files, every chunk takes an even number of bytes: an
// odd payload is followed by a pad byte of 0 that its size counts, and so
// every frame is even too. A chunk given its own size stays as it is.
TEST(FlicBuild, PadsEveryChunkToAnEvenSize)
{
    FlicFile file;
    file.frames = {FlicFrame{FLIC_FRAME_TYPE, {{FLIC_COLOR_256, {1, 0, 0, 1, 7, 8, 9}, {}}, flic_black()}, {}, {}},
                   FlicFrame{FLIC_FRAME_TYPE, {{FLIC_PSTAMP, {1, 2, 3}, 9}}, {}, {}}};
    const Bytes bytes = flic_build(file);
    EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.begin() + 128 + 36),
              (Bytes{36, 0, 0, 0, 0xFA, 0xF1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // the frame: 16 + 14 + 6
                     14, 0, 0, 0, 4, 0, 1, 0, 0, 1, 7, 8, 9, 0, 6, 0, 0, 0, 13, 0}));  // COLOR_256 padded, BLACK
    EXPECT_EQ(Bytes(bytes.begin() + 128 + 36, bytes.end()),
              (Bytes{25, 0, 0, 0, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 18, 0, 1, 2, 3}));
}

TEST(FlicBuild, OverridesEveryComputedFieldForDamagedFixtures)
{
    FlicFile file;
    file.width = 0;
    file.frames_field = 9;
    file.size_field = 1;
    file.oframe1 = 7;
    file.oframe2 = 8;
    file.frames = {FlicFrame{0x00A1, {{31, {1, 2, 3}, 2}}, 99, 5}};
    const Bytes bytes = flic_build(file);
    EXPECT_EQ(le32_at(bytes, 0), 1u);
    EXPECT_EQ(le16_at(bytes, 6), 9);
    EXPECT_EQ(le16_at(bytes, 8), 0);
    EXPECT_EQ(le32_at(bytes, 80), 7u);
    EXPECT_EQ(le32_at(bytes, 84), 8u);
    EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.end()),
              (Bytes{99, 0, 0, 0, 0xA1, 0x00, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 31, 0, 1, 2, 3}));
}

TEST(FlicEncoders, ColourPacketsSkipFromTheEntryAfterTheLastWritten)
{
    Bytes before(FLIC_PALETTE_SIZE, 0);
    Bytes after = before;
    after[0] = 1;                  // entry 0
    after[3 * 1 + 2] = 2;          // entry 1
    after[3 * 5 + 1] = 3;          // entry 5
    after[3 * 255 + 0] = 63;       // entry 255
    EXPECT_EQ(flic_color_changes(FLIC_COLOR_64, before, after).payload,
              (Bytes{3, 0, 0, 2, 1, 0, 0, 0, 0, 2, 3, 1, 0, 3, 0, 249, 1, 63, 0, 0}));
    EXPECT_EQ(flic_color_changes(FLIC_COLOR_64, before, before).payload, (Bytes{0, 0}));
    const FlicChunk whole = flic_color_256(after);
    EXPECT_EQ(whole.type, FLIC_COLOR_256);
    EXPECT_EQ(Bytes(whole.payload.begin(), whole.payload.begin() + 4), (Bytes{1, 0, 0, 0}));  // count 0: 256 entries
    EXPECT_EQ(whole.payload.size(), 4u + 768u);
}

TEST(FlicEncoders, RefuseWhatTheyCannotEncode)
{
    const Bytes frame(6, 0);
    EXPECT_THROW(flic_byte_run(frame, 4, 2), std::invalid_argument);
    EXPECT_THROW(flic_delta_flc(frame, Bytes(5, 0), 3, 2), std::invalid_argument);
    EXPECT_THROW(flic_byte_run(Bytes(40000, 0), 40000, 1), std::invalid_argument);  // 313 literal packets a line
    EXPECT_THROW(flic_color_range(FLIC_COLOR_256, Bytes(768, 0), 200, 57), std::invalid_argument);
    EXPECT_THROW(flic_color_packets(FLIC_BLACK, {}), std::invalid_argument);
    EXPECT_THROW(flic_animation(FLIC_TYPE_FLC, 3, 2, 70, {}, false), std::invalid_argument);
}

}  // namespace
