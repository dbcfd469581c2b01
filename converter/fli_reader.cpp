// krfmake's FLI/FLC reader: header, frames, chunks, and one decoder per chunk type.
//
// The input is read front to back, chunk after chunk. Every chunk's payload is
// checked against what is left of the file before it is read, every packet
// against what is left of its payload, and every pixel write against the
// frame (FramePen), so a damaged input ends the run with a message instead of
// being decoded from stale bytes or written outside current_frame.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "converter.h"
#include "krf.h"
#include "krf_modes.h"

namespace krfmake {

namespace {

// Reads exactly `count` bytes of the input, or ends the run.
void read_input(void* into, std::size_t count, const char* what)
{
    if (count > input_remaining || std::fread(into, 1, count, input_file) != count)
        fatal_error(what);
    input_remaining -= count;
}

void skip_input(std::uint64_t count, const char* what)
{
    if (count > input_remaining) fatal_error(what);
    if (std::fseek(input_file, static_cast<long>(count), SEEK_CUR) != 0) fatal_error(what);
    input_remaining -= count;
}

const char input_ends_in_chunk[] = "Input file ends inside a chunk";

// The payload of the chunk in hand, read whole into chunk_buffer.
ByteReader read_payload(std::size_t length)
{
    // The size is checked against the file before the buffer grows to it, so
    // a damaged size field never makes a large allocation.
    if (length > input_remaining) fatal_error(input_ends_in_chunk);
    if (chunk_buffer.size() < length) chunk_buffer.resize(length);
    read_input(chunk_buffer.data(), length, input_ends_in_chunk);
    return ByteReader(std::span<const std::uint8_t>(chunk_buffer.data(), length));
}

// The one bounded writer into current_frame that every image decoder uses.
class FramePen {
public:
    explicit FramePen(const char* chunk_name) : chunk_name_(chunk_name) {}

    void move_to(std::size_t position) { position_ = position; }
    void move_on(std::size_t pixels) { position_ += pixels; }
    std::size_t position() const { return position_; }

    void fill(std::uint8_t value, std::size_t count)
    {
        check(count);
        std::memset(current_frame.data() + position_, value, count);
        position_ += count;
    }
    void copy(std::span<const std::uint8_t> pixels)
    {
        check(pixels.size());
        std::memcpy(current_frame.data() + position_, pixels.data(), pixels.size());
        position_ += pixels.size();
    }
    void fill_pairs(std::uint8_t first, std::uint8_t second, std::size_t pairs)
    {
        check(2 * pairs);
        std::uint8_t* out = current_frame.data() + position_;
        for (std::size_t i = 0; i < pairs; ++i) {
            out[2 * i] = first;
            out[2 * i + 1] = second;
        }
        position_ += 2 * pairs;
    }

private:
    void check(std::size_t count) const
    {
        if (count == 0) return;
        const std::size_t size = current_frame.size();
        if (position_ > size || size - position_ < count)
            fatal_error(std::string(chunk_name_) + " chunk writes outside the frame");
    }

    const char* chunk_name_;
    std::size_t position_ = 0;
};

[[noreturn, gnu::noinline, gnu::cold]] void payload_overrun(const char* chunk_name)
{
    fatal_error(std::string(chunk_name) + " chunk ends inside a packet");
}

// Ends the run when a packet asked for more than its chunk's payload holds.
// The message is built out of line: a std::string in this frame would give
// every call, once per packet, the stack protector's canary check.
inline void check_payload(const ByteReader& in, const char* chunk_name)
{
    if (in.failed()) payload_overrun(chunk_name);
}

std::size_t frame_width() { return fli_header.width; }

}  // namespace

void open_input(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    if (!file && converter_media && std::strchr(name, '%')) {
        // An image pattern (frame%04d.png) names no file of its own.
        media_input = true;
        converter_media->open(name);
        return;
    }
    if (!file) fatal_error(std::string("File not found ") + name);
    struct stat info;
    // The input is read by its size and from its first frame's offset (an
    // FLI or FLC), or twice (any other input): a pipe or a device has
    // neither, and is named as such instead of as a file cut short.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        fatal_error(std::string("Unable to convert ") + name + ": not a regular file");
    const std::uint64_t size = info.st_size;
    static char input_buffer[1 << 16];
    std::setvbuf(file, input_buffer, _IOFBF, sizeof input_buffer);
    open_input_file(file, size, name);
}

void open_input_file(std::FILE* file, std::uint64_t size, const char* name)
{
    input_file = file;
    input_remaining = size;
    std::uint8_t bytes[FLIC_HEADER_SIZE] = {};
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, input_file);
    input_remaining -= std::min<std::uint64_t>(got, input_remaining);
    ByteReader header(bytes);
    fli_header = flic_read_header(header);
    if (fli_header.type != FLIC_TYPE_FLI && fli_header.type != FLIC_TYPE_FLC) {
        if (!converter_media) fatal_error("FLIHead magic");
        media_input = true;
        converter_media->open(name);
        return;
    }
    if (media_options_given) fatal_error("Options -C, -D, -K and -Z are for inputs other than FLI/FLC");
    if (got != FLIC_HEADER_SIZE) fatal_error("Input file ends inside its header");
    if (fli_header.width == 0 || fli_header.height == 0) fatal_error("Animation width or height is 0");
    // Nothing could play a larger animation: krfshow refuses it, and its
    // frames would take up to 2 x 4 GB.
    if (!display_mode_holding(fli_header.width, fli_header.height)) fatal_error(unsupported_resolution);
    chunk_buffer.resize(CHUNK_BUFFER_SIZE);
}

