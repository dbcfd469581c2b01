// The FLI/FLC layout: the header read back as flic_build wrote it, and the
// walker on whole, short and damaged files, stepping at the chunks' sizes
// (as krfmake reads) or at the frames' sizes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flic_format.h"
#include "flic_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Size and chunk count stay unset, so flic_build computes both from the chunks.
FlicFrame frame_of(std::vector<FlicChunk> chunks, std::uint16_t type = FLIC_FRAME_TYPE)
{
    FlicFrame frame;
    frame.type = type;
    frame.chunks = std::move(chunks);
    return frame;
}

// An FLC of two frames after a prefix chunk, and a ring frame.
FlicFile small_flc()
{
    FlicFile file;
    file.width = 6;
    file.height = 2;
    file.speed = 40;
    file.prefix = frame_of({{3, Bytes(4, 0)}}, FLIC_PREFIX_TYPE);
    // The BYTE_RUN chunk takes 12 bytes: its 6-byte header, then for each of the 2 lines a packet
    // count of 1, a run length of 6 and the value 5. With the BLACK chunk the first frame comes to
    // 16 + 6 + 12 = 34 bytes.
    file.frames = {frame_of({flic_black(), flic_byte_run(Bytes(12, 5), 6, 2)}), frame_of({})};
    file.ring_frame = frame_of({flic_black()});
    return file;
}

TEST(FlicLayout, ReadsTheHeaderThatTheWriterWrote)
{
    const Bytes bytes = flic_build(small_flc());
    ByteReader in(bytes);
    const FlicHeader header = flic_read_header(in);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(in.position(), FLIC_HEADER_SIZE);
    EXPECT_EQ(header.size, bytes.size());
    EXPECT_EQ(header.type, FLIC_TYPE_FLC);
    EXPECT_EQ(header.frames, 2);
    EXPECT_EQ(header.width, 6);
    EXPECT_EQ(header.height, 2);
    EXPECT_EQ(header.depth, 8);
    EXPECT_EQ(header.speed, 40u);
    // 128 + 16 + 6 + 4 = 154: the first frame starts right behind the prefix frame, whose one
    // chunk holds 4 bytes.
    EXPECT_EQ(header.oframe1, FLIC_HEADER_SIZE + FLIC_FRAME_HEADER_SIZE + FLIC_CHUNK_HEADER_SIZE + 4);
    EXPECT_EQ(flic_first_frame(header), header.oframe1);

    FlicFile fli = small_flc();
    fli.type = FLIC_TYPE_FLI;
    fli.prefix.reset();
    const Bytes fli_bytes = flic_build(fli);
    ByteReader fli_in(fli_bytes);
    EXPECT_EQ(flic_first_frame(flic_read_header(fli_in)), FLIC_HEADER_SIZE) << "an FLI ignores oframe1";

    // 100 bytes end inside the 128-byte header. The shortfall shows only in failed(), so a caller
    // must check that before it uses the header.
    ByteReader short_in(std::span<const std::uint8_t>(bytes).first(100));
    flic_read_header(short_in);
    EXPECT_TRUE(short_in.failed());
}

TEST(FlicLayout, WalksEveryFrameAndChunkInPlace)
{
    const Bytes bytes = flic_build(small_flc());
    const FlicWalk walk = flic_walk(bytes);
    ASSERT_EQ(walk.error, "");
    ASSERT_EQ(walk.frames.size(), 2u) << "the header's count: the ring frame is not walked";
    const FlicFrameEntry& first = walk.frames[0];
    EXPECT_EQ(first.offset, walk.header.oframe1);
    EXPECT_EQ(first.header.type, FLIC_FRAME_TYPE);
    ASSERT_EQ(first.chunks.size(), 2u);
    EXPECT_EQ(first.chunks[0].offset, first.offset + FLIC_FRAME_HEADER_SIZE);
    EXPECT_EQ(first.chunks[0].header.type, FLIC_BLACK);
    EXPECT_EQ(first.chunks[1].offset, first.chunks[0].offset + FLIC_CHUNK_HEADER_SIZE);
    EXPECT_EQ(first.chunks[1].header.type, FLIC_BYTE_RUN);
    EXPECT_EQ(first.chunks_end, first.offset + first.header.size);
    EXPECT_EQ(walk.frames[1].offset, first.chunks_end);
    EXPECT_EQ(walk.frames[1].chunks.size(), 0u);
    EXPECT_EQ(walk.end, walk.frames[1].offset + FLIC_FRAME_HEADER_SIZE);

    // With true the walk goes on past the header's count of 2, so it also returns the ring frame
    // at 204 and ends at 204 + 22 = 226.
    const FlicWalk all = flic_walk(bytes, FlicStep::by_frame_size, true);
    ASSERT_EQ(all.error, "");
    ASSERT_EQ(all.frames.size(), 3u) << "every record, the ring frame too";
    EXPECT_EQ(all.frames[2].chunks.size(), 1u);
    EXPECT_EQ(all.end, bytes.size());
}

