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
//                     on every signal from outside, exit_signals.h) and writes the
//                     AnimHeader with a placeholder record_count.
//   claim_output      create_output's first half, for the output named by
//                     the options: its refusals and its file, no header yet.
//                     The media input calls it once the input's stream and
//                     size are known, before its first pass over every
//                     frame, so that an output that cannot be written is
//                     refused at once, as for an FLI or FLC input; a second
//                     call does nothing.
//   append_record     appends one finished record to the output and counts it.
//
//   reset_converter_state  the state below as at program start; krfmake_main
//                     calls it, and krfthumb before it decodes frames alone.
//
// FLI/FLC reader (fli_reader.cpp)
//   open_input        opens the input, then open_input_file.
//   open_input_file   reads and checks the 128-byte header of an input
//                     already open (krfthumb's, from memory) of `size`
//                     bytes; refuses a frame that no display mode of
//                     krfshow holds, so that none is allocated.
//   seek_first_frame  moves the input to its first frame.
//   convert_frames    reads `frames` frames, chunk after chunk; every frame
//                     ends with one image record (encode_frame), after the
//                     palette records of its colour chunks.
//   read_frame        one frame's header and chunks into current_frame and
//                     current_palette: convert_frames' step, and krfthumb's,
//                     which sets decoding_only so that no record is built.
//   convert_chunk     reads one chunk and hands it to its handler; a colour
//                     chunk appends its palette record at once.
//   skip_chunk, clear_frame, copy_frame, decode_delta_fli, decode_byte_run,
//   decode_delta_flc, read_colour_chunk
//                     one handler per chunk type.
//
// Frame encoder (frame_encoder.cpp; its pixel loops in line_compare.h)
//   encode_frame      appends one image record for current_frame (the whole
//                     frame in the first input frame, else the lines that
//                     changed since the last image record, of those that
//                     lines_drawn leaves to compare); each line that changed
//                     goes into previous_frame as it is compared.
//   compress_lines    one LZO1C compression of a run of pixels into lzo_output.
//
// In-process conversion (krfmake_folder.cpp)
//   krfmake_in_folder  for krfexport, on the way to its own
//                     output: krfmake_main from an input (with options after
//                     the output) into animation.krf in a new folder under
//                     TMPDIR named PROGRAM.XXXXXX, held for the exit signals
//                     (exit_signals_hold_folder), what krfmake prints going
//                     into krfmake.txt there. `folder` is set as soon as the
//                     folder exists, and the caller removes it
//                     (output_remove_folder, exit_signals_release_folder)
//                     once the KRF file is open. krfmake's run ends by
//                     running every exit function registered so far, so the
//                     caller registers the folder's removal only after it.
//                     Returns krfmake's exit code, and its last line as the
//                     message when it failed.
//
// Other inputs (media/, a module that the krfmake and krfexport programs
// load; they export the names of this namespace to it)
//   converter_media   null unless the program installed the media input
//                     (media_install_module, media_module.h; the tests'
//                     media_install, media.h): then an input that is not
//                     FLI/FLC, or an image pattern such as frame%04d.png, is
//                     read by it instead of ending the run with "FLIHead magic".
//   ConverterMedia    open: after the options, in place of open_input's
//                     checks: reads the whole input once, sets fli_header's
//                     width, height and frames (the placeholder record_count)
//                     and anim_delay; convert: in place of convert_frames.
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
extern unsigned images_encoded;     // image records written by encode_frame
// A chunk has drawn on current_frame (an image chunk, BLACK or FLI_COPY)
// since the last image record.
extern bool frame_drawn;
// One flag a line of current_frame, set where something may have drawn on
// the line since the last image record, when the drawing knows its lines
// (media/'s mapping); encode_frame takes every other line as unchanged
// without comparing it, and clears the flags. Empty: every line is compared.
extern std::vector<std::uint8_t> lines_drawn;
extern unsigned records_written;
extern std::int32_t lzo_blocks;
extern std::int32_t skip_blocks;
extern std::int32_t lowest_same_percentage;
// Frames are decoded without a KRF file (krfthumb): the colour chunks build no
// palette record.
extern bool decoding_only;

// ---- options for inputs other than FLI/FLC (read by media/) ----
enum class Dithering { none = 0, ordered = 1, error_diffusion = 2 };
inline constexpr Dithering DITHERING_DEFAULT = Dithering::none;
extern Dithering dithering;           // option -D
extern std::string palette_file;      // option -C: map onto its palette ("" none)
extern int key_colour;                // option -K: entry of transparent pixels, -1 none
extern std::int32_t delay_option_ms;  // option -S: the KRF's delay, 0 chosen from the input
extern int scale_width;               // option -Z: the size to scale to, 0 and 0 none;
extern int scale_height;              //   one 0 follows the other by the input's shape
extern bool media_options_given;      // -C, -D, -K or -Z was given
extern bool media_input;              // the input is read by converter_media
extern std::uint32_t anim_delay;      // the header's delay for a media input

struct ConverterMedia {
    void (*open)(const char* name);
    void (*convert)();
};
extern const ConverterMedia* converter_media;

// ---- program entry and frame ----
int krfmake_main(int argc, char** argv);
void reset_converter_state();
[[noreturn]] void fatal_error(const std::string& message);
void parse_options(int argc, char** argv);
void create_output(const char* name);
void claim_output();
void append_record();

// ---- in-process conversion ----
struct FolderConversion {
    int exit_code = 0;
    std::string krf;      // the KRF file made
    std::string message;  // krfmake's message when it failed
};
FolderConversion krfmake_in_folder(const char* program, const char* input, const std::vector<std::string>& options,
                                   std::string& folder);

// ---- FLI/FLC reader ----
void open_input(const char* name);
void open_input_file(std::FILE* file, std::uint64_t size, const char* name);
void seek_first_frame();
void convert_frames();
void read_frame();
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
