// krfexport as a process: its FLC and video outputs decoded by ffmpeg and
// Pillow against the images that the KRF file holds (replayed by the test
// support's own decoder), the round trip through krfmake, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

#include "byte_io.h"
#include "flic_peers.h"
#include "flic_writer.h"
#include "krf_reader.h"
#include "krf_writer.h"
#include "samples.h"
#include "temp_dir.h"
#include "test_names.h"
#include "video_fixtures.h"

namespace {

// Starts the exporter as its own process, so the tests see what a caller sees: exit code, printed
// text and files. The exit code is left to the caller to check.
ProcessResult krfexport(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {KRFEXPORT_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

// The way back from an exported file to KRF. Tests use it to build inputs and to close the round
// trip; like krfexport it leaves the exit code to the caller.
ProcessResult krfmake(const std::string& in, const std::string& out) { return run_process({KRFMAKE_PATH, in, out}); }

// Parses the KRF file, then replays its records into full pictures, each with the palette in
// force. A function that returns a value cannot use ASSERT_, so a failure is recorded with EXPECT_
// and an empty list comes back; callers that loop over the result check its size first, or they
// would compare nothing.
std::vector<KrfImage> images_of(const std::string& krf_path)
{
    std::string error;
    auto file = parse_krf(read_file_bytes(krf_path), &error);
    EXPECT_TRUE(file) << error;
    if (!file) return {};
    auto images = replay_krf(*file, &error);
    EXPECT_TRUE(images) << error;
    if (!images) return {};
    // The expected palettes of these tests pass through this mask, so a stored component of 200
    // counts as 200 & 63 = 8 and the two top bits of a byte cannot make a comparison fail.
    for (KrfImage& image : *images)
        for (std::uint8_t& v : image.palette) v &= 63;  // what the DAC keeps
    return *images;
}

// ---------------------------------------------------------------- fixture

// An odd height: H.264's 4:2:0 pads it. (An odd width would hit ffmpeg's FLC
// decoder, which puts the last pixel of a DELTA_FLC line at the end of its own
// padded line; the round trip below covers odd widths.)
constexpr int W = 22, H = 13;
// In milliseconds. GIF counts time in hundredths of a second, so 40 is stored there exactly as 4;
// a value that is no multiple of 10 would break the exact frame times that the GIF cases expect.
constexpr std::uint32_t DELAY = 40;

// A second palette of 256 entries within the 6-bit range 0 to 63. Four neighbouring entries share
// a green value but differ in red, so no two entries are equal and a wrong index shows as a wrong
// colour.
Bytes other_palette()
{
    Bytes p(768);
    for (int e = 0; e < 256; ++e) {
        // Entry 10, for example, gets red 70 % 64 = 6, green 10 / 4 = 2 and blue 135 % 64 = 7.
        p[3 * e] = static_cast<std::uint8_t>((e * 7) % 64);
        p[3 * e + 1] = static_cast<std::uint8_t>(e / 4);
        p[3 * e + 2] = static_cast<std::uint8_t>((e * 13 + 5) % 64);
    }
    return p;
}

// Palette, two images (LZO, then skip blocks), a palette in the middle, an
// image, an unchanged image (no blocks), the first palette again, and one
// more image that changes a single line.
Bytes fixture_krf(int width = W)
{
    KrfBuilder krf(2, static_cast<std::uint16_t>(width), H, DELAY);
    const Bytes a = seeded_picture(0, width, H), b = seeded_picture(1, width, H), c = seeded_picture(2, width, H);
    Bytes d = c;
    // Overwrites row 5 alone: at width 22 these are the bytes 110 to 131, with values from 0 to
    // 231, so the multiplication does not wrap. The last image then differs from the one before it
    // in that line and nowhere else.
    for (int x = 0; x < width; ++x) d[5 * width + x] = static_cast<std::uint8_t>(x * 11);
    krf.palette(repeating_palette());
    // Each image is stored as changes against the picture given first, and the first image against
    // an all-zero one. The calls must therefore name the pictures in playing order (a, b, c, c,
    // d); with another predecessor the replay would give other pixels.
    krf.image_from(Bytes(width * H, 0), a);
    krf.image_from(a, b, true);
    krf.palette(other_palette());
    krf.image_from(b, c);
    // Equal pictures under an unchanged palette still make an image of their own. The fixture thus
    // counts five images, while a timed video shows four different pictures.
    krf.image_from(c, c);
    krf.palette(repeating_palette());
    krf.image_from(c, d, true);
    return krf.bytes();
}

// ---------------------------------------------------------------- FLC

TEST(FlcExport, PeersDecodeTheImagesOfTheKrfFile)
{
    // require_peer gives the reason as text when the tool cannot be used and an empty string when
    // it can. GTEST_SKIP returns from the test, so nothing below runs without ffmpeg.
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    const std::vector<KrfImage> images = images_of(krf);
    ASSERT_EQ(images.size(), 5u);
    ASSERT_EQ(krfexport({krf, dir.path("a.flc")}).exit_code, 0);
    const Bytes flc = read_file_bytes(dir.path("a.flc"));

    ByteReader header{std::span<const std::uint8_t>(flc)};
    // The fields are read in file order, so even an unchecked one has to be consumed: this is the
    // file size, in front of the type.
    header.u32();
    EXPECT_EQ(header.u16(), FLIC_TYPE_FLC);
    // The header counts five frames although six records follow, since the ring frame is not part
    // of the count.
    EXPECT_EQ(header.u16(), images.size()) << "frames";
    EXPECT_EQ(header.u16(), W);
    EXPECT_EQ(header.u16(), H);
    // Depth and flags are passed over to reach the speed, which lies at offset 16.
    header.u16();
    header.u16();
    EXPECT_EQ(header.u32(), DELAY) << "speed";

    // One frame per image and the ring frame: the palette changes, then the picture.
    const std::vector<std::vector<std::uint16_t>> chunks = {
        {FLIC_COLOR_256, FLIC_BYTE_RUN}, {FLIC_DELTA_FLC}, {FLIC_COLOR_256, FLIC_DELTA_FLC},
        {FLIC_DELTA_FLC}, {FLIC_COLOR_256, FLIC_DELTA_FLC}, {FLIC_DELTA_FLC}};
    // The fourth frame carries a DELTA_FLC although its picture equals the third. The ring frame
    // needs no COLOR_256, because the fixture returns to its first palette before the last image.
    // A change of the palettes or images in fixture_krf has to be repeated in the list above.
    const std::vector<FlicFrameEntry> frames = walk_frames(flc);
    ASSERT_EQ(frames.size(), chunks.size());
    for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(chunk_types_of(frames[f]), chunks[f]) << "frame " << f;

    const Decoded decoded = ffmpeg_decode(dir.path("a.flc"), W, H);
    EXPECT_EQ(decoded.errors, "");
    ASSERT_EQ(decoded.pixels.size(), images.size() + 1);
    for (std::size_t k = 0; k <= images.size(); ++k) {
        const KrfImage& expected = images[k % images.size()];  // the ring frame leads back to the first
        EXPECT_EQ(first_difference(decoded.pixels[k], expected.pixels, W), "") << "ffmpeg frame " << k;
        // ffmpeg reports 8-bit components while the images hold 6-bit ones, so the expected side
        // is widened first: 63 becomes 252 | 3 = 255.
        EXPECT_EQ(decoded.palettes[k], widened(expected.palette)) << "ffmpeg frame " << k;
    }
    // Asked for only now, so that a machine without Pillow has still run the ffmpeg comparisons
    // above; failures they recorded stay in force.
    if (const std::string missing = require_peer(Peer::pillow); !missing.empty()) GTEST_SKIP() << missing;
    const std::optional<PillowDecoded> pillow = pillow_decode(dir.path("a.flc"), W, H);
    ASSERT_TRUE(pillow);
    ASSERT_EQ(pillow->exit_code, 0);
    // One fewer than from ffmpeg: Pillow goes by the count in the header and does not deliver the
    // ring frame.
    ASSERT_EQ(pillow->pixels.size(), images.size());
    for (std::size_t k = 0; k < images.size(); ++k)
        EXPECT_EQ(first_difference(pillow->pixels[k], images[k].pixels, W), "") << "Pillow frame " << k;
}

TEST(FlcExport, TheDelayOptionSetsTheSpeed)
{
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    // The option letter works in both cases. Zero and a missing number both end up as 1, the
    // lowest delay, instead of being refused.
    for (const auto& [option, speed] : {std::pair<const char*, std::uint32_t>{"-S25", 25}, {"-s0", 1}, {"-S", 1}}) {
        ASSERT_EQ(krfexport({krf, dir.path("a.flc"), option}).exit_code, 0) << option;
        const Bytes flc = read_file_bytes(dir.path("a.flc"));
        // Guards the four fixed offsets read next; a short file ends the test here.
        ASSERT_GE(flc.size(), FLIC_HEADER_SIZE);
        // The speed is a little-endian 32-bit number at offset 16, so 25 is stored as the bytes
        // 25, 0, 0, 0. The top byte is made unsigned before its shift, as 128 or more shifted by
        // 24 would not fit a signed int.
        EXPECT_EQ(flc[16] | flc[17] << 8 | flc[18] << 16 | std::uint32_t{flc[19]} << 24, speed) << option;
    }
}

// FLC -> KRF -> FLC -> KRF: the images and their palettes stay, and the two
// FLC files are the same bytes.
void expect_round_trip(const std::string& krf, const TempDir& dir)
{
    // A failed ASSERT_ leaves just this helper and not the test that called it. Both callers have
    // it as the last step of their work, so nothing after it depends on the files.
    const std::vector<KrfImage> original = images_of(krf);
    ASSERT_FALSE(original.empty());
    ASSERT_EQ(krfexport({krf, dir.path("1.flc")}).exit_code, 0);
    ASSERT_EQ(krfmake(dir.path("1.flc"), dir.path("1.krf")).exit_code, 0);
    ASSERT_EQ(krfexport({dir.path("1.krf"), dir.path("2.flc")}).exit_code, 0);
    ASSERT_EQ(krfmake(dir.path("2.flc"), dir.path("2.krf")).exit_code, 0);
    // Both generations are held against the original and not against each other, so a change that
    // creeps in during the first pass and then stays stable is still found.
    for (const char* again : {"1.krf", "2.krf"}) {
        const std::vector<KrfImage> images = images_of(dir.path(again));
        ASSERT_EQ(images.size(), original.size()) << again;
        for (std::size_t k = 0; k < images.size(); ++k) {
            EXPECT_EQ(images[k].pixels, original[k].pixels) << again << ", image " << k;
            EXPECT_EQ(images[k].palette, original[k].palette) << again << ", image " << k;
        }
    }
    // The two inputs were written by different programs, or at least in different passes, and may
    // split the same pictures into other blocks. Equal output shows that the FLC depends on
    // pictures, palettes and delay, not on that division; a delay lost on the way would show in
    // the speed field.
    EXPECT_EQ(read_file_bytes(dir.path("1.flc")), read_file_bytes(dir.path("2.flc")));
}

TEST(FlcExport, KrfmakeGivesBackTheImagesAndPalettes)
{
    // Runs once with width 22 and once with 21. Each pass has its own folder, so the fixed names
    // inside expect_round_trip cannot pick up files of the other width.
    for (int width : {W, W - 1}) {
        TempDir dir;
        expect_round_trip(dir.write("a.krf", fixture_krf(width)), dir);
    }
}

class SampleRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(SampleRoundTrip, KeepsEveryImageAndPalette)
{
    if (const std::string missing = sample_missing(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    // The sample is first turned into a KRF file, and that file counts as the original of the
    // round trip. Losses in this first conversion are not the subject here; SampleExport compares
    // the first image with the source.
    ASSERT_EQ(krfmake(sample_path(GetParam()), dir.path("a.krf")).exit_code, 0);
    expect_round_trip(dir.path("a.krf"), dir);
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, so
// the sample's name goes through test_name_of.
INSTANTIATE_TEST_SUITE_P(Exporter, SampleRoundTrip, testing::ValuesIn(converted_samples()),
                         [](const testing::TestParamInfo<const char*>& info) { return test_name_of(info.param); });

// Every sample, converted and exported as FLC: the first image is the
// source's first frame (its picture in its colours, also where the source
// sets its colours after the picture); every chunk and frame of the export
// takes an even number of bytes; ffmpeg and Pillow read it frame for frame
// as the images of the KRF file, Pillow's colours included (it keeps those
// of the first frame for the whole file).
class SampleExport : public testing::TestWithParam<const char*> {};

TEST_P(SampleExport, PeersReadEveryImageFromTheSourcesFirstFrameOn)
{
    // The table is kept in a variable because sample refers to an element inside it and is used to
    // the end of the test.
    const auto table = samples();
    // The parameter must be the name of an entry in the table: the search result is dereferenced
    // at once.
    const Sample& sample = *std::find_if(table.begin(), table.end(),
                                         [](const Sample& s) { return std::string(s.name) == GetParam(); });
    if (const std::string missing = sample_missing(sample.name); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    ASSERT_EQ(krfmake(sample_path(sample.name), dir.path("a.krf")).exit_code, 0);
    const std::vector<KrfImage> images = images_of(dir.path("a.krf"));
    ASSERT_FALSE(images.empty());
    ASSERT_EQ(krfexport({dir.path("a.krf"), dir.path("a.flc")}).exit_code, 0);
    const Bytes flc = read_file_bytes(dir.path("a.flc"));
    // Samples differ in size, so the size comes from the export itself: two little-endian 16-bit
    // numbers at offsets 8 and 10. A width of 320 is stored as 64, 1 and read as 64 | 1 << 8.
    const int width = flc[8] | flc[9] << 8, height = flc[10] | flc[11] << 8;

    for (const FlicFrameEntry& frame : walk_frames(flc)) {
        EXPECT_EQ(frame.header.size % 2, 0u) << "frame at " << frame.offset;
        for (const FlicChunkEntry& chunk : frame.chunks)
            EXPECT_EQ(chunk.header.size % 2, 0u) << "chunk of type " << chunk.header.type << " at " << chunk.offset;
    }

    const Decoded exported = ffmpeg_decode(dir.path("a.flc"), width, height);
    EXPECT_EQ(exported.errors, "");
    ASSERT_EQ(exported.pixels.size(), images.size() + 1) << "one frame per image, and the ring frame";
    // Counts the frames that differ while limiting the messages to three. The increment sits
    // behind the && below, so it runs for each mismatch and for no matching frame; the check after
    // the loop then reports the full number.
    std::size_t differing = 0;
    for (std::size_t k = 0; k <= images.size(); ++k) {
        const KrfImage& image = images[k % images.size()];
        const std::string difference = first_difference(exported.pixels[k], image.pixels, width);
        if ((!difference.empty() || exported.palettes[k] != widened(image.palette)) && differing++ < 3)
            ADD_FAILURE() << "ffmpeg frame " << k << ": " << (difference.empty() ? "the palette" : difference);
    }
    EXPECT_EQ(differing, 0u);

    // The first image against the source's first frame.
    if (sample.oracle == SampleOracle::ffmpeg) {
        // The source is decoded with the size read from the export, which therefore has to be the
        // source's own size. Only the first frames are compared, as the later images are already
        // held against the KRF file above.
        const Decoded source = ffmpeg_decode(sample_path(sample.name), width, height);
        ASSERT_FALSE(source.pixels.empty());
        EXPECT_EQ(first_difference(exported.pixels[0], source.pixels[0], width), "");
        Bytes source_palette = source.palettes[0];
        // Drops the two low bits and fills them again from the top ones, the way a widened 6-bit
        // value looks. 129 becomes 128 | 2 = 130, and 130 stays 130, so a source that already had
        // 6-bit colours is not changed.
        for (std::uint8_t& v : source_palette) v = static_cast<std::uint8_t>((v >> 2) << 2 | v >> 6);  // the DAC's 6 bits
        EXPECT_EQ(exported.palettes[0], source_palette);
    } else {
        // For these samples the picture is compared by the MD5 sum of its palette indices. A
        // failure tells that the first picture differs but not where, and the colours of the
        // source are not compared in this branch.
        const std::vector<std::string> md5s = sample_pillow_index_md5s(sample.name);
        ASSERT_FALSE(md5s.empty());
        EXPECT_EQ(md5_hex(exported.pixels[0]), md5s[0]);
    }

    if (const std::string missing = require_peer(Peer::pillow); !missing.empty()) GTEST_SKIP() << missing;
    const std::optional<PillowDecoded> pillow = pillow_decode(dir.path("a.flc"), width, height);
    // A second run, because palette indices alone say nothing about colours. The RGB result is
    // used for the first frame only, since Pillow applies that frame's palette to the later ones
    // too.
    const std::optional<PillowDecoded> pillow_rgb = pillow_decode(dir.path("a.flc"), width, height, PillowImage::rgb);
    ASSERT_TRUE(pillow && pillow_rgb) << "Pillow was found but did not run";
    ASSERT_EQ(pillow->exit_code, 0);
    ASSERT_EQ(pillow->pixels.size(), images.size());
    // The counter is shared with the ffmpeg loop and starts anew, so Pillow gets its own three
    // messages and its own total.
    differing = 0;
    for (std::size_t k = 0; k < images.size(); ++k)
        if (pillow->pixels[k] != images[k].pixels && differing++ < 3) ADD_FAILURE() << "Pillow frame " << k;
    EXPECT_EQ(differing, 0u);
    ASSERT_FALSE(pillow_rgb->pixels.empty());
    EXPECT_TRUE(pillow_rgb->pixels[0] == rgb_of(images[0])) << "Pillow's colours of the first frame";
}

INSTANTIATE_TEST_SUITE_P(Exporter, SampleExport, testing::ValuesIn(converted_samples()),
                         [](const testing::TestParamInfo<const char*>& info) { return test_name_of(info.param); });

// ---------------------------------------------------------------- video

// What a timed video must show: each image from k x delay, an image equal to
// the one before it only lengthening that one.
std::vector<Picture> expected_pictures(const std::vector<KrfImage>& images, std::int64_t delay_ms)
{
    std::vector<Picture> pictures;
    for (std::size_t k = 0; k < images.size(); ++k) {
        Bytes rgb = rgb_of(images[k]);
        // Compares colours, not indices: the same pixels under a new palette make a new picture,
        // and different indices of equal colour do not. Skipped images equal the last one kept, so
        // comparing with that one is the same as comparing with the direct predecessor.
        if (!pictures.empty() && pictures.back().rgb == rgb) continue;
        // The time comes from the image's index and not from the number of pictures kept, so a
        // skipped image still takes up its delay. At 40 ms the fixture gives 0, 40, 80 and 160:
        // the image at 120 repeats the one at 80.
        pictures.push_back({static_cast<std::int64_t>(k) * delay_ms, std::move(rgb)});
    }
    return pictures;
}

// The sample aspect of a file, as ffprobe gives it ("5:6").
std::string sample_aspect(const std::string& file)
{
    const ProcessResult aspect = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=sample_aspect_ratio", "-of", "csv=p=0", file});
    // Keeps the first line. Without a line break find returns npos, and substr then gives the
    // whole text.
    return aspect.text().substr(0, aspect.text().find('\n'));
}

// One export and what must come out of it. The extension of the file name selects the format, and
// delay_ms is the delay expected after the options have been applied, not necessarily the number
// in them.
struct VideoCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    std::int64_t delay_ms;
    bool exact;  // lossless; else (H.264, 4:2:0, padded to even sizes) the frame times and mean colours
    // The fixture plays in 320 x 200, whose pixels are 5:6; GIF stores the
    // shape in steps of 1/64, 53:64 the nearest.
    const char* sample_aspect = "5:6";
};

// The top-left width x height pixels of an RGB picture `stride` pixels wide.
Bytes cropped(const Bytes& rgb, int stride, int width, int height)
{
    Bytes out;
    // A row starts at byte 3 * y * stride, and its first 3 * width bytes are kept. For a picture
    // padded from 22 x 13 to 22 x 14 this drops just the last row and leaves 858 bytes. The source
    // needs at least `height` rows of `stride` pixels.
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), rgb.begin() + 3 * y * stride, rgb.begin() + 3 * (y * stride + width));
    return out;
}

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. Failure messages then show the case's name in place of a dump of the struct's bytes.
void PrintTo(const VideoCase& c, std::ostream* out) { *out << c.name; }

class VideoExport : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoExport, ShowsEachImageAtItsTime)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    const VideoCase& c = GetParam();
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    std::vector<std::string> arguments = {krf, dir.path(c.file)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProcessResult result = krfexport(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.text();
    // A successful export is silent; a warning passed on from the encoder would fail here.
    EXPECT_EQ(result.text(), "");
    std::vector<Picture> expected = expected_pictures(images_of(krf), c.delay_ms);
    // NUT keeps no durations: the last picture comes again where it ends.
    if (std::string(c.file).ends_with(".nut"))
        expected.push_back({static_cast<std::int64_t>(images_of(krf).size()) * c.delay_ms, expected.back().rgb});
    // The decoder hands out the padded picture, so its size must be known for splitting the raw
    // output into frames: 22 x 14 for H.264 and 22 x 13 for the lossless formats.
    const int stride = c.exact ? W : W + W % 2;
    const std::vector<Picture> decoded = decoded_pictures(dir.path(c.file), stride, c.exact ? H : H + H % 2);
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // Holds for the lossy format as well: the blur affects colours, never the times.
        EXPECT_EQ(decoded[k].time_ms, expected[k].time_ms) << "frame " << k;
        if (c.exact) {
            EXPECT_TRUE(decoded[k].rgb == expected[k].rgb) << "frame " << k;
        } else {
            // 4:2:0 blurs this fixture's colours pixel by pixel; each
            // channel's mean over the picture must stay.
            const Bytes visible = cropped(decoded[k].rgb, stride, W, H);
            ASSERT_EQ(visible.size(), expected[k].rgb.size());
            for (int channel = 0; channel < 3; ++channel) {
                double got = 0, want = 0;
                // The RGB bytes are interleaved, so starting at the channel number and stepping by
                // 3 visits one channel. The sums are divided by the 286 visible pixels, and the
                // mean may be off by 6 of 255 levels.
                for (std::size_t i = channel; i < visible.size(); i += 3) {
                    got += visible[i];
                    want += expected[k].rgb[i];
                }
                EXPECT_NEAR(got / (W * H), want / (W * H), 6) << "frame " << k << ", channel " << channel;
            }
        }
    }
    // A 320 x 200 picture filling a 4:3 screen has pixels of (4/3) / (320/200) = 5/6. In
    // sixty-fourths that is 53.3, hence 53:64 for GIF.
    EXPECT_EQ(sample_aspect(dir.path(c.file)), c.sample_aspect);
    // The folder may hold the input and the one output, so a temporary file left behind fails the
    // test. The names are sorted because the output can come before or after a.krf: a.gif before
    // it, a.mkv after it.
    std::vector<std::string> names = {"a.krf", c.file};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_entries(dir.path("")), names);
}

// The delays 25 and 1 are tried with Matroska, which keeps milliseconds; GIF cannot store them
// exactly and gets 20, two of its units. Images 1 ms apart must start at 0, 1, 2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Exporter, VideoExport,
    testing::Values(VideoCase{"gif", "a.gif", {}, DELAY, true, "53:64"}, VideoCase{"mkv", "a.mkv", {}, DELAY, true},
                    VideoCase{"nut", "a.nut", {}, DELAY, true}, VideoCase{"avi", "a.avi", {}, DELAY, true},
                    VideoCase{"apng", "a.apng", {}, DELAY, true},
                    VideoCase{"mkv_delay_option", "a.mkv", {"-S25"}, 25, true},
                    VideoCase{"gif_delay_option", "a.gif", {"-s20"}, 20, true, "53:64"},
                    VideoCase{"mkv_delay_option_clamped", "a.mkv", {"-S0"}, 1, true},
                    VideoCase{"mp4", "a.mp4", {}, DELAY, false}),
    [](const testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

// The pixels keep the shape of the display mode that krfshow plays the
// animation in: 5:6 in 320 x 200 and 640 x 400 (shown at 4:3), square in the
// other modes.
TEST(VideoExport, PixelsHaveTheShapeOfTheModeTheAnimationPlaysIn)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    struct Size {
        int width, height;
        const char* sample_aspect;
    };
    // The sizes lie on both sides of the limits. 321 x 200 is too wide for the first mode but fits
    // 640 x 400, which has the same pixel shape, while 640 x 401 is one line too high for that one
    // and goes to a mode with square pixels.
    for (const Size& size : {Size{320, 200, "5:6"}, Size{321, 200, "5:6"}, Size{640, 400, "5:6"},
                             Size{640, 401, "1:1"}, Size{700, 300, "1:1"}, Size{1024, 768, "1:1"}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        TempDir dir;
        const Bytes zero(static_cast<std::size_t>(size.width) * size.height, 0);
        Bytes dots = zero;
        // One pixel differs from the all-zero picture, which is enough for an image with a real
        // change in it while the larger sizes stay quick to encode.
        dots[dots.size() / 2] = 7;
        KrfBuilder krf(2, static_cast<std::uint16_t>(size.width), static_cast<std::uint16_t>(size.height), DELAY);
        krf.palette(repeating_palette()).image_from(zero, dots);
        const std::string file = dir.write("a.krf", krf.bytes());
        for (const char* output : {"a.mkv", "b%02d.png"}) {
            ASSERT_EQ(krfexport({file, dir.path(output)}).exit_code, 0) << output;
        }
        EXPECT_EQ(sample_aspect(dir.path("a.mkv")), size.sample_aspect);
        // The animation has a single image and the numbering starts at 1, so this is the file the
        // pattern gives.
        EXPECT_EQ(sample_aspect(dir.path("b01.png")), size.sample_aspect);
    }
}

TEST(VideoExport, AnImagePatternGetsOneFilePerImage)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    const std::vector<KrfImage> images = images_of(krf);
    ASSERT_EQ(krfexport({krf, dir.path("f%03d.png")}).exit_code, 0);
    std::vector<std::string> names = {"a.krf"};
    // Nothing is merged here: the fourth image gets its own file although it equals the third,
    // since separate files carry no times. Image 0 goes to f001.png and image 4 to f005.png, which
    // also keeps the list in sorted order.
    for (std::size_t k = 0; k < images.size(); ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.png", static_cast<int>(k + 1));
        names.push_back(name);
        const std::vector<Picture> decoded = decoded_pictures(dir.path(name), W, H);
        ASSERT_EQ(decoded.size(), 1u) << name;
        EXPECT_TRUE(decoded[0].rgb == rgb_of(images[k])) << name;
    }
    EXPECT_EQ(folder_entries(dir.path("")), names);
}

// FFV1 version 3 has no slices that fit a frame one pixel wide: such a frame
// goes into every FFV1 container all the same, and ffmpeg reads from each the
// pixels of the PNG pattern.
TEST(VideoExport, AFrameOnePixelWideInEveryFfv1Container)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    constexpr std::uint16_t width = 1, height = 240;
    TempDir dir;
    KrfBuilder krf(2, width, height, DELAY);
    krf.palette(repeating_palette());
    Bytes previous(std::size_t{width} * height, 0);
    for (int n = 0; n < 3; ++n) {
        Bytes current(previous.size());
        // The cast keeps the value modulo 256: in the third picture pixel 100 is 100 * 5 + 2 =
        // 502, stored as 246. The steps are 3, 4 and 5 and the start values 0, 1 and 2, so each
        // picture differs from the one before it from its first pixel on.
        for (std::size_t i = 0; i < current.size(); ++i) current[i] = static_cast<std::uint8_t>(i * (n + 3) + n);
        krf.image_from(previous, current);
        previous = current;
    }
    const std::string in = dir.write("a.krf", krf.bytes());
    // The PNG files are the reference for the three containers below, so they are exported and
    // decoded first.
    ASSERT_EQ(krfexport({in, dir.path("f%d.png")}).exit_code, 0);
    std::vector<Bytes> pattern;
    for (int n = 1; n <= 3; ++n) {
        const std::vector<Picture> png = decoded_pictures(dir.path("f" + std::to_string(n) + ".png"), width, height);
        ASSERT_EQ(png.size(), 1u);
        pattern.push_back(png[0].rgb);
    }
    for (const char* file : {"a.mkv", "a.nut", "a.avi"}) {
        const ProcessResult result = krfexport({in, dir.path(file)});
        ASSERT_EQ(result.exit_code, 0) << file << ": " << result.text();
        const std::vector<Picture> decoded = decoded_pictures(dir.path(file), width, height);
        // At least, not exactly: NUT repeats the last picture to mark where it ends and so gives
        // one more than the pattern.
        ASSERT_GE(decoded.size(), pattern.size()) << file;
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            EXPECT_EQ(decoded[k].time_ms, static_cast<std::int64_t>(k) * DELAY) << file << ", frame " << k;
            EXPECT_TRUE(decoded[k].rgb == pattern[k]) << file << ", frame " << k;
        }
    }
}

