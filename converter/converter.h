// krfmake: converts one FLI or FLC animation into one KRF file.
//
// Every name below is krfmake's and lives in namespace krfmake, so that
// krfshow's code (namespace krfshow) links into the same executable; the
// options are read by the shared option_value (options.h).
//
// Program entry and frame (krfmake.cpp)
//   krfmake_main      the program entry; main() runs it through dos_run.
//   fatal_error       the one way out on every error (out of memory too):
//                     prints the message as it stands, removes the unfinished
//                     output, exit code 255.
//   parse_options     reads the options, then opens the input and creates the
//                     output; ends the program itself after the usage text.
//   create_output     refuses the input itself and a target the user may not
//                     write; creates the KRF file (beside its final name, removed
//                     on SIGTERM, SIGINT, SIGHUP and SIGPIPE) and writes the
//                     AnimHeader with a placeholder record_count.
//   append_record     appends one finished record to the output and counts it.
//
// FLI/FLC reader (fli_reader.cpp)
//   open_input        opens the input, reads and checks its 128-byte header.
//   seek_first_frame  moves the input to its first frame.
//   convert_frames    reads `frames` frames, chunk after chunk; every frame
//                     ends with one image record (encode_frame), after the
//                     palette records of its colour chunks.
//   convert_chunk     reads one chunk and hands it to its handler; a colour
//                     chunk appends its palette record at once.
//   skip_chunk, clear_frame, copy_frame, decode_delta_fli, decode_byte_run,
//   decode_delta_flc, read_colour_chunk
//                     one handler per chunk type.
//
// Frame encoder (frame_encoder.cpp; its pixel loops in line_compare.h)
//   encode_frame      appends one image record for current_frame (the whole
//                     frame in the first input frame, else the lines that
//                     changed since the last image record); each line
//                     that changed goes into previous_frame as it is compared.
//   compress_lines    one LZO1C compression of a run of pixels into lzo_output.
//
// Stage observer (the pointer lives in frame_encoder.cpp)
//   converter_observer  null in krfmake; a benchmark sets it to be told as
//                       convert_frames, encode_frame and append_record begin
//                       and end, and times the stages between those calls.
//   ConverterStageScope one at the top of each of those three functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "byte_io.h"
#include "flic_format.h"

namespace krfmake {

inline constexpr std::size_t CHUNK_BUFFER_SIZE = 640 * 480;  // grows for larger chunks

// A KRF file counts its records in 16 bits.
inline constexpr unsigned MAX_RECORDS = 65535;

// ---- converter state: one instance, reset at the start of every run ----
extern int format_version;          // 1 or 2; option -V
extern std::int32_t skip_percentage;  // 0 to 100; option -P
extern std::FILE* input_file;
extern std::uint64_t input_remaining;  // bytes of the input not read yet
// What input_remaining will be where the frame in hand ends by its header's
// size (0 when that lies past the end of the file).
extern std::uint64_t frame_end_remaining;
extern FlicHeader fli_header;  // frames: also the placeholder record_count
extern std::FILE* output_file;      // the unfinished KRF file, beside its final name
extern std::vector<std::uint8_t> current_frame;
extern std::vector<std::uint8_t> previous_frame;
extern std::vector<std::uint8_t> chunk_buffer;
extern std::vector<std::uint8_t> current_palette;  // 768 bytes, 6-bit values
extern std::vector<std::uint8_t> lzo_output;
extern std::vector<std::uint8_t> lzo_work_memory;
extern std::vector<std::uint8_t> record_buffer;   // the record being built
extern int frame_number;
// A chunk has drawn on current_frame (an image chunk, BLACK or FLI_COPY)
// since the last image record.
extern bool frame_drawn;
extern unsigned records_written;
extern std::int32_t lzo_blocks;
extern std::int32_t skip_blocks;
extern std::int32_t lowest_same_percentage;

// ---- program entry and frame ----
int krfmake_main(int argc, char** argv);
[[noreturn]] void fatal_error(const std::string& message);
void parse_options(int argc, char** argv);
void create_output(const char* name);
void append_record();

// ---- FLI/FLC reader ----
void open_input(const char* name);
void seek_first_frame();
void convert_frames();
void convert_chunk(std::uint16_t frame_type);
void skip_chunk(std::size_t length);
void clear_frame();
void copy_frame(std::size_t length);
void decode_delta_fli(std::size_t length);
void decode_byte_run(std::size_t length);
void decode_delta_flc(std::size_t length);
void read_colour_chunk(std::size_t length, int colour_bits);

// ---- frame encoder ----
void encode_frame();
std::size_t compress_lines(const std::uint8_t* first_pixel, std::size_t pixel_count);

// ---- stage observer ----
enum class ConverterStage {
    decode,  // convert_frames: reading frames and chunks, the chunk handlers
    encode,  // encode_frame
    write,   // append_record
};

struct ConverterObserver {
    // Called as a stage begins. For encode, false leaves encode_frame's work
    // out: a benchmark runs the chunk decoders alone that way. The other
    // stages run whatever it returns.
    bool (*begin)(ConverterStage stage);
    void (*end)(ConverterStage stage);
};

extern const ConverterObserver* converter_observer;

// Tells the observer, when there is one, that a stage begins here and ends
// with the scope; without one it costs a test of the pointer.
class ConverterStageScope {
public:
    explicit ConverterStageScope(ConverterStage stage) : observer_(converter_observer), stage_(stage)
    {
        if (observer_) runs_ = observer_->begin(stage);
    }
    ~ConverterStageScope()
    {
        if (observer_) observer_->end(stage_);
    }
    ConverterStageScope(const ConverterStageScope&) = delete;
    ConverterStageScope& operator=(const ConverterStageScope&) = delete;

    bool runs() const { return runs_; }

private:
    const ConverterObserver* observer_;
    ConverterStage stage_;
    bool runs_ = true;
};

}  // namespace krfmake
