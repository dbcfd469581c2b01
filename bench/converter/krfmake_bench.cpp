// krfmake_bench [SAMPLES_DIR] [--runs N]
//
// For every sample animation, side by side in one run: the sizes of the
// FLI/FLC file, of krfmake's KRF version 1 and version 2 output and of the GIF
// that ffmpeg makes of it; the wall time of the whole krfmake process and of
// the whole `ffmpeg -v error -y -i FILE out.gif` process (median of N runs),
// and their ratio.
//
// The same for three 640 x 480 animations that the benchmark makes itself
// (bench_animations.cpp), written to its temporary folder.
//
// Then, for every sample over 100 KB and for those animations, where
// krfmake's time goes, measured on the converter's own code run in-process:
// the converter's stage observer reports convert_frames, encode_frame and
// append_record, its calls into the C library and liblzo2 are wrapped at link
// time (see CMakeLists.txt), and each charges the time spent inside it, less
// what is nested in it, to one stage:
//   read     fopen, fread, fseek and fclose of the input file
//   decode   the rest of convert_frames: the chunk handlers and palette records
//   compare  the rest of encode_frame: comparing lines, the walk over the
//            runs, skip-run encoding, building the record, the copy of the
//            changed lines into previous_frame
//   lzo      lzo1c_compress
//   write    append_record; mkstemp, fwrite, fseek, fflush, fclose and the
//            rename of the output (which replaces an earlier output)
//   other    the rest of krfmake_main (options, set-up, the file's completion)
// Beside compare stands its memcmp floor: a plain memcmp of the same lines
// of current_frame and previous_frame, timed before each encode_frame of a
// run of its own; then its read floor: the memcmp floor plus a memcpy of the
// whole of each changed line of both frames into a line buffer, timed after
// the memcmp in the same run, since memcmp stops at a line's first
// difference while a count of identical pixels reads the whole line; beside write, its floor: the same output written with one
// write() into a new file and renamed over an earlier one. Against the whole
// stands a limit: the same chunk decoders run over the file held in memory
// (encode_frame left out), plus lzo1c_compress at LZO1C_DEFAULT_COMPRESSION
// over each run of changed lines, as version 1 stores them (the first frame
// whole), from memory to memory.
#include <unistd.h>

#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "bench_support.h"
#include "converter.h"
#include "dos.h"
#include "krf.h"
#include "program_run.h"

using namespace krfmake;


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- stage timer

enum Stage { STAGE_OTHER, STAGE_READ, STAGE_DECODE, STAGE_COMPARE, STAGE_LZO, STAGE_WRITE, STAGE_COUNT };
const char* const stage_names[STAGE_COUNT] = {"other", "read", "decode", "compare", "lzo", "write"};

enum class BenchMode {
    pass,    // nothing is timed
    stages,  // every stage is timed
    limit,   // the chunk decoders alone: encode_frame is left out (its frames
             // may be captured), the write stage is timed to be taken out
    floor,   // a memcmp of each later frame's lines is timed before encode_frame
};

