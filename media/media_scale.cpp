// The scaler of -Z: every output pixel the average of the input area it
// covers (fractions of pixels at its edges), taken in linear light with
// premultiplied alpha, so that a fine pattern of black and white becomes the
// grey of its light, not a darker one, and a transparent pixel's colour does
// not bleed into its neighbours.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "media.h"

namespace krfmake {

namespace {

constexpr int LINEAR_STEPS = 1 << 14;

struct Tap {
    int first = 0;                 // first input pixel
    std::vector<float> weights;    // of the pixels from `first` on; they sum to 1
};

std::vector<Tap> area_taps(int in_size, int out_size)
{
    std::vector<Tap> taps(out_size);
    const double step = double(in_size) / out_size;
    for (int o = 0; o < out_size; ++o) {
        const double from = o * step, to = (o + 1) * step;
        Tap& tap = taps[o];
        tap.first = static_cast<int>(std::floor(from));
        const int last = std::min(in_size - 1, static_cast<int>(std::ceil(to)) - 1);
        for (int i = tap.first; i <= last; ++i) {
            const double cover = std::min<double>(to, i + 1) - std::max<double>(from, i);
            tap.weights.push_back(static_cast<float>(cover / step));
        }
    }
    return taps;
}

float srgb_to_linear(double v)
{
    v /= 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

std::uint8_t linear_to_srgb(float linear)
{
    const double v = linear <= 0 ? 0 : linear >= 1 ? 1 : linear;
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(s * 255));
}

float linear[256];
// The way back through a table of 16384 steps of linear light, four to each
// of the darkest steps of sRGB (1/3300 apart), so that an area of one colour
// keeps it.
std::uint8_t to_srgb[LINEAR_STEPS + 1];

void make_tables()
{
    for (int v = 0; v < 256; ++v) linear[v] = srgb_to_linear(v);
    for (int i = 0; i <= LINEAR_STEPS; ++i) to_srgb[i] = linear_to_srgb(float(i) / LINEAR_STEPS);
}

// std::lround of a value of 0 or more (halves away from zero), without its
// call: the fraction of a float below 2^24 is exact.
inline int round_half_up(float value)
{
    const int whole = static_cast<int>(value);
    return whole + (value - static_cast<float>(whole) >= 0.5f);
}

void scale_rows(std::span<const std::uint8_t> in, int in_width, std::span<std::uint8_t> out, int out_width,
                const std::vector<Tap>& columns, const std::vector<Tap>& rows, int first_row, int end_row);

}  // namespace

void media_scale_rgba(std::span<const std::uint8_t> in, int in_width, int in_height, std::span<std::uint8_t> out,
                      int out_width, int out_height)
{
    static std::once_flag tables;
    std::call_once(tables, make_tables);
    const std::vector<Tap> columns = area_taps(in_width, out_width);
    const std::vector<Tap> rows = area_taps(in_height, out_height);

    // Output rows are independent of each other: bands of them are made on
    // threads of their own when the input is large enough to pay for them,
    // each row the same as one thread makes it.
    const auto band = [&](int first_row, int end_row) {
        scale_rows(in, in_width, out, out_width, columns, rows, first_row, end_row);
    };
    const std::size_t work = std::size_t(in_width) * in_height;
    const unsigned threads =
        work < (1u << 18) ? 1u : std::min({std::max(1u, std::thread::hardware_concurrency()), 8u, unsigned(out_height)});
    if (threads <= 1) {
        band(0, out_height);
        return;
    }
    // A band whose thread cannot be started (a process or memory limit) is
    // made on this one.
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (unsigned t = 1; t < threads; ++t) {
        const int first = int(std::int64_t(out_height) * t / threads);
        const int end = int(std::int64_t(out_height) * (t + 1) / threads);
        try {
            helpers.emplace_back(band, first, end);
        } catch (const std::system_error&) {
            band(first, end);
        }
    }
    band(0, int(std::int64_t(out_height) / threads));
    for (std::thread& helper : helpers) helper.join();
}

namespace {

void scale_rows(std::span<const std::uint8_t> in, int in_width, std::span<std::uint8_t> out, int out_width,
                const std::vector<Tap>& columns, const std::vector<Tap>& rows, int first_row, int end_row)
{
    // Rows first: each output row from its input rows, per input column,
    // premultiplied (red, green, blue times alpha, then alpha).
    std::vector<float> row(std::size_t(in_width) * 4);
    for (int oy = first_row; oy < end_row; ++oy) {
        std::fill(row.begin(), row.end(), 0.0f);
        const Tap& r = rows[oy];
        for (std::size_t k = 0; k < r.weights.size(); ++k) {
            const std::uint8_t* line = in.data() + std::size_t(r.first + k) * in_width * 4;
            const float w = r.weights[k];
            for (int x = 0; x < in_width; ++x) {
                const float a = line[4 * x + 3] / 255.0f;
                row[4 * x] += w * a * linear[line[4 * x]];
                row[4 * x + 1] += w * a * linear[line[4 * x + 1]];
                row[4 * x + 2] += w * a * linear[line[4 * x + 2]];
                row[4 * x + 3] += w * a;
            }
        }
        std::uint8_t* line_out = out.data() + std::size_t(oy) * out_width * 4;
        for (int ox = 0; ox < out_width; ++ox) {
            const Tap& c = columns[ox];
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < c.weights.size(); ++k)
                for (int ch = 0; ch < 4; ++ch) sum[ch] += c.weights[k] * row[4 * (c.first + k) + ch];
            const float a = sum[3];
            for (int ch = 0; ch < 3; ++ch) {
                const float v = a > 0 ? sum[ch] / a : 0.0f;
                line_out[4 * ox + ch] = to_srgb[round_half_up(std::min(std::max(v, 0.0f), 1.0f) * LINEAR_STEPS)];
            }
            line_out[4 * ox + 3] = static_cast<std::uint8_t>(round_half_up(std::min(std::max(a, 0.0f), 1.0f) * 255));
        }
    }
}

}  // namespace

}  // namespace krfmake