void seek_first_frame()
{
    const std::uint64_t first = flic_first_frame(fli_header);
    const std::uint64_t file_size = input_remaining + FLIC_HEADER_SIZE;
    if (first > file_size || std::fseek(input_file, static_cast<long>(first), SEEK_SET) != 0)
        fatal_error("Input file ends before its first frame");
    input_remaining = file_size - first;
}

void convert_frames()
{
    const ConverterStageScope stage(ConverterStage::decode);
    for (unsigned i = 0; i < fli_header.frames; ++i) {
        ++frame_number;
        std::printf("Current frame: %d\n", frame_number);
        read_frame();
        // One image record per frame, of the picture after all its chunks:
        // the frame's palette records come before it, and a frame that
        // changed no pixel (no chunk, or colours only) still holds the
        // picture for one delay, as the source does.
        encode_frame();
    }
}

void read_frame()
{
    std::uint8_t bytes[FLIC_FRAME_HEADER_SIZE];
    read_input(bytes, sizeof bytes, "Input file ends before all its frames");
    ByteReader in(bytes);
    const FlicFrameHeader header = flic_read_frame_header(in);
    if (header.type != FLIC_FRAME_TYPE && header.type != FLIC_FRAME_TYPE_LENIENT) fatal_error("Framehead magic");
    const std::uint64_t frame_body = header.size > sizeof bytes ? header.size - sizeof bytes : 0;
    frame_end_remaining = input_remaining > frame_body ? input_remaining - frame_body : 0;
    for (unsigned c = 0; c < header.chunks; ++c) convert_chunk(header.type);
}

void convert_chunk(std::uint16_t frame_type)
{
    std::uint8_t bytes[FLIC_CHUNK_HEADER_SIZE];
    read_input(bytes, sizeof bytes, input_ends_in_chunk);
    ByteReader in(bytes);
    const auto [size, type] = flic_read_chunk_header(in);
    if (size < FLIC_CHUNK_HEADER_SIZE) fatal_error("Chunk size below 6");
    const std::size_t length = size - FLIC_CHUNK_HEADER_SIZE;

    switch (type) {
    case FLIC_COLOR_256: read_colour_chunk(length, 8); break;
    case FLIC_DELTA_FLC: decode_delta_flc(length); break;
    case FLIC_COLOR_64:  read_colour_chunk(length, 6); break;
    case FLIC_DELTA_FLI: decode_delta_fli(length); break;
    case FLIC_BLACK:     clear_frame(); skip_chunk(length); break;
    case FLIC_BYTE_RUN:  decode_byte_run(length); break;
    case FLIC_FLI_COPY:  copy_frame(length); break;
    case FLIC_PSTAMP:    skip_chunk(length); break;
    default:
        if (frame_type != FLIC_FRAME_TYPE_LENIENT) fatal_error("Wrong type");
        skip_chunk(length);
        break;
    }
    if (type == FLIC_DELTA_FLC || type == FLIC_DELTA_FLI || type == FLIC_BYTE_RUN || type == FLIC_BLACK ||
        type == FLIC_FLI_COPY)
        frame_drawn = true;
}

void skip_chunk(std::size_t length) { skip_input(length, input_ends_in_chunk); }

void clear_frame() { std::fill(current_frame.begin(), current_frame.end(), 0); }

void copy_frame(std::size_t length)
{
    // FLI_COPY holds the whole frame, width x height bytes; bytes beyond it (a
    // pad byte) are passed over. A chunk whose size falls short of the pixels
    // reaches to their end where its frame holds them (flic_copy_length), and
    // the next chunk begins right after them.
    const std::size_t pixels = current_frame.size();
    const std::uint64_t room = input_remaining > frame_end_remaining ? input_remaining - frame_end_remaining : 0;
    length = static_cast<std::size_t>(flic_copy_length(length, pixels, room));
    if (length < pixels) fatal_error("FLI_COPY chunk is smaller than the frame");
    read_input(current_frame.data(), pixels, input_ends_in_chunk);
    skip_chunk(length - pixels);
}

