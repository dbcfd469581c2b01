// krfmake's frame encoder: one image record for every input frame.
//
// The first input frame is stored whole, as one LZO block. Every later frame
// is compared line by line with previous_frame (the frame as the player shows
// it after the last image record); unchanged lines are skipped by count, and
// each run of changed lines becomes one block: a skip block (version 2) when
// the same percentage of its first line reaches skip_percentage, else an LZO
// block. The record is built in record_buffer, its block_count filled in once
// known, and appended to the output in one write; previous_frame takes each
// line that changed as the comparison finds it.
#include <algorithm>
#include <cstring>
#include <lzo/lzo1c.h>

#include "converter.h"
#include "krf.h"
#include "line_compare.h"

namespace krfmake {

const ConverterObserver* converter_observer = nullptr;

namespace {

// Per-line tables of the frame in hand, sized to the frame's height.
std::vector<std::uint8_t> line_same;
std::vector<std::uint8_t> line_percentage;
// In version 2, the agreement marks of every changed line, same_marks_words
// of them to a line, from which its skip-run stream is formed.
std::vector<std::uint64_t> line_marks;
// The skip-run stream of the block in hand, before it joins the record.
std::vector<std::uint8_t> skip_run_stream;

void append_block_header(std::uint16_t skip_lines, std::uint8_t kind, std::uint32_t size)
{
    BlockHeader header{skip_lines, kind, size};
    std::uint8_t bytes[7];
    const std::size_t length = block_header_size(format_version);
    encode_block_header(header, format_version, std::span<std::uint8_t>(bytes, length));
    record_buffer.insert(record_buffer.end(), bytes, bytes + length);
}

void append_lzo_block(std::uint16_t skip_lines, const std::uint8_t* pixels, std::size_t count)
{
    ++lzo_blocks;
    const std::size_t size = compress_lines(pixels, count);
    append_block_header(skip_lines, BLOCK_LZO, static_cast<std::uint32_t>(size));
    record_buffer.insert(record_buffer.end(), lzo_output.data(), lzo_output.data() + size);
}

// A skip block over `lines` lines from line y on.
void append_skip_block(std::uint16_t skip_lines, std::size_t y, std::size_t lines)
{
    ++skip_blocks;
    const std::size_t width = fli_header.width;
    const std::size_t count = lines * width;
    if (skip_run_stream.size() < skip_runs_capacity(count)) skip_run_stream.resize(skip_runs_capacity(count));
    const std::size_t size = encode_marked_skip_runs(current_frame.data() + y * width,
                                                     line_marks.data() + y * same_marks_words(width), width, lines,
                                                     skip_run_stream.data());
    append_block_header(skip_lines, BLOCK_SKIP, static_cast<std::uint32_t>(size));
    record_buffer.insert(record_buffer.end(), skip_run_stream.data(), skip_run_stream.data() + size);
}

// Fills line_same and line_percentage in one pass over both frames, and in
// version 2 line_marks. The count of a line's identical pixels is a plain
// wide compare until its first change, so that an unchanged line costs one
// such compare and a changed one is read once; a line that nothing drew on
// (lines_drawn) costs none. A changed line goes into previous_frame at once,
// while it is at hand: the blocks are formed from current_frame and the
// marks alone.
void compare_lines()
{
    const std::size_t width = fli_header.width;
    const std::size_t height = fli_header.height;
    const std::size_t marks_words = same_marks_words(width);
    const bool marking = format_version == 2;
    line_same.resize(height);
    line_percentage.resize(height);
    if (marking) line_marks.resize(height * marks_words);
    const std::uint8_t* current = current_frame.data();
    std::uint8_t* previous = previous_frame.data();
    const bool all_drawn = lines_drawn.empty();
    for (std::size_t y = 0; y < height; ++y, current += width, previous += width) {
        if (!all_drawn && !lines_drawn[y]) {
            line_same[y] = 1;
            line_percentage[y] = 100;
            continue;
        }
        const std::size_t same = marking
                                     ? mark_same_pixels(current, previous, width, line_marks.data() + y * marks_words)
                                     : count_same_pixels(current, previous, width);
        if (same == width) {
            line_same[y] = 1;
            line_percentage[y] = 100;
            continue;
        }
        std::memcpy(previous, current, width);
        const auto percentage = static_cast<std::int32_t>(same * 100 / width);
        line_same[y] = 0;
        line_percentage[y] = static_cast<std::uint8_t>(percentage);
        lowest_same_percentage = std::min(lowest_same_percentage, percentage);
    }
}

}  // namespace

std::size_t compress_lines(const std::uint8_t* first_pixel, std::size_t pixel_count)
{
    lzo_uint compressed = 0;
    const int result = lzo1c_compress(first_pixel, pixel_count, lzo_output.data(), &compressed,
                                      lzo_work_memory.data(), LZO1C_DEFAULT_COMPRESSION);
    if (result != LZO_E_OK) fatal_error("Compression error");
    return compressed;
}

void encode_frame()
{
    const ConverterStageScope stage(ConverterStage::encode);
    if (!stage.runs()) return;
    const std::size_t width = fli_header.width;
    const std::size_t height = fli_header.height;
    record_buffer.clear();
    record_buffer.push_back(RECORD_IMAGE);

    if (images_encoded == 0) {
        append_le16(record_buffer, 1);
        append_lzo_block(0, current_frame.data(), current_frame.size());
        std::copy(current_frame.begin(), current_frame.end(), previous_frame.begin());
    } else if (!frame_drawn) {
        // Nothing has drawn since the last image record, so no line differs
        // from previous_frame: a record of no blocks, without comparing.
        append_le16(record_buffer, 0);
    } else {
        compare_lines();
        const std::size_t count_at = record_buffer.size();
        append_le16(record_buffer, 0);
        const bool skip_blocks_allowed = format_version == 2;
        std::size_t pending_skip = 0;
        unsigned block_count = 0;
        std::size_t y = 0;
        while (y < height) {
            if (line_same[y]) {
                ++pending_skip;
                ++y;
                continue;
            }
            const bool skip_run = skip_blocks_allowed && line_percentage[y] >= skip_percentage;
            std::size_t k = 1;
            while (y + k < height && !line_same[y + k] &&
                   (!skip_run || line_percentage[y + k] >= skip_percentage))
                ++k;
            // A block can only be reached through skip_lines of 16 bits; the
            // lines between blocks never exceed the frame's 16-bit height.
            const auto skip_lines = static_cast<std::uint16_t>(pending_skip);
            if (skip_run)
                append_skip_block(skip_lines, y, k);
            else
                append_lzo_block(skip_lines, current_frame.data() + y * width, k * width);
            y += k;
            pending_skip = 0;
            ++block_count;
        }
        put_le16(record_buffer.data() + count_at, static_cast<std::uint16_t>(block_count));
    }
    frame_drawn = false;
    std::fill(lines_drawn.begin(), lines_drawn.end(), 0);
    ++images_encoded;

    append_record();
}

}  // namespace krfmake
