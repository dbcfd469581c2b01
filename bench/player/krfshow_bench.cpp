// krfshow_bench [SAMPLES_DIR] [--runs N] [--min-ms M] [--only TEXT]
//
// For every sample animation, side by side in one run: how many images a
// second the player's decode path gets through, against two yardsticks.
//
//   player  krfshow_main itself, in-process on the headless virtual PC with
//           virtual time and no present observer, playing a copy of krfmake's
//           output whose header delay is 0, so that no image is held. Its
//           passes are counted at the rewind after each one: the call to fseek
//           is wrapped at link time (see CMakeLists.txt), and after the last
//           pass to be timed the wrapper presses Escape on the virtual
//           keyboard, which ends the run at the key check that follows the
//           rewind. The time runs from the first rewind to the last, so it
//           holds whole passes only (play_records, the rewind, the key check),
//           not the start-up, the first pass or the ending.
//   limit   what the format costs at least: the same KRF file held in memory,
//           walked record by record; LZO blocks go through
//           lzo1c_decompress_safe into the frame, as the player decodes them,
//           skip blocks through a plain loop with no checks, into a frame
//           buffer of the animation's size; a palette record is copied.
//   ffmpeg  libavcodec's FLIC decoder over the source FLI/FLC, every packet
//           demuxed into memory first, only the decoding timed.
//
// Each measurement repeats whole passes until it takes at least --min-ms
// (default 200), runs --runs times (default 5) and keeps the fastest. One
// untimed pass goes first in every run, so that each one starts warm. After
// the player's and the limit's last pass their frames are compared with the
// last image that replay_krf builds, and so is ffmpeg's frame numbered by the
// header's count of frames (the KRF's last image comes from that frame).
#include <unistd.h>

#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "byte_io.h"
#include "display.h"
#include "dos.h"
#include "flic_format.h"
#include "krf.h"
#include "krf_reader.h"
#include "player.h"
#include "program_run.h"
#include "vpc.h"

using namespace krfshow;


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---------------------------------------------------------------- pass counter

// What the fseek wrapper does while a player run is being timed.
struct PassCounter {
    bool armed = false;
    long passes = 0;       // passes to time
    long rewinds = 0;      // rewinds seen so far
    Clock::time_point first_rewind, last_rewind;
    Bytes frame;           // the frame after the last timed pass
};

PassCounter pass_counter;

// The frame that the player decodes into: video memory or the back buffer.
Bytes player_frame()
{
    const std::size_t pixels = std::size_t{player.anim_header.width} * player.anim_header.height;
    const std::uint8_t* frame = player.direct_to_screen ? screen_base : player.back_buffer.data();
    return frame ? Bytes(frame, frame + pixels) : Bytes();
}

}  // namespace

// The linker sends every call to fseek in this program's objects (the
// player's among them) to __wrap_fseek; __real_fseek is the C library's.
// krfshow_main calls fseek only for the rewind to the first record after
// each pass.
extern "C" {
int __real_fseek(FILE* stream, long offset, int whence);

int __wrap_fseek(FILE* stream, long offset, int whence)
{
    PassCounter& counter = pass_counter;
    if (counter.armed && stream == player.anim_file && offset == static_cast<long>(ANIM_HEADER_SIZE) &&
        whence == SEEK_SET) {
        const auto now = Clock::now();
        ++counter.rewinds;
        if (counter.rewinds == 1) counter.first_rewind = now;
        if (counter.rewinds == counter.passes + 1) {
            counter.last_rewind = now;
            counter.armed = false;
            counter.frame = player_frame();
            // Queued at the present virtual time, so the key check right
            // after this rewind sees Escape down and the run ends.
            vpc_key_press(vpc_time_ms(), KEY_ESCAPE);
        }
    }
    return __real_fseek(stream, offset, whence);
}
}