namespace {

BenchMode bench_mode = BenchMode::pass;
double stage_seconds[STAGE_COUNT];
Clock::time_point stage_since;
// The stages entered and not yet left; the innermost one is charged.
Stage stage_stack[16] = {STAGE_OTHER};
int stage_depth = 0;

// The frames that encode_frame was given in limit mode, when capturing.
std::vector<Bytes>* captured_frames = nullptr;
std::vector<bool> captured_first;

// The memcmp floor of the comparison, and the time that reading the changed
// lines whole adds to it, summed over a floor run.
double floor_seconds = 0;
double changed_read_seconds = 0;
volatile int floor_sink = 0;  // keeps the floor's memcmp calls
std::vector<std::uint8_t> floor_line_changed;  // per line of the frame in hand
Bytes floor_line_buffer;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool timing_stages() { return bench_mode == BenchMode::stages || bench_mode == BenchMode::limit; }

void enter_stage(Stage stage)
{
    const auto now = Clock::now();
    stage_seconds[stage_stack[stage_depth]] += std::chrono::duration<double>(now - stage_since).count();
    stage_stack[++stage_depth] = stage;
    stage_since = now;
}

void leave_stage()
{
    const auto now = Clock::now();
    stage_seconds[stage_stack[stage_depth]] += std::chrono::duration<double>(now - stage_since).count();
    --stage_depth;
    stage_since = now;
}

void reset_stages(Clock::time_point start)
{
    std::fill(std::begin(stage_seconds), std::end(stage_seconds), 0.0);
    stage_depth = 0;
    stage_stack[0] = STAGE_OTHER;
    stage_since = start;
}

// A plain memcmp of each line of current_frame with the same line of
// previous_frame: what the encoder's comparison reads, at the C library's
// speed. Then a memcpy of each line that differs, from both frames, into a
// line buffer: what a count of the line's identical pixels reads beyond the
// memcmp, at the same speed.
void time_memcmp_floor()
{
    const std::size_t width = fli_header.width;
    const std::size_t pixels = current_frame.size();
    if (width == 0) return;
    floor_line_changed.resize(pixels / width);
    floor_line_buffer.resize(width);
    auto start = Clock::now();
    int differ = 0;
    for (std::size_t at = 0, y = 0; at + width <= pixels; at += width, ++y) {
        const bool changed = std::memcmp(current_frame.data() + at, previous_frame.data() + at, width) != 0;
        floor_line_changed[y] = changed;
        differ += changed;
    }
    floor_seconds += seconds_since(start);
    start = Clock::now();
    for (std::size_t at = 0, y = 0; at + width <= pixels; at += width, ++y) {
        if (!floor_line_changed[y]) continue;
        std::memcpy(floor_line_buffer.data(), current_frame.data() + at, width);
        differ += floor_line_buffer[width - 1];
        std::memcpy(floor_line_buffer.data(), previous_frame.data() + at, width);
        differ += floor_line_buffer[width - 1];
    }
    changed_read_seconds += seconds_since(start);
    floor_sink = floor_sink + differ;
}

const Stage stage_of[] = {STAGE_DECODE, STAGE_COMPARE, STAGE_WRITE};

bool observer_begin(ConverterStage stage)
{
    if (bench_mode == BenchMode::limit && stage == ConverterStage::encode) {
        if (captured_frames) {
            captured_frames->push_back(current_frame);
            captured_first.push_back(frame_number == 1);
        }
        return false;
    }
    if (bench_mode == BenchMode::floor && stage == ConverterStage::encode && frame_number != 1) time_memcmp_floor();
    if (timing_stages()) enter_stage(stage_of[static_cast<int>(stage)]);
    return true;
}

void observer_end(ConverterStage stage)
{
    if (bench_mode == BenchMode::limit && stage == ConverterStage::encode) return;
    if (timing_stages()) leave_stage();
}

const ConverterObserver bench_observer = {observer_begin, observer_end};

// Charges the C library call it is made around to a stage.
class StageScope {
public:
    explicit StageScope(Stage stage) : active_(timing_stages())
    {
        if (active_) enter_stage(stage);
    }
    ~StageScope()
    {
        if (active_) leave_stage();
    }
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

private:
    bool active_;
};

Stage current_stage() { return stage_stack[stage_depth]; }

}  // namespace