TEST(VideoExport, TheLastImageLastsItsDelay)
{
    if (const std::string missing = require_peer(Peer::ffmpeg); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    for (const char* file : {"a.mkv", "a.gif"}) {
        ASSERT_EQ(krfexport({krf, dir.path(file)}).exit_code, 0);
        const ProcessResult duration =
            run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", dir.path(file)});
        ASSERT_EQ(duration.exit_code, 0) << duration.errors;
        // ffprobe prints seconds as a decimal number, so the value is scaled and rounded to whole
        // milliseconds. Five images of 40 ms make 200; a file that ended at the start of its last
        // image would give 160.
        EXPECT_EQ(std::llround(std::stod(duration.text()) * 1000), 5 * std::int64_t{DELAY}) << file;
    }
}

// An animation whose image never changes is an APNG all the same: one
// frame, shown for the animation's time, played over and over (the APNG
// muxer alone would write a plain PNG, which holds its picture for good).
TEST(VideoExport, AStillAnimationIsAnApngOfOneFrameThatLoops)
{
    if (const std::string missing = require_peer(Peer::ffprobe); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const Bytes picture = seeded_picture(0, W, H);
    KrfBuilder builder(2, W, H, DELAY);
    builder.palette(repeating_palette()).image_from(Bytes(W * H, 0), picture);
    const std::string krf = dir.write("a.krf", builder.bytes());
    ASSERT_EQ(krfexport({krf, dir.path("a.apng")}).exit_code, 0);

    // The chunks in order, and the animation's: one frame, plays 0, the
    // whole picture for DELAY ms.
    const Bytes png = read_file_bytes(dir.path("a.apng"));
    // PNG stores its numbers with the high byte first, unlike the FLC fields above. at() throws on
    // an offset past the end, so a truncated file fails the test instead of being read beyond its
    // end.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png.at(at)} << 24 | std::uint32_t{png.at(at + 1)} << 16 |
               std::uint32_t{png.at(at + 2)} << 8 | png.at(at + 3);
    };
    std::vector<std::string> types;
    std::map<std::string, std::size_t> data_at;
    // The chunks start after the 8-byte signature. Each takes 4 bytes of length, 4 of type, its
    // data and 4 of checksum, thus 12 plus the length: IHDR at 8 has 13 bytes of data, and the
    // next chunk begins at 33.
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + be32(at)) {
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                               png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        // Neighbouring chunks of one type count once, because the encoder is free to split the
        // picture over several IDAT chunks.
        if (types.empty() || types.back() != type) types.push_back(type);
        // emplace keeps the first entry of a type, so the offset is that of the first such chunk's
        // data.
        data_at.emplace(type, at + 8);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "acTL", "fcTL", "IDAT", "IEND"}));
    // Needed before the lookups: operator[] would add a missing chunk with offset 0, and the
    // checks would then read the signature.
    ASSERT_TRUE(data_at.count("acTL") && data_at.count("fcTL"));
    EXPECT_EQ(be32(data_at["acTL"]), 1u) << "frames";
    EXPECT_EQ(be32(data_at["acTL"] + 4), 0u) << "plays: over and over";
    const std::size_t fctl = data_at["fcTL"];
    EXPECT_EQ(be32(fctl + 4), std::uint32_t{W});
    EXPECT_EQ(be32(fctl + 8), std::uint32_t{H});
    // The delay is a fraction of a second in two 16-bit numbers at offsets 20 and 22. It is
    // compared by cross-multiplication, so 1/25 and 40/1000 both pass for 40 ms and nothing is
    // rounded.
    const int num = png.at(fctl + 20) << 8 | png.at(fctl + 21), den = png.at(fctl + 22) << 8 | png.at(fctl + 23);
    EXPECT_EQ(num * 1000, static_cast<int>(DELAY) * den) << num << "/" << den << " s";

    const ProcessResult probe = run_process({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name:frame=pkt_duration_time", "-of", "csv=p=0",
                                             dir.path("a.apng")});
    ASSERT_EQ(probe.exit_code, 0) << probe.errors;
    EXPECT_EQ(probe.errors, "");
    std::istringstream lines(probe.text());
    // Splits the output at white space. One frame gives its duration and one stream its codec
    // name, so exactly two fields also mean that ffprobe saw a single frame.
    std::vector<std::string> fields{std::istream_iterator<std::string>(lines), {}};
    ASSERT_EQ(fields.size(), 2u) << probe.text();
    EXPECT_EQ(std::llround(std::stod(fields[0]) * 1000), std::int64_t{DELAY}) << "the one frame's duration";
    EXPECT_EQ(fields[1], "apng");
    const std::vector<Picture> decoded = decoded_pictures(dir.path("a.apng"), W, H);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0].rgb == rgb_of(images_of(krf).at(0)));
}