namespace {

// ---------------------------------------------------------------- helpers

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// One measurement: the passes of each run and the fastest run's seconds.
struct Timing {
    bool ok = false;
    long passes = 0;
    double best_seconds = 0;
};

// `run(passes)` times `passes` whole passes (after its own warm-up) and
// returns their seconds, or a negative number on failure. The passes grow
// until a run lasts `min_seconds`; then `runs` runs of that many count.
Timing measure(const std::function<double(long)>& run, double min_seconds, int runs)
{
    Timing timing;
    long passes = 1;
    double seconds = run(passes);
    while (seconds >= 0 && seconds < min_seconds) {
        const double scale = seconds > 0 ? 1.25 * min_seconds / seconds : 1000;
        passes = static_cast<long>(std::ceil(static_cast<double>(passes) * std::clamp(scale, 2.0, 1000.0)));
        seconds = run(passes);
    }
    if (seconds < 0) return timing;
    timing.ok = true;
    timing.passes = passes;
    timing.best_seconds = seconds;
    for (int i = 1; i < runs; ++i) {
        const double again = run(passes);
        if (again < 0) return Timing{};
        timing.best_seconds = std::min(timing.best_seconds, again);
    }
    return timing;
}

// ---------------------------------------------------------------- the player

struct PlayerRun {
    int exit_code = 0;
    double seconds = -1;
    bool direct_to_screen = false;
    std::int32_t mode_width = 0, mode_height = 0;
    Bytes frame;
};

// krfshow_main on a fresh headless virtual PC (virtual time, no log, no
// present observer), for one warm-up pass and then `passes` timed ones.
PlayerRun run_player(const std::string& krf, long passes)
{
    vpc_start(vpc_config_unattended());
    pass_counter = PassCounter{};
    pass_counter.passes = passes;
    pass_counter.armed = true;

    PlayerRun result;
    try {
        QuietStdout quiet;
        result.exit_code = run_program(krfshow_main, "krfshow", {krf});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "krfshow on %s: %s\n", krf.c_str(), error.what());
        result.exit_code = -1;
    }
    result.direct_to_screen = player.direct_to_screen;
    result.mode_width = player.mode_width;
    result.mode_height = player.mode_height;
    vpc_stop();
    pass_counter.armed = false;
    if (result.exit_code == 0 && pass_counter.rewinds == passes + 1)
        result.seconds = std::chrono::duration<double>(pass_counter.last_rewind - pass_counter.first_rewind).count();
    result.frame = std::move(pass_counter.frame);
    return result;
}

// ---------------------------------------------------------------- the limit

// One pass over a KRF file held in memory, which parse_krf and replay_krf
// have accepted, so nothing is checked here. Returns the images decoded.
std::size_t limit_pass(const Bytes& file, std::span<std::uint8_t> frame, std::uint8_t* palette)
{
    const AnimHeader header =
        decode_anim_header(std::span<const std::uint8_t, ANIM_HEADER_SIZE>(file.data(), ANIM_HEADER_SIZE));
    const std::size_t width = header.width;
    const int version = header.version;
    const std::size_t block_header_bytes = block_header_size(version);
    std::uint8_t* const pixels = frame.data();
    const std::uint8_t* in = file.data() + ANIM_HEADER_SIZE;
    std::size_t images = 0;
    for (unsigned r = 0; r < header.record_count; ++r) {
        const RecordHeader record = decode_record_header(std::span<const std::uint8_t, RECORD_HEADER_SIZE>(in, RECORD_HEADER_SIZE));
        in += RECORD_HEADER_SIZE;
        if (record.type == RECORD_PALETTE) {
            std::memcpy(palette, in, PALETTE_SIZE);
            in += PALETTE_SIZE;
            continue;
        }
        ++images;
        std::size_t position = 0;
        for (unsigned b = 0; b < record.block_count; ++b) {
            const BlockHeader block = decode_block_header(std::span<const std::uint8_t>(in, block_header_bytes), version);
            in += block_header_bytes;
            position += block.skip_lines * width;
            if (block.kind == BLOCK_LZO) {
                lzo_uint written = frame.size() - position;
                lzo1c_decompress_safe(in, block.size, pixels + position, &written, nullptr);
                position += written;
            } else {
                const std::uint8_t* packet = in;
                const std::uint8_t* const end = in + block.size;
                while (packet < end) {
                    position += packet[0];
                    const std::size_t copy = packet[1];
                    std::memcpy(pixels + position, packet + 2, copy);
                    position += copy;
                    packet += 2 + copy;
                }
            }
            in += block.size;
        }
    }
    return images;
}

// ---------------------------------------------------------------- ffmpeg

struct FlicInput {
    AVFormatContext* format = nullptr;
    const AVCodecParameters* parameters = nullptr;
    std::vector<AVPacket*> packets;
    std::string error;

    FlicInput() = default;
    FlicInput(const FlicInput&) = delete;
    FlicInput& operator=(const FlicInput&) = delete;
    ~FlicInput()
    {
        for (AVPacket*& packet : packets) av_packet_free(&packet);
        avformat_close_input(&format);
    }
};

