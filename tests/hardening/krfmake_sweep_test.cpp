// krfmake against truncated and damaged input: every prefix of small fixtures
// and a stride of prefixes of samples, and single-byte changes at every header
// field (file, frame and chunk headers, and the counts that open a chunk's
// payload). Every run goes through krfmake_harness_run, which checks that an
// exit code of 0 leaves exactly a KRF file that parses and replays whole and
// that an exit code of 255 leaves no file at all; these tests add what each
// case must end with. The sanitize build turns any out-of-bounds access or
// undefined behaviour on the way into a failure. Also replays the inputs that
// fuzz_krfmake once failed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "flic_writer.h"
#include "krf_reader.h"
#include "test_names.h"
#include "krfmake_harness.h"
#include "samples.h"
#include "sweeps.h"

namespace {

SweepRun convert(const Bytes& input)
{
    testing::internal::CaptureStdout();
    const KrfmakeHarnessResult result = krfmake_harness_run(input);
    const std::string output = testing::internal::GetCapturedStdout();
    return {result.fault, result.ran, result.exit_code, output.substr(output.rfind('\n') + 1)};
}

// The images that a KRF file shows, for comparing conversions by meaning.
std::vector<KrfImage> images_of(const Bytes& krf)
{
    const auto file = parse_krf(krf);
    if (!file) return {};
    const auto images = replay_krf(*file);
    return images ? *images : std::vector<KrfImage>{};
}

bool same_images(const std::vector<KrfImage>& a, const std::vector<KrfImage>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KrfImage& x, const KrfImage& y) {
        return x.pixels == y.pixels && x.palette == y.palette;
    });
}

// Each message that an input cut short may end with.
const std::set<std::string> truncation_messages = {
    "FLIHead magic", "Input file ends inside its header", "Input file ends before its first frame",
    "Input file ends before all its frames", "Input file ends inside a chunk"};

// Each message of the converter that damaged input may end with.
bool converter_message(const std::string& message)
{
    static const std::set<std::string> whole = {"Animation width or height is 0", "Framehead magic", "Wrong type",
                                                "Chunk size below 6", "FLI_COPY chunk is smaller than the frame",
                                                "DELTA_FLC chunk skips below the frame"};
    if (truncation_messages.count(message) || whole.count(message)) return true;
    for (const char* chunk : {"BYTE_RUN", "DELTA_FLI", "DELTA_FLC", "COLOR_256", "COLOR_64"}) {
        const std::string name = chunk;
        if (message == name + " chunk writes outside the frame" || message == name + " chunk ends inside a packet" ||
            message == name + " chunk goes past palette entry 255")
            return true;
    }
    return false;
}

// Where the fields of an input lie, as the converter walks it: the header's,
// then for each frame read (at most max_frames) its header's and each chunk's
// header and first four payload bytes. `end` is where the last frame read
// ends: a prefix that long converts whole.
struct Layout {
    std::vector<std::size_t> field_offsets;
    std::vector<std::size_t> frame_ends;
    std::size_t end = 0;
};

Layout layout_of(const Bytes& file, unsigned max_frames = 0xFFFF)
{
    Layout layout;
    for (std::size_t at = 0; at < 20; ++at) layout.field_offsets.push_back(at);
    for (std::size_t at = 80; at < 88; ++at) layout.field_offsets.push_back(at);
    const FlicWalk walk = flic_walk(file, FlicStep::by_chunks);
    for (std::size_t f = 0; f < walk.frames.size(); ++f) {
        const FlicFrameEntry& frame = walk.frames[f];
        if (f < max_frames) {
            for (std::size_t i = 0; i < 8; ++i) layout.field_offsets.push_back(frame.offset + i);
            for (const FlicChunkEntry& chunk : frame.chunks)
                for (std::size_t i = 0; i < std::min<std::size_t>(chunk.header.size, 10); ++i)
                    layout.field_offsets.push_back(chunk.offset + i);
        }
        layout.frame_ends.push_back(frame.chunks_end);
    }
    // A file that ends inside the frames read converts no prefix whole.
    layout.end = walk.error.empty() ? walk.end : file.size() + 1;
    return layout;
}

