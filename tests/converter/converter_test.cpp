// krfmake as a whole: the command line, the FLI/FLC reader's chunk handlers,
// the frame encoder's choice of blocks, and the refusal of damaged input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "byte_io.h"
#include "krf_reader.h"
#include "krf_modes.h"
#include "krfmake_run.h"
#include "peers.h"

namespace {

// Compared whole by both usage tests, so a change to the converter's usage text, down to a space,
// has to be made here as well.
const char usage_text[] =
    "FLI/FLC animation to KRF converter V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFMAKE <FLI-NAME> <KRF-NAME> {options}\n"
    "\n"
    "Options: -P<x> Set percentage of identical pixels needed to choose skip-block\n"
    "               valid range for x is 0-100, default is 80\n"
    "         -V<x> Force KRF version to x (1-2), default is 2\n"
    "         -S<x> Set delay between images to x ms (1-65535), default: the input's\n"
    "Inputs other than FLI/FLC (GIF, APNG, WebP, video, NAME%04d.png, a picture):\n"
    "         -D<x> Dither: 0 = none (default), 1 = ordered, 2 = error diffusion\n"
    "         -C<f> Map onto the palette of file f (KRF, FLI/FLC, GIF, PNG, .pal, .act)\n"
    "         -K<x> Make transparent pixels palette entry x (0-255)\n"
    "         -Z<w>x<h> Scale to w x h pixels (up to 1024x768; 0 keeps the shape)\n";

// BYTE_RUN payload that stores `frame` as literal packets of up to 128 pixels.
Bytes byte_run_literal(const Bytes& frame, std::size_t width)
{
    Bytes out;
    // Each line starts with its own packet count and its packets stop at the line's end, so no
    // packet runs over into the next line.
    for (std::size_t y = 0; y * width < frame.size(); ++y) {
        // Rounded up, so that a partial last packet is counted: a width of 8 gives 1 packet, 255
        // gives 2, 640 gives 5.
        const std::size_t packets = (width + 127) / 128;
        out.push_back(static_cast<std::uint8_t>(packets));
        for (std::size_t x = 0; x < width; x += 128) {
            const std::size_t n = std::min<std::size_t>(128, width - x);
            // In BYTE_RUN a negative size copies that many bytes and a positive one repeats a
            // single byte. 128 pixels are stored as -128 (0x80), 20 pixels as -20 (0xEC).
            out.push_back(static_cast<std::uint8_t>(-static_cast<int>(n)));
            out.insert(out.end(), frame.begin() + y * width + x, frame.begin() + y * width + x + n);
        }
    }
    return out;
}

FlicChunk byte_run_chunk(const Bytes& frame, std::size_t width) { return {FLIC_BYTE_RUN, byte_run_literal(frame, width)}; }

// A DELTA_FLC payload that changes nothing.
FlicChunk empty_delta_flc() { return {FLIC_DELTA_FLC, {0, 0}}; }

Bytes frame_of(std::size_t width, std::size_t height, std::uint8_t value = 0) { return Bytes(width * height, value); }

// What convert returns. When the output does not parse, file and images stay empty; when it parses
// but does not replay, only images does. Tests therefore reach an image through at() or after
// asserting the count.
struct Converted {
    RunResult run;
    KrfFile file;
    std::vector<KrfImage> images;
};

// Writes `flic`, converts it with `options`, and reads the KRF back.
Converted convert(const FlicFile& flic, std::vector<std::string> options = {})
{
    TempDir dir;
    write_bytes(dir.path("in.fli"), flic_build(flic));
    // The two file names come first because krfmake takes its first two arguments as names,
    // whatever they look like.
    std::vector<std::string> arguments = {dir.path("in.fli"), dir.path("out.krf")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Converted result{run_krfmake(arguments), {}, {}};
    // EXPECT and not ASSERT, here and below: a fatal gtest assertion returns without a value,
    // which a function returning Converted cannot do. The early return after a failed parse takes
    // its place.
    EXPECT_EQ(result.run.exit_code, 0) << result.run.output;
    std::string error;
    auto parsed = parse_krf(read_file_bytes(dir.path("out.krf")), &error);
    EXPECT_TRUE(parsed) << error;
    if (!parsed) return result;
    result.file = *parsed;
    auto images = replay_krf(result.file, &error);
    EXPECT_TRUE(images) << error;
    if (images) result.images = *images;
    return result;
}

// The number of pixels a block covers.
std::size_t block_pixels(const KrfBlock& block)
{
    // A skip block's payload is a row of packets: pixels to pass over, pixels to write, then the
    // written bytes. {2, 3, a, b, c} covers 2 + 3 = 5 pixels, and the next packet starts 2 + 3
    // bytes on. The loop needs two bytes left, so that the count byte is never read past the end.
    if (block.header.kind == BLOCK_SKIP) {
        std::size_t pixels = 0;
        for (std::size_t i = 0; i + 1 < block.payload.size(); i += 2 + block.payload[i + 1])
            pixels += block.payload[i] + block.payload[i + 1];
        return pixels;
    }
    // 4194304 bytes, well over the 786432 of a 1024 x 768 frame, the largest that converts.
    Bytes out(1 << 22);
    // Goes in as the room in out and comes back as the number of bytes decompressed, which is the
    // number of pixels, at one byte each.
    lzo_uint written = out.size();
    EXPECT_EQ(lzo1c_decompress_safe(block.payload.data(), block.payload.size(), out.data(), &written, nullptr),
              LZO_E_OK);
    return written;
}

// A block reduced to what the encoder chose: how many lines it passes over, its kind and how many
// lines it covers. The stored bytes are left out, so the tests do not depend on how LZO packs
// them; the pixels are checked through the replayed images.
struct BlockShape {
    std::uint16_t skip_lines;
    std::uint8_t kind;
    std::size_t lines;
    // Lets EXPECT_EQ compare whole vectors of shapes, so a missing or extra block fails just as a
    // wrong one does.
    bool operator==(const BlockShape&) const = default;
};

// gtest finds this operator by the argument's namespace and prints shapes with it when a
// comparison fails. The kind is converted to int because a std::uint8_t would be printed as a
// character.
std::ostream& operator<<(std::ostream& out, const BlockShape& b)
{
    return out << "{skip " << b.skip_lines << ", kind " << int(b.kind) << ", lines " << b.lines << "}";
}

// Turns a record's blocks into shapes in file order. The division drops a remainder, so a block
// that covers two lines and a half would count as 2.
std::vector<BlockShape> shape_of(const KrfRecord& record, std::size_t width)
{
    std::vector<BlockShape> shapes;
    for (const KrfBlock& block : record.blocks)
        shapes.push_back({block.header.skip_lines, block.header.kind, block_pixels(block) / width});
    return shapes;
}

// ---------------------------------------------------------------- command line

struct CommandCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the other names in its suite.
    const char* name;
    std::vector<std::string> options;  // after the input and output names
    bool input_exists;
    // <IN> in the text stands for the input's path, which is known only once the test has made its
    // folder.
    std::string expected_output;       // exactly, or the start of it when `prefix`
    int exit_code;
    bool prefix = false;
};

// gtest prints a parameter with this; without it a failure would show the struct's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<CommandCase> {};

// Runs one row of the table on an input of a single all-0 frame, or on a missing input. The output
// file has to exist exactly when the exit code is 0, so a refused option or input must not leave
// even an empty file behind.
TEST_P(CommandLine, ChecksOptionsFirstThenInputThenOutput)
{
    const CommandCase& c = GetParam();
    TempDir dir;
    FlicFile flic = small_flic();
    flic.frames = {frame_with({byte_run_chunk(frame_of(8, 4), 8)})};
    if (c.input_exists) write_bytes(dir.path("in.fli"), flic_build(flic));
    std::vector<std::string> arguments = {dir.path("in.fli"), dir.path("out.krf")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = run_krfmake(arguments);
    std::string expected = c.expected_output;
    const std::string marker = "<IN>";
    // Only the first <IN> is replaced, which is enough for a message that names the input once.
    if (auto at = expected.find(marker); at != std::string::npos) expected.replace(at, marker.size(), dir.path("in.fli"));
    if (c.prefix)
        EXPECT_EQ(run.output.substr(0, expected.size()), expected);
    else
        EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(file_exists(dir.path("out.krf")), c.exit_code == 0);
}

// Neither message ends in a newline, and the output is compared exactly, so a newline added by the
// converter would fail these cases.
const std::string percentage_message = "Skip percentage must be between 0 and 100. example. -P85";
const std::string version_message = "The only versions available is 1 and 2. Use -V1 or -V2";

// The whole output of a good run of the table: one frame, stored as one LZO block under either
// version. The lowest percentage stays at 100 because a first frame is stored whole and not
// compared with anything.
std::string report(int version, int percentage)
{
    return "Current frame: 1\n\nEND STATUS:\nKRF version used: " + std::to_string(version) +
           ", Skip percentage used: " + std::to_string(percentage) +
           "\nLowest same percentage encountered: 100\nLZO blocks used: 1, Skip blocks used: 0\n";
}

// An option without digits reads as 0, which is a valid percentage but no valid version. -P8x is
// refused through its value: 8 * 10 + ('x' - '0') = 80 + 72 = 152. -V257 shows that the version is
// not cut to a byte, where it would become 1. A repeated option takes its last value, but the
// first bad one ends the run, so -Q is reported and not the -V9 after it. A bad option with a
// missing input gives the option's message, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Converter, CommandLine,
    testing::Values(
        CommandCase{"defaults", {}, true, report(2, 80), 0},
        CommandCase{"percentage_alone_is_0", {"-P"}, true, report(2, 0), 0},
        CommandCase{"lower_case_p", {"-p85"}, true, report(2, 85), 0},
        CommandCase{"percentage_100", {"-P100"}, true, report(2, 100), 0},
        CommandCase{"later_percentage_wins", {"-P50", "-P90"}, true, report(2, 90), 0},
        CommandCase{"version_1", {"-V1"}, true, report(1, 80), 0},
        CommandCase{"version_01", {"-v01"}, true, report(1, 80), 0},
        CommandCase{"later_version_wins", {"-V1", "-V2"}, true, report(2, 80), 0},
        CommandCase{"percentage_101", {"-P101"}, true, percentage_message, 255},
        CommandCase{"percentage_negative", {"-P-1"}, true, percentage_message, 255},
        CommandCase{"percentage_8x_is_152", {"-P8x"}, true, percentage_message, 255},
        CommandCase{"version_alone_is_0", {"-V"}, true, version_message, 255},
        CommandCase{"version_0", {"-V0"}, true, version_message, 255},
        CommandCase{"version_3", {"-V3"}, true, version_message, 255},
        CommandCase{"version_257", {"-V257"}, true, version_message, 255},
        CommandCase{"unknown_option", {"-x"}, true, "Unknown parameter: -x", 255},
        CommandCase{"slash_option", {"/P5"}, true, "Unknown parameter: /P5", 255},
        CommandCase{"first_bad_option_wins", {"-P50", "-Q", "-V9"}, true, "Unknown parameter: -Q", 255},
        CommandCase{"option_before_missing_input", {"-V9"}, false, version_message, 255},
        CommandCase{"missing_input", {}, false, "File not found <IN>", 255}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(CommandLineUsage, TooFewArgumentsPrintTheUsageAndTouchNoFile)
{
    TempDir dir;
    // No argument at all, then a lone input name. That file does not exist, so getting the usage
    // text shows that the argument count is checked before the input is looked for.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{dir.path("in.fli")}}) {
        const RunResult run = run_krfmake(arguments);
        EXPECT_EQ(run.output, usage_text);
        EXPECT_EQ(run.exit_code, 0);
    }
    // The folder itself is looked at, so a file under any name would be noticed, not just an
    // expected output name.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(dir.path(""))));
}

// Starts the program at KRFMAKE_PATH through run_process and compares the text that came back with
// the same usage text as the test above.
TEST(CommandLineUsage, ReachesAPipeByteForByte)
{
    const ProcessResult run = run_process({KRFMAKE_PATH});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.text(), usage_text);
}

TEST(CommandLineOrder, OptionsComeBeforeTheFilesNamesAreNotOptions)
{
    // "-V1" is the input's name and "a.fli" the output's; "b.krf" is an unknown option.
    TempDir dir;
    // The test writes neither file, and the complaint is about b.krf: the third argument is judged
    // as an option before the input is opened.
    const RunResult run = run_krfmake({"-V1", dir.path("a.fli"), "b.krf"});
    EXPECT_EQ(run.output, "Unknown parameter: b.krf");
    EXPECT_EQ(run.exit_code, 255);
}

TEST(CommandLineOrder, InputIsCheckedBeforeTheOutputIsCreated)
{
    TempDir dir;
    // 128 bytes are a complete FLI header, so the run gets past the length check and fails on the
    // magic number, which is 0 here. A shorter file gives another message, as ShortHeaderIsRefused
    // shows.
    write_bytes(dir.path("in.fli"), Bytes(128, 0));
    RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf")});
    EXPECT_EQ(run.output, "FLIHead magic");
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_FALSE(file_exists(dir.path("out.krf")));

    // Now the input is good and only the output's folder is missing, so the one failure left is
    // creating the output.
    FlicFile flic = small_flic();
    flic.frames = {frame_with({byte_run_chunk(frame_of(8, 4), 8)})};
    write_bytes(dir.path("in.fli"), flic_build(flic));
    run = run_krfmake({dir.path("in.fli"), dir.path("no/such/folder/out.krf")});
    EXPECT_EQ(run.output, "Unable to create output file");
    EXPECT_EQ(run.exit_code, 255);
}

// An input that is not a regular file (a pipe, even one holding a whole
// FLI; a device; a folder) is named as such, not as a file cut short, and
// no output is made.
TEST(CommandLineOrder, AnInputThatIsNotARegularFileIsNamedAsSuch)
{
    TempDir dir;
    FlicFile flic = small_flic();
    flic.frames = {frame_with({byte_run_chunk(frame_of(8, 4), 8)})};
    const Bytes fli = flic_build(flic);
    int ends[2];
    // ASSERT, because a failed pipe would leave ends without valid descriptors for the calls
    // below.
    ASSERT_EQ(pipe(ends), 0);
    // The FLI is small enough for the pipe's buffer, so this write returns although nobody is
    // reading yet.
    ASSERT_EQ(write(ends[1], fli.data(), fli.size()), ssize_t(fli.size()));
    // With the writing end closed, a converter that did read the pipe would come to the end of the
    // data instead of waiting for more.
    close(ends[1]);
    // On Linux this path opens the descriptor of that number, so ends[0] has to stay open until
    // the loop is done.
    const std::string piped = "/dev/fd/" + std::to_string(ends[0]);
    // A pipe, a device and a folder. The pipe holds a whole FLI, so what is refused is the kind of
    // file and not its contents.
    for (const std::string& input : {piped, std::string("/dev/null"), dir.path("")}) {
        SCOPED_TRACE(input);
        const RunResult run = run_krfmake({input, dir.path("out.krf")});
        EXPECT_EQ(run.output, "Unable to convert " + input + ": not a regular file");
        EXPECT_EQ(run.exit_code, 255);
        EXPECT_FALSE(file_exists(dir.path("out.krf")));
    }
    close(ends[0]);
    // The same FLI as a file converts.
    write_bytes(dir.path("in.fli"), fli);
    EXPECT_EQ(run_krfmake({dir.path("in.fli"), dir.path("out.krf")}).exit_code, 0);
}

// ---------------------------------------------------------------- header and run

TEST(Header, DelayCountsMillisecondsForFliAndFlc)
{
    // An FLI's speed counts steps of 14 ms here, so 5 gives 5 * 14 = 70. An FLC's speed is in
    // milliseconds already and 70 stays 70. Both end as the same delay, and a mix-up of the two
    // units would give 5 or 980.
    FlicFile fli = small_flic();
    fli.speed = 5;
    fli.frames = {frame_with({byte_run_chunk(frame_of(8, 4), 8)})};
    EXPECT_EQ(convert(fli).file.header.delay, 70u);

    FlicFile flc = fli;
    flc.type = FLIC_TYPE_FLC;
    flc.speed = 70;
    EXPECT_EQ(convert(flc).file.header.delay, 70u);
}

TEST(Header, NoFramesGiveTheHeaderAlone)
{
    TempDir dir;
    FlicFile flic = small_flic();
    // 320 is 0x0140, whose two bytes differ, so the expected header below also fixes the byte
    // order.
    flic.width = 320;
    flic.height = 200;
    write_bytes(dir.path("in.fli"), flic_build(flic));
    const RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf"), "-V1"});
    EXPECT_EQ(run.exit_code, 0);
    // With no frames there is no "Current frame" line, and the output begins with the empty line
    // before the status.
    EXPECT_EQ(run.output,
              "\nEND STATUS:\nKRF version used: 1, Skip percentage used: 80\n"
              "Lowest same percentage encountered: 100\nLZO blocks used: 0, Skip blocks used: 0\n");
    // The 17 bytes are the six letters, version 1 from -V1, a record count of 0 in two bytes, 320
    // and 200 in two bytes each, and the delay of 70 in four, all low byte first.
    const Bytes expected = {'K', 'R', 'F', 'N', 'I', 'M', 1, 0, 0, 0x40, 0x01, 0xC8, 0, 70, 0, 0, 0};
    EXPECT_EQ(read_file_bytes(dir.path("out.krf")), expected);
}

TEST(Header, RecordCountIsTheRecordsWrittenNotTheFrames)
{
    // Three frames: palette + image, an empty frame (an image record of no
    // blocks, which holds the picture one more delay), an image.
    FlicFile flic = small_flic();
    // The colour payload is a 16-bit packet count of 1, then skip 0, count 1 and the entry's three
    // values 1, 2, 3. Payloads like it are used throughout to get one palette record.
    flic.frames = {frame_with({{FLIC_COLOR_64, {1, 0, 0, 1, 1, 2, 3}}, byte_run_chunk(frame_of(8, 4, 1), 8)}),
                   frame_with({}), frame_with({byte_run_chunk(frame_of(8, 4, 2), 8)})};
    const Converted c = convert(flic);
    // One palette record and three image records from three frames. The colour chunk comes first
    // in its frame, and its record goes in front of the image.
    EXPECT_EQ(c.file.header.record_count, 4);
    ASSERT_EQ(c.file.records.size(), 4u);
    EXPECT_EQ(c.file.records[0].header.type, RECORD_PALETTE);
    EXPECT_EQ(c.file.records[0].header.block_count, 1);
    EXPECT_EQ(c.file.records[2].header.type, RECORD_IMAGE);
    EXPECT_EQ(c.file.records[2].header.block_count, 0);
    ASSERT_EQ(c.images.size(), 3u);
    // The record without blocks changes nothing, so the second image is the first picture again.
    EXPECT_EQ(c.images[1].pixels, frame_of(8, 4, 1));
    // Each "Current frame: N" line is 17 characters with its newline, and three of them make 51.
    EXPECT_EQ(c.run.output.substr(0, 51), "Current frame: 1\nCurrent frame: 2\nCurrent frame: 3\n");
}

TEST(Header, FliStartsAt128AndFlcAtOframe1WithARingFrameUnread)
{
    FlicFile fli = small_flic();
    // The value would point far beyond this small file, so a converter that followed it in an FLI
    // could not find the frame.
    fli.oframe1 = 999;  // not looked at in an FLI
    fli.frames = {frame_with({byte_run_chunk(frame_of(8, 4, 3), 8)})};
    EXPECT_EQ(convert(fli).images.at(0).pixels, frame_of(8, 4, 3));

    FlicFile flc = fli;
    flc.type = FLIC_TYPE_FLC;
    // The header counts 2 frames while 3 are stored. The third is the ring frame, which leads back
    // to the first picture and has to be left out.
    flc.frames_field = 2;
    flc.prefix = FlicFrame{FLIC_PREFIX_TYPE, {}, {}, {}};  // a prefix chunk before the first frame
    flc.oframe1.reset();
    flc.frames = {frame_with({byte_run_chunk(frame_of(8, 4, 3), 8)}),
                  frame_with({byte_run_chunk(frame_of(8, 4, 4), 8)}),
                  frame_with({{99, {1, 2, 3}}}, 0x1234)};  // a ring frame that would not even parse
    const Converted c = convert(flc);
    EXPECT_EQ(c.images.size(), 2u);
    // The number of images alone would not show that the third frame was left alone; the missing
    // progress line does. Its type 0x1234 would also have ended the run.
    EXPECT_EQ(c.run.output.find("Current frame: 3"), std::string::npos);
}

// ---------------------------------------------------------------- chunk handlers

TEST(ColourChunks, Color256ShiftsEveryEntryAndColor64KeepsItsValues)
{
    // Two bytes of packet count, one of skip, one of colour count, then 256 entries of three
    // values.
    Bytes all(2 + 2 + 768);
    put_le16(all.data(), 1);
    all[2] = 0;
    all[3] = 0;  // 0 colours means 256
    // Each channel gets a value that tests the shift by two bits: 255 becomes 63, 3 becomes 0, and
    // 130 becomes 32 with its remainder dropped.
    for (int i = 0; i < 768; ++i) all[4 + i] = static_cast<std::uint8_t>(i % 3 == 0 ? 255 : i % 3 == 1 ? 3 : 130);
    FlicFile flic = small_flic();
    flic.type = FLIC_TYPE_FLC;
    flic.frames = {frame_with({{FLIC_COLOR_256, all}})};
    KrfFile file = convert(flic).file;
    // The palette record, then the frame's image record.
    ASSERT_EQ(file.records.size(), 2u);
    ASSERT_EQ(file.records[0].header.type, RECORD_PALETTE);
    for (int entry = 0; entry < 256; ++entry) {
        EXPECT_EQ(file.records[0].palette[3 * entry], 63);
        EXPECT_EQ(file.records[0].palette[3 * entry + 1], 0);
        EXPECT_EQ(file.records[0].palette[3 * entry + 2], 32);
    }

    // Two packets: skip 0 count 2, then skip 3 count 1: entries 0, 1 and 5.
    flic.frames = {frame_with({{FLIC_COLOR_64, {2, 0, 0, 2, 1, 2, 3, 4, 5, 6, 3, 1, 7, 8, 9}}})};
    file = convert(flic).file;
    // Entries that no packet names stay 0, as the first frame's colours start from an all-0
    // palette.
    Bytes expected(768, 0);
    const Bytes set = {1, 2, 3, 4, 5, 6};
    std::copy(set.begin(), set.end(), expected.begin());
    // Entry 5 starts at byte 3 * 5 = 15. The second packet's skip of 3 counts from entry 2, where
    // the first packet stopped, and not from entry 0.
    expected[15] = 7, expected[16] = 8, expected[17] = 9;
    EXPECT_EQ(file.records.at(0).palette, expected);
}

TEST(ColourChunks, LaterChunksKeepTheEntriesTheyDoNotReach)
{
    FlicFile flic = small_flic();
    // The first frame sets entries 0 and 1; the second passes over entry 0 and sets entry 1 alone.
    flic.frames = {frame_with({{FLIC_COLOR_64, {1, 0, 0, 2, 10, 11, 12, 13, 14, 15}}}),
                   frame_with({{FLIC_COLOR_64, {1, 0, 1, 1, 20, 21, 22}}})};
    const KrfFile file = convert(flic).file;
    // Each frame: its palette record, then its image record.
    ASSERT_EQ(file.records.size(), 4u);
    // A palette record holds all 256 entries, so the second one has to repeat entry 0 from the
    // first frame beside the new entry 1. Record 2 is that palette because the first frame already
    // gave records 0 and 1.
    ASSERT_EQ(file.records[2].header.type, RECORD_PALETTE);
    EXPECT_EQ(Bytes(file.records[2].palette.begin(), file.records[2].palette.begin() + 6),
              (Bytes{10, 11, 12, 20, 21, 22}));
}

TEST(ImageChunks, ByteRunCountsCopyAndRepeat)
{
    // One line of 255 pixels: -128 copies 128 bytes, 127 repeats one byte 127 times.
    Bytes payload = {2, 0x80};
    for (int i = 0; i < 128; ++i) payload.push_back(static_cast<std::uint8_t>(i));
    payload.push_back(127);
    payload.push_back(9);
    FlicFile flic = small_flic();
    // 128 + 127 = 255 pixels: one packet of each kind at its largest size, which together fill the
    // line exactly.
    flic.width = 255;
    flic.height = 1;
    flic.frames = {frame_with({{FLIC_BYTE_RUN, payload}})};
    // Starts as all 9, the repeated byte, and then gets the copied bytes 0 to 127 over its first
    // half.
    Bytes expected(255, 9);
    std::iota(expected.begin(), expected.begin() + 128, 0);
    EXPECT_EQ(convert(flic).images.at(0).pixels, expected);
}

TEST(ImageChunks, DeltaFlcLineSkipLastPixelAndEmptyLines)
{
    // 5 x 6 frame. Lines: skip 1 (0xFFFF); line 1 with 0 packets; 0x8012 sets
    // the last pixel of line 2; line 2 packet skip 1, 1 pair copy (7, 8);
    // skip 2 (0xFFFE) to line 5; line 5 packet skip 0, repeat pair (3, 4) twice.
    const Bytes payload = {3, 0,  0xFF, 0xFF, 0, 0,       0x12, 0x80, 1, 0, 1, 1, 7, 8,
                           0xFE, 0xFF, 1,    0, 0, 0xFE, 3,    4};
    FlicFile flic = small_flic();
    flic.type = FLIC_TYPE_FLC;
    flic.width = 5;
    flic.height = 6;
    flic.frames = {frame_with({{FLIC_DELTA_FLC, payload}})};
    Bytes expected(30, 0);
    expected[2 * 5 + 4] = 0x12;
    expected[2 * 5 + 1] = 7, expected[2 * 5 + 2] = 8;
    // The size 0xFE is -2, so the pair is written twice and fills columns 0 to 3, while column 4
    // stays 0.
    expected[5 * 5 + 0] = 3, expected[5 * 5 + 1] = 4, expected[5 * 5 + 2] = 3, expected[5 * 5 + 3] = 4;
    EXPECT_EQ(convert(flic).images.at(0).pixels, expected);
}

TEST(ImageChunks, DeltaFliStartsAtItsFirstLineAndRepeatsNegativeSizes)
{
    // From line 1, two lines: line 1 has a packet skip 2, size -3, byte 9;
    // line 2 has a packet skip 0, size 2, bytes 5 6, a packet of skip 0 and
    // size 0, which carries no byte, and a packet skip 1, size 1, byte 44.
    const Bytes payload = {1, 0, 2, 0, 1, 2, 0xFD, 9, 3, 0, 2, 5, 6, 0, 0, 1, 1, 44};
    // In DELTA_FLI the sign works the other way round from BYTE_RUN: a positive size copies and a
    // negative one repeats. 0xFD is -3, so the single byte 9 fills three pixels.
    FlicFile flic = small_flic();
    flic.frames = {frame_with({{FLIC_DELTA_FLI, payload}})};
    Bytes expected(32, 0);
    expected[8 + 2] = expected[8 + 3] = expected[8 + 4] = 9;
    // After 5 and 6 the position is column 2. The packet of size 0 does not move it, and the skip
    // of 1 leads to column 3, which is 16 + 3 = 19. Column 2 keeps its 0.
    expected[16] = 5, expected[17] = 6, expected[19] = 44;
    EXPECT_EQ(convert(flic).images.at(0).pixels, expected);
}

TEST(ImageChunks, BlackAndFliCopyFramesGiveOneImageEach)
{
    Bytes picture = frame_of(8, 4);
    // Values 1 to 32, none of them 0, so the BLACK frame after it changes every pixel.
    std::iota(picture.begin(), picture.end(), 1);
    Bytes dot = frame_of(8, 4);
    dot[3 * 8 + 1] = 7;
    FlicFile flic = small_flic();
    flic.frames = {frame_with({byte_run_chunk(picture, 8)}),
                   // BLACK alone: an image of its own
                   frame_with({{FLIC_BLACK, {}}}),
                   // DELTA_FLI: pixel (1,3)
                   frame_with({{FLIC_DELTA_FLI, {3, 0, 1, 0, 1, 1, 0xFF, 7}}}),
                   // FLI_COPY alone: an image of its own
                   frame_with({{FLIC_FLI_COPY, picture}}),
                   // PSTAMP skipped; empty delta
                   frame_with({{FLIC_PSTAMP, {1, 2, 3, 4}}, {FLIC_DELTA_FLC, {0, 0}}}),
                   // BLACK, then DELTA_FLI: one image
                   frame_with({{FLIC_BLACK, {}}, {FLIC_DELTA_FLI, {3, 0, 1, 0, 1, 1, 0xFF, 7}}}),
                   // FLI_COPY, then a delta: one image
                   frame_with({{FLIC_FLI_COPY, picture}, {FLIC_DELTA_FLC, {0, 0}}})};
    const Converted c = convert(flic);
    ASSERT_EQ(c.images.size(), 7u);
    // One expected picture for each frame, in order. The two frames that hold BLACK or FLI_COPY
    // followed by a delta must not give a second image for their second chunk.
    const std::vector<Bytes> expected = {picture, frame_of(8, 4), dot, picture, picture, dot, picture};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(c.images[i].pixels, expected[i]) << "image " << i;
    // Every line differs from the picture before the BLACK: one block over them all.
    EXPECT_EQ(shape_of(c.file.records[1], 8), (std::vector<BlockShape>{{0, BLOCK_LZO, 4}}));
    // One of the line's 8 pixels changed, so 87% are the same. That reaches the default 80 and
    // gives a skip block, after three unchanged lines.
    EXPECT_EQ(shape_of(c.file.records[2], 8), (std::vector<BlockShape>{{3, BLOCK_SKIP, 1}}));
    // PSTAMP is passed over and the delta changes nothing, yet the frame still gets its image
    // record, with no blocks.
    EXPECT_EQ(shape_of(c.file.records[4], 8), (std::vector<BlockShape>{}));
}

TEST(ImageChunks, UnknownChunksEndAStrictFrameAndAreSkippedInALenientOne)
{
    FlicFile flic = small_flic();
    // Chunk type 31 is unknown to the converter. The frame's own type decides what happens: here
    // it is skipped, and the BYTE_RUN after it still gives the image.
    flic.frames = {frame_with({{31, {1, 2, 3}}, byte_run_chunk(frame_of(8, 4, 1), 8)}, FLIC_FRAME_TYPE_LENIENT)};
    EXPECT_EQ(convert(flic).images.size(), 1u);

    TempDir dir;
    // The same chunks under the ordinary frame type: the run stops at the unknown chunk, after the
    // progress line of the frame.
    flic.frames[0].type = FLIC_FRAME_TYPE;
    write_bytes(dir.path("in.fli"), flic_build(flic));
    const RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf")});
    EXPECT_EQ(run.output, "Current frame: 1\nWrong type");
    EXPECT_EQ(run.exit_code, 255);
}

// ---------------------------------------------------------------- frame encoder

// Builds a first frame from `before` and a second frame from `after`, both
// `width` pixels wide, and returns the conversion.
Converted convert_change(const Bytes& before, const Bytes& after, std::size_t width,
                         std::vector<std::string> options = {})
{
    FlicFile flic = small_flic();
    flic.width = static_cast<std::uint16_t>(width);
    // The height follows from the picture's size, so before has to be a whole number of lines and
    // after has to be of the same size.
    flic.height = static_cast<std::uint16_t>(before.size() / width);
    // Both frames are sent as complete pictures. The blocks of the second record therefore come
    // from the encoder's own comparison and not from a delta in the input. With no colour chunks,
    // record 1 is the second frame.
    flic.frames = {frame_with({byte_run_chunk(before, width)}), frame_with({byte_run_chunk(after, width)})};
    return convert(flic, options);
}

// A frame of lines whose same percentage against an all-0 frame is given
// (100 = unchanged line).
Bytes lines_with_percentages(std::size_t width, const std::vector<int>& percentages)
{
    Bytes frame;
    for (int percentage : percentages) {
        // At the width of 20 that the tests use, 85% keeps 17 pixels and changes 3. Percentages
        // that are multiples of 5 come out exact at that width.
        const std::size_t changed = width - width * percentage / 100;
        for (std::size_t x = 0; x < width; ++x) frame.push_back(x < changed ? 1 : 0);
    }
    return frame;
}

// One change from an all-0 frame, given as each line's same percentage, and the blocks expected
// for it.
struct EncoderCase {
    const char* name;
    std::vector<int> percentages;
    std::vector<std::string> options;
    std::vector<BlockShape> blocks;
};

void PrintTo(const EncoderCase& c, std::ostream* out) { *out << c.name; }

class EncoderBlocks : public testing::TestWithParam<EncoderCase> {};

// Checks the choice of blocks and also that replaying them gives the second picture, since a wrong
// skip could still have a plausible shape.
TEST_P(EncoderBlocks, ChoosesBlocksByTheFirstLineOfEachRun)
{
    const EncoderCase& c = GetParam();
    // One pixel is 5% of a line, so the percentages in the table can be met exactly.
    const std::size_t width = 20;
    const Bytes before(width * c.percentages.size(), 0);
    const Bytes after = lines_with_percentages(width, c.percentages);
    const Converted converted = convert_change(before, after, width, c.options);
    ASSERT_EQ(converted.file.records.size(), 2u);
    EXPECT_EQ(shape_of(converted.file.records[1], width), c.blocks);
    EXPECT_EQ(converted.file.records[1].header.block_count, c.blocks.size());
    EXPECT_EQ(converted.images.at(1).pixels, after);
}

// Marks an unchanged line in the tables; such a line gets no block and ends the run before it.
constexpr int same = 100;

INSTANTIATE_TEST_SUITE_P(
    Converter, EncoderBlocks,
    testing::Values(
        EncoderCase{"worked_example_v2", {same, 90, 85, 50, 90, same}, {}, {{1, BLOCK_SKIP, 2}, {0, BLOCK_LZO, 2}}},
        EncoderCase{"worked_example_v1", {same, 90, 85, 50, 90, same}, {"-V1"}, {{1, BLOCK_LZO, 4}}},
        EncoderCase{"low_first_line_takes_all", {50, 90, 90}, {}, {{0, BLOCK_LZO, 3}}},
        EncoderCase{"skip_run_stops_at_low_line", {90, 50, 90}, {}, {{0, BLOCK_SKIP, 1}, {0, BLOCK_LZO, 2}}},
        EncoderCase{"percentage_0_all_skip", {50, 0, same, 10}, {"-P0"}, {{0, BLOCK_SKIP, 2}, {1, BLOCK_SKIP, 1}}},
        EncoderCase{"percentage_100_all_lzo", {95, same, 95}, {"-P100"}, {{0, BLOCK_LZO, 1}, {1, BLOCK_LZO, 1}}},
        EncoderCase{"last_line_only", {same, same, same, 50}, {}, {{3, BLOCK_LZO, 1}}},
        EncoderCase{"gap_counts_from_the_block_before", {50, same, same, 50, same}, {},
                    {{0, BLOCK_LZO, 1}, {2, BLOCK_LZO, 1}}},
        EncoderCase{"nothing_changed", {same, same}, {}, {}}),
    [](const testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

TEST(Encoder, UnchangedFrameIsAThreeByteRecordAndKeepsTheLowestPercentage)
{
    TempDir dir;
    FlicFile flic = small_flic();
    // The second frame's delta holds a line count of 0, so the picture stays as it was.
    flic.frames = {frame_with({byte_run_chunk(frame_of(8, 4, 1), 8)}), frame_with({empty_delta_flc()})};
    write_bytes(dir.path("in.fli"), flic_build(flic));
    const RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf")});
    // The LZO count of 1 belongs to the first frame. The unchanged second frame adds no block and
    // does not lower the percentage.
    EXPECT_NE(run.output.find("Lowest same percentage encountered: 100\nLZO blocks used: 1, Skip blocks used: 0\n"),
              std::string::npos);
    const Bytes bytes = read_file_bytes(dir.path("out.krf"));
    // The file ends with the second frame's record: type 1 for an image, then a block count of 0
    // in two bytes.
    EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{1, 0, 0}));
}

TEST(Encoder, FirstFrameIsOneWholeLzoBlockEvenWhenBlank)
{
    // Two image chunks in the first frame: one record, of the picture after both.
    FlicFile flic = small_flic();
    // A blank picture and then one of all 2. One record must come out, holding the later picture.
    flic.frames = {frame_with({byte_run_chunk(frame_of(8, 4), 8), byte_run_chunk(frame_of(8, 4, 2), 8)})};
    // At -P0 any changed line of a later frame becomes a skip block, so an LZO block here shows
    // that the first frame does not go through that choice.
    Converted c = convert(flic, {"-P0"});
    ASSERT_EQ(c.file.records.size(), 1u);
    EXPECT_EQ(shape_of(c.file.records[0], 8), (std::vector<BlockShape>{{0, BLOCK_LZO, 4}}));
    EXPECT_EQ(c.images.at(0).pixels, frame_of(8, 4, 2));
    EXPECT_NE(c.run.output.find("Lowest same percentage encountered: 100\nLZO blocks used: 1, Skip blocks used: 0"),
              std::string::npos);

    // A first frame of colours only: the cleared frame, whole.
    flic.frames = {frame_with({{FLIC_COLOR_64, {1, 0, 0, 1, 1, 2, 3}}})};
    c = convert(flic, {"-P0"});
    ASSERT_EQ(c.file.records.size(), 2u);
    EXPECT_EQ(c.file.records[0].header.type, RECORD_PALETTE);
    // The picture equals the cleared frame, so a comparison would find nothing to store. The first
    // frame is written whole all the same.
    EXPECT_EQ(shape_of(c.file.records[1], 8), (std::vector<BlockShape>{{0, BLOCK_LZO, 4}}));
    EXPECT_EQ(c.images.at(0).pixels, frame_of(8, 4));
}

TEST(Encoder, SamePercentageDropsTheFraction)
{
    // One pixel of 320 changed: 99. A changed line of width 1: 0.
    Bytes after(320, 0);
    // 319 of 320 pixels are the same, 99.69%, so rounding to the nearest number would give 100.
    after[7] = 1;
    EXPECT_NE(convert_change(Bytes(320, 0), after, 320).run.output.find("Lowest same percentage encountered: 99\n"),
              std::string::npos);
    // Two lines of one pixel each. Only the second changes, and with no pixel left the same it
    // gives the lowest possible value.
    EXPECT_NE(convert_change(Bytes{0, 0}, Bytes{0, 1}, 1).run.output.find("Lowest same percentage encountered: 0\n"),
              std::string::npos);
}

// Lines wide enough to be counted in several steps, with their changed
// pixels at the front, at the end, from a given place or spread out: every
// kind of block and the lowest percentage come out exact.
struct WideLine {
    int same_percentage;  // 100: unchanged
    std::ptrdiff_t from;  // the first changed pixel; -1: at the end; -2: spread out
};

// Builds a frame of 0 and 1 to be compared with an all-0 one, so the 1s are exactly the changed
// pixels.
Bytes wide_lines(const std::vector<WideLine>& lines, std::size_t width)
{
    Bytes frame;
    for (const WideLine& line : lines) {
        // The pixels left the same are rounded up, so that the percentage with its fraction
        // dropped is the one asked for. For 99% of 320 pixels that is 317, which gives 99; 316
        // would give 98.
        const std::size_t changed = width - (width * line.same_percentage + 99) / 100;
        // For -2 this comes out as 0 and is not used, as the spread below goes by step alone.
        const std::size_t from =
            line.from == -1 ? width - changed : static_cast<std::size_t>(std::max<std::ptrdiff_t>(line.from, 0));
        // The distance between spread-out changes: 90% of 700 changes 70 pixels, one in every 10.
        // The minimum of 1 keeps an unchanged line from dividing by zero.
        const std::size_t step = width / std::max<std::size_t>(changed, 1);
        for (std::size_t x = 0; x < width; ++x) {
            // The second half of the spread test stops at the right number. At 79%, 147 pixels
            // change at a step of 4, which would fit 175 times into 700.
            const bool change =
                line.from == -2 ? x % step == 0 && x / step < changed : x >= from && x < from + changed;
            frame.push_back(change ? 1 : 0);
        }
    }
    return frame;
}

struct WideCase {
    const char* name;
    std::vector<WideLine> lines;
    std::vector<std::string> options;
    std::vector<BlockShape> blocks;
    // The percentage that the status has to report, taken over the changed lines of the second
    // frame.
    int lowest;
};

void PrintTo(const WideCase& c, std::ostream* out) { *out << c.name; }

class EncoderWideLines : public testing::TestWithParam<WideCase> {};

// The same checks as for the narrow lines, with the reported lowest percentage added.
TEST_P(EncoderWideLines, ChooseTheirBlocksAndTheLowestExactly)
{
    const WideCase& c = GetParam();
    const std::size_t width = 700;  // the lowest count of 10% is 70 pixels, of 80% 560
    const Bytes after = wide_lines(c.lines, width);
    const Converted converted = convert_change(Bytes(after.size(), 0), after, width, c.options);
    ASSERT_EQ(converted.file.records.size(), 2u);
    EXPECT_EQ(shape_of(converted.file.records[1], width), c.blocks);
    EXPECT_EQ(converted.images.at(1).pixels, after);
    // The newline is part of the text looked for, so that an expected 1 could not be found at the
    // start of a reported 10.
    EXPECT_NE(converted.run.output.find("Lowest same percentage encountered: " + std::to_string(c.lowest) + "\n"),
              std::string::npos)
        << converted.run.output;
}

// 80 and 79 stand on either side of the default limit, with their changes at the end, at the start
// or spread out, so the result must not depend on where in the line the changes are. The 100
// splits the nine lines into runs of five and three.
const std::vector<WideLine> mixed_lines = {{80, -1}, {81, 0},   {79, -1}, {10, 0}, {90, -2},
                                           {100, 0}, {80, 0},   {79, -2}, {3, -1}};
// After a line of 10%: one whose first difference comes one pixel before the
// lowest's count (it is 50%), and one whose only difference comes one pixel
// before the skip percentage's count (it is 99%).
const std::vector<WideLine> edge_lines = {{10, 0}, {50, 69}, {100, 0}, {99, 559}};

INSTANTIATE_TEST_SUITE_P(
    Converter, EncoderWideLines,
    testing::Values(
        WideCase{"mixed_v2", mixed_lines, {},
                 {{0, BLOCK_SKIP, 2}, {0, BLOCK_LZO, 3}, {1, BLOCK_SKIP, 1}, {0, BLOCK_LZO, 2}}, 3},
        WideCase{"mixed_p79", mixed_lines, {"-P79"},
                 {{0, BLOCK_SKIP, 3}, {0, BLOCK_LZO, 2}, {1, BLOCK_SKIP, 2}, {0, BLOCK_LZO, 1}}, 3},
        WideCase{"mixed_v1", mixed_lines, {"-V1"}, {{0, BLOCK_LZO, 5}, {1, BLOCK_LZO, 3}}, 3},
        WideCase{"edges_v2", edge_lines, {}, {{0, BLOCK_LZO, 2}, {1, BLOCK_SKIP, 1}}, 10},
        WideCase{"edges_v1", edge_lines, {"-V1"}, {{0, BLOCK_LZO, 2}, {1, BLOCK_LZO, 1}}, 10}),
    [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

TEST(Encoder, VersionOneAndTwoMeanTheSameFrames)
{
    // Frames with a mix of small and large changes, a palette change between.
    const std::size_t width = 64, height = 40;
    std::vector<FlicFrame> frames;
    // Not cleared between frames: each picture builds on the one before, as in a real animation.
    Bytes frame(width * height, 0);
    for (int f = 0; f < 12; ++f) {
        // Frame f writes every third line from line f on. The step across is 4, 8, 12 or 16
        // pixels, which changes 16, 8, 6 or 4 of the 64. That leaves 75, 87, 90 or 93% the same,
        // so the lines fall on both sides of the default 80.
        for (std::size_t y = f; y < height; y += 3)
            for (std::size_t x = 0; x < width; x += 4 * (f % 4) + 4) frame[y * width + x] = static_cast<std::uint8_t>(f * 7 + x);
        FlicFrame raw = frame_with({byte_run_chunk(frame, width)});
        // Frames 0, 5 and 10 also set palette entry f. The chunk is put in front of the picture,
        // so that its record comes before the image.
        if (f % 5 == 0)
            raw.chunks.insert(raw.chunks.begin(),
                              FlicChunk{FLIC_COLOR_64, {1, 0, static_cast<std::uint8_t>(f), 1, 1, 2, 3}});
        frames.push_back(raw);
    }
    FlicFile flic = small_flic();
    flic.width = width;
    flic.height = height;
    flic.frames = frames;
    // Both runs get the same input, so a difference between the replayed images can only come from
    // the version.
    const Converted v1 = convert(flic, {"-V1"});
    const Converted v2 = convert(flic, {"-V2"});
    ASSERT_EQ(v1.images.size(), 12u);
    ASSERT_EQ(v2.images.size(), 12u);
    for (std::size_t i = 0; i < v1.images.size(); ++i) {
        EXPECT_EQ(v1.images[i].pixels, v2.images[i].pixels) << "image " << i;
        EXPECT_EQ(v1.images[i].palette, v2.images[i].palette) << "image " << i;
    }
    // The version changes the blocks inside the records and not their number: a record for each
    // image and each palette change.
    EXPECT_EQ(v1.file.header.record_count, v2.file.header.record_count);
    EXPECT_EQ(v1.file.header.delay, v2.file.header.delay);
    // Makes sure that version 2 did use skip blocks; without them the comparison above would set
    // LZO against LZO.
    int skip_blocks = 0;
    for (const KrfRecord& record : v2.file.records)
        for (const KrfBlock& block : record.blocks) skip_blocks += block.header.kind == BLOCK_SKIP;
    EXPECT_GT(skip_blocks, 0);
    for (const KrfRecord& record : v1.file.records)
        for (const KrfBlock& block : record.blocks) EXPECT_EQ(block.header.kind, BLOCK_LZO);
}

// ---------------------------------------------------------------- damaged input

struct DamageCase {
    const char* name;
    FlicFile flic = small_flic();
    std::string message;  // what follows the "Current frame" lines
    // Cuts the built file short by one byte, which lies in the last chunk's payload, while the
    // sizes in the headers still count it.
    bool truncate_last_byte = false;
};

FlicFile with_frames(std::vector<FlicFrame> frames, std::uint16_t type = FLIC_TYPE_FLI, std::uint16_t width = 8,
                     std::uint16_t height = 4)
{
    FlicFile flic = small_flic();
    flic.type = type;
    flic.width = width;
    flic.height = height;
    flic.frames = std::move(frames);
    return flic;
}

// One frame is stored, but frames_field puts another count into the header.
FlicFile claiming_frames(std::uint16_t frames)
{
    FlicFile flic = with_frames({frame_with({byte_run_chunk(frame_of(8, 4), 8)})});
    flic.frames_field = frames;
    return flic;
}

FlicFile zero_width()
{
    FlicFile flic = with_frames({});
    flic.width = 0;
    return flic;
}

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedInput : public testing::TestWithParam<DamageCase> {};

// Each case runs with an older file already under the output's name. That file has to keep its
// bytes, so the converter may replace it only once a run has succeeded.
TEST_P(DamagedInput, EndsWithAMessageAndLeavesNoOutput)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    Bytes bytes = flic_build(c.flic);
    if (c.truncate_last_byte) bytes.pop_back();
    write_bytes(dir.path("in.fli"), bytes);
    // An earlier file under the output's name survives a failed run.
    write_bytes(dir.path("out.krf"), Bytes{1, 2, 3});
    const RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf")});
    // The message follows the progress lines and has no newline of its own, so it is what stands
    // after the last one. A run that fails before its first frame, as with width 0, prints no
    // newline, and the whole output is the message.
    const std::size_t last_line = run.output.rfind('\n');
    EXPECT_EQ(last_line == std::string::npos ? run.output : run.output.substr(last_line + 1), c.message);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(read_file_bytes(dir.path("out.krf")), (Bytes{1, 2, 3}));
    // The input and the older output are the two files expected; a third would be a partly written
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 2) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Converter, DamagedInput,
    testing::Values(
        DamageCase{"frame_magic", with_frames({frame_with({}, 0xF1FB)}), "Framehead magic"},
        DamageCase{"chunk_size_below_6", with_frames({frame_with({{FLIC_BYTE_RUN, {}, 5}})}), "Chunk size below 6"},
        DamageCase{"chunk_larger_than_the_file", with_frames({frame_with({{FLIC_BYTE_RUN, {1, 2}, 1000}})}),
                   "Input file ends inside a chunk"},
        DamageCase{"chunk_size_near_4_gb", with_frames({frame_with({{FLIC_DELTA_FLC, {1, 2}, 0xFFFFFFF0}})}),
                   "Input file ends inside a chunk"},
        DamageCase{"file_ends_inside_a_chunk", with_frames({frame_with({byte_run_chunk(frame_of(8, 4), 8)})}),
                   "Input file ends inside a chunk", true},
        DamageCase{"fewer_frames_than_claimed", claiming_frames(3), "Input file ends before all its frames"},
        DamageCase{"width_0", zero_width(), "Animation width or height is 0"},
        DamageCase{"byte_run_past_the_frame",
                   with_frames({frame_with({{FLIC_BYTE_RUN, {1, 5, 7}}})}, FLIC_TYPE_FLI, 1, 1),
                   "BYTE_RUN chunk writes outside the frame"},
        DamageCase{"byte_run_short_payload", with_frames({frame_with({{FLIC_BYTE_RUN, {1, 0xFC, 1}}})}),
                   "BYTE_RUN chunk ends inside a packet"},
        DamageCase{"delta_fli_below_the_frame",
                   with_frames({frame_with({{FLIC_DELTA_FLI, {4, 0, 1, 0, 1, 0, 0xFF, 1}}})}),
                   "DELTA_FLI chunk writes outside the frame"},
        DamageCase{"delta_fli_past_the_line_end",
                   with_frames({frame_with({{FLIC_DELTA_FLI, {3, 0, 1, 0, 1, 7, 0xFE, 1}}})}),
                   "DELTA_FLI chunk writes outside the frame"},
        DamageCase{"delta_flc_skip_below_the_frame",
                   with_frames({frame_with({{FLIC_DELTA_FLC, {1, 0, 0xFC, 0xFF, 0, 0}}})}, FLIC_TYPE_FLC),
                   "DELTA_FLC chunk skips below the frame"},
        DamageCase{"delta_flc_more_lines_than_the_frame",
                   with_frames({frame_with({{FLIC_DELTA_FLC, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 9, 9}}})},
                               FLIC_TYPE_FLC),
                   "DELTA_FLC chunk writes outside the frame"},
        DamageCase{"delta_flc_ends_inside_a_packet",
                   with_frames({frame_with({{FLIC_DELTA_FLC, {1, 0, 1, 0, 0, 3, 1, 2}}})}, FLIC_TYPE_FLC),
                   "DELTA_FLC chunk ends inside a packet"},
        DamageCase{"colour_past_entry_255",
                   with_frames({frame_with({{FLIC_COLOR_64, {2, 0, 255, 1, 1, 2, 3, 0, 1, 4, 5, 6}}})}),
                   "COLOR_64 chunk goes past palette entry 255"},
        DamageCase{"colour_ends_inside_a_packet",
                   with_frames({frame_with({{FLIC_COLOR_256, {1, 0, 0, 2, 1, 2, 3, 4}}})}),
                   "COLOR_256 chunk ends inside a packet"},
        DamageCase{"fli_copy_smaller_than_the_frame", with_frames({frame_with({{FLIC_FLI_COPY, Bytes(30, 0)}})}),
                   "FLI_COPY chunk is smaller than the frame"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(DamagedInputHeader, ShortHeaderIsRefused)
{
    TempDir dir;
    Bytes bytes = flic_build(with_frames({}));
    // 28 bytes short of the 128-byte header, so the run must stop before judging any field.
    bytes.resize(100);
    write_bytes(dir.path("in.fli"), bytes);
    const RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf")});
    EXPECT_EQ(run.output, "Input file ends inside its header");
    EXPECT_EQ(run.exit_code, 255);
}

TEST(Limits, ChunksLargerThanTheChunkBufferAreReadWhole)
{
    // A 640 x 480 BYTE_RUN of literal packets is 312480 bytes, more than 640 x 480.
    const std::size_t width = 640, height = 480;
    Bytes picture(width * height);
    // Neighbouring pixels differ by 7 and each line differs from the one above, so bytes lost or
    // moved while reading the large chunk would show.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + i / 640);
    FlicFile flic = with_frames({frame_with({byte_run_chunk(picture, width)})}, FLIC_TYPE_FLC, width, height);
    // Literal packets add a count byte to each line and a size byte to each packet. The test
    // proves something only while the chunk is larger than the frame, which this keeps true.
    ASSERT_GT(flic.frames[0].chunks[0].payload.size(), width * height);
    EXPECT_EQ(convert(flic).images.at(0).pixels, picture);
}

TEST(Limits, TheLargestModesFrameIsEncodedAndNoLargerOne)
{
    // 1024 x 768 converts; one column or line more is what no display mode
    // holds, refused before the output is created.
    struct Case {
        std::uint16_t width, height;
        int exit_code;
    };
    // The last case has only 1000 pixels but is taller than 768 lines, so it shows that the limit
    // is on each side and not on the area.
    for (const Case& c : {Case{1024, 768, 0}, Case{1025, 768, 255}, Case{1024, 769, 255}, Case{1, 1000, 255}}) {
        TempDir dir;
        // The frame has no chunks, so only its size can be the reason for a refusal.
        write_bytes(dir.path("in.flc"), flic_build(with_frames({frame_with({})}, FLIC_TYPE_FLC, c.width, c.height)));
        const RunResult run = run_krfmake({dir.path("in.flc"), dir.path("out.krf")});
        EXPECT_EQ(run.exit_code, c.exit_code) << c.width << "x" << c.height;
        EXPECT_EQ(file_exists(dir.path("out.krf")), c.exit_code == 0) << c.width << "x" << c.height;
        if (c.exit_code) {
            EXPECT_EQ(run.output, unsupported_resolution) << c.width << "x" << c.height;
        }
    }
    // The largest skip over unchanged lines that a frame allows.
    Bytes before(1024 * 768, 0), after = before;
    // The first pixel of the last line, with 767 unchanged lines above it. 1023 of its 1024 pixels
    // are the same, 99%, which makes it a skip block.
    after[1024 * 767] = 5;
    const Converted c = convert_change(before, after, 1024);
    EXPECT_EQ(shape_of(c.file.records.at(1), 1024), (std::vector<BlockShape>{{767, BLOCK_SKIP, 1}}));
}

TEST(Limits, AtMost65535Records)
{
    // 1 x 1 frames that change nothing, an image record each, after `palettes`
    // palette records in the first frame.
    auto flic_with_records = [](std::size_t records, std::size_t palettes) {
        // Each frame gives one image record, so records - palettes frames and the palette records
        // of frame 0 add up to records.
        std::vector<FlicFrame> frames(records - palettes, frame_with({}));
        frames[0].chunks.assign(palettes, FlicChunk{FLIC_COLOR_64, {1, 0, 0, 1, 1, 2, 3}});
        return with_frames(frames, FLIC_TYPE_FLC, 1, 1);
    };
    TempDir dir;
    // 65534 frames and one palette record: 65535, the largest count that the header's 16 bits can
    // hold.
    write_bytes(dir.path("in.flc"), flic_build(flic_with_records(65535, 1)));
    RunResult run = run_krfmake({dir.path("in.flc"), dir.path("out.krf")});
    EXPECT_EQ(run.exit_code, 0);
    auto parsed = parse_krf(read_file_bytes(dir.path("out.krf")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.record_count, 65535);

    // 65535 frames still fit the 16-bit frame count of the input; the two palette records take the
    // total to 65537.
    write_bytes(dir.path("in.flc"), flic_build(flic_with_records(65537, 2)));
    run = run_krfmake({dir.path("in.flc"), dir.path("more.krf")});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.output.substr(run.output.rfind('\n') + 1), "Too many records: a KRF file holds at most 65535");
    // A name of its own, as out.krf is still there from the run that succeeded.
    EXPECT_FALSE(file_exists(dir.path("more.krf")));
}

}  // namespace

namespace {

// Damaged copies of a small animation that exercises every chunk handler: each
// run either converts or ends with a message and exit code 255; the
// sanitizers catch any read or write out of bounds on the way.
TEST(DamagedInput, RandomDamageEndsCleanly)
{
    const std::size_t width = 21, height = 9;
    Bytes previous(width * height, 0), current = previous;
    for (std::size_t i = 0; i < current.size(); ++i) current[i] = static_cast<std::uint8_t>(i * 5);
    FlicFile flic = with_frames(
        {frame_with({{FLIC_COLOR_64, {1, 0, 0, 2, 1, 2, 3, 4, 5, 6}}, byte_run_chunk(current, width)}),
         frame_with({{FLIC_DELTA_FLI, {2, 0, 3, 0, 2, 1, 0xFE, 9, 1, 5, 2, 1, 0, 1, 2, 7, 7, 7}}}),
         frame_with({{FLIC_BLACK, {}}, {FLIC_FLI_COPY, Bytes(width * height, 3)}}),
         frame_with({{FLIC_COLOR_256, {1, 0, 10, 2, 200, 100, 50, 1, 2, 3}}, {FLIC_PSTAMP, {1, 2, 3}}})},
        FLIC_TYPE_FLI, width, height);
    const Bytes original = flic_build(flic);
    // A fixed seed gives the same damage on every run, so the round named in a failure can be
    // repeated.
    std::uint32_t seed = 12345;
    // A linear congruential generator in wrapping 32-bit arithmetic. The low 8 bits are dropped
    // because in such a generator they repeat after few steps.
    auto next = [&] { return seed = seed * 1103515245 + 12345, seed >> 8; };
    TempDir dir;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = original;
        // One to six bytes are overwritten, all from offset 128 on. The header stays whole, so
        // that the runs get as far as the frames and chunks.
        for (int hits = 1 + next() % 6; hits > 0; --hits)
            damaged[128 + next() % (damaged.size() - 128)] = static_cast<std::uint8_t>(next());
        // One round in five is also cut short, to no less than the header's 128 bytes.
        if (round % 5 == 0) damaged.resize(128 + next() % (damaged.size() - 128));
        write_bytes(dir.path("in.fli"), damaged);
        const RunResult run = run_krfmake({dir.path("in.fli"), dir.path("out.krf")});
        // Stops at the first bad round, so the number in the message is the one to look into.
        ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 255) << "round " << round;
        if (run.exit_code == 0) {
            // Damage may change the picture in ways that cannot be foreseen, so no pixels are
            // compared; whatever is written still has to parse as a KRF file.
            EXPECT_TRUE(parse_krf(read_file_bytes(dir.path("out.krf")))) << "round " << round;
        }
    }
}

}  // namespace
