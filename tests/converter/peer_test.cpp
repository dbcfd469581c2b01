// krfmake against a peer decoder, on every sample animation: each sample is
// converted as version 1 and as version 2, read back and replayed, and the
// image and palette in force at the end of every input frame are compared
// with ffmpeg's decoding of the same frame. The table of samples says, file
// by file, where and why the two are expected to differ.
#include <gtest/gtest.h>

#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "byte_io.h"
#include "flic_format.h"
#include "krf_reader.h"
#include "peers.h"
#include "samples.h"
#include "test_names.h"
#include "krfmake_run.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- MD5
// For the Pillow reference decodings stored beside the samples.

TEST(PeerTestSupport, Md5MatchesKnownDigests)
{
    EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(md5_hex(Bytes(fox.begin(), fox.end())), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(md5_hex(Bytes(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

// ---------------------------------------------------------------- the samples

std::string test_name(const testing::TestParamInfo<Sample>& info) { return test_name_of(info.param.name); }

// ---------------------------------------------------------------- the input, walked

// What the sample holds, frame by frame, as the published format lays it out:
// every frame taken at its header's size, every chunk at its own size.
struct FlicLayout {
    FlicHeader header;
    std::vector<std::vector<std::uint16_t>> chunk_types;  // of the first `frames` frames
};

std::optional<FlicLayout> walk_flic(const Bytes& file, std::string* error)
{
    const FlicWalk walk = flic_walk(file, FlicStep::by_frame_size);
    if (!walk.error.empty()) {
        *error = walk.error;
        return std::nullopt;
    }
    FlicLayout layout{walk.header, {}};
    for (const FlicFrameEntry& frame : walk.frames) {
        std::vector<std::uint16_t> types;
        for (const FlicChunkEntry& chunk : frame.chunks) types.push_back(chunk.header.type);
        layout.chunk_types.push_back(std::move(types));
    }
    return layout;
}

bool is_colour_chunk(std::uint16_t type) { return type == FLIC_COLOR_256 || type == FLIC_COLOR_64; }

// ---------------------------------------------------------------- the KRF file, checked

struct Conversion {
    RunResult run;
    Bytes bytes;
    KrfFile file;
    std::vector<KrfImage> images;
};

std::optional<Conversion> convert_sample(const std::string& input, const std::string& output,
                                         const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {input, output};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Conversion c{run_krfmake(arguments), {}, {}, {}};
    EXPECT_EQ(c.run.exit_code, 0) << c.run.output;
    if (c.run.exit_code != 0) return std::nullopt;
    c.bytes = read_file_bytes(output);
    std::string error;
    auto parsed = parse_krf(c.bytes, &error);
    EXPECT_TRUE(parsed) << "parse_krf: " << error;
    if (!parsed) return std::nullopt;
    c.file = std::move(*parsed);
    auto images = replay_krf(c.file, &error);
    EXPECT_TRUE(images) << "replay_krf: " << error;
    if (!images) return std::nullopt;
    c.images = std::move(*images);
    return c;
}

// The pixels a block covers: the decompressed length of an LZO block, the
// skips and copies of a skip block.
std::size_t block_pixels(const KrfBlock& block, std::size_t frame_size)
{
    if (block.header.kind == BLOCK_SKIP) {
        std::size_t pixels = 0;
        for (std::size_t i = 0; i + 1 < block.payload.size(); i += 2 + block.payload[i + 1])
            pixels += block.payload[i] + block.payload[i + 1];
        return pixels;
    }
    Bytes out(frame_size);
    lzo_uint written = out.size();
    if (lzo1c_decompress_safe(block.payload.data(), block.payload.size(), out.data(), &written, nullptr) != LZO_E_OK)
        return 0;
    return written;
}

struct BlockShape {
    unsigned skip_lines;
    unsigned kind;
    std::size_t lines;
    bool operator==(const BlockShape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BlockShape& b)
{
    return out << "{skip " << b.skip_lines << ", kind " << b.kind << ", lines " << b.lines << "}";
}

struct LineStats {
    std::vector<bool> same;
    std::vector<int> percentage;
};

LineStats compare_images(const Bytes& previous, const Bytes& current, std::size_t width)
{
    LineStats stats;
    for (std::size_t y = 0; y * width < current.size(); ++y) {
        std::size_t same = 0;
        for (std::size_t x = 0; x < width; ++x) same += current[y * width + x] == previous[y * width + x];
        stats.same.push_back(same == width);
        stats.percentage.push_back(static_cast<int>(same * 100 / width));
    }
    return stats;
}

// What an image record must hold to turn one image into the next, whatever
// way the encoder groups lines: its blocks, in order, cover every changed
// line and no unchanged one; version 1 writes LZO blocks only; in version 2 a
// block is a skip block exactly when its first line has a same percentage of
// at least `skip_percentage`, and then every line of it has.
void check_block_invariants(const std::vector<BlockShape>& shapes, const LineStats& stats, int version,
                            int skip_percentage)
{
    const std::size_t height = stats.same.size();
    std::vector<bool> covered(height, false);
    std::size_t y = 0;
    for (std::size_t b = 0; b < shapes.size(); ++b) {
        const BlockShape& block = shapes[b];
        SCOPED_TRACE("block " + std::to_string(b) + " " + testing::PrintToString(block));
        y += block.skip_lines;
        ASSERT_GT(block.lines, 0u) << "a block of no lines";
        ASSERT_LE(y + block.lines, height) << "a block past the last line";
        for (std::size_t line = y; line < y + block.lines; ++line) {
            EXPECT_FALSE(stats.same[line]) << "unchanged line " << line << " inside a block";
            covered[line] = true;
        }
        if (version == 1) {
            EXPECT_EQ(block.kind, BLOCK_LZO) << "version 1 holds LZO blocks only";
        } else {
            const bool skip_block = stats.percentage[y] >= skip_percentage;
            EXPECT_EQ(block.kind, skip_block ? BLOCK_SKIP : BLOCK_LZO) << "first line " << y;
            for (std::size_t line = y; skip_block && line < y + block.lines; ++line)
                EXPECT_GE(stats.percentage[line], skip_percentage) << "line " << line << " in a skip block";
        }
        y += block.lines;
    }
    for (std::size_t line = 0; line < height; ++line) {
        if (!stats.same[line]) {
            EXPECT_TRUE(covered[line]) << "changed line " << line << " in no block";
        }
    }
}

struct BlockCounts {
    int lzo = 0;
    int skip = 0;
    int lowest_same = 100;
};

// Checks the blocks of every image record of `c` against the images it
// replays to, and counts what the status report must say.
BlockCounts check_blocks(const Conversion& c, const std::vector<bool>& record_in_first_frame, int version)
{
    SCOPED_TRACE("version " + std::to_string(version));
    BlockCounts counts;
    const std::size_t width = c.file.header.width;
    const std::size_t frame_size = width * c.file.header.height;
    const std::size_t lzo_limit = frame_size + frame_size / 16 + 67;
    Bytes previous(frame_size, 0);
    std::size_t image = 0;
    for (std::size_t r = 0; r < c.file.records.size(); ++r) {
        const KrfRecord& record = c.file.records[r];
        if (record.header.type != RECORD_IMAGE) continue;
        SCOPED_TRACE("record " + std::to_string(r));
        EXPECT_EQ(record.header.block_count, record.blocks.size());
        std::vector<BlockShape> shapes;
        for (const KrfBlock& block : record.blocks) {
            const std::size_t pixels = block_pixels(block, frame_size);
            EXPECT_EQ(pixels % width, 0u) << "a block of no whole lines";
            EXPECT_LE(block.payload.size(), block.header.kind == BLOCK_LZO ? pixels + pixels / 16 + 67
                                                                           : pixels * 3 / 2 + 2);
            EXPECT_LE(block.payload.size(), lzo_limit);
            shapes.push_back({block.header.skip_lines, block.header.kind, pixels / width});
            ++(block.header.kind == BLOCK_SKIP ? counts.skip : counts.lzo);
        }
        const Bytes& current = c.images[image++].pixels;
        if (record_in_first_frame[r]) {
            EXPECT_EQ(shapes, (std::vector<BlockShape>{{0, BLOCK_LZO, c.file.header.height}}))
                << "an image record of the first frame is one LZO block over the whole frame";
        } else {
            const LineStats stats = compare_images(previous, current, width);
            check_block_invariants(shapes, stats, version, 80);
            for (std::size_t y = 0; y < stats.same.size(); ++y)
                if (!stats.same[y]) counts.lowest_same = std::min(counts.lowest_same, stats.percentage[y]);
        }
        previous = current;
    }
    return counts;
}

// The status report's numbers, from the last lines of krfmake's output.
void check_status_report(const std::string& output, unsigned frames, int version, const BlockCounts& counts)
{
    std::size_t current_frame_lines = 0;
    for (std::size_t at = output.find("Current frame: "); at != std::string::npos;
         at = output.find("Current frame: ", at + 1))
        ++current_frame_lines;
    EXPECT_EQ(current_frame_lines, frames);
    std::ostringstream report;
    report << "\nEND STATUS:\n"
           << "KRF version used: " << version << ", Skip percentage used: 80\n"
           << "Lowest same percentage encountered: " << counts.lowest_same << "\n"
           << "LZO blocks used: " << counts.lzo << ", Skip blocks used: " << counts.skip << "\n";
    EXPECT_TRUE(output.ends_with(report.str())) << "expected the report\n" << report.str() << "got\n" << output;
}

// ---------------------------------------------------------------- the oracles

// The first difference between a KRF image and one ffmpeg frame, or "".
std::string frame_difference(const KrfImage& krf, const Bytes& peer_pixels, const Bytes& peer_palette,
                             std::size_t width, SamplePalette match)
{
    const std::size_t pixels = krf.pixels.size();
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        if (krf.pixels[i] != peer_pixels[i] && differing++ == 0) first = i;
    if (differing)
        return std::to_string(differing) + " pixels differ, first at (" + std::to_string(first % width) + ", " +
               std::to_string(first / width) + "): krfmake " + std::to_string(krf.pixels[first]) + ", ffmpeg " +
               std::to_string(peer_pixels[first]);
    for (int entry = 0; entry < 256; ++entry)
        for (int c = 0; c < 3; ++c) {
            const int krf_value = match == SamplePalette::dac_bits ? krf.palette[3 * entry + c] & 63
                                                                   : krf.palette[3 * entry + c];
            const int peer_value = peer_palette[3 * entry + c] >> 2;  // 8 bits to 6
            if (krf_value != peer_value)
                return "palette entry " + std::to_string(entry) + " component " + std::to_string(c) +
                       ": krfmake " + std::to_string(krf_value) + ", ffmpeg " + std::to_string(peer_value);
        }
    return "";
}

// ---------------------------------------------------------------- the test

class PeerSample : public testing::TestWithParam<Sample> {};

TEST_P(PeerSample, ConvertsEveryFrameAsThePeerDecodesIt)
{
    const Sample& sample = GetParam();
    const std::string input = sample_path(sample.name);
    if (const std::string missing = sample_missing(sample.name); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    SCOPED_TRACE(std::string(sample.name) + ": " + sample.notes);

    TempDir dir;
    const Bytes input_bytes = read_file_bytes(input);

    if (sample.refusal) {
        const RunResult run = run_krfmake({input, dir.path("out.krf")});
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output, sample.refusal);
        EXPECT_TRUE(fs::is_empty(dir.path(""))) << "a refused input leaves no file behind";
        const Decoded peer = ffmpeg_decode(input, 1, 1);
        EXPECT_TRUE(peer.pixels.empty());
        EXPECT_EQ(peer.errors.find("output is not a whole number of frames"), std::string::npos);
        return;
    }

    std::string walk_error;
    const auto layout = walk_flic(input_bytes, &walk_error);
    ASSERT_TRUE(layout) << walk_error;
    const std::size_t width = layout->header.width, height = layout->header.height;

    const auto v2 = convert_sample(input, dir.path("v2.krf"), {});
    const auto v1 = convert_sample(input, dir.path("v1.krf"), {"-V1"});
    ASSERT_TRUE(v1 && v2);
    std::set<std::string> left_behind;
    for (const auto& entry : fs::directory_iterator(dir.path(""))) left_behind.insert(entry.path().filename());
    EXPECT_EQ(left_behind, (std::set<std::string>{"v1.krf", "v2.krf"})) << "krfmake leaves only its output";

    // The header: the input's size, its speed in milliseconds, every record counted.
    EXPECT_EQ(v2->file.header.version, 2);
    EXPECT_EQ(v1->file.header.version, 1);
    EXPECT_EQ(v2->file.header.width, width);
    EXPECT_EQ(v2->file.header.height, height);
    EXPECT_EQ(v2->file.header.delay,
              layout->header.type == FLIC_TYPE_FLI ? layout->header.speed * 14 : layout->header.speed);
    Bytes header1(v1->bytes.begin(), v1->bytes.begin() + ANIM_HEADER_SIZE);
    Bytes header2(v2->bytes.begin(), v2->bytes.begin() + ANIM_HEADER_SIZE);
    header1[6] = header2[6] = 0;
    EXPECT_EQ(header1, header2) << "the headers differ beyond the version byte";

    // Each frame gives a palette record per colour chunk, in the input's
    // order, and then one image record, of the picture after all its chunks.
    std::vector<std::uint8_t> expected_types;
    std::vector<bool> in_first_frame;
    for (std::size_t f = 0; f < layout->chunk_types.size(); ++f) {
        for (std::uint16_t type : layout->chunk_types[f]) {
            if (!is_colour_chunk(type)) continue;
            expected_types.push_back(RECORD_PALETTE);
            in_first_frame.push_back(f == 0);
        }
        expected_types.push_back(RECORD_IMAGE);
        in_first_frame.push_back(f == 0);
    }
    for (const Conversion* c : {&*v1, &*v2}) {
        std::vector<std::uint8_t> types;
        for (const KrfRecord& record : c->file.records) types.push_back(record.header.type);
        EXPECT_EQ(types, expected_types) << "version " << int(c->file.header.version);
    }

    // One image for each frame (pillow_a.fli: 384, of which 211 hold the
    // picture before them one more delay).
    ASSERT_EQ(v2->images.size(), layout->header.frames);
    // Version 1 and version 2 mean the same images and palettes.
    ASSERT_EQ(v1->images.size(), v2->images.size());
    for (std::size_t i = 0; i < v1->images.size(); ++i) {
        EXPECT_EQ(v1->images[i].pixels, v2->images[i].pixels) << "image " << i;
        EXPECT_EQ(v1->images[i].palette, v2->images[i].palette) << "image " << i;
    }

    // The blocks of every image record, and the status report that counts them.
    const BlockCounts counts1 = check_blocks(*v1, in_first_frame, 1);
    const BlockCounts counts2 = check_blocks(*v2, in_first_frame, 2);
    EXPECT_EQ(counts1.skip, 0) << "version 1 holds no skip block";
    check_status_report(v1->run.output, layout->header.frames, 1, counts1);
    check_status_report(v2->run.output, layout->header.frames, 2, counts2);

    // Frame f is shown as image f, with the palette in force at its record.
    const std::vector<KrfImage>& shown = v2->images;

    if (sample.oracle == SampleOracle::pillow_md5) {
        const std::vector<std::string> md5s = sample_pillow_index_md5s(sample.name);
        ASSERT_EQ(md5s.size(), shown.size());
        for (std::size_t f = 0; f < shown.size(); ++f)
            EXPECT_EQ(md5_hex(shown[f].pixels), md5s[f]) << "frame " << f;
    }

    const Decoded peer = ffmpeg_decode(input, static_cast<int>(width), static_cast<int>(height));
    EXPECT_EQ(peer.errors.find("output is not a whole number of frames"), std::string::npos) << peer.errors;
    EXPECT_EQ(peer.pixels.size(), sample.ffmpeg_frames) << "ffmpeg said: " << peer.errors;
    if (sample.oracle != SampleOracle::ffmpeg) return;
    ASSERT_GE(peer.pixels.size(), shown.size()) << "ffmpeg decodes fewer frames than the header's count";
    std::size_t differing_frames = 0;
    for (std::size_t f = 0; f < shown.size(); ++f) {
        const std::string difference =
            frame_difference(shown[f], peer.pixels[f], peer.palettes[f], width, sample.palette);
        if (!difference.empty() && differing_frames++ < 5) ADD_FAILURE() << "frame " << f << ": " << difference;
    }
    EXPECT_EQ(differing_frames, 0u) << "of " << shown.size() << " frames";
}

INSTANTIATE_TEST_SUITE_P(Samples, PeerSample, testing::ValuesIn(samples()), test_name);

// Every animation in the samples folder has its line in the table above, so
// that a new sample is compared too and its differences are explained.
TEST(PeerSamples, EverySampleHasAnExpectation)
{
    const fs::path samples_dir = KRF_SAMPLES_DIR;
    if (!fs::is_directory(samples_dir))
        GTEST_SKIP() << skip_unless_ci("samples folder " + samples_dir.string() + " not found");
    std::set<std::string> known;
    for (const Sample& sample : samples()) known.insert(sample.name);
    for (const auto& entry : fs::directory_iterator(samples_dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && is_sample_file(name)) {
            EXPECT_TRUE(known.count(name)) << name << " has no line in the table of samples";
        }
    }
}

}  // namespace