// Every prefix in `lengths`: one that holds every frame read converts to the
// images of the whole file; a shorter one ends with a truncation message.
void sweep_prefixes(const Bytes& file, std::size_t converted_end, const std::vector<std::size_t>& lengths)
{
    const SweepRun whole = convert(file);
    ASSERT_EQ(whole.fault, "");
    const bool complete = whole.exit_code == 0;
    const std::vector<KrfImage> images = complete ? images_of(read_file_bytes(krfmake_harness_output_path())) : std::vector<KrfImage>{};
    for (std::size_t length : lengths) {
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        const SweepRun run = convert(prefix);
        ASSERT_EQ(run.fault, "") << "prefix of " << length << " bytes";
        if (length >= converted_end && complete) {
            EXPECT_EQ(run.exit_code, 0) << "prefix of " << length << " bytes: " << run.message;
            EXPECT_TRUE(same_images(images_of(read_file_bytes(krfmake_harness_output_path())), images))
                << "prefix of " << length << " bytes";
        } else {
            EXPECT_EQ(run.exit_code, 255) << "prefix of " << length << " bytes";
            EXPECT_TRUE(truncation_messages.count(run.message)) << "prefix of " << length << " bytes: " << run.message;
        }
    }
}

// Every change of changes_of at every offset: a complete conversion or one of
// the converter's messages, and the harness's checks hold.
void sweep_fields(const Bytes& file, const std::vector<std::size_t>& offsets)
{
    sweep_fields(file, offsets, convert, converter_message);
}

std::vector<std::size_t> every_length(std::size_t size)
{
    std::vector<std::size_t> lengths(size);
    for (std::size_t i = 0; i < size; ++i) lengths[i] = i;
    return lengths;
}

// ---------------------------------------------------------------- fixtures