// The wrapped C library and liblzo2 functions. The linker sends every call
// from the converter's objects (and from this file) to __wrap_NAME;
// __real_NAME is the original.
extern "C" {
int __real_lzo1c_compress(const lzo_bytep src, lzo_uint src_len, lzo_bytep dst, lzo_uintp dst_len,
                          lzo_voidp wrkmem, int clevel);
size_t __real_fread(void* ptr, size_t size, size_t count, FILE* stream);
int __real_fseek(FILE* stream, long offset, int whence);
size_t __real_fwrite(const void* ptr, size_t size, size_t count, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fclose(FILE* stream);
FILE* __real_fopen(const char* name, const char* mode);
int __real_mkstemp(char* name_template);
int __real_rename(const char* from, const char* to);

int __wrap_lzo1c_compress(const lzo_bytep src, lzo_uint src_len, lzo_bytep dst, lzo_uintp dst_len, lzo_voidp wrkmem,
                          int clevel)
{
    StageScope scope(STAGE_LZO);
    return __real_lzo1c_compress(src, src_len, dst, dst_len, wrkmem, clevel);
}

size_t __wrap_fread(void* ptr, size_t size, size_t count, FILE* stream)
{
    StageScope scope(stream == input_file ? STAGE_READ : current_stage());
    return __real_fread(ptr, size, count, stream);
}

int __wrap_fseek(FILE* stream, long offset, int whence)
{
    StageScope scope(stream == input_file ? STAGE_READ : STAGE_WRITE);
    return __real_fseek(stream, offset, whence);
}

size_t __wrap_fwrite(const void* ptr, size_t size, size_t count, FILE* stream)
{
    StageScope scope(stream == output_file ? STAGE_WRITE : current_stage());
    return __real_fwrite(ptr, size, count, stream);
}

int __wrap_fflush(FILE* stream)
{
    StageScope scope(stream == output_file ? STAGE_WRITE : current_stage());
    return __real_fflush(stream);
}

int __wrap_fclose(FILE* stream)
{
    // The output is closed after output_file was cleared; the input is closed as read.
    StageScope scope(stream == input_file ? STAGE_READ : STAGE_WRITE);
    return __real_fclose(stream);
}

FILE* __wrap_fopen(const char* name, const char* mode)
{
    StageScope scope(STAGE_READ);  // krfmake opens only its input with fopen
    return __real_fopen(name, mode);
}

int __wrap_mkstemp(char* name_template)
{
    StageScope scope(STAGE_WRITE);  // the output, created beside its final name
    return __real_mkstemp(name_template);
}

int __wrap_rename(const char* from, const char* to)
{
    StageScope scope(STAGE_WRITE);  // the finished output put in place of an earlier one
    return __real_rename(from, to);
}
}

namespace {

// ---------------------------------------------------------------- helpers

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uintmax_t size_of(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

struct ProcessResult {
    int exit_code;
    double seconds;
};

// Runs a program to its end, quietly, and times it whole.
ProcessResult run_process(const std::vector<std::string>& arguments)
{
    const auto start = Clock::now();
    const int exit_code = run_quietly(arguments);
    return {exit_code, seconds_since(start)};
}

struct ProcessTiming {
    int exit_code = 0;
    double median_seconds = 0;
};

// ---------------------------------------------------------------- in-process runs

struct StageTimes {
    double total = 0;
    double stage[STAGE_COUNT] = {};
};

// One run of krfmake_main in-process, in `mode`: stages gives its time split
// into stages, floor the memcmp and read floors of its comparisons (floor_seconds,
// changed_read_seconds).
StageTimes run_in_process(const std::string& input, const std::string& output, int version, BenchMode mode)
{
    const std::vector<std::string> arguments = {input, output, "-V" + std::to_string(version)};
    StageTimes times;
    floor_seconds = 0;
    changed_read_seconds = 0;
    int code;
    {
        QuietStdout quiet;
        bench_mode = mode;
        converter_observer = &bench_observer;
        const auto start = Clock::now();
        reset_stages(start);
        code = run_program(krfmake_main, "krfmake", arguments);
        stage_seconds[current_stage()] += seconds_since(stage_since);
        times.total = seconds_since(start);
        converter_observer = nullptr;
        bench_mode = BenchMode::pass;
    }
    if (code != 0) std::fprintf(stderr, "krfmake ended with %d on %s\n", code, input.c_str());
    std::copy(std::begin(stage_seconds), std::end(stage_seconds), times.stage);
    return times;
}

StageTimes median_of(const std::vector<StageTimes>& runs)
{
    StageTimes times;
    std::vector<double> values;
    for (const StageTimes& run : runs) values.push_back(run.total);
    times.total = median(values);
    for (int s = 0; s < STAGE_COUNT; ++s) {
        values.clear();
        for (const StageTimes& run : runs) values.push_back(run.stage[s]);
        times.stage[s] = median(values);
    }
    return times;
}

// The converter's chunk decoders over the file held in memory, with
// encode_frame left out and the palette records written to /dev/null, their
// time taken out. Returns the seconds of the decoders; captures the frame
// handed to each encode_frame when asked.
double decode_in_memory(const std::string& input, Bytes& file, std::vector<Bytes>* capture)
{
    QuietStdout quiet;
    captured_frames = capture;
    captured_first.clear();
    format_version = 1;
    skip_percentage = 80;
    frame_number = 0;
    records_written = 0;
    record_buffer.clear();
    current_palette.assign(PALETTE_SIZE, 0);
    open_input(input.c_str());  // the header and chunk_buffer, as krfmake reads them
    std::fclose(input_file);
    input_file = fmemopen(file.data(), file.size(), "rb");
    input_remaining = file.size() - FLIC_HEADER_SIZE;
    output_file = std::fopen("/dev/null", "wb");
    const std::size_t pixels = std::size_t{fli_header.width} * fli_header.height;
    current_frame.assign(pixels, 0);
    previous_frame.assign(pixels, 0);
    seek_first_frame();
    bench_mode = BenchMode::limit;
    converter_observer = &bench_observer;
    const auto start = Clock::now();
    reset_stages(start);
    convert_frames();
    const double seconds = seconds_since(start) - stage_seconds[STAGE_WRITE];
    converter_observer = nullptr;
    bench_mode = BenchMode::pass;
    std::fclose(input_file);
    input_file = nullptr;
    std::fclose(output_file);
    output_file = nullptr;
    captured_frames = nullptr;
    return seconds;
}

struct Limit {
    double decode = 0;
    double lzo = 0;
};

// What the limit works on: the file in memory, the frames that encode_frame
// is handed, and the runs of changed lines that version 1 compresses (the
// first frame's image records whole, every later one's maximal runs).
struct LimitWork {
    struct Run {
        std::size_t frame, offset, count;
    };
    std::string input;
    Bytes file;
    std::vector<Bytes> frames;
    std::vector<Run> runs;
    std::size_t pixels = 0;
};

LimitWork prepare_limit(const std::string& input)
{
    LimitWork work;
    work.input = input;
    work.file = read_bytes(input);
    decode_in_memory(input, work.file, &work.frames);
    const std::size_t width = fli_header.width;
    work.pixels = work.frames.empty() ? 0 : work.frames[0].size();
    const Bytes blank(work.pixels, 0);
    for (std::size_t f = 0; f < work.frames.size(); ++f) {
        if (captured_first[f]) {
            work.runs.push_back({f, 0, work.pixels});
            continue;
        }
        const Bytes& previous = f ? work.frames[f - 1] : blank;
        std::size_t run_start = 0;
        bool in_run = false;
        for (std::size_t at = 0; at <= work.pixels; at += width) {
            const bool changed = at < work.pixels && std::memcmp(&work.frames[f][at], &previous[at], width) != 0;
            if (changed && !in_run) run_start = at;
            if (!changed && in_run) work.runs.push_back({f, run_start, at - run_start});
            in_run = changed;
        }
    }
    return work;
}

// One measurement of the limit.
Limit time_limit(LimitWork& work)
{
    Limit limit;
    limit.decode = decode_in_memory(work.input, work.file, nullptr);
    Bytes memory(LZO1C_MEM_COMPRESS);
    Bytes out(work.pixels + work.pixels / 16 + 67);
    Bytes frame(work.pixels);
    // Each frame is brought into one buffer first, untimed, so that it is as
    // warm in the cache as the frame that krfmake has just decoded.
    for (std::size_t r = 0; r < work.runs.size();) {
        const std::size_t f = work.runs[r].frame;
        std::memcpy(frame.data(), work.frames[f].data(), work.pixels);
        const auto start = Clock::now();
        for (; r < work.runs.size() && work.runs[r].frame == f; ++r) {
            lzo_uint length = 0;
            __real_lzo1c_compress(frame.data() + work.runs[r].offset, work.runs[r].count, out.data(), &length,
                                  memory.data(), LZO1C_DEFAULT_COMPRESSION);
        }
        limit.lzo += seconds_since(start);
    }
    return limit;
}

// ---------------------------------------------------------------- the tables

struct SampleRow {
    std::string name;
    std::string path;
    bool made = false;  // one of the benchmark's own animations
    std::uintmax_t flc_bytes = 0, krf1_bytes = 0, krf2_bytes = 0, gif_bytes = 0;
    ProcessTiming krfmake2, krfmake1, ffmpeg;
};

std::string milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds * 1000);
    return text;
}

// The file operations of the write stage with nothing else: the bytes of a
// finished output written with one write() into a new file beside `target`,
// closed and renamed over `target`, which an earlier call left there.
double time_write_floor(const Bytes& bytes, const std::string& target)
{
    std::string name = target + ".XXXXXX";
    const auto start = Clock::now();
    const int fd = __real_mkstemp(name.data());
    if (fd < 0) return 0;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    __real_rename(name.c_str(), target.c_str());
    const double seconds = seconds_since(start);
    if (!written) std::fprintf(stderr, "write floor: short write to %s\n", name.c_str());
    return seconds;
}

// Samples of more than this many bytes get the split into stages.
constexpr std::uintmax_t STAGE_SAMPLE_BYTES = 100 * 1000;

}  // namespace

