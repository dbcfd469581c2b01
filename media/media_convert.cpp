// krfmake's conversion of every input that is not FLI/FLC, in two passes
// over the decoded frames (the input is decoded twice, so that no more than
// two frames are ever held):
//
//   media_open     the first pass: the frames' start times and end, and the
//                  histogram of their colours in the DAC's 6 bits. An input
//                  of at most 256 such colours (255 with -K) keeps them
//                  exactly; any other gets one palette for the whole
//                  animation from libimagequant, or the palette of -C.
//   media_convert  the second pass: one palette record, then each frame
//                  mapped onto the palette into current_frame and written by
//                  encode_frame as the image of its slot of the timeline,
//                  the slots between held by image records of no blocks.
//
// A pixel that is the same as in the frame before keeps its index, whatever
// the dithering, so that a still part of the picture stays still and costs
// nothing in the KRF file. With -K a pixel at most half opaque (alpha below
// 128) becomes the key entry and every other one takes its colour as it is;
// without it, pixels are shown over black, as the screen around them is.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "converter.h"
#include "dos.h"
#include "krf.h"
#include "krf_modes.h"
#include "media.h"

namespace krfmake {

namespace {

std::string input_name;
int source_width, source_height;  // as decoded
int out_width, out_height;        // as converted (-Z)
bool scaling;
MediaFrame frame;
std::vector<std::uint8_t> scaled;
std::vector<std::int64_t> starts_ms;
MediaTimeline timeline;

// The palette file of -C, read once before the input.
PaletteFile palette_from_file;

// The palette in 6-bit values, and how pixels are mapped onto it.
std::array<std::uint8_t, PALETTE_SIZE> palette;
bool exact;                          // every colour has its own entry (exact_index)
std::vector<std::uint16_t> exact_index;  // by 6-bit colour
struct Candidates {
    std::vector<std::int32_t> red, green, blue;  // 8-bit, as the DAC shows them
    std::vector<std::uint8_t> index;
    std::array<std::uint16_t, 256> first_at_red{};
} candidates;
std::vector<std::uint16_t> nearest_cache;  // by 8-bit colour; 0xFFFF not known yet
constexpr std::uint16_t UNKNOWN = 0xFFFF;

// The frame before, as mapped: its prepared pixels.
std::vector<std::uint32_t> previous_pixels;
std::vector<std::uint32_t> pixels;
bool have_previous;
// Error diffusion's carried errors, of this line and the next, per channel.
std::vector<int> error_line, error_next;

// The delay of an image pattern's frames without -S: image2's rate of 25.
constexpr std::int64_t SEQUENCE_DELAY_MS = 40;

// The nearest 6-bit value of every 8-bit one, and the colour keys of the
// histogram and of exact_index: red << 12 | green << 6 | blue.
std::array<std::uint8_t, 256> six_bits_of;

std::uint32_t colour_key(std::uint32_t pixel)
{
    return std::uint32_t(six_bits_of[pixel & 0xFF]) << 12 | std::uint32_t(six_bits_of[pixel >> 8 & 0xFF]) << 6 |
           six_bits_of[pixel >> 16 & 0xFF];
}

// The frame in hand, scaled, into `pixels` (red in the low byte, alpha in
// the high one): with -K alpha 0 (transparent) or 255, else over black.
void prepare_frame()
{
    const std::vector<std::uint8_t>* rgba = &frame.rgba;
    if (scaling) {
        scaled.resize(std::size_t(out_width) * out_height * 4);
        media_scale_rgba(frame.rgba, source_width, source_height, scaled, out_width, out_height);
        rgba = &scaled;
    }
    const std::size_t count = std::size_t(out_width) * out_height;
    pixels.resize(count);
    const std::uint8_t* p = rgba->data();
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        unsigned r = p[0], g = p[1], b = p[2];
        const unsigned a = p[3];
        if (key_colour >= 0) {
            pixels[i] = a < 128 ? 0u : (r | g << 8 | b << 16 | 0xFF000000u);
            continue;
        }
        if (a < 255) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        pixels[i] = r | g << 8 | b << 16 | 0xFF000000u;
    }
}

bool transparent(std::uint32_t pixel) { return (pixel >> 24) == 0; }

// The candidates in order of red, and for each red value the first of them
// at or above it: the search goes out from there both ways and stops on
// each side where red alone is farther than the best found.
void sort_candidates()
{
    std::vector<std::size_t> order(candidates.index.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return candidates.red[a] < candidates.red[b]; });
    Candidates sorted;
    for (std::size_t o : order) {
        sorted.red.push_back(candidates.red[o]);
        sorted.green.push_back(candidates.green[o]);
        sorted.blue.push_back(candidates.blue[o]);
        sorted.index.push_back(candidates.index[o]);
    }
    candidates = std::move(sorted);
    std::size_t c = 0;
    for (int red = 0; red < 256; ++red) {
        while (c < candidates.red.size() && candidates.red[c] < red) ++c;
        candidates.first_at_red[red] = static_cast<std::uint16_t>(c);
    }
}