// ---------------------------------------------------------------- refusals

struct DamageCase {
    const char* name;
    Bytes file;
};

// A 16 x 4 animation with a proper palette and one image made of the given block. Header and
// records are built normally, so the block alone is what the programs can object to.
Bytes damaged_block(std::uint8_t kind, Bytes payload)
{
    return KrfBuilder(2, 16, 4, 10).palette(repeating_palette()).image({{0, kind, std::move(payload)}}).bytes();
}

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, EndsLikeKrfshowAndLeavesNoOutput)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::string krf = dir.write("a.krf", c.file);
    // krfshow runs first and its output becomes the expected text. The test thus keeps no copy of
    // the messages, and a change of wording has to reach both programs.
    const ProcessResult shown =
        run_process({KRFSHOW_PATH, krf}, {"KRF_VIDEO=headless", "KRF_VIRTUAL_TIME=1", "KRF_KEY_AT_MS=100000"});
    ASSERT_EQ(shown.exit_code, 255);
    // Without this, two programs that both failed silently would count as agreeing.
    ASSERT_NE(shown.text(), "");
    for (const char* output : {"a.flc", "a.gif", "a.mkv", "f%04d.png"}) {
        const ProcessResult result = krfexport({krf, dir.path(output)});
        EXPECT_EQ(result.exit_code, 255) << output;
        EXPECT_EQ(result.text(), shown.text()) << output;
        // Checked after each output, so that a leftover is reported for the format that made it.
        // The numbered pattern is held to the same rule: not one of its files may remain.
        EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"}) << output;
    }
}