Bytes pattern(int width, int height, int seed)
{
    Bytes frame(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((i % width) * (seed + 2) + (i / width) * 5 + seed * 9);
    return frame;
}

Bytes grey(int bits)
{
    Bytes palette(FLIC_PALETTE_SIZE);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>((i / 3) % (bits == 8 ? 256 : 64));
    return palette;
}

FlicChunk chunk(std::uint16_t type, Bytes payload)
{
    FlicChunk c;
    c.type = type;
    c.payload = std::move(payload);
    return c;
}

FlicFrame frame_of(std::vector<FlicChunk> chunks, std::uint16_t type = FLIC_FRAME_TYPE)
{
    FlicFrame f;
    f.type = type;
    f.chunks = std::move(chunks);
    return f;
}

// A small animation with an odd width (DELTA_FLC's last-pixel word) that
// reaches every chunk handler: colour packets, BYTE_RUN, the deltas, BLACK,
// FLI_COPY, PSTAMP, an unknown chunk in a lenient frame, a frame with no
// chunk, and a ring frame that is never read; an FLC gets a prefix chunk.
FlicFile fixture(std::uint16_t type)
{
    const int width = 21, height = 9, bits = type == FLIC_TYPE_FLC ? 8 : 6;
    std::vector<FlicImage> images;
    for (int i = 0; i < 3; ++i) images.push_back({pattern(width, height, i), grey(bits)});
    images[2].palette[7] = 1;
    FlicFile file = flic_animation(type, width, height, type == FLIC_TYPE_FLC ? 40 : 3, images, true);
    const std::uint16_t colour = type == FLIC_TYPE_FLC ? FLIC_COLOR_256 : FLIC_COLOR_64;
    const FlicColorPacket packets[] = {{2, {1, 2, 3, 4, 5, 6}}, {250, {7, 8, 9}}};
    file.frames.push_back(frame_of({flic_black(), flic_copy(pattern(width, height, 5), width, height)}));
    file.frames.push_back(frame_of({chunk(31, {1, 2, 3}), flic_color_packets(colour, packets)}, FLIC_FRAME_TYPE_LENIENT));
    file.frames.push_back(frame_of({flic_pstamp(pattern(width, height, 1), width, height)}));
    file.frames.push_back(frame_of({}));
    file.frames.push_back(frame_of({type == FLIC_TYPE_FLC
                                        ? flic_delta_flc(pattern(width, height, 5), pattern(width, height, 6), width, height)
                                        : flic_delta_fli(pattern(width, height, 5), pattern(width, height, 6), width, height)}));
    if (type == FLIC_TYPE_FLC) file.prefix = frame_of({chunk(3, {0, 0, 0, 0})}, FLIC_PREFIX_TYPE);
    return file;
}

struct FixtureCase {
    const char* name;
    std::uint16_t type;
    std::uint8_t options;  // header byte 127: the harness's -V and -P
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class Fixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(Fixtures, EveryPrefixConvertsWholeOrEndsWithATruncationMessage)
{
    FlicFile file = fixture(GetParam().type);
    Bytes bytes = flic_build(file);
    bytes[127] = GetParam().options;
    file.ring_frame.reset();
    const std::size_t converted_end = flic_build(file).size();
    ASSERT_LT(converted_end, bytes.size());
    sweep_prefixes(bytes, converted_end, every_length(bytes.size()));
}

TEST_P(Fixtures, EveryHeaderFieldChangedConvertsWholeOrEndsWithAMessage)
{
    Bytes bytes = flic_build(fixture(GetParam().type));
    bytes[127] = GetParam().options;
    ASSERT_EQ(convert(bytes).exit_code, 0);
    sweep_fields(bytes, layout_of(bytes).field_offsets);
}

INSTANTIATE_TEST_SUITE_P(Hardening, Fixtures,
                         testing::Values(FixtureCase{"fli", FLIC_TYPE_FLI, 0}, FixtureCase{"flc", FLIC_TYPE_FLC, 0},
                                         FixtureCase{"flc_version_1", FLIC_TYPE_FLC, 1},
                                         FixtureCase{"fli_all_skip_blocks", FLIC_TYPE_FLI, 2}),
                         [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- samples

struct SampleCase {
    const char* file;
    std::size_t stride;       // between the prefixes tried, besides those at frame ends
    unsigned fields_frames;   // frames whose header fields are changed
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }

class Samples : public testing::TestWithParam<SampleCase> {};

Bytes sample(const char* name) { return read_file_bytes(sample_path(name)); }

TEST_P(Samples, PrefixesConvertWholeOrEndWithATruncationMessage)
{
    if (const std::string missing = sample_missing(GetParam().file); !missing.empty()) GTEST_SKIP() << missing;
    const Bytes bytes = sample(GetParam().file);
    const Layout layout = layout_of(bytes);
    std::set<std::size_t> lengths;
    for (std::size_t length = 0; length <= bytes.size(); length += GetParam().stride) lengths.insert(length);
    for (std::size_t at : {std::size_t{127}, std::size_t{128}, std::size_t{129}}) lengths.insert(at);
    for (std::size_t end : layout.frame_ends)
        for (std::size_t at : {end - 1, end, end + 1}) lengths.insert(at);
    lengths.insert(bytes.size() - 1);
    std::vector<std::size_t> list;
    for (std::size_t length : lengths)
        if (length <= bytes.size()) list.push_back(length);
    sweep_prefixes(bytes, std::min(layout.end, bytes.size() + 1), list);
}

TEST_P(Samples, HeaderFieldsChangedConvertWholeOrEndWithAMessage)
{
    if (const std::string missing = sample_missing(GetParam().file); !missing.empty()) GTEST_SKIP() << missing;
    const Bytes bytes = sample(GetParam().file);
    sweep_fields(bytes, layout_of(bytes, GetParam().fields_frames).field_offsets);
}

// A tiny FLC cel with a prefix chunk and a PSTAMP; an FLC with a prefix chunk
// and DELTA_FLC frames; an FLC cel with COLOR_64; an odd-width FLC with more
// frame records than its header counts; a 320x200 Animator FLI; and
// a file whose last chunk runs one byte past its end.
INSTANTIATE_TEST_SUITE_P(Hardening, Samples,
                         testing::Values(SampleCase{"animpro_L-BULLET.CEL", 1, 2}, SampleCase{"pillow_2422.flc", 331, 2},
                                         SampleCase{"animpro_SUN.CEL", 1013, 2},
                                         SampleCase{"c7assets_EuroScoutDefault.flc", 877, 3},
                                         SampleCase{"animpro_ANN2.FLI", 1201, 2}, SampleCase{"pillow_hopper.fli", 997, 1}),
                         [](const testing::TestParamInfo<SampleCase>& info) { return test_name_of(info.param.file); });

// ---------------------------------------------------------------- fuzz findings

TEST(KrfmakeRegressions, EveryKeptInputPassesTheHarness)
{
    replay_kept_inputs("krfmake", convert, converter_message);
}

}  // namespace