std::uint8_t nearest(int r, int g, int b)
{
    const std::uint32_t key = std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16;
    std::uint16_t& cached = nearest_cache[key];
    if (cached != UNKNOWN) return static_cast<std::uint8_t>(cached);
    const int n = static_cast<int>(candidates.index.size());
    const std::int32_t* red = candidates.red.data();
    const std::int32_t* green = candidates.green.data();
    const std::int32_t* blue = candidates.blue.data();
    std::int32_t best_distance = INT32_MAX;
    // Equal distances go to the lower entry, as a plain scan of the
    // palette would give them.
    int best = 0;
    auto consider = [&](int c) {
        const std::int32_t dr = red[c] - r, dg = green[c] - g, db = blue[c] - b;
        const std::int32_t distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance || (distance == best_distance && candidates.index[c] < candidates.index[best])) {
            best_distance = distance;
            best = c;
        }
    };
    const int start = candidates.first_at_red[r];
    for (int c = start; c < n; ++c) {
        const std::int32_t dr = red[c] - r;
        if (dr * dr > best_distance) break;
        consider(c);
    }
    for (int c = start - 1; c >= 0; --c) {
        const std::int32_t dr = red[c] - r;
        if (dr * dr > best_distance) break;
        consider(c);
    }
    cached = candidates.index[best];
    return candidates.index[best];
}

// The 8 x 8 Bayer matrix: thresholds 0 to 63.
constexpr std::uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
// How far ordered dithering moves a colour, in 8-bit steps from -6 to +6:
// about the distance between neighbouring entries where a palette of 256
// is dense. Measured on testsrc2 and mandelbrot, 8 gives 1 dB more and
// little pattern, 16 2 dB less.
constexpr int ORDERED_SPREAD = 12;
constexpr int DAC_STEP_ERROR = 2;
// The most of a channel's error that one pixel passes on: without a bound,
// an error that no entry can take up runs on along the line (measured on
// testsrc2 and mandelbrot: 3 dB and 0.4 dB better than unbounded).
constexpr int ERROR_BOUND = 24;

