// Sharp, whole-number and nearest scaling of the mode's picture; see scaler.h.
//
// Sharp rendering is separable. Each axis has a table of taps per output
// pixel, made once per size from exact integer areas: on an axis of n source
// pixels shown as m output pixels, source pixel j spans [j m, (j + 1) m) and
// output pixel i spans [i n, (i + 1) n), so an overlap is a whole number of
// units out of n and a weight is that share of SCALE_WEIGHT_ONE, rounded so
// that the taps of a pixel sum to exactly one. Each output row is made from
// one line at the source's width: a source row, or the source rows it
// straddles mixed in linear light; the line is then scaled across, a run
// inside one source pixel filled with that pixel's colour and only a pixel on
// a column edge mixed. An output row inside the same source row as the one
// above it is a copy of that row. Integer arithmetic and table look-ups only.
#include "scaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t BLACK = 0xFF000000u;

// Linear light in 14 bits: enough that every 8-bit sRGB value comes back
// exactly from its linear value, so a mix of equal colours is that colour.
constexpr int LINEAR_BITS = 14;
constexpr int LINEAR_MAX = (1 << LINEAR_BITS) - 1;

struct SrgbTables {
    std::array<std::uint16_t, 256> to_linear;
    std::array<std::uint8_t, LINEAR_MAX + 1> to_srgb;
};

const SrgbTables& srgb_tables()
{
    static const SrgbTables tables = [] {
        SrgbTables t{};
        for (int s = 0; s < 256; ++s) {
            const double v = s / 255.0;
            const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            t.to_linear[s] = static_cast<std::uint16_t>(std::lround(linear * LINEAR_MAX));
        }
        for (int l = 0; l <= LINEAR_MAX; ++l) {
            const double v = static_cast<double>(l) / LINEAR_MAX;
            const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            t.to_srgb[l] = static_cast<std::uint8_t>(std::clamp(std::lround(s * 255), 0L, 255L));
        }
        return t;
    }();
    return tables;
}

// A sum of weight x linear value back to a linear value, rounded.
inline std::uint32_t unweigh(std::uint32_t sum) { return (sum + (SCALE_WEIGHT_ONE >> 1)) >> SCALE_WEIGHT_BITS; }

inline std::uint32_t encode(const std::uint8_t* to_srgb, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return BLACK | std::uint32_t{to_srgb[r]} << 16 | std::uint32_t{to_srgb[g]} << 8 | to_srgb[b];
}

// `count` pixels of one colour, four at a time: a run of 4 to 8 (the usual
// run inside a source pixel) takes two overlapping stores.
inline void fill_pixels(std::uint32_t* out, std::size_t count, std::uint32_t colour)
{
    if (count < 4) {
        for (std::size_t i = 0; i < count; ++i) out[i] = colour;
        return;
    }
    const std::uint32_t quad[4] = {colour, colour, colour, colour};
    std::size_t i = 0;
    for (; i + 4 < count; i += 4) std::memcpy(out + i, quad, sizeof quad);
    std::memcpy(out + count - 4, quad, sizeof quad);
}

ScaleRect aspect_rect(int aspect_w, int aspect_h, int output_w, int output_h)
{
    int w = output_w, h = static_cast<int>(std::int64_t{output_w} * aspect_h / aspect_w);
    if (h > output_h) {
        h = output_h;
        w = static_cast<int>(std::int64_t{output_h} * aspect_w / aspect_h);
    }
    return ScaleRect{(output_w - w) / 2, (output_h - h) / 2, w, h};
}