// Takes bytes off the end of its own copy. `drop` must not exceed the size, as the unsigned
// subtraction would wrap to a huge length.
Bytes cut(Bytes bytes, std::size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// The cases fail at different stages: in the header, at a record or while a block is unpacked.
// Cutting 5 bytes off the fixture damages its last image and leaves four good ones before it, so
// the fault comes after there was something to export.
INSTANTIATE_TEST_SUITE_P(
    Exporter, DamagedFile,
    testing::Values(
        DamageCase{"not_krf", Bytes{'K', 'R', 'F', 'N', 'I', 'X', 2, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0}},
        DamageCase{"version_3", Bytes{'K', 'R', 'F', 'N', 'I', 'M', 3, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0}},
        DamageCase{"unknown_record_type", KrfBuilder(2, 16, 4, 1).raw({3, 0, 0}).record_count(1).bytes()},
        DamageCase{"unknown_block_kind", damaged_block(3, {1, 2, 3})},
        DamageCase{"lzo_garbage", damaged_block(BLOCK_LZO, {0x11, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x02})},
        DamageCase{"skip_runs_past_the_frame", damaged_block(BLOCK_SKIP, {200, 7, 1, 2, 3, 4, 5, 6, 7})},
        DamageCase{"ends_inside_an_image", cut(fixture_krf(), 5)},
        DamageCase{"fewer_records_than_counted", KrfBuilder(2, 16, 4, 1).palette(repeating_palette()).record_count(2).bytes()},
        // krfshow's header checks come before any frame is made.
        DamageCase{"wider_than_1024", KrfBuilder(2, 1025, 4, 1).palette(repeating_palette()).image({}).bytes()},
        DamageCase{"size_4096x4096", KrfBuilder(2, 4096, 4096, 1).palette(repeating_palette()).image({}).bytes()},
        // No pixels, but the block is still played, and is at fault.
        DamageCase{"width_0_unknown_block_kind",
                   KrfBuilder(2, 0, 4, 1).palette(repeating_palette()).image({{0, 3, {1, 2, 3}}}).bytes()},
        DamageCase{"height_0_lzo_garbage",
                   KrfBuilder(2, 16, 0, 1).palette(repeating_palette()).image({{0, BLOCK_LZO, {0x11, 0xFF, 0xFF}}}).bytes()}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;  // "IN" is the KRF fixture, "DIR/" the test's folder
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<RefusalCase> {};

TEST_P(CommandLine, RefusesWithAMessageAndLeavesNoOutput)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string krf = dir.write("a.krf", fixture_krf());
    std::vector<std::string> arguments;
    // Takes a copy, since the placeholders are replaced in it and the parameter is shared and
    // constant. IN must match as a whole; DIR/ is replaced at the start of an argument, and the
    // rest of the path is kept.
    for (std::string a : c.arguments) {
        if (a == "IN") a = krf;
        if (a.rfind("DIR/", 0) == 0) a = dir.path(a.substr(4));
        arguments.push_back(a);
    }
    std::string message = c.message;
    // Replaces the first occurrence, and a message in the table has at most one. path("") stands
    // for DIR/ with its slash.
    if (const std::size_t at = message.find("DIR/"); at != std::string::npos) message.replace(at, 4, dir.path(""));
    // This message names the input file, whose full path is known only at run time, so the text
    // from the table is completed with the first argument.
    if (message.rfind("File not found ", 0) == 0) message = "File not found " + arguments[0];
    const ProcessResult result = krfexport(arguments);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.text(), message);
    EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"});
}

// Apart from missing_input, the cases use a good KRF file, so the refusal comes from the output
// name or an option. The delay is limited in different ways at its two ends: 256 is refused here,
// while 0 is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Exporter, CommandLine,
    testing::Values(
        RefusalCase{"unknown_extension", {"IN", "DIR/a.xyz"}, "Unknown output file type: DIR/a.xyz"},
        RefusalCase{"no_extension", {"IN", "DIR/a"}, "Unknown output file type: DIR/a"},
        RefusalCase{"png_without_a_number", {"IN", "DIR/a.png"},
                    "An image output needs a frame number in its file name, like frame%04d.png"},
        RefusalCase{"missing_input", {"DIR/none.krf", "DIR/a.gif"}, "File not found "},
        RefusalCase{"missing_folder", {"IN", "DIR/no/a.gif"}, "Unable to create output file"},
        RefusalCase{"missing_folder_flc", {"IN", "DIR/no/a.flc"}, "Unable to create output file"},
        RefusalCase{"missing_folder_of_an_image_pattern", {"IN", "DIR/frames/f%04d.png"},
                    "Output folder not found: DIR/frames/"},
        RefusalCase{"delay_256", {"IN", "DIR/a.gif", "-S256"}, "Maximum delay is 255"},
        RefusalCase{"unknown_option", {"IN", "DIR/a.gif", "-F1"}, "Unknown parameter: -F1"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, NoPictureIsNothingToExport)
{
    // The first file has a palette but no image; the second has an image of width 0 and so nothing
    // to show. Both are well formed, and the FLC and the video output must refuse them with the
    // same text.
    const std::pair<Bytes, std::string> cases[] = {
        {KrfBuilder(2, 4, 4, 1).palette(repeating_palette()).bytes(), "Nothing to export: the KRF file holds no image"},
        {KrfBuilder(2, 0, 4, 1).image({}).bytes(), "Nothing to export: the animation has no pixels"},
    };
    for (const auto& [file, message] : cases) {
        TempDir dir;
        const std::string krf = dir.write("a.krf", file);
        for (const char* output : {"a.flc", "a.mkv"}) {
            const ProcessResult result = krfexport({krf, dir.path(output)});
            EXPECT_EQ(result.exit_code, 255) << output;
            EXPECT_EQ(result.text(), message) << output;
            EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"}) << output;
        }
    }
}

TEST(CommandLine, FewerThanTwoArgumentsPrintTheUsage)
{
    // Compared to the last character, so a new format or option in the program's help has to be
    // entered here too. Unlike the error messages it ends with a line break, and asking for it
    // counts as success with exit code 0.
    const char usage[] =
        "KRF animation exporter V2.0\n"
        "Linux edition by the KRF developers, free software\n"
        "\n"
        "Usage: KRFEXPORT <INPUT-NAME> <OUTPUT-NAME> {options}\n"
        "\n"
        "Output: NAME.flc           FLC animation (Animator Pro)\n"
        "        NAME.mkv .nut .avi lossless video (FFV1)\n"
        "        NAME.gif .apng     animated image in the exact colours\n"
        "        NAME.mp4           H.264 video\n"
        "        NAME%04d.png       one PNG image per frame\n"
        "\n"
        "Options: -S<x> Set delay between frames to x (1-255)\n"
        "\n"
        "The input may be a KRF file or anything krfmake reads (FLI/FLC, GIF, APNG,\n"
        "video, NAME%04d.png, a picture), converted on the way; for inputs other\n"
        "than KRF and FLI/FLC, as in krfmake:\n"
        "         -D<x> Dither: 0 = none (default), 1 = ordered, 2 = error diffusion\n"
        "         -C<f> Map onto the palette of file f (KRF, FLI/FLC, GIF, PNG, .pal, .act)\n"
        "         -K<x> Make transparent pixels palette entry x (0-255)\n"
        "         -Z<w>x<h> Scale to w x h pixels (up to 1024x768; 0 keeps the shape)\n";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"a.krf"}}) {
        const ProcessResult result = krfexport(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.text(), usage);
    }
}