int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// `pixels` onto the palette into current_frame, flagging in lines_drawn the
// lines it writes to.
void map_frame()
{
    const int width = out_width, height = out_height;
    std::uint8_t* out = current_frame.data();
    const auto key = static_cast<std::uint8_t>(key_colour);
    const bool diffusing = !exact && dithering == Dithering::error_diffusion;
    if (diffusing) {
        error_line.assign(std::size_t(width + 2) * 3, 0);
        error_next.assign(std::size_t(width + 2) * 3, 0);
    }
    for (int y = 0; y < height; ++y) {
        bool drawn = false;
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            const std::uint32_t pixel = pixels[i];
            if (have_previous && pixel == previous_pixels[i]) continue;  // keeps its index
            drawn = true;
            if (transparent(pixel)) {
                out[i] = key;
                continue;
            }
            const int r = pixel & 0xFF, g = pixel >> 8 & 0xFF, b = pixel >> 16 & 0xFF;
            if (exact) {
                out[i] = static_cast<std::uint8_t>(exact_index[colour_key(pixel)]);
            } else if (dithering == Dithering::none) {
                out[i] = nearest(r, g, b);
            } else if (dithering == Dithering::ordered) {
                const int offset = ((2 * bayer[y & 7][x & 7] + 1) * ORDERED_SPREAD) / 128 - ORDERED_SPREAD / 2;
                out[i] = nearest(clamp8(r + offset), clamp8(g + offset), clamp8(b + offset));
            } else {
                // Sierra's two-row lite filter: 2/4 right, 1/4 below left, 1/4 below.
                int* e = &error_line[std::size_t(x + 1) * 3];
                const int v[3] = {clamp8(r + e[0] / 4), clamp8(g + e[1] / 4), clamp8(b + e[2] / 4)};
                const std::uint8_t index = nearest(v[0], v[1], v[2]);
                out[i] = index;
                for (int c = 0; c < 3; ++c) {
                    // An error within the DAC's own step (2 of 8 bits) is not
                    // carried: a flat colour that 6 bits miss by that much stays flat.
                    int error = v[c] - media_eight_bits(palette[3 * index + c]);
                    if (error >= -DAC_STEP_ERROR && error <= DAC_STEP_ERROR) error = 0;
                    error = std::clamp(error, -ERROR_BOUND, ERROR_BOUND);
                    e[3 + c] += 2 * error;
                    int* below = &error_next[std::size_t(x + 1) * 3 + c];
                    below[-3] += error;
                    below[0] += error;
                }
            }
        }
        if (drawn) lines_drawn[y] = 1;
        if (diffusing) {
            std::swap(error_line, error_next);
            std::fill(error_next.begin(), error_next.end(), 0);
        }
    }
    std::swap(previous_pixels, pixels);
    have_previous = true;
}

void choose_size()
{
    source_width = media_source_width();
    source_height = media_source_height();
    out_width = source_width;
    out_height = source_height;
    scaling = scale_width > 0 || scale_height > 0;
    if (scaling) {
        out_width = scale_width;
        out_height = scale_height;
        if (out_width == 0)
            out_width = static_cast<int>((std::int64_t(out_height) * source_width + source_height / 2) / source_height);
        if (out_height == 0)
            out_height = static_cast<int>((std::int64_t(out_width) * source_height + source_width / 2) / source_width);
        out_width = std::max(out_width, 1);
        out_height = std::max(out_height, 1);
        scaling = out_width != source_width || out_height != source_height;
    }
    if (!display_mode_holding(out_width, out_height)) fatal_error(unsupported_resolution);
}

void set_palette_entry_colour(int entry, const std::uint8_t* six)
{
    std::copy_n(six, 3, palette.begin() + 3 * entry);
}

// The entries that colours may take: all but the key entry.
std::vector<int> free_entries()
{
    std::vector<int> entries;
    for (int e = 0; e < 256; ++e)
        if (e != key_colour) entries.push_back(e);
    return entries;
}

