// The KRF layouts to the byte and the skip-run codec.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "krf.h"
#include "skip_runs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoded header is 17 bytes with every number little-endian: the six magic letters, one byte
// of version, two bytes each for record count, width and height, then four for the delay. A width
// of 320 is 0x0140 and so is stored as 40 01. The test does not set the magic, so these bytes also
// pin the letters that an otherwise filled-in header gets.
TEST(AnimHeader, MatchesTheDocumentedExampleToTheByte)
{
    AnimHeader header;
    header.version = 2;
    header.record_count = 101;
    header.width = 320;
    header.height = 200;
    header.delay = 70;
    std::array<std::uint8_t, ANIM_HEADER_SIZE> bytes{};
    encode_anim_header(header, bytes);
    const Bytes expected = {'K', 'R', 'F', 'N', 'I', 'M', 0x02, 0x65, 0x00, 0x40, 0x01, 0xC8, 0x00, 0x46, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);

    const AnimHeader back = decode_anim_header(bytes);
    EXPECT_TRUE(anim_header_magic_ok(back));
    EXPECT_EQ(back.version, 2);
    EXPECT_EQ(back.record_count, 101);
    EXPECT_EQ(back.width, 320);
    EXPECT_EQ(back.height, 200);
    EXPECT_EQ(back.delay, 70u);

    // Decoding does not reject a wrong magic, it just carries the letters along, so a caller has
    // to ask anim_header_magic_ok. The comparison is case-sensitive.
    bytes[5] = 'm';
    EXPECT_FALSE(anim_header_magic_ok(decode_anim_header(bytes)));
}

TEST(BlockHeader, VersionOneHasNoKindByte)
{
    // Each byte of both numbers differs, so a swapped or shifted byte shows up in the comparisons
    // below.
    const BlockHeader header{0x0102, BLOCK_SKIP, 0x0A0B0C0D};
    std::uint8_t bytes[7] = {};
    encode_block_header(header, 1, std::span<std::uint8_t>(bytes, block_header_size(1)));
    EXPECT_EQ(Bytes(bytes, bytes + 6), (Bytes{0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
    const BlockHeader v1 = decode_block_header(std::span<const std::uint8_t>(bytes, 6), 1);
    // The header was encoded with BLOCK_SKIP, but version 1 has nowhere to store the kind, so
    // decoding reports BLOCK_LZO.
    EXPECT_EQ(v1.kind, BLOCK_LZO);
    EXPECT_EQ(v1.size, 0x0A0B0C0Du);

    encode_block_header(header, 2, std::span<std::uint8_t>(bytes, block_header_size(2)));
    EXPECT_EQ(Bytes(bytes, bytes + 7), (Bytes{0x02, 0x01, 0x02, 0x0D, 0x0C, 0x0B, 0x0A}));
    const BlockHeader v2 = decode_block_header(std::span<const std::uint8_t>(bytes, 7), 2);
    EXPECT_EQ(v2.skip_lines, 0x0102);
    EXPECT_EQ(v2.kind, BLOCK_SKIP);
    EXPECT_EQ(v2.size, 0x0A0B0C0Du);
    // The kind byte of version 2 sits between the skip count and the size, which moves the size
    // from offset 2 to offset 3.
    EXPECT_EQ(block_header_size_offset(1), 2u);
    EXPECT_EQ(block_header_size_offset(2), 3u);
}

TEST(RecordHeader, RoundTrips)
{
    std::array<std::uint8_t, RECORD_HEADER_SIZE> bytes{};
    encode_record_header({RECORD_PALETTE, 1}, bytes);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0x02, 0x01, 0x00}));
    const RecordHeader back = decode_record_header(bytes);
    EXPECT_EQ(back.type, RECORD_PALETTE);
    EXPECT_EQ(back.block_count, 1);
}

// Gathers the packets that write_skip_runs hands to its callback into one stream, and checks that
// the returned count equals the bytes delivered. The current image comes first in the arguments,
// the previous one second.
Bytes encode(const Bytes& current, const Bytes& previous)
{
    Bytes out;
    const std::size_t written = write_skip_runs(current, previous, [&](std::span<const std::uint8_t> packet) {
        EXPECT_LE(packet.size(), SKIP_RUN_MAX_PACKET);
        out.insert(out.end(), packet.begin(), packet.end());
    });
    EXPECT_EQ(written, out.size());
    return out;
}

Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A stream is a series of packets: a count of bytes to skip, a count of bytes to copy, then the
// copied bytes. Skipped bytes keep their value from the previous image.
struct SkipRunCase {
    const char* name;
    Bytes previous;
    Bytes current;
    Bytes stream;
};

void PrintTo(const SkipRunCase& c, std::ostream* out) { *out << c.name; }

class SkipRunExamples : public testing::TestWithParam<SkipRunCase> {};

TEST_P(SkipRunExamples, EncodesAndDecodesExactly)
{
    const SkipRunCase& c = GetParam();
    EXPECT_EQ(encode(c.current, c.previous), c.stream);

    // Decoding has to start from the previous image, because skips leave the frame's bytes as they
    // are.
    Bytes frame = c.previous;
    const SkipRunResult result = apply_skip_runs(c.stream, frame, 0);
    EXPECT_EQ(result.status, SkipRunStatus::ok);
    EXPECT_EQ(result.position, c.current.size());
    EXPECT_EQ(frame, c.current);
}

const Bytes fives = repeat(5, 8);
const Bytes thirty_changed = repeat(9, 30);