TEST(CommandLine, AWriteErrorEndsWithAMessageAndNoFile)
{
    // The output may grow to 4 KB only; krfexport ignores SIGXFSZ and sees EFBIG.
    TempDir dir;
    KrfBuilder krf(2, 320, 200, 10);
    krf.palette(repeating_palette());
    Bytes previous(320 * 200, 0);
    for (int k = 0; k < 3; ++k) {
        Bytes current(320 * 200);
        std::uint32_t state = 12345u + k;
        // The top byte of a linear congruential generator, whose 32-bit state wraps by design.
        // Such noise hardly compresses, so even one picture of 64000 pixels exceeds the 4 KB in
        // each format; a smooth picture might fit and no write error would occur.
        for (std::uint8_t& p : current) p = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        krf.image_from(previous, current);
        previous = current;
    }
    const std::string in = dir.write("a.krf", krf.bytes());
    // The limit of 8 counts blocks of 512 bytes, 4096 in total. An ignored signal stays ignored
    // across exec, and the path following the script becomes $0, the program to run. The input was
    // written before the limit applies.
    for (const char* output : {"a.flc", "a.mkv", "a.gif", "f%03d.png"}) {
        // The shell sets the limits and runs krfexport by the arguments it is given.
        const ProcessResult result = run_process(
            {"sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"", KRFEXPORT_PATH, in, dir.path(output)});
        EXPECT_EQ(result.exit_code, 255) << output;
        EXPECT_EQ(result.text(), "Unable to write output file") << output;
        EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"}) << output;
    }
}

TEST(CommandLine, TooLittleMemoryEndsWithAMessageAndNoFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any lowered limit, and its operator new "
                    "aborts instead of throwing";
#endif
    // The header may no longer ask for more than krfshow plays, so the
    // memory runs out elsewhere, under 400 MB of address space: the FLC
    // output holds every frame until it is written, 600 frames of 1024 x 768
    // that FLC cannot compress (a pattern of period 3, which LZO can), and
    // FFV1 wants a packet of over 100 MB for one such frame.
    TempDir dir;
    // 786432 pixels. 600 such frames need 471859200 bytes, more than the 400000 KB (409600000
    // bytes) of address space granted below, whatever else the program uses.
    constexpr std::size_t pixels = 1024 * 768;
    Bytes first(pixels), second(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        // The two pictures run 0, 1, 2 and 1, 2, 0, so they differ at each pixel and switching
        // between them changes the whole frame.
        first[i] = static_cast<std::uint8_t>(i % 3);
        second[i] = static_cast<std::uint8_t>((i + 1) % 3);
    }
    KrfBuilder krf(2, 1024, 768, 10);
    krf.palette(repeating_palette()).image_from(Bytes(pixels, 0), first);
    // Odd images go from first to second and even ones back, so each names the picture that is
    // really on show before it.
    for (int n = 1; n < 600; ++n) krf.image_from(n % 2 ? first : second, n % 2 ? second : first);
    const std::string in = dir.write("a.krf", krf.bytes());
    // The two outputs run out of memory in different places, the FLC in krfexport's own buffers
    // and the video in the encoder, hence two messages. Both must still end in an orderly way with
    // exit code 255.
    for (const auto& [output, message] : {std::pair<const char*, const char*>{"a.flc", "Not enough memory"},
                                          {"a.mkv", "Video encoder failed: Cannot allocate memory"}}) {
        const ProcessResult result =
            run_process({"sh", "-c", "ulimit -v 400000; exec \"$0\" \"$@\"", KRFEXPORT_PATH, in, dir.path(output)});
        EXPECT_EQ(result.exit_code, 255) << output << ": " << result.errors;
        EXPECT_EQ(result.text(), message) << output;
        EXPECT_EQ(folder_entries(dir.path("")), std::vector<std::string>{"a.krf"}) << output;
    }
}

}  // namespace