void choose_palette(const std::vector<std::uint64_t>& histogram)
{
    palette.fill(0);
    exact = false;
    candidates = {};
    if (!palette_file.empty()) {
        const PaletteFile& file = palette_from_file;
        for (int e = 0; e < file.count; ++e) {
            for (int c = 0; c < 3; ++c) palette[3 * e + c] = media_six_bits(file.rgb[3 * e + c]);
            if (e == key_colour) continue;
            candidates.red.push_back(media_eight_bits(palette[3 * e]));
            candidates.green.push_back(media_eight_bits(palette[3 * e + 1]));
            candidates.blue.push_back(media_eight_bits(palette[3 * e + 2]));
            candidates.index.push_back(static_cast<std::uint8_t>(e));
        }
        if (candidates.index.empty()) fatal_error("Not a palette file: " + palette_file);
    } else {
        const std::vector<int> entries = free_entries();
        std::size_t colours = 0;
        for (std::uint64_t count : histogram) colours += count != 0;
        if (colours <= entries.size()) {
            exact = true;
            exact_index.assign(MEDIA_HISTOGRAM_SIZE, 0);
            std::size_t next = 0;
            for (std::size_t key = 0; key < histogram.size(); ++key) {
                if (!histogram[key]) continue;
                const int entry = entries[next++];
                const std::uint8_t six[3] = {std::uint8_t(key >> 12), std::uint8_t(key >> 6 & 63), std::uint8_t(key & 63)};
                set_palette_entry_colour(entry, six);
                exact_index[key] = static_cast<std::uint16_t>(entry);
            }
            return;
        }
        std::array<std::uint8_t, PALETTE_SIZE> chosen{};
        const int count = media_quantize(histogram, static_cast<int>(entries.size()), chosen);
        for (int c = 0; c < count; ++c) {
            const int entry = entries[c];
            set_palette_entry_colour(entry, &chosen[3 * c]);
            candidates.red.push_back(media_eight_bits(chosen[3 * c]));
            candidates.green.push_back(media_eight_bits(chosen[3 * c + 1]));
            candidates.blue.push_back(media_eight_bits(chosen[3 * c + 2]));
            candidates.index.push_back(static_cast<std::uint8_t>(entry));
        }
    }
    sort_candidates();
    nearest_cache.assign(std::size_t(1) << 24, UNKNOWN);
}

// The next frame; with `pixels` its pixels prepared, else its time alone.
bool next_frame(bool pixels)
{
    if (!media_source_next(frame, pixels)) return false;
    if (pixels) prepare_frame();
    return true;
}

void write_palette_record()
{
    record_buffer.clear();
    record_buffer.push_back(RECORD_PALETTE);
    append_le16(record_buffer, 1);
    record_buffer.insert(record_buffer.end(), palette.begin(), palette.end());
    append_record();
}

// An image record: of current_frame when a frame has been mapped since the
// last one, else of no blocks (a hold).
void write_image(bool drawn)
{
    frame_drawn = drawn;
    encode_frame();
}

void reset_media_state()
{
    for (int v = 0; v < 256; ++v) six_bits_of[v] = media_six_bits(static_cast<std::uint8_t>(v));
    frame = {};
    scaled.clear();
    starts_ms.clear();
    timeline = {};
    previous_pixels.clear();
    pixels.clear();
    have_previous = false;
    nearest_cache.clear();
    exact_index.clear();
    palette_from_file = {};
}

const ConverterMedia media_input_functions = {media_open, media_convert};

}  // namespace

void media_install() { converter_media = &media_input_functions; }

MediaTimeline media_timeline(std::span<const std::int64_t> starts, std::int64_t end_ms, std::uint32_t delay_ms)
{
    MediaTimeline result;
    if (starts.empty()) return result;
    end_ms = std::max(end_ms, starts.back() + 1);
    std::int64_t delay = delay_ms;
    if (delay == 0) {
        // The largest delay on which every start and the end fall exactly,
        // unless it is under a quarter of the shortest frame: then the
        // shortest frame, so that every frame keeps an image of its own.
        std::int64_t divisor = end_ms, shortest = INT64_MAX;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            divisor = std::gcd(divisor, starts[i]);
            const std::int64_t next = i + 1 < starts.size() ? starts[i + 1] : end_ms;
            if (next > starts[i]) shortest = std::min(shortest, next - starts[i]);
        }
        delay = divisor * 4 >= shortest ? divisor : shortest;
        delay = std::clamp<std::int64_t>(delay, 1, UINT32_MAX);
    }
    result.delay_ms = static_cast<std::uint32_t>(delay);
    // Each start to the nearest slot (a half up): it moves by half a delay
    // at most, and a slot's start is the slot times the delay, so no error
    // adds up over the animation.
    auto slot = [&](std::int64_t ms) { return static_cast<std::uint32_t>(std::min<std::int64_t>((2 * ms + delay) / (2 * delay), UINT32_MAX - 1)); };
    for (std::int64_t start : starts) result.slots.push_back(slot(start));
    result.end_slot = std::max(slot(end_ms), result.slots.back() + 1);
    return result;
}