void decode_delta_fli(std::size_t length)
{
    ByteReader in = read_payload(length);
    FramePen pen("DELTA_FLI");
    const std::size_t first_line = in.u16();
    const unsigned lines = in.u16();
    check_payload(in, "DELTA_FLI");
    for (unsigned line = 0; line < lines; ++line) {
        pen.move_to((first_line + line) * frame_width());
        const unsigned packets = in.u8();
        for (unsigned p = 0; p < packets; ++p) {
            pen.move_on(in.u8());
            const int size = in.s8();
            if (size > 0) {
                auto pixels = in.bytes(static_cast<std::size_t>(size));
                check_payload(in, "DELTA_FLI");
                pen.copy(pixels);
            } else if (size < 0) {
                const std::uint8_t value = in.u8();
                check_payload(in, "DELTA_FLI");
                pen.fill(value, static_cast<std::size_t>(-size));
            }
            // A size of 0 carries no byte: with a skip of 255 before it, it is
            // how a line passes over more than 255 pixels.
        }
        check_payload(in, "DELTA_FLI");
    }
}

void decode_byte_run(std::size_t length)
{
    ByteReader in = read_payload(length);
    FramePen pen("BYTE_RUN");
    for (unsigned line = 0; line < fli_header.height; ++line) {
        const unsigned packets = in.u8();
        for (unsigned p = 0; p < packets; ++p) {
            const int count = in.s8();
            if (count > 0) {
                const std::uint8_t value = in.u8();
                check_payload(in, "BYTE_RUN");
                pen.fill(value, static_cast<std::size_t>(count));
            } else if (count < 0) {
                auto pixels = in.bytes(static_cast<std::size_t>(-count));
                check_payload(in, "BYTE_RUN");
                pen.copy(pixels);
            }
        }
        check_payload(in, "BYTE_RUN");
    }
}

void decode_delta_flc(std::size_t length)
{
    ByteReader in = read_payload(length);
    FramePen pen("DELTA_FLC");
    const std::size_t width = frame_width();
    std::size_t line = 0;
    unsigned line_count = in.u16();
    check_payload(in, "DELTA_FLC");
    while (line_count > 0) {
        const std::uint16_t word = in.u16();
        check_payload(in, "DELTA_FLC");
        if ((word & 0xC000) == 0xC000) {
            // A line skip: the word is minus the number of lines.
            line += static_cast<std::size_t>(0x10000 - word);
            if (line >= fli_header.height) fatal_error("DELTA_FLC chunk skips below the frame");
        } else if (word & 0x8000) {
            // The last pixel of the current line (odd widths).
            pen.move_to(line * width + width - 1);
            pen.fill(static_cast<std::uint8_t>(word), 1);
        } else {
            --line_count;
            pen.move_to(line * width);
            for (unsigned p = 0; p < word; ++p) {
                pen.move_on(in.u8());
                const int count = in.s8();
                if (count >= 0) {
                    auto pixels = in.bytes(2 * static_cast<std::size_t>(count));
                    check_payload(in, "DELTA_FLC");
                    pen.copy(pixels);
                } else {
                    const std::uint8_t first = in.u8();
                    const std::uint8_t second = in.u8();
                    check_payload(in, "DELTA_FLC");
                    pen.fill_pairs(first, second, static_cast<std::size_t>(-count));
                }
            }
            check_payload(in, "DELTA_FLC");
            ++line;
        }
    }
}

void read_colour_chunk(std::size_t length, int colour_bits)
{
    const std::uint16_t type = colour_bits == 8 ? FLIC_COLOR_256 : FLIC_COLOR_64;
    const char* chunk_name = colour_bits == 8 ? "COLOR_256" : "COLOR_64";
    ByteReader in = read_payload(length);
    const std::span<std::uint8_t, FLIC_PALETTE_SIZE> palette(current_palette.data(), FLIC_PALETTE_SIZE);
    switch (flic_read_colours(in.bytes(length), type, palette)) {
    case FlicColoursFault::none: break;
    case FlicColoursFault::ends_inside_packet: payload_overrun(chunk_name);
    case FlicColoursFault::past_entry_255: fatal_error(std::string(chunk_name) + " chunk goes past palette entry 255");
    }
    if (decoding_only) return;

    record_buffer.push_back(RECORD_PALETTE);
    append_le16(record_buffer, 1);
    record_buffer.insert(record_buffer.end(), current_palette.begin(), current_palette.end());
    append_record();
}

}  // namespace krfmake
