// krfmake_bench [SAMPLES_DIR] [--runs N]
//
// For every sample animation, side by side in one run: the sizes of the
// FLI/FLC file, of krfmake's KRF version 1 and version 2 output and of the GIF
// that ffmpeg makes of it; the wall time of the whole krfmake process and of
// the whole `ffmpeg -v error -y -i FILE out.gif` process (median of N runs),
// and their ratio.
//
// Then, for the four largest samples, where krfmake's time goes, measured on
// the converter's own code run in-process: the calls between its files
// (convert_frames, encode_frame, append_record) and its calls into the C
// library and liblzo2 are wrapped at link time (see CMakeLists.txt), and each
// wrapper charges the time spent inside it, less the wrappers nested in it,
// to one stage:
//   read     fopen, fread, fseek and fclose of the input file
//   decode   the rest of convert_frames: the chunk handlers and palette records
//   compare  the rest of encode_frame: comparing lines, the walk over the
//            runs, skip-run encoding, building the record, the copy into
//            previous_frame
//   lzo      lzo1c_compress
//   write    append_record; mkstemp, fwrite, fseek, fflush, fclose and the
//            rename of the output (which replaces an earlier output)
//   other    the rest of krfmake_main (options, set-up, the file's completion)
// Against them stands a limit: the same chunk decoders run over the file held
// in memory (encode_frame left out), plus lzo1c_compress at
// LZO1C_DEFAULT_COMPRESSION over each run of changed lines, as version 1
// stores them (the first frame whole), from memory to memory.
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

#include "bench_support.h"
#include "converter.h"
#include "dos.h"
#include "krf.h"


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- stage timer

enum Stage { STAGE_OTHER, STAGE_READ, STAGE_DECODE, STAGE_COMPARE, STAGE_LZO, STAGE_WRITE, STAGE_COUNT };
const char* const stage_names[STAGE_COUNT] = {"other", "read", "decode", "compare", "lzo", "write"};

enum class WrapMode {
    pass,          // the wrappers only call through
    stages,        // the wrappers charge their time to their stage
    limit_decode,  // encode_frame and append_record do nothing (frames may be captured)
};

namespace {

WrapMode wrap_mode = WrapMode::pass;
double stage_seconds[STAGE_COUNT];
Stage current_stage = STAGE_OTHER;
Clock::time_point stage_since;

// The frames that encode_frame was given in limit_decode mode, when capturing.
std::vector<Bytes>* captured_frames = nullptr;
std::vector<bool> captured_first;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class StageScope {
public:
    explicit StageScope(Stage stage)
    {
        if (wrap_mode != WrapMode::stages) return;
        const auto now = Clock::now();
        stage_seconds[current_stage] += std::chrono::duration<double>(now - stage_since).count();
        saved_ = current_stage;
        current_stage = stage;
        stage_since = now;
        active_ = true;
    }
    ~StageScope()
    {
        if (!active_) return;
        const auto now = Clock::now();
        stage_seconds[current_stage] += std::chrono::duration<double>(now - stage_since).count();
        current_stage = saved_;
        stage_since = now;
    }
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

private:
    Stage saved_ = STAGE_OTHER;
    bool active_ = false;
};

}  // namespace