// The line of output row y, which straddles source rows: their linear light
// mixed by the rows' weights, and its colours encoded again.
void line_from_rows(Scaler& s, const ScalePicture& picture, int y)
{
    const SrgbTables& srgb = srgb_tables();
    const std::uint16_t* to_linear = srgb.to_linear.data();
    const int sw = s.source_w;
    std::uint16_t* lr = s.line_linear.data();
    std::uint16_t* lg = lr + sw;
    std::uint16_t* lb = lg + sw;
    const std::uint32_t begin = s.rows.first[y], end = s.rows.first[y + 1];
    auto row = [&](std::uint32_t t) { return picture.pixels + static_cast<std::size_t>(s.rows.taps[t].source) * sw; };
    if (end - begin == 2) {
        const std::uint32_t* a = row(begin);
        const std::uint32_t* b = row(begin + 1);
        const std::uint32_t wa = s.rows.taps[begin].weight, wb = s.rows.taps[begin + 1].weight;
        for (int x = 0; x < sw; ++x) {
            const std::uint32_t ca = a[x], cb = b[x];
            lr[x] = static_cast<std::uint16_t>(unweigh(wa * to_linear[ca >> 16 & 0xFF] + wb * to_linear[cb >> 16 & 0xFF]));
            lg[x] = static_cast<std::uint16_t>(unweigh(wa * to_linear[ca >> 8 & 0xFF] + wb * to_linear[cb >> 8 & 0xFF]));
            lb[x] = static_cast<std::uint16_t>(unweigh(wa * to_linear[ca & 0xFF] + wb * to_linear[cb & 0xFF]));
        }
    } else {
        // More than two (an output smaller than the source).
        std::uint32_t* sr = s.sums.data();
        std::uint32_t* sg = sr + sw;
        std::uint32_t* sb = sg + sw;
        std::fill(s.sums.begin(), s.sums.end(), 0);
        for (std::uint32_t t = begin; t < end; ++t) {
            const std::uint32_t* a = row(t);
            const std::uint32_t w = s.rows.taps[t].weight;
            for (int x = 0; x < sw; ++x) {
                sr[x] += w * to_linear[a[x] >> 16 & 0xFF];
                sg[x] += w * to_linear[a[x] >> 8 & 0xFF];
                sb[x] += w * to_linear[a[x] & 0xFF];
            }
        }
        for (int x = 0; x < sw; ++x) {
            lr[x] = static_cast<std::uint16_t>(unweigh(sr[x]));
            lg[x] = static_cast<std::uint16_t>(unweigh(sg[x]));
            lb[x] = static_cast<std::uint16_t>(unweigh(sb[x]));
        }
    }
    const std::uint8_t* to_srgb = srgb.to_srgb.data();
    for (int x = 0; x < sw; ++x) s.line_rgb[x] = encode(to_srgb, lr[x], lg[x], lb[x]);
}

// Linear light of a line's pixels: decoded from a source row's colours as
// needed, or a mixed line's own.
struct DecodedLinear {
    const std::uint32_t* rgb;
    const std::uint16_t* to_linear;
    std::uint32_t r(std::uint32_t j) const { return to_linear[rgb[j] >> 16 & 0xFF]; }
    std::uint32_t g(std::uint32_t j) const { return to_linear[rgb[j] >> 8 & 0xFF]; }
    std::uint32_t b(std::uint32_t j) const { return to_linear[rgb[j] & 0xFF]; }
};
struct MixedLinear {
    const std::uint16_t *lr, *lg, *lb;
    std::uint32_t r(std::uint32_t j) const { return lr[j]; }
    std::uint32_t g(std::uint32_t j) const { return lg[j]; }
    std::uint32_t b(std::uint32_t j) const { return lb[j]; }
};

// A line at the source's width scaled across into an output row: runs inside
// one source pixel filled with its colour, pixels on an edge mixed in linear
// light.
template <typename Linear>
void line_across(const Scaler& s, const std::uint32_t* rgb, const Linear& linear, std::uint32_t* out)
{
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    const std::uint32_t* first = s.columns.first.data();
    const ScaleTap* taps = s.columns.taps.data();
    for (const ScaleSpan& span : s.columns.spans) {
        if (span.source >= 0) {
            fill_pixels(out + span.begin, span.count, rgb[span.source] | BLACK);
            continue;
        }
        const std::uint32_t begin = first[span.begin], end = first[span.begin + 1];
        if (end - begin == 2) {
            const std::uint32_t j = taps[begin].source, k = taps[begin + 1].source;
            if (rgb[j] == rgb[k]) {  // inside an area of one colour
                out[span.begin] = rgb[j] | BLACK;
                continue;
            }
            const std::uint32_t wj = taps[begin].weight, wk = taps[begin + 1].weight;
            out[span.begin] = encode(to_srgb, unweigh(wj * linear.r(j) + wk * linear.r(k)),
                                     unweigh(wj * linear.g(j) + wk * linear.g(k)),
                                     unweigh(wj * linear.b(j) + wk * linear.b(k)));
            continue;
        }
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::uint32_t t = begin; t < end; ++t) {
            const std::uint32_t weight = taps[t].weight, j = taps[t].source;
            r += weight * linear.r(j);
            g += weight * linear.g(j);
            b += weight * linear.b(j);
        }
        out[span.begin] = encode(to_srgb, unweigh(r), unweigh(g), unweigh(b));
    }
}

}  // namespace