// The error is compared in full, and "" means the walk succeeded. A frame in which the walk fails
// is not counted, even if some of its chunks were whole.
struct WalkCase {
    const char* name;
    std::function<void(Bytes&)> damage;  // applied to the bytes of small_flc()
    FlicStep step;
    std::size_t frames;                  // frames walked before it stopped
    const char* error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Offsets in small_flc(): the prefix of 16 + 6 + 4 bytes, the first frame at
// 154 (16 + 6 + 12 bytes), the second at 188 (16), the ring frame at 204 (22).
constexpr std::size_t first_frame = 154;
constexpr std::size_t second_frame = 188;

// The fields are little-endian, and the edits change their low bytes. Bytes 80 and 81 make oframe1
// 65535, far past the 226 bytes of the file. In a frame, byte 6 is the chunk count and byte 16 the
// size of chunk 0. A frame size of 3 instead of 34 fails only when stepping by frame size, since
// stepping by chunks does not depend on it.
const WalkCase walk_cases[] = {
    {"whole", [](Bytes&) {}, FlicStep::by_chunks, 2, ""},
    {"shorter_than_its_header", [](Bytes& b) { b.resize(127); }, FlicStep::by_chunks, 0, "shorter than its header"},
    {"ends_before_a_frame", [](Bytes& b) { b.resize(second_frame + 15); }, FlicStep::by_chunks, 1,
     "frame 1 lies past the end of the file"},
    {"oframe1_past_the_end", [](Bytes& b) { b[80] = 0xFF, b[81] = 0xFF; }, FlicStep::by_chunks, 0,
     "frame 0 lies past the end of the file"},
    {"ends_inside_a_chunk_header", [](Bytes& b) { b.resize(first_frame + 16 + 6 + 3); }, FlicStep::by_chunks, 0,
     "chunk 1 of frame 0 lies past the end of the file"},
    {"more_chunks_than_the_file_holds", [](Bytes& b) { b[first_frame + 6] = 9, b.resize(second_frame); },
     FlicStep::by_chunks, 0, "chunk 2 of frame 0 lies past the end of the file"},
    {"chunk_size_below_6", [](Bytes& b) { b[first_frame + 16] = 5; }, FlicStep::by_chunks, 0,
     "chunk 0 of frame 0 is smaller than its header"},
    {"frame_size_below_16_by_chunks", [](Bytes& b) { b[first_frame] = 3; }, FlicStep::by_chunks, 2, ""},
    {"frame_size_below_16_by_size", [](Bytes& b) { b[first_frame] = 3; }, FlicStep::by_frame_size, 0,
     "frame 0 is smaller than its header"},
};

class FlicWalkDamage : public testing::TestWithParam<WalkCase> {};

TEST_P(FlicWalkDamage, StopsWhereTheFileCannotBeWalked)
{
    Bytes bytes = flic_build(small_flc());
    // 188 + 16 + 22 = 226. If the writer's layout changes, this stops the test before the fixed
    // offsets damage some other field.
    ASSERT_EQ(bytes.size(), second_frame + 16 + 22);
    GetParam().damage(bytes);
    const FlicWalk walk = flic_walk(bytes, GetParam().step);
    EXPECT_EQ(walk.error, GetParam().error);
    EXPECT_EQ(walk.frames.size(), GetParam().frames);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, FlicWalkDamage, testing::ValuesIn(walk_cases),
                         [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(FlicLayout, StepsAtTheChunksOrAtTheFrameSize)
{
    // A first frame whose size says 4 bytes more than its chunks hold: krfmake
    // reads the next frame where the chunks end, a reader by frame size 4 bytes on.
    FlicFile file = small_flc();
    file.prefix.reset();
    file.ring_frame.reset();
    // This size of 38 is written as given, without extra bytes in the file, so the 4 bytes are
    // inserted by hand below, at 128 + 34 = 162.
    file.frames[0].size = static_cast<std::uint32_t>(16 + 6 + 12 + 4);
    Bytes bytes = flic_build(file);
    bytes.insert(bytes.begin() + 128 + 34, 4, 0);
    const FlicWalk by_chunks = flic_walk(bytes, FlicStep::by_chunks);
    const FlicWalk by_size = flic_walk(bytes, FlicStep::by_frame_size);
    ASSERT_EQ(by_chunks.frames.size(), 2u);
    ASSERT_EQ(by_size.frames.size(), 2u);
    // Here the walk lands on the inserted zeros. It still counts a frame, because the chunk count
    // it reads at 168 is the zero upper half of the real frame's size, 16.
    EXPECT_EQ(by_chunks.frames[1].offset, 128u + 34);
    EXPECT_EQ(by_size.frames[1].offset, 128u + 38);
    EXPECT_EQ(by_size.frames[1].header.type, FLIC_FRAME_TYPE);
}

TEST(FlicLayout, ShortFliCopyReachesItsPixelsWhereItsFrameHoldsThem)
{
    // FLI_COPY chunks of 6 x 2 pixels whose size says 2 bytes fewer: krfmake
    // reads the 12 pixels, so the next chunk begins after them, while the
    // frame's size holds them; past the frame's end the chunk is its size.
    FlicFile file = small_flc();
    file.prefix.reset();
    file.ring_frame.reset();
    const FlicChunk short_copy{FLIC_FLI_COPY, Bytes(12, 5), 6 + 10};
    file.frames = {frame_of({short_copy, {FLIC_BLACK, {}}}), frame_of({short_copy})};
    file.frames[1].size = 16 + 6 + 10;
    const Bytes bytes = flic_build(file);
    const FlicWalk by_chunks = flic_walk(bytes, FlicStep::by_chunks);
    ASSERT_EQ(by_chunks.error, "");
    ASSERT_EQ(by_chunks.frames.size(), 2u);
    ASSERT_EQ(by_chunks.frames[0].chunks.size(), 2u);
    EXPECT_EQ(by_chunks.frames[0].chunks[1].offset, 128u + 16 + 18);
    EXPECT_EQ(by_chunks.frames[0].chunks[1].header.type, FLIC_BLACK);
    EXPECT_EQ(by_chunks.frames[1].offset, 128u + 16 + 18 + 6);
    EXPECT_EQ(by_chunks.frames[1].chunks_end, by_chunks.frames[1].offset + 16 + 16);
    EXPECT_EQ(flic_walk(bytes, FlicStep::by_frame_size).frames[0].chunks[1].offset, 128u + 16 + 16);
}

}  // namespace