int main(int argc, char** argv)
{
    std::string samples_dir = KRF_SAMPLES_DIR;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            samples_dir = argument;
    }
    // Fully buffered, so that krfmake's lines cost the same in-process as in its own process.
    static char stdout_buffer[1 << 16];
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    const std::vector<std::string> samples = bench_samples(samples_dir);
    if (samples.empty()) {
        std::fprintf(stderr, "no samples in %s\n", samples_dir.c_str());
        return 1;
    }

    const std::string temp = bench_temp_folder("krfbench");
    std::error_code error;
    if (temp.empty()) return 1;
    const std::string krf1 = temp + "/out1.krf", krf2 = temp + "/out2.krf", gif = temp + "/out.gif";
    const std::string write_floor_target = temp + "/floor.krf";
    if (lzo_init() != LZO_E_OK) return 1;

    std::vector<SampleRow> rows;
    for (const std::string& sample : samples) {
        SampleRow row;
        row.name = fs::path(sample).filename().string();
        row.path = sample;
        rows.push_back(row);
    }
    for (const BenchAnimation& animation : bench_animations()) {
        SampleRow row;
        row.name = animation.name;
        row.path = temp + "/" + animation.name;
        row.made = true;
        std::ofstream(row.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(animation.bytes.data()),
                   static_cast<std::streamsize>(animation.bytes.size()));
        rows.push_back(row);
    }

    for (SampleRow& row : rows) {
        row.flc_bytes = size_of(row.path);
        fs::remove(krf1, error);
        fs::remove(krf2, error);
        fs::remove(gif, error);
        std::vector<double> krfmake2, krfmake1, ffmpeg;
        for (int i = 0; i < runs; ++i) {
            const ProcessResult v2 = run_process({KRFMAKE_PATH, row.path, krf2});
            const ProcessResult v1 = run_process({KRFMAKE_PATH, row.path, krf1, "-V1"});
            const ProcessResult peer = run_process({"ffmpeg", "-v", "error", "-y", "-i", row.path, gif});
            krfmake2.push_back(v2.seconds);
            krfmake1.push_back(v1.seconds);
            ffmpeg.push_back(peer.seconds);
            row.krfmake2.exit_code = v2.exit_code;
            row.krfmake1.exit_code = v1.exit_code;
            row.ffmpeg.exit_code = peer.exit_code;
        }
        row.krfmake2.median_seconds = median(krfmake2);
        row.krfmake1.median_seconds = median(krfmake1);
        row.ffmpeg.median_seconds = median(ffmpeg);
        row.krf2_bytes = row.krfmake2.exit_code == 0 ? size_of(krf2) : 0;
        row.krf1_bytes = row.krfmake1.exit_code == 0 ? size_of(krf1) : 0;
        row.gif_bytes = row.ffmpeg.exit_code == 0 ? size_of(gif) : 0;
    }

    std::printf("krfmake against ffmpeg's GIF conversion, whole processes, median of %d runs; made_* are the "
                "benchmark's own animations\n\n",
                runs);
    std::printf("| sample | FLI/FLC bytes | KRF v1 bytes | KRF v2 bytes | GIF bytes | krfmake ms | krfmake -V1 ms "
                "| ffmpeg GIF ms | ffmpeg / krfmake |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const SampleRow& row : rows) {
        const auto bytes_or = [](std::uintmax_t bytes, int code) {
            return code == 0 ? std::to_string(bytes) : std::string("exit ") + std::to_string(code);
        };
        const bool both = row.krfmake2.exit_code == 0 && row.ffmpeg.exit_code == 0 && row.gif_bytes > 0;
        char ratio[32] = "n/a";
        if (both) std::snprintf(ratio, sizeof ratio, "%.1f", row.ffmpeg.median_seconds / row.krfmake2.median_seconds);
        std::printf("| %s | %ju | %s | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(), row.flc_bytes,
                    bytes_or(row.krf1_bytes, row.krfmake1.exit_code).c_str(),
                    bytes_or(row.krf2_bytes, row.krfmake2.exit_code).c_str(),
                    row.gif_bytes ? std::to_string(row.gif_bytes).c_str()
                                  : (std::string("no frame, exit ") + std::to_string(row.ffmpeg.exit_code)).c_str(),
                    milliseconds(row.krfmake2.median_seconds).c_str(),
                    milliseconds(row.krfmake1.median_seconds).c_str(),
                    milliseconds(row.ffmpeg.median_seconds).c_str(), ratio);
    }

    // Where the time goes, on every sample over 100 KB that krfmake converts
    // and on the benchmark's own animations, largest first.
    std::vector<const SampleRow*> staged;
    for (const SampleRow& row : rows)
        if (row.krfmake2.exit_code == 0 && (row.made || row.flc_bytes > STAGE_SAMPLE_BYTES)) staged.push_back(&row);
    std::sort(staged.begin(), staged.end(),
              [](const SampleRow* a, const SampleRow* b) { return a->flc_bytes > b->flc_bytes; });

    std::printf("\nkrfmake in-process, ms per stage (median of %d runs), against the memcmp floor of its comparison "
                "and against the limit: the chunk decoders over the file in memory plus lzo1c_compress of the "
                "changed lines\n\n",
                runs);
    std::printf("| sample | version | total | read | decode | compare | memcmp floor | compare / floor | read floor "
                "| compare / read floor | lzo | write | write floor | other | limit decode | limit lzo | limit "
                "| total / limit |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const SampleRow* row : staged) {
        LimitWork work = prepare_limit(row->path);
        // The measurements take turns, so that a busy moment of the machine
        // falls on all of them alike.
        std::vector<double> limit_decode, limit_lzo, floor, read_floor, write_floor[2];
        std::vector<StageTimes> v1_runs, v2_runs;
        Bytes outputs[2];
        for (int i = 0; i < runs; ++i) {
            const Limit limit = time_limit(work);
            limit_decode.push_back(limit.decode);
            limit_lzo.push_back(limit.lzo);
            v1_runs.push_back(run_in_process(row->path, krf1, 1, BenchMode::stages));
            v2_runs.push_back(run_in_process(row->path, krf2, 2, BenchMode::stages));
            // Both versions compare the same lines: one floor serves them.
            run_in_process(row->path, krf2, 2, BenchMode::floor);
            floor.push_back(floor_seconds);
            read_floor.push_back(floor_seconds + changed_read_seconds);
            for (int v = 0; v < 2; ++v) {
                if (i == 0) {
                    outputs[v] = read_bytes(v == 0 ? krf1 : krf2);
                    time_write_floor(outputs[v], write_floor_target);  // the file that the next one replaces
                }
                write_floor[v].push_back(time_write_floor(outputs[v], write_floor_target));
            }
        }
        const double limit_total = median(limit_decode) + median(limit_lzo);
        const double floor_median = median(floor);
        const double read_floor_median = median(read_floor);
        for (int version : {1, 2}) {
            const StageTimes times = median_of(version == 1 ? v1_runs : v2_runs);
            std::printf("| %s | %d | %s", row->name.c_str(), version, milliseconds(times.total).c_str());
            for (int s : {STAGE_READ, STAGE_DECODE, STAGE_COMPARE})
                std::printf(" | %s", milliseconds(times.stage[s]).c_str());
            std::printf(" | %s | %.2f", milliseconds(floor_median).c_str(),
                        floor_median > 0 ? times.stage[STAGE_COMPARE] / floor_median : 0.0);
            std::printf(" | %s | %.2f", milliseconds(read_floor_median).c_str(),
                        read_floor_median > 0 ? times.stage[STAGE_COMPARE] / read_floor_median : 0.0);
            std::printf(" | %s | %s | %s | %s", milliseconds(times.stage[STAGE_LZO]).c_str(),
                        milliseconds(times.stage[STAGE_WRITE]).c_str(),
                        milliseconds(median(write_floor[version - 1])).c_str(),
                        milliseconds(times.stage[STAGE_OTHER]).c_str());
            std::printf(" | %s | %s | %s | %.2f |\n", milliseconds(median(limit_decode)).c_str(),
                        milliseconds(median(limit_lzo)).c_str(), milliseconds(limit_total).c_str(),
                        times.total / limit_total);
        }
    }
    std::printf("\nstages: %s = fopen/fread/fseek/fclose of the input; %s = the rest of convert_frames (chunk handlers, "
                "palette records); %s = the rest of encode_frame (line comparison, runs, skip-run encoding, "
                "record building, copy of the changed lines to previous_frame); %s = lzo1c_compress; %s = "
                "append_record and the "
                "output's mkstemp/fwrite/fseek/fflush/fclose/rename; write floor = the same output written with one "
                "write() to a new file renamed over an earlier one; %s = the rest of krfmake_main; memcmp floor = "
                "memcmp of every line of each later frame with the line before it, in a run of its own; read floor = "
                "the memcmp floor plus a memcpy of each changed line of both frames, which a count reads whole\n",
                stage_names[STAGE_READ], stage_names[STAGE_DECODE], stage_names[STAGE_COMPARE],
                stage_names[STAGE_LZO], stage_names[STAGE_WRITE], stage_names[STAGE_OTHER]);
    std::fflush(stdout);
    fs::remove_all(temp, error);
    return 0;
}