ScaleMode scale_mode_from_setting(std::string_view value)
{
    if (value.empty() || value == "sharp") return ScaleMode::sharp;
    if (value == "integer") return ScaleMode::integer;
    if (value == "nearest") return ScaleMode::nearest;
    std::fprintf(stderr, "krfshow: KRF_SCALE=%s is not sharp, integer or nearest; scaling sharp\n",
                 std::string(value).c_str());
    return ScaleMode::sharp;
}

const char* scale_mode_name(ScaleMode mode)
{
    switch (mode) {
    case ScaleMode::sharp: return "sharp";
    case ScaleMode::integer: return "integer";
    case ScaleMode::nearest: return "nearest";
    }
    return "sharp";
}

ScaleRect scale_rect(ScaleMode mode, int source_w, int source_h, int aspect_w, int aspect_h, int output_w,
                     int output_h)
{
    if (source_w <= 0 || source_h <= 0 || aspect_w <= 0 || aspect_h <= 0 || output_w <= 0 || output_h <= 0)
        return {};
    if (mode == ScaleMode::integer && output_w >= source_w && output_h >= source_h) {
        // Closeness as the size of log(shown aspect / display aspect), so
        // that too wide and too narrow by the same factor count the same.
        const double target = static_cast<double>(aspect_w) / aspect_h;
        int best_x = 1, best_y = 1;
        double best = -1;
        for (int fx = 1; fx <= output_w / source_w; ++fx)
            for (int fy = 1; fy <= output_h / source_h; ++fy) {
                const double off = std::fabs(std::log(static_cast<double>(fx) * source_w / (static_cast<double>(fy) * source_h) / target));
                const bool closer = best < 0 || off < best - 1e-9;
                const bool as_close_and_larger = std::fabs(off - best) <= 1e-9 && fx * fy > best_x * best_y;
                if (closer || as_close_and_larger) best = off, best_x = fx, best_y = fy;
            }
        const int w = best_x * source_w, h = best_y * source_h;
        return ScaleRect{(output_w - w) / 2, (output_h - h) / 2, w, h};
    }
    return aspect_rect(aspect_w, aspect_h, output_w, output_h);
}

ScaleAxis scale_axis(int source, int size)
{
    ScaleAxis axis;
    axis.source = source;
    axis.size = size;
    if (source <= 0 || size <= 0) {
        axis.size = 0;
        axis.first.assign(1, 0);
        return axis;
    }
    const std::int64_t n = source, m = size;
    axis.first.reserve(size + 1);
    axis.whole.reserve(size);
    for (std::int64_t i = 0; i < m; ++i) {
        axis.first.push_back(static_cast<std::uint32_t>(axis.taps.size()));
        const std::int64_t begin = i * n, end = (i + 1) * n;
        std::int64_t covered = 0;
        std::uint32_t given = 0;
        for (std::int64_t j = begin / m; j * m < end; ++j) {
            const std::int64_t overlap = std::min(end, (j + 1) * m) - std::max(begin, j * m);
            covered += overlap;
            // Rounded at each running total, so the weights sum to one.
            const auto upto = static_cast<std::uint32_t>((covered * SCALE_WEIGHT_ONE + n / 2) / n);
            if (upto > given) axis.taps.push_back({static_cast<std::uint16_t>(j), static_cast<std::uint16_t>(upto - given)});
            given = upto;
        }
        const std::uint32_t count = static_cast<std::uint32_t>(axis.taps.size()) - axis.first.back();
        axis.whole.push_back(count == 1 ? axis.taps.back().source : -1);
        axis.most_taps = std::max(axis.most_taps, static_cast<int>(count));
    }
    axis.first.push_back(static_cast<std::uint32_t>(axis.taps.size()));
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(m); ++i) {
        const std::int32_t j = axis.whole[i];
        if (j >= 0 && !axis.spans.empty() && axis.spans.back().source == j)
            ++axis.spans.back().count;
        else
            axis.spans.push_back({j, i, 1});
    }
    return axis;
}