// Both counts are single bytes, so longer runs are split. A skip of 270 becomes 255 with a copy of
// 0, then 15 with the 30 changed bytes; 300 changed bytes become copies of 255 and 45, the second
// after a skip of 0. A skip of exactly 255 still fits in one packet, 256 needs two. An unchanged
// tail is written as a skip with a copy of 0, so the final position reaches the end of the image.
// An empty image gives no packets.
INSTANTIATE_TEST_SUITE_P(
    Codec, SkipRunExamples,
    testing::Values(
        SkipRunCase{"two_changes", fives, {5, 5, 7, 8, 5, 5, 5, 9}, {0x02, 0x02, 0x07, 0x08, 0x03, 0x01, 0x09}},
        SkipRunCase{"ends_unchanged", fives, {5, 9, 5, 5, 5, 5, 5, 5}, {0x01, 0x01, 0x09, 0x06, 0x00}},
        SkipRunCase{"long_skip_then_change", repeat(5, 300), concat({repeat(5, 270), thirty_changed}),
                    concat({{255, 0, 15, 30}, thirty_changed})},
        SkipRunCase{"all_changed", repeat(5, 300), repeat(6, 300),
                    concat({{0, 255}, repeat(6, 255), {0, 45}, repeat(6, 45)})},
        SkipRunCase{"skip_255_then_change", repeat(5, 256), concat({repeat(5, 255), {1}}), {255, 1, 1}},
        SkipRunCase{"skip_256_then_change", repeat(5, 257), concat({repeat(5, 256), {1}}), {255, 0, 1, 1, 1}},
        SkipRunCase{"unchanged", repeat(5, 10), repeat(5, 10), {10, 0}},
        SkipRunCase{"empty", {}, {}, {}}),
    [](const testing::TestParamInfo<SkipRunCase>& info) { return std::string(info.param.name); });

TEST(SkipRuns, RandomRunsRoundTripAndStayWithinTheirBound)
{
    // The fixed seed repeats the same 200 rounds on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const std::size_t n = 1 + random() % 3000;
        Bytes previous(n), current(n);
        const unsigned change_odds = random() % 100;
        for (std::size_t i = 0; i < n; ++i) {
            previous[i] = static_cast<std::uint8_t>(random() % 4);
            // Previous values are 0 to 3, so adding 1 cannot wrap and always makes a real change.
            current[i] = random() % 100 < change_odds ? static_cast<std::uint8_t>(previous[i] + 1) : previous[i];
        }
        const Bytes stream = encode(current, previous);
        // The extra 2 covers an image that opens with a change: one changed pixel alone takes 3
        // bytes, which is 1 + 0 + 2.
        EXPECT_LE(stream.size(), n + n / 2 + 2);
        // Decode inside a larger frame, between canary bytes, at an offset.
        Bytes frame(n + 20, 0xEE);
        std::copy(previous.begin(), previous.end(), frame.begin() + 10);
        const SkipRunResult result = apply_skip_runs(stream, frame, 10);
        ASSERT_EQ(result.status, SkipRunStatus::ok);
        // The position counts from the start of the frame, not from the offset that decoding began
        // at.
        EXPECT_EQ(result.position, n + 10);
        EXPECT_TRUE(std::equal(current.begin(), current.end(), frame.begin() + 10));
        EXPECT_EQ(frame[9], 0xEE);
        EXPECT_EQ(frame[n + 10], 0xEE);
    }
}

TEST(SkipRuns, AlternatingChangesAreTheWorstCase)
{
    const std::size_t n = 1000;
    Bytes previous(n, 0), current(n, 0);
    // Pixel 0 is unchanged and pixel 999 changed, so the stream is 500 packets of skip 1, copy 1
    // and one byte: 1500 bytes with no trailing skip.
    for (std::size_t i = 1; i < n; i += 2) current[i] = 1;
    EXPECT_EQ(encode(current, previous).size(), n + n / 2);
}

TEST(SkipRuns, DamagedStreamsStopAtTheFrameOrTheStream)
{
    Bytes frame(10, 0);
    // A copy that would run past the frame writes nothing of itself.
    SkipRunResult result = apply_skip_runs(Bytes{8, 3, 1, 2, 3}, frame, 0);
    // The skip to 8 fits, but 8 + 3 is 11 in a frame of 10. The copy is refused whole, not cut to
    // the two bytes that would fit.
    EXPECT_EQ(result.status, SkipRunStatus::past_frame);
    EXPECT_EQ(frame, Bytes(10, 0));
    // A skip past the frame, after a good packet.
    result = apply_skip_runs(Bytes{0, 1, 7, 200, 0}, frame, 0);
    EXPECT_EQ(result.status, SkipRunStatus::past_frame);
    // Packets applied before the error stay in the frame; nothing is rolled back.
    EXPECT_EQ(frame[0], 7);
    // A start beyond the frame.
    EXPECT_EQ(apply_skip_runs(Bytes{}, frame, 11).status, SkipRunStatus::past_frame);
    // The stream ends inside a packet header, or inside its copied pixels.
    EXPECT_EQ(apply_skip_runs(Bytes{1}, frame, 0).status, SkipRunStatus::truncated_packet);
    // The packet announces three bytes and the stream holds two.
    EXPECT_EQ(apply_skip_runs(Bytes{0, 3, 1, 2}, frame, 0).status, SkipRunStatus::truncated_packet);
    // A copy that ends exactly at the end of the frame is fine.
    result = apply_skip_runs(Bytes{8, 2, 4, 4}, frame, 0);
    EXPECT_EQ(result.status, SkipRunStatus::ok);
    EXPECT_EQ(result.position, 10u);
}

}  // namespace