// Opens the FLI/FLC through libavformat and reads every packet of its video
// stream into memory.
void demux_flic(const std::string& path, FlicInput& input)
{
    if (avformat_open_input(&input.format, path.c_str(), nullptr, nullptr) < 0) {
        input.error = "libavformat cannot open it";
        return;
    }
    const int stream = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        input.error = "no video stream";
        return;
    }
    input.parameters = input.format->streams[stream]->codecpar;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.format, packet) >= 0) {
        if (packet->stream_index == stream) {
            input.packets.push_back(av_packet_clone(packet));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

// One warm-up pass and `passes` timed passes of decoding every packet with
// a fresh FLIC decoder. `frames_per_pass` gets the frames of one pass;
// `capture`, when given, the frame numbered `capture_index` (from 0) of the
// warm-up pass, width x height palette indices.
double run_ffmpeg(const FlicInput& input, long passes, long* frames_per_pass, std::size_t capture_index,
                  Bytes* capture)
{
    const AVCodec* codec = avcodec_find_decoder(input.parameters->codec_id);
    if (!codec) return -1;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, input.parameters);
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return -1;
    }
    AVFrame* frame = av_frame_alloc();
    long frames = 0;
    const auto decode_pass = [&](bool capturing) {
        for (AVPacket* packet : input.packets) {
            if (avcodec_send_packet(context, packet) < 0) continue;
            while (avcodec_receive_frame(context, frame) == 0) {
                if (capturing && capture && static_cast<std::size_t>(frames) == capture_index) {
                    capture->clear();
                    for (int y = 0; y < frame->height; ++y)
                        capture->insert(capture->end(), frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                                        frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + frame->width);
                }
                ++frames;
                av_frame_unref(frame);
            }
        }
    };
    decode_pass(true);
    if (frames_per_pass) *frames_per_pass = frames;
    const auto start = Clock::now();
    for (long pass = 0; pass < passes; ++pass) decode_pass(false);
    const double seconds = seconds_since(start);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return frames > 0 ? seconds : -1;
}

// ---------------------------------------------------------------- the table

struct SampleRow {
    std::string name;
    std::string failure;     // why the sample has no figures
    std::size_t images = 0;  // image records in one pass
    std::uint16_t width = 0, height = 0;
    std::string frame_kind;  // where the player decodes
    Timing player, limit, ffmpeg;
    long ffmpeg_frames = 0;
    std::string ffmpeg_note;
    std::string check;       // do the decoders agree on the last image
};

double per_second(std::size_t per_pass, const Timing& timing)
{
    return timing.ok && timing.best_seconds > 0
               ? static_cast<double>(per_pass) * static_cast<double>(timing.passes) / timing.best_seconds
               : 0;
}