bool scaler_prepare(Scaler& s, ScaleMode mode, int source_w, int source_h, int output_w, int output_h, int aspect_w,
                    int aspect_h)
{
    if (s.mode == mode && s.source_w == source_w && s.source_h == source_h && s.output_w == output_w &&
        s.output_h == output_h && s.aspect_w == aspect_w && s.aspect_h == aspect_h && !s.columns.first.empty())
        return false;
    s.mode = mode;
    s.source_w = source_w, s.source_h = source_h, s.output_w = output_w, s.output_h = output_h;
    s.aspect_w = aspect_w, s.aspect_h = aspect_h;
    s.rect = scale_rect(mode, source_w, source_h, aspect_w, aspect_h, output_w, output_h);
    s.columns = scale_axis(source_w, s.rect.w);
    s.rows = scale_axis(source_h, s.rect.h);
    const std::size_t sw = static_cast<std::size_t>(std::max(source_w, 0));
    s.line_rgb.assign(sw, 0);
    s.line_linear.assign(3 * sw, 0);
    s.sums.assign(s.rows.most_taps > 2 ? 3 * sw : 0, 0);
    return true;
}

// Whether the picture fits the tables it is rendered with.
static bool scaler_fits(const Scaler& s, const ScalePicture& picture)
{
    const ScaleRect r = s.rect;
    return picture.width == s.source_w && picture.height == s.source_h && picture.pixels && r.w > 0 && r.h > 0 &&
           s.rows.size == r.h && s.columns.size == r.w;
}

void scaler_render(Scaler& s, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch)
{
    const ScaleRect r = s.rect;
    const bool fits = scaler_fits(s, picture);
    for (int y = 0; y < s.output_h; ++y) {
        std::uint32_t* row = output + static_cast<std::size_t>(y) * pitch;
        if (!fits || y < r.y || y >= r.y + r.h) {
            fill_pixels(row, s.output_w, BLACK);
            continue;
        }
        fill_pixels(row, r.x, BLACK);
        fill_pixels(row + r.x + r.w, s.output_w - r.x - r.w, BLACK);
    }
    if (fits) scaler_render_picture(s, picture, output + static_cast<std::size_t>(r.y) * pitch + r.x, pitch);
}

void scaler_render_picture(Scaler& s, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch)
{
    const ScaleRect r = s.rect;
    if (!scaler_fits(s, picture)) {
        for (int y = 0; y < r.h; ++y) fill_pixels(output + static_cast<std::size_t>(y) * pitch, r.w, BLACK);
        return;
    }
    // Output rows inside one source row after the first are copies of it.
    std::int32_t last_whole = -1;
    for (int y = 0; y < r.h; ++y) {
        std::uint32_t* out = output + static_cast<std::size_t>(y) * pitch;
        const std::int32_t row = s.rows.whole[y];
        if (row >= 0 && row == last_whole) {
            std::memcpy(out, out - pitch, r.w * sizeof *out);
            continue;
        }
        if (row >= 0) {
            const std::uint32_t* source = picture.pixels + static_cast<std::size_t>(row) * s.source_w;
            line_across(s, source, DecodedLinear{source, srgb_tables().to_linear.data()}, out);
        } else {
            line_from_rows(s, picture, y);
            const std::uint16_t* lr = s.line_linear.data();
            line_across(s, s.line_rgb.data(), MixedLinear{lr, lr + s.source_w, lr + 2 * s.source_w}, out);
        }
        last_whole = row;
    }
}
