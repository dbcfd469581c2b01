// krfmake against a peer decoder, on every sample animation: each sample is
// converted as version 1 and as version 2, read back and replayed, and the
// image and palette in force at the end of every input frame are compared
// with ffmpeg's decoding of the same frame. The table of samples says, file
// by file, where and why the two are expected to differ.
#include <gtest/gtest.h>

#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "byte_io.h"
#include "krf_reader.h"
#include "test_names.h"
#include "krfmake_run.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- MD5
// RFC 1321, for the Pillow reference decodings stored beside the samples.

std::string md5_hex(const Bytes& data)
{
    static constexpr std::array<std::uint32_t, 64> k = [] {
        std::array<std::uint32_t, 64> table{};
        const std::uint32_t values[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        for (int i = 0; i < 64; ++i) table[i] = values[i];
        return table;
    }();
    static constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    Bytes message = data;
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            ByteReader in(std::span<const std::uint8_t>(message.data() + block + 4 * i, 4));
            m[i] = in.u32();
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t sum = a + f + k[i] + m[g];
            a = d;
            d = c;
            c = b;
            b = b + ((sum << shifts[i]) | (sum >> (32 - shifts[i])));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string hex;
    for (std::uint32_t word : h)
        for (int i = 0; i < 4; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", (word >> (8 * i)) & 0xFF);
            hex += byte;
        }
    return hex;
}

TEST(PeerTestSupport, Md5MatchesKnownDigests)
{
    EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(md5_hex(Bytes(fox.begin(), fox.end())), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(md5_hex(Bytes(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

// ---------------------------------------------------------------- the samples

enum class Oracle {
    ffmpeg,      // ffmpeg's pal8 decoding, frame by frame: indices and palette
    pillow_md5,  // the Pillow index-image MD5s stored beside the sample
};

// How palette values are compared with ffmpeg's.
enum class PaletteMatch {
    exact,     // every 6-bit value equals ffmpeg's 8-bit value >> 2
    dac_bits,  // the low 6 bits, which are all that the VGA DAC takes
};

struct SampleCase {
    const char* name;
    unsigned ffmpeg_frames;  // frames that ffmpeg decodes from the file
    Oracle oracle;
    PaletteMatch palette;
    const char* refusal;     // krfmake's whole output when it refuses the file
    const char* notes;       // where krfmake's result differs from ffmpeg's, and why
};

std::ostream& operator<<(std::ostream& out, const SampleCase& c) { return out << c.name; }

// krfmake converts exactly the header's count of frames, so the ring frame
// that most samples carry after their last frame (ffmpeg decodes it too) is
// never converted: wherever ffmpeg_frames is frames + 1 below, the last
// ffmpeg frame is not compared.
const SampleCase samples[] = {
    {"pillow_a.fli", 385, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "384 frames + ring frame; 211 frames hold no chunk and repeat the image before; "
     "COLOR_64 again in frames 274 and 275"},
    {"onyx_test2.fli", 91, Oracle::ffmpeg, PaletteMatch::dac_bits, nullptr,
     "90 frames + ring frame; a palette record in every frame; odd-sized chunks without padding; "
     "its COLOR_64 chunks hold bytes above 63 (entries 236 to 255), which krfmake stores as "
     "they stand while ffmpeg keeps their low 6 bits, as the DAC does"},
    {"animpro_ANN2.FLI", 20, Oracle::ffmpeg, PaletteMatch::exact, nullptr, "19 frames + ring frame"},
    {"secondreality_PRAX4.FLI", 42, Oracle::ffmpeg, PaletteMatch::exact, nullptr, "41 frames + ring frame"},
    {"pillow_2422.flc", 28, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "27 frames + ring frame; the prefix chunk before oframe1 is not read; PSTAMP skipped; "
     "3 frames hold no chunk"},
    {"pillow_hopper.fli", 0, Oracle::pillow_md5, PaletteMatch::exact, nullptr,
     "the frame's size runs 1 byte past the end of the file, after its last chunk: krfmake "
     "reads the chunks, which are whole, while ffmpeg decodes no frame at all; compared with "
     "Pillow's index image instead (Pillow's RGB cannot be compared with 6-bit values)"},
    {"onyx_num3.fli", 7, Oracle::ffmpeg, PaletteMatch::exact, nullptr, "FLC named .fli; 6 frames + ring frame"},
    {"onyx_v02s4.fli", 41, Oracle::ffmpeg, PaletteMatch::exact, nullptr, "FLC named .fli; 40 frames + ring frame"},
    {"onyx_x12b.fli", 41, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "FLC named .fli, 720 x 360; 40 frames + ring frame"},
    {"onyx_HWdopple.flc", 251, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "250 frames + ring frame; speed 0 gives delay 0"},
    {"animpro_SUN.CEL", 11, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "10 frames + ring frame; prefix chunk not read; an FLC with COLOR_64 palettes"},
    {"animpro_L-BULLET.CEL", 2, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "1 frame + empty ring frame; prefix chunk not read; PSTAMP skipped"},
    {"animpro_TEST.CEL", 0, Oracle::ffmpeg, PaletteMatch::exact, "Animation width or height is 0",
     "width and height 0, no frame: krfmake refuses it (exit code 255, no output file); "
     "ffmpeg decodes no frame"},
    {"c7assets_EuroScoutDefault.flc", 120, Oracle::ffmpeg, PaletteMatch::exact, nullptr,
     "the header says 112 frames but 120 frame records follow: krfmake converts the header's "
     "112, ffmpeg decodes all 120; the first 112 are compared"},
};

std::string test_name(const testing::TestParamInfo<SampleCase>& info)
{
    return test_name_of(info.param.name);
}

bool is_sample_file(const std::string& name)
{
    for (const char* suffix : {".md5", ".framemd5", ".md"})
        if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) return false;
    return true;
}

bool ffmpeg_available()
{
    static const bool available = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return available;
}

std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// ---------------------------------------------------------------- the input, walked

// What the sample holds, frame by frame, as the published format lays it out:
// every frame taken at its header's size, every chunk at its own size.
struct FlicLayout {
    std::uint16_t type = 0;
    std::uint16_t frames = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t speed = 0;
    std::vector<std::vector<std::uint16_t>> chunk_types;  // of the first `frames` frames
};

std::optional<FlicLayout> walk_flic(const Bytes& file, std::string* error)
{
    if (file.size() < 128) {
        *error = "shorter than its header";
        return std::nullopt;
    }
    FlicLayout layout;
    ByteReader header(std::span<const std::uint8_t>(file.data(), 128));
    header.skip(4);
    layout.type = header.u16();
    layout.frames = header.u16();
    layout.width = header.u16();
    layout.height = header.u16();
    header.skip(4);
    layout.speed = header.u32();
    header.skip(60);
    const std::uint32_t oframe1 = header.u32();
    std::size_t at = layout.type == 0xAF12 ? oframe1 : 128;
    for (unsigned f = 0; f < layout.frames; ++f) {
        if (at + 16 > file.size()) {
            *error = "frame " + std::to_string(f) + " lies past the end of the file";
            return std::nullopt;
        }
        ByteReader frame(std::span<const std::uint8_t>(file).subspan(at, 16));
        const std::uint32_t size = frame.u32();
        frame.skip(2);
        const unsigned chunks = frame.u16();
        std::vector<std::uint16_t> types;
        std::size_t chunk_at = at + 16;
        for (unsigned c = 0; c < chunks; ++c) {
            if (chunk_at + 6 > file.size()) {
                *error = "chunk " + std::to_string(c) + " of frame " + std::to_string(f) + " lies past the end";
                return std::nullopt;
            }
            ByteReader chunk(std::span<const std::uint8_t>(file).subspan(chunk_at, 6));
            const std::uint32_t chunk_size = chunk.u32();
            types.push_back(chunk.u16());
            chunk_at += chunk_size;
        }
        layout.chunk_types.push_back(std::move(types));
        at += size;
    }
    return layout;
}

bool is_colour_chunk(std::uint16_t type) { return type == 4 || type == 11; }
bool is_image_chunk(std::uint16_t type) { return type == 7 || type == 12 || type == 15; }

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

// The blocks that an image record must hold to turn `previous` into
// `current`: every run of changed lines one block, unchanged lines skipped;
// in version 2 a run whose first line has a same percentage of at least
// `skip_percentage` is a skip block that ends before the first line below it.
std::vector<BlockShape> expected_blocks(const LineStats& stats, int version, int skip_percentage)
{
    std::vector<BlockShape> blocks;
    const std::size_t height = stats.same.size();
    unsigned pending = 0;
    for (std::size_t y = 0; y < height;) {
        if (stats.same[y]) {
            ++pending;
            ++y;
            continue;
        }
        const bool skip = version == 2 && stats.percentage[y] >= skip_percentage;
        std::size_t k = 1;
        while (y + k < height && !stats.same[y + k] && (!skip || stats.percentage[y + k] >= skip_percentage)) ++k;
        blocks.push_back({pending, skip ? BLOCK_SKIP : BLOCK_LZO, k});
        pending = 0;
        y += k;
    }
    return blocks;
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
            EXPECT_EQ(shapes, expected_blocks(stats, version, 80));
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

struct PeerFrames {
    std::size_t count = 0;
    std::size_t frame_bytes = 0;
    Bytes bytes;  // per frame: width x height indices, then 1024 bytes B, G, R, A
};

PeerFrames decode_with_ffmpeg(const std::string& sample, std::size_t width, std::size_t height,
                              const std::string& error_file)
{
    PeerFrames peer;
    peer.frame_bytes = width * height + 1024;
    const std::string command = "ffmpeg -nostdin -v error -i " + shell_quoted(sample) +
                                " -f rawvideo -pix_fmt pal8 - 2>" + shell_quoted(error_file);
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return peer;
    std::array<std::uint8_t, 1 << 16> buffer;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        peer.bytes.insert(peer.bytes.end(), buffer.begin(), buffer.begin() + got);
    pclose(pipe);
    peer.count = peer.frame_bytes ? peer.bytes.size() / peer.frame_bytes : 0;
    EXPECT_EQ(peer.bytes.size() % peer.frame_bytes, 0u) << "ffmpeg's output is not whole frames";
    return peer;
}

// The first difference between a KRF image and one ffmpeg frame, or "".
std::string frame_difference(const KrfImage& krf, const std::uint8_t* peer, std::size_t width, PaletteMatch match)
{
    const std::size_t pixels = krf.pixels.size();
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        if (krf.pixels[i] != peer[i] && differing++ == 0) first = i;
    if (differing)
        return std::to_string(differing) + " pixels differ, first at (" + std::to_string(first % width) + ", " +
               std::to_string(first / width) + "): krfmake " + std::to_string(krf.pixels[first]) + ", ffmpeg " +
               std::to_string(peer[first]);
    const std::uint8_t* palette = peer + pixels;
    for (int entry = 0; entry < 256; ++entry)
        for (int c = 0; c < 3; ++c) {
            const int krf_value = match == PaletteMatch::dac_bits ? krf.palette[3 * entry + c] & 63
                                                                  : krf.palette[3 * entry + c];
            const int peer_value = palette[4 * entry + 2 - c] >> 2;  // B, G, R, A; 8 bits to 6
            if (krf_value != peer_value)
                return "palette entry " + std::to_string(entry) + " component " + std::to_string(c) +
                       ": krfmake " + std::to_string(krf_value) + ", ffmpeg " + std::to_string(peer_value);
        }
    return "";
}

// Per frame of a Pillow reference file, the MD5 of the index image.
std::vector<std::string> pillow_index_md5s(const std::string& path)
{
    std::vector<std::string> md5s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string index, rgb, indices;
        fields >> index >> rgb >> indices;
        md5s.push_back(indices);
    }
    return md5s;
}

// ---------------------------------------------------------------- the test

class PeerSample : public testing::TestWithParam<SampleCase> {};

TEST_P(PeerSample, ConvertsEveryFrameAsThePeerDecodesIt)
{
    const SampleCase& sample = GetParam();
    const fs::path samples_dir = KRF_SAMPLES_DIR;
    const std::string input = (samples_dir / sample.name).string();
    if (!fs::exists(input)) GTEST_SKIP() << "sample " << input << " not found";
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not found";
    SCOPED_TRACE(std::string(sample.name) + ": " + sample.notes);

    TempDir dir;
    const Bytes input_bytes = read_file_bytes(input);

    if (sample.refusal) {
        const RunResult run = run_krfmake({input, dir.path("out.krf")});
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_EQ(run.output, sample.refusal);
        EXPECT_TRUE(fs::is_empty(dir.path(""))) << "a refused input leaves no file behind";
        const PeerFrames peer = decode_with_ffmpeg(input, 1, 1, dir.path("ffmpeg.err"));
        EXPECT_EQ(peer.bytes.size(), 0u);
        return;
    }

    std::string walk_error;
    const auto layout = walk_flic(input_bytes, &walk_error);
    ASSERT_TRUE(layout) << walk_error;
    const std::size_t width = layout->width, height = layout->height;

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
    EXPECT_EQ(v2->file.header.delay, layout->type == 0xAF11 ? layout->speed * 14 : layout->speed);
    Bytes header1(v1->bytes.begin(), v1->bytes.begin() + ANIM_HEADER_SIZE);
    Bytes header2(v2->bytes.begin(), v2->bytes.begin() + ANIM_HEADER_SIZE);
    header1[6] = header2[6] = 0;
    EXPECT_EQ(header1, header2) << "the headers differ beyond the version byte";

    // One record per colour chunk and per image chunk, in the input's order;
    // frame_end_record[f] is the number of records written up to the end of frame f.
    std::vector<std::uint8_t> expected_types;
    std::vector<bool> in_first_frame;
    std::vector<std::size_t> frame_end_record;
    for (std::size_t f = 0; f < layout->chunk_types.size(); ++f) {
        for (std::uint16_t type : layout->chunk_types[f]) {
            if (!is_colour_chunk(type) && !is_image_chunk(type)) continue;
            expected_types.push_back(is_colour_chunk(type) ? RECORD_PALETTE : RECORD_IMAGE);
            in_first_frame.push_back(f == 0);
        }
        frame_end_record.push_back(expected_types.size());
    }
    for (const Conversion* c : {&*v1, &*v2}) {
        std::vector<std::uint8_t> types;
        for (const KrfRecord& record : c->file.records) types.push_back(record.header.type);
        EXPECT_EQ(types, expected_types) << "version " << int(c->file.header.version);
    }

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
    check_status_report(v1->run.output, layout->frames, 1, counts1);
    check_status_report(v2->run.output, layout->frames, 2, counts2);

    // The image and palette in force at the end of each input frame: the last
    // image record and the last palette record written up to then. A frame
    // without an image chunk shows the image before it.
    std::vector<KrfImage> shown;
    {
        KrfImage state{Bytes(width * height, 0), Bytes(PALETTE_SIZE, 0)};
        std::size_t record = 0, image = 0;
        for (std::size_t end : frame_end_record) {
            for (; record < end && record < v2->file.records.size(); ++record) {
                if (v2->file.records[record].header.type == RECORD_PALETTE)
                    state.palette = v2->file.records[record].palette;
                else
                    state.pixels = v2->images[image++].pixels;
            }
            shown.push_back(state);
        }
    }

    if (sample.oracle == Oracle::pillow_md5) {
        const std::vector<std::string> md5s = pillow_index_md5s(input + ".pillow.md5");
        ASSERT_EQ(md5s.size(), shown.size());
        for (std::size_t f = 0; f < shown.size(); ++f)
            EXPECT_EQ(md5_hex(shown[f].pixels), md5s[f]) << "frame " << f;
    }

    const PeerFrames peer = decode_with_ffmpeg(input, width, height, dir.path("ffmpeg.err"));
    const Bytes peer_errors = read_file_bytes(dir.path("ffmpeg.err"));
    EXPECT_EQ(peer.count, sample.ffmpeg_frames)
        << "ffmpeg said: " << std::string(peer_errors.begin(), peer_errors.end());
    if (sample.oracle != Oracle::ffmpeg) return;
    ASSERT_GE(peer.count, shown.size()) << "ffmpeg decodes fewer frames than the header's count";
    std::size_t differing_frames = 0;
    for (std::size_t f = 0; f < shown.size(); ++f) {
        const std::uint8_t* peer_frame = peer.bytes.data() + f * peer.frame_bytes;
        const std::string difference = frame_difference(shown[f], peer_frame, width, sample.palette);
        if (!difference.empty() && differing_frames++ < 5) ADD_FAILURE() << "frame " << f << ": " << difference;
    }
    EXPECT_EQ(differing_frames, 0u) << "of " << shown.size() << " frames";
}

INSTANTIATE_TEST_SUITE_P(Samples, PeerSample, testing::ValuesIn(samples), test_name);

// Every animation in the samples folder has its line in the table above, so
// that a new sample is compared too and its differences are explained.
TEST(PeerSamples, EverySampleHasAnExpectation)
{
    const fs::path samples_dir = KRF_SAMPLES_DIR;
    if (!fs::is_directory(samples_dir)) GTEST_SKIP() << "samples folder " << samples_dir << " not found";
    std::set<std::string> known;
    for (const SampleCase& sample : samples) known.insert(sample.name);
    for (const auto& entry : fs::directory_iterator(samples_dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && is_sample_file(name)) {
            EXPECT_TRUE(known.count(name)) << name << " has no line in the table of samples";
        }
    }
}

}  // namespace