std::string figure(double value)
{
    if (value <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string ratio(double a, double b)
{
    if (a <= 0 || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

SampleRow bench_sample(const std::string& sample, const std::string& temp, double min_seconds, int runs)
{
    SampleRow row;
    row.name = fs::path(sample).filename().string();
    std::fprintf(stderr, "%s\n", row.name.c_str());

    // krfmake's output, default version 2, and its copy with header delay 0.
    const std::string krf = temp + "/" + row.name + ".krf";
    const std::string krf_no_delay = temp + "/" + row.name + ".delay0.krf";
    const int code = convert_quietly(sample, krf);
    if (code != 0) {
        row.failure = "krfmake exit " + std::to_string(code);
        return row;
    }
    Bytes bytes = read_file_bytes(krf);
    std::string error;
    const std::optional<KrfFile> parsed = parse_krf(bytes, &error);
    if (!parsed) {
        row.failure = "KRF not readable: " + error;
        return row;
    }
    const std::optional<std::vector<KrfImage>> images = replay_krf(*parsed, &error);
    if (!images || images->empty()) {
        row.failure = images ? "KRF holds no image" : "KRF does not replay: " + error;
        return row;
    }
    row.images = images->size();
    row.width = parsed->header.width;
    row.height = parsed->header.height;
    const Bytes& last_image = images->back().pixels;
    put_le32(bytes.data() + 13, 0);  // the header's delay
    if (!write_bytes(krf_no_delay, bytes)) {
        row.failure = "cannot write " + krf_no_delay;
        return row;
    }

    std::vector<std::string> mismatches;

    // The player.
    PlayerRun last_player;
    row.player = measure(
        [&](long passes) {
            last_player = run_player(krf_no_delay, passes);
            return last_player.seconds;
        },
        min_seconds, runs);
    if (!row.player.ok) {
        row.failure = "krfshow exit " + std::to_string(last_player.exit_code);
        return row;
    }
    if (last_player.frame != last_image) mismatches.push_back("player");
    row.frame_kind = last_player.direct_to_screen
                         ? "direct"
                         : "copied to " + std::to_string(last_player.mode_width) + "x" +
                               std::to_string(last_player.mode_height);

    // The limit.
    Bytes frame(std::size_t{row.width} * row.height, 0);
    std::uint8_t palette[PALETTE_SIZE];
    row.limit = measure(
        [&](long passes) {
            limit_pass(bytes, frame, palette);
            const auto start = Clock::now();
            for (long pass = 0; pass < passes; ++pass) limit_pass(bytes, frame, palette);
            return seconds_since(start);
        },
        min_seconds, runs);
    if (frame != last_image) mismatches.push_back("limit");

    // ffmpeg.
    FlicInput input;
    demux_flic(sample, input);
    if (!input.error.empty()) {
        row.ffmpeg_note = input.error;
    } else {
        // The KRF's last image is the input's frame numbered by the header's
        // count of frames, whether or not every frame gave an image record.
        const Bytes source = read_file_bytes(sample);
        ByteReader source_header(source);
        const std::size_t header_frames = flic_read_header(source_header).frames;
        Bytes ffmpeg_image;
        row.ffmpeg = measure(
            [&](long passes) {
                return run_ffmpeg(input, passes, &row.ffmpeg_frames, header_frames - 1, &ffmpeg_image);
            },
            min_seconds, runs);
        if (!row.ffmpeg.ok)
            row.ffmpeg_note = "no frame";
        else if (ffmpeg_image.empty())
            mismatches.push_back("ffmpeg (no frame " + std::to_string(header_frames) + ")");
        else if (ffmpeg_image != last_image)
            mismatches.push_back("ffmpeg");
    }

    if (mismatches.empty()) {
        row.check = "same";
    } else {
        row.check = "differs:";
        for (const std::string& who : mismatches) row.check += " " + who;
    }
    return row;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string samples_dir = KRF_SAMPLES_DIR;
    int runs = 5;
    double min_seconds = 0.2;
    std::string only;  // when given: only the samples whose name holds it
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--min-ms" && i + 1 < argc)
            min_seconds = std::max(1.0, std::atof(argv[++i])) / 1000;
        else if (argument == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            samples_dir = argument;
    }

    const std::vector<std::string> samples = bench_samples(samples_dir, only);
    if (samples.empty()) {
        std::fprintf(stderr, "no samples in %s\n", samples_dir.c_str());
        return 1;
    }

    const std::string temp = bench_temp_folder("krfshow-bench");
    std::error_code error;
    if (temp.empty()) return 1;
    if (lzo_init() != LZO_E_OK) return 1;
    av_log_set_level(AV_LOG_QUIET);

    std::vector<SampleRow> rows;
    for (const std::string& sample : samples) rows.push_back(bench_sample(sample, temp, min_seconds, runs));
    fs::remove_all(temp, error);

    std::printf("krfshow's decode path against the format's limit and ffmpeg's FLIC decoder: images per second, "
                "the fastest of %d runs of at least %.0f ms each\n\n",
                runs, min_seconds * 1000);
    std::printf("| sample | size | player frame | images/pass | player img/s | limit img/s | ffmpeg frames/pass "
                "| ffmpeg frames/s | player / limit | limit / ffmpeg | limit / ffmpeg, passes | last image |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const SampleRow& row : rows) {
        if (!row.failure.empty()) {
            std::printf("| %s | | %s | | | | | | | | | |\n", row.name.c_str(), row.failure.c_str());
            continue;
        }
        const double player = per_second(row.images, row.player);
        const double limit = per_second(row.images, row.limit);
        const double ffmpeg = per_second(static_cast<std::size_t>(row.ffmpeg_frames), row.ffmpeg);
        const double ffmpeg_passes = row.ffmpeg_frames > 0 ? ffmpeg / static_cast<double>(row.ffmpeg_frames) : 0;
        std::printf("| %s | %ux%u | %s | %zu | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(),
                    row.width, row.height, row.frame_kind.c_str(), row.images, figure(player).c_str(),
                    figure(limit).c_str(),
                    row.ffmpeg.ok ? std::to_string(row.ffmpeg_frames).c_str() : row.ffmpeg_note.c_str(),
                    figure(ffmpeg).c_str(), ratio(player, limit).c_str(), ratio(limit, ffmpeg).c_str(),
                    ratio(limit / static_cast<double>(row.images), ffmpeg_passes).c_str(), row.check.c_str());
    }
    std::printf("\nplayer = krfshow_main on the headless virtual PC (virtual time, no present observer), header "
                "delay 0, timed from the rewind after its first pass to the rewind after the last; limit = the KRF "
                "file in memory, lzo1c_decompress_safe and plain skip-block loops into a frame of the animation's "
                "size; ffmpeg = libavcodec's FLIC decoder over the source file's packets held in memory. \"limit / "
                "ffmpeg, passes\" compares whole passes over the animation, for files whose ring frame (or whose "
                "frames beyond the header's count) ffmpeg decodes too. last image: the player's and the "
                "limit's frame after their last pass, and ffmpeg's frame numbered by the header's count of frames, "
                "against the last image that replay_krf builds.\n");
    return 0;
}