// The wrapped functions. The linker sends every call from the converter's
// objects (and from this file) to __wrap_NAME; __real_NAME is the original.
extern "C" {
void __real__Z14convert_framesv();
void __real__Z12encode_framev();
void __real__Z13append_recordv();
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

void __wrap__Z14convert_framesv()
{
    StageScope scope(STAGE_DECODE);
    __real__Z14convert_framesv();
}

void __wrap__Z12encode_framev()
{
    if (wrap_mode == WrapMode::limit_decode) {
        if (captured_frames) {
            captured_frames->push_back(current_frame);
            captured_first.push_back(frame_number == 1);
        }
        return;
    }
    StageScope scope(STAGE_COMPARE);
    __real__Z12encode_framev();
}

void __wrap__Z13append_recordv()
{
    if (wrap_mode == WrapMode::limit_decode) {
        record_buffer.clear();
        ++records_written;
        return;
    }
    StageScope scope(STAGE_WRITE);
    __real__Z13append_recordv();
}

int __wrap_lzo1c_compress(const lzo_bytep src, lzo_uint src_len, lzo_bytep dst, lzo_uintp dst_len, lzo_voidp wrkmem,
                          int clevel)
{
    StageScope scope(STAGE_LZO);
    return __real_lzo1c_compress(src, src_len, dst, dst_len, wrkmem, clevel);
}

size_t __wrap_fread(void* ptr, size_t size, size_t count, FILE* stream)
{
    StageScope scope(stream == input_file ? STAGE_READ : current_stage);
    return __real_fread(ptr, size, count, stream);
}

int __wrap_fseek(FILE* stream, long offset, int whence)
{
    StageScope scope(stream == input_file ? STAGE_READ : STAGE_WRITE);
    return __real_fseek(stream, offset, whence);
}

size_t __wrap_fwrite(const void* ptr, size_t size, size_t count, FILE* stream)
{
    StageScope scope(stream == output_file ? STAGE_WRITE : current_stage);
    return __real_fwrite(ptr, size, count, stream);
}

int __wrap_fflush(FILE* stream)
{
    StageScope scope(stream == output_file ? STAGE_WRITE : current_stage);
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

// One run of krfmake_main in-process, its time split into stages.
StageTimes time_stages(const std::string& input, const std::string& output, int version)
{
    std::string in = input, out = output, option = "-V" + std::to_string(version);
    char name[] = "krfmake";
    char* argv[] = {name, in.data(), out.data(), option.data(), nullptr};
    std::fill(std::begin(stage_seconds), std::end(stage_seconds), 0.0);
    current_stage = STAGE_OTHER;
    StageTimes times;
    int code;
    {
        QuietStdout quiet;
        wrap_mode = WrapMode::stages;
        const auto start = Clock::now();
        stage_since = start;
        code = dos_run(krfmake_main, 4, argv);
        stage_seconds[current_stage] += seconds_since(stage_since);
        times.total = seconds_since(start);
        wrap_mode = WrapMode::pass;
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
// encode_frame and the writing of records left out. Returns the seconds of
// convert_frames; captures the frame handed to each encode_frame when asked.
double decode_in_memory(const std::string& input, Bytes& file, std::vector<Bytes>* capture)
{
    QuietStdout quiet;
    wrap_mode = WrapMode::limit_decode;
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
    const std::size_t pixels = std::size_t{fli_header.width} * fli_header.height;
    current_frame.assign(pixels, 0);
    previous_frame.assign(pixels, 0);
    seek_first_frame();
    const auto start = Clock::now();
    convert_frames();
    const double seconds = seconds_since(start);
    std::fclose(input_file);
    input_file = nullptr;
    captured_frames = nullptr;
    wrap_mode = WrapMode::pass;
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
    std::uintmax_t flc_bytes = 0, krf1_bytes = 0, krf2_bytes = 0, gif_bytes = 0;
    ProcessTiming krfmake2, krfmake1, ffmpeg;
};

std::string milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds * 1000);
    return text;
}

bool is_sample_file(const std::string& name)
{
    for (const char* suffix : {".md5", ".framemd5", ".md"})
        if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) return false;
    return true;
}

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

    std::vector<std::string> samples;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(samples_dir, error))
        if (entry.is_regular_file() && is_sample_file(entry.path().filename().string()))
            samples.push_back(entry.path().string());
    if (samples.empty()) {
        std::fprintf(stderr, "no samples in %s\n", samples_dir.c_str());
        return 1;
    }
    std::sort(samples.begin(), samples.end());

    std::string temp = (fs::temp_directory_path() / "krfbench-XXXXXX").string();
    if (!mkdtemp(temp.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string krf1 = temp + "/out1.krf", krf2 = temp + "/out2.krf", gif = temp + "/out.gif";
    if (lzo_init() != LZO_E_OK) return 1;

    std::vector<SampleRow> rows;
    for (const std::string& sample : samples) {
        SampleRow row;
        row.name = fs::path(sample).filename().string();
        row.flc_bytes = size_of(sample);
        fs::remove(krf1, error);
        fs::remove(krf2, error);
        fs::remove(gif, error);
        std::vector<double> krfmake2, krfmake1, ffmpeg;
        for (int i = 0; i < runs; ++i) {
            const ProcessResult v2 = run_process({KRFMAKE_PATH, sample, krf2});
            const ProcessResult v1 = run_process({KRFMAKE_PATH, sample, krf1, "-V1"});
            const ProcessResult peer = run_process({"ffmpeg", "-v", "error", "-y", "-i", sample, gif});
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
        rows.push_back(row);
    }

    std::printf("krfmake against ffmpeg's GIF conversion, whole processes, median of %d runs\n\n", runs);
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

    // Where the time goes, on the four largest samples that krfmake converts.
    std::vector<const SampleRow*> largest;
    for (const SampleRow& row : rows)
        if (row.krfmake2.exit_code == 0) largest.push_back(&row);
    std::sort(largest.begin(), largest.end(),
              [](const SampleRow* a, const SampleRow* b) { return a->flc_bytes > b->flc_bytes; });
    if (largest.size() > 4) largest.resize(4);

    std::printf("\nkrfmake in-process, ms per stage (median of %d runs), against the limit: the chunk decoders "
                "over the file in memory plus lzo1c_compress of the changed lines\n\n",
                runs);
    std::printf("| sample | version | total | read | decode | compare | lzo | write | other "
                "| limit decode | limit lzo | limit | total / limit |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const SampleRow* row : largest) {
        const std::string sample = samples_dir + "/" + row->name;
        LimitWork work = prepare_limit(sample);
        // The three measurements take turns, so that a busy moment of the
        // machine falls on all of them alike.
        std::vector<double> limit_decode, limit_lzo;
        std::vector<StageTimes> v1_runs, v2_runs;
        for (int i = 0; i < runs; ++i) {
            const Limit limit = time_limit(work);
            limit_decode.push_back(limit.decode);
            limit_lzo.push_back(limit.lzo);
            v1_runs.push_back(time_stages(sample, krf1, 1));
            v2_runs.push_back(time_stages(sample, krf2, 2));
        }
        const double limit_total = median(limit_decode) + median(limit_lzo);
        for (int version : {1, 2}) {
            const StageTimes times = median_of(version == 1 ? v1_runs : v2_runs);
            std::printf("| %s | %d | %s", row->name.c_str(), version, milliseconds(times.total).c_str());
            for (int s : {STAGE_READ, STAGE_DECODE, STAGE_COMPARE, STAGE_LZO, STAGE_WRITE, STAGE_OTHER})
                std::printf(" | %s", milliseconds(times.stage[s]).c_str());
            std::printf(" | %s | %s | %s | %.2f |\n", milliseconds(median(limit_decode)).c_str(),
                        milliseconds(median(limit_lzo)).c_str(), milliseconds(limit_total).c_str(),
                        times.total / limit_total);
        }
    }
    std::printf("\nstages: %s = fopen/fread/fseek/fclose of the input; %s = the rest of convert_frames (chunk handlers, "
                "palette records); %s = the rest of encode_frame (line comparison, runs, skip-run encoding, "
                "record building, copy to previous_frame); %s = lzo1c_compress; %s = append_record and the "
                "output's mkstemp/fwrite/fseek/fflush/fclose/rename; %s = the rest of krfmake_main\n",
                stage_names[STAGE_READ], stage_names[STAGE_DECODE], stage_names[STAGE_COMPARE],
                stage_names[STAGE_LZO], stage_names[STAGE_WRITE], stage_names[STAGE_OTHER]);
    std::fflush(stdout);
    fs::remove_all(temp, error);
    return 0;
}