void media_open(const char* name)
{
    reset_media_state();
    input_name = name;
    dos_atexit(media_source_close);
    media_source_open(name);
    choose_size();
    // A palette file is read before the input, so that a wrong one is
    // refused at once; its colours leave the first pass only the times.
    const bool counting = palette_file.empty();
    if (!counting) palette_from_file = media_load_palette_file(palette_file);
    // The input's stream and size are known: the output is refused or
    // created now, before the pass over every frame.
    claim_output();

    std::vector<std::uint64_t> histogram(counting ? MEDIA_HISTOGRAM_SIZE : 0, 0);
    while (next_frame(counting)) {
        starts_ms.push_back(frame.start_ms);
        if (counting)
            for (std::uint32_t pixel : pixels)
                if (!transparent(pixel)) ++histogram[colour_key(pixel)];
    }
    std::int64_t end_ms = media_source_end_ms();
    if (media_source_is_sequence()) {
        // One delay each: -S's, else 1/25 s.
        const std::int64_t each = delay_option_ms > 0 ? delay_option_ms : SEQUENCE_DELAY_MS;
        for (std::size_t i = 0; i < starts_ms.size(); ++i) starts_ms[i] = std::int64_t(i) * each;
        end_ms = std::int64_t(starts_ms.size()) * each;
    }
    media_source_close();
    if (starts_ms.empty()) fatal_error("Nothing to convert: " + input_name + " holds no frame");

    timeline = media_timeline(starts_ms, end_ms, static_cast<std::uint32_t>(delay_option_ms));
    if (std::uint64_t(timeline.end_slot) + 1 > MAX_RECORDS) fatal_error("Too many records: a KRF file holds at most 65535");
    choose_palette(histogram);

    fli_header = {};
    fli_header.width = static_cast<std::uint16_t>(out_width);
    fli_header.height = static_cast<std::uint16_t>(out_height);
    fli_header.frames = static_cast<std::uint16_t>(timeline.end_slot + 1);
    anim_delay = timeline.delay_ms;
}

void media_convert()
{
    media_source_open(input_name.c_str());
    have_previous = false;
    lines_drawn.assign(std::size_t(out_height), 0);
    write_palette_record();
    std::size_t index = 0;
    std::uint32_t shown_slot = 0;
    while (next_frame(true)) {
        if (index >= timeline.slots.size()) fatal_error("Unable to convert " + input_name + ": it changed while it was read");
        const std::uint32_t slot = timeline.slots[index];
        if (index > 0 && slot > shown_slot) {
            write_image(true);
            for (std::uint32_t hold = shown_slot + 1; hold < slot; ++hold) write_image(false);
            shown_slot = slot;
        }
        ++frame_number;
        std::printf("Current frame: %d\n", frame_number);
        map_frame();
        ++index;
    }
    const bool damaged = media_source_damaged();
    media_source_close();
    if (index != timeline.slots.size()) fatal_error("Unable to convert " + input_name + ": it changed while it was read");
    write_image(true);
    for (std::uint32_t hold = shown_slot + 1; hold < timeline.end_slot; ++hold) write_image(false);
    // What could not be read is said, not passed over in silence: the
    // animation holds fewer frames than the file was made with.
    if (damaged)
        std::printf("%s is damaged or cut short: its %d frames that could be read are converted\n", input_name.c_str(),
                    frame_number);
}

}  // namespace krfmake
