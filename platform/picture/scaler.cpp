// Sharp, whole-number and nearest scaling of the mode's picture; see scaler.h.
//
// Sharp rendering is separable. Each axis has a table of taps per output
// pixel, made once per size from exact integer areas: on an axis of n source
// pixels shown as m output pixels, source pixel j spans [j m, (j + 1) m) and
// output pixel i spans [i n, (i + 1) n), so an overlap is a whole number of
// units out of n and a weight is that share of SCALE_WEIGHT_ONE, rounded so
// that the taps of a pixel sum to exactly one. Each output row is made from
// one line at the source's width: a source row, or the source rows it
// straddles mixed in linear light (each source row decoded once, into a
// small ring); the line is then scaled across, a run inside one source pixel
// filled with that pixel's colour and only a pixel on a column edge mixed. An
// output row inside the same source row as the one above it is a copy of
// that row. Integer arithmetic and table look-ups only. Where the columns are
// enlarged by less than 2 (no run longer than 1 pixel), a line's edge colours
// are made all at once (each plane mixed whole, then encoded) and each output
// pixel picks its source pixel's run or edge colour; a line of mixed rows
// then encodes only the run colours it shows. Other enlarged columns are
// walked source pixel by source pixel (its run, then the edge after it)
// instead of the spans. The mixes go eight values at a time with SSE2 where
// the target has it (the x86-64 baseline), the plain loops kept beside them
// and tested against them. Nearest has one tap per output pixel, the source
// pixel under its centre, so that it is runs and row copies alone, as
// integer is.
//
// A picture that changed in a few lines is redrawn in the output rows that
// those lines reach: each row is made from its source lines alone, so a band
// of rows rendered again is exactly what a whole render gives there.
#include "scaler.h"
#include "scaler_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Encoding along a line, the last linear colour remembered: in an area of
// one colour the look-ups are made once.
struct LineEncoder {
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    std::uint64_t last = ~std::uint64_t{0};
    std::uint32_t colour = 0;
    std::uint32_t operator()(std::uint32_t r, std::uint32_t g, std::uint32_t b)
    {
        const std::uint64_t key = r | std::uint64_t{g} << 16 | std::uint64_t{b} << 32;
        if (key != last) last = key, colour = encode(to_srgb, r, g, b);
        return colour;
    }
};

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

#if defined(__SSE2__)
// Eight (a, b) pairs of linear values times their (a's share, b's share)
// pairs, the four low pairs' shares in `low`, the four high ones' in `high`:
// summed in 32 bits, rounded and packed back into eight values. Every value is
// below 2^14 and each share at most SCALE_WEIGHT_ONE, so the signed 16-bit
// products, the sums and the packing are exact.
inline __m128i mix_eight(const std::uint16_t* a, const std::uint16_t* b, __m128i low, __m128i high)
{
    const __m128i half = _mm_set1_epi32(SCALE_WEIGHT_ONE >> 1);
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), low);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), high);
    return _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(lo, half), SCALE_WEIGHT_BITS),
                           _mm_srli_epi32(_mm_add_epi32(hi, half), SCALE_WEIGHT_BITS));
}
#endif

// Source row `row` decoded to linear light, in its slot of the ring (the
// rows one output row mixes are consecutive, so they hold distinct slots):
// three planes of source_w, red, green, blue.
const std::uint16_t* decoded_row(ScalerTables& s, const ScalePicture& picture, int row)
{
    const int slot = row % static_cast<int>(s.decoded_row.size());
    std::uint16_t* lr = s.decoded.data() + static_cast<std::size_t>(slot) * 3 * s.source_w;
    if (s.decoded_row[slot] != row) {
        const std::uint16_t* to_linear = srgb_tables().to_linear.data();
        const std::uint32_t* source = picture.pixels + static_cast<std::size_t>(row) * s.source_w;
        std::uint16_t* lg = lr + s.source_w;
        std::uint16_t* lb = lg + s.source_w;
        for (int x = 0; x < s.source_w; ++x) {
            const std::uint32_t c = source[x];
            lr[x] = to_linear[c >> 16 & 0xFF];
            lg[x] = to_linear[c >> 8 & 0xFF];
            lb[x] = to_linear[c & 0xFF];
        }
        s.decoded_row[slot] = row;
    }
    return lr;
}

// Whether the scaling across picks each output pixel's colour.
inline bool picks_across(const ScalerTables& s) { return !s.across.empty() && !s.across_pick.empty(); }

// The line of output row y, which straddles source rows: their linear light
// mixed by the rows' weights, and its colours encoded again (where the
// scaling across picks, it encodes the colours that it shows itself).
void line_from_rows(ScalerTables& s, const ScalePicture& picture, int y)
{
    const std::size_t n = static_cast<std::size_t>(3) * s.source_w;  // all three planes at once
    std::uint16_t* line = s.line_linear.data();
    const std::uint32_t begin = s.rows.first[y], end = s.rows.first[y + 1];
    if (end - begin == 2) {
        const std::uint16_t* a = decoded_row(s, picture, s.rows.taps[begin].source);
        const std::uint16_t* b = decoded_row(s, picture, s.rows.taps[begin + 1].source);
        const std::uint32_t wa = s.rows.taps[begin].weight, wb = s.rows.taps[begin + 1].weight;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Eight values at a time, every one by the same (wa, wb).
        if (!s.portable) {
            const __m128i weights = _mm_set1_epi32(static_cast<int>(wa | wb << 16));
            for (; i + 8 <= n; i += 8)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), mix_eight(a + i, b + i, weights, weights));
        }
#endif
        for (; i < n; ++i) line[i] = static_cast<std::uint16_t>(unweigh(wa * a[i] + wb * b[i]));
    } else {
        // More than two (an output smaller than the source).
        std::fill(s.sums.begin(), s.sums.end(), 0);
        for (std::uint32_t t = begin; t < end; ++t) {
            const std::uint16_t* a = decoded_row(s, picture, s.rows.taps[t].source);
            const std::uint32_t w = s.rows.taps[t].weight;
            for (std::size_t i = 0; i < n; ++i) s.sums[i] += w * a[i];
        }
        for (std::size_t i = 0; i < n; ++i) line[i] = static_cast<std::uint16_t>(unweigh(s.sums[i]));
    }
    if (picks_across(s)) return;
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    const int sw = s.source_w;
    for (int x = 0; x < sw; ++x) s.line_rgb[x] = encode(to_srgb, line[x], line[sw + x], line[2 * sw + x]);
}

// The colour of every source pixel's right edge on a line, its linear
// light and the next pixel's mixed by the step's weights; a pixel without an
// edge (the next one's share 0) gets its own colour. Each plane is mixed
// whole first, eight values at a time with SSE2, then the colours are
// encoded, so the mixing runs without a table look-up between.
void edge_colours(ScalerTables& s, const std::uint32_t* rgb, const std::uint16_t* linear, std::uint32_t* edges,
                  std::size_t stride)
{
    const int sw = s.source_w;
    const std::uint32_t* pairs = s.edge_weights.data();
    for (int p = 0; p < 3; ++p) {
        const std::uint16_t* l = linear + static_cast<std::size_t>(p) * sw;
        std::uint16_t* m = s.edge_linear.data() + static_cast<std::size_t>(p) * sw;
        int j = 0;
#if defined(__SSE2__)
        // (l[j], l[j + 1]) by each pixel's (own share, next share) pair,
        // eight pixels at a time.
        if (!s.portable)
            for (; j + 9 <= sw; j += 8) {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j + 4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(m + j), mix_eight(l + j, l + j + 1, low, high));
            }
#endif
        for (; j + 1 < sw; ++j)
            m[j] = static_cast<std::uint16_t>(unweigh((pairs[j] & 0xFFFF) * l[j] + (pairs[j] >> 16) * l[j + 1]));
        if (j < sw) m[j] = l[j];  // the last pixel has no edge after it
    }
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    const std::uint16_t* mr = s.edge_linear.data();
    const std::uint16_t* mg = mr + sw;
    const std::uint16_t* mb = mg + sw;
    if (!rgb) {
        LineEncoder encoded;
        for (int j = 0; j < sw; ++j) edges[j * stride] = encoded(mr[j], mg[j], mb[j]);
        return;
    }
    // Inside an area of one colour the edge has that colour.
    for (int j = 0; j + 1 < sw; ++j)
        edges[j * stride] = rgb[j] == rgb[j + 1] ? rgb[j] | BLACK : encode(to_srgb, mr[j], mg[j], mb[j]);
    if (sw > 0) edges[(sw - 1) * stride] = rgb[sw - 1] | BLACK;
}

// Where the columns are enlarged by less than 2: each output pixel picks
// its source pixel's run colour or the colour of the edge after it, the
// edges' colours made for the whole line at once.
void across_by_picks(ScalerTables& s, const std::uint32_t* rgb, const std::uint16_t* linear, std::uint32_t* out)
{
    const std::uint16_t* lr = linear;
    const std::uint16_t* lg = lr + s.source_w;
    const std::uint16_t* lb = lg + s.source_w;
    std::uint32_t* colours = s.across_colours.data();
    if (s.columns.most_taps > 1) edge_colours(s, rgb, linear, colours + 1, 2);
    const int sw = s.source_w, size = s.columns.size;
    if (rgb) {
        for (int j = 0; j < sw; ++j) colours[2 * j] = rgb[j] | BLACK;
    } else {
        LineEncoder encoded;
        for (const std::uint16_t j : s.run_sources) colours[2 * j] = encoded(lr[j], lg[j], lb[j]);
    }
    const std::uint16_t* pick = s.across_pick.data();
    int i = 0;
#if defined(__SSE2__)
    if (!s.portable)
        for (; i + 4 <= size; i += 4) {
            const __m128i four = _mm_setr_epi32(static_cast<int>(colours[pick[i]]), static_cast<int>(colours[pick[i + 1]]),
                                                static_cast<int>(colours[pick[i + 2]]), static_cast<int>(colours[pick[i + 3]]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), four);
        }
#endif
    for (; i < size; ++i) out[i] = colours[pick[i]];
}

// Other enlarged columns, source pixel by source pixel: its run, then the
// edge after it. A run of up to 2 (where no run is longer) or 4 is stored as
// that many pixels where the row has room: what it writes past its end, the
// next steps write again.
void across_by_steps(ScalerTables& s, const std::uint32_t* rgb, const std::uint16_t* linear, std::uint32_t* out)
{
    const std::uint16_t* lr = linear;
    const std::uint16_t* lg = lr + s.source_w;
    const std::uint16_t* lb = lg + s.source_w;
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    const std::uint32_t size = static_cast<std::uint32_t>(s.columns.size);
    const ScaleStep* steps = s.across.data();
    const std::uint32_t count = static_cast<std::uint32_t>(s.across.size());
    const bool short_runs = s.across_longest <= 2;
    for (std::uint32_t j = 0; j < count; ++j) {
        const ScaleStep step = steps[j];
        const std::uint32_t colour = rgb[j] | BLACK;
        if (short_runs && step.run_begin + 2 <= size) {
            const std::uint32_t pair[2] = {colour, colour};
            std::memcpy(out + step.run_begin, pair, sizeof pair);
        } else if (step.run_count <= 4 && step.run_begin + 4 <= size) {
            const std::uint32_t quad[4] = {colour, colour, colour, colour};
            std::memcpy(out + step.run_begin, quad, sizeof quad);
        } else {
            fill_pixels(out + step.run_begin, step.run_count, colour);
        }
        if (step.edge_weight == 0) continue;
        const std::uint32_t k = j + 1, at = step.run_begin + step.run_count;
        if (rgb[j] == rgb[k]) {  // inside an area of one colour
            out[at] = colour;
            continue;
        }
        const std::uint32_t wk = step.edge_weight, wj = SCALE_WEIGHT_ONE - wk;
        out[at] = encode(to_srgb, unweigh(wj * lr[j] + wk * lr[k]), unweigh(wj * lg[j] + wk * lg[k]),
                         unweigh(wj * lb[j] + wk * lb[k]));
    }
}

// Any other columns (reduced, or pixels of more than two taps), span by span.
void across_by_spans(ScalerTables& s, const std::uint32_t* rgb, const std::uint16_t* linear, std::uint32_t* out)
{
    const std::uint16_t* lr = linear;
    const std::uint16_t* lg = lr + s.source_w;
    const std::uint16_t* lb = lg + s.source_w;
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    const std::uint32_t* first = s.columns.first.data();
    const ScaleTap* taps = s.columns.taps.data();
    for (const ScaleSpan& span : s.columns.spans) {
        if (span.weight == 0 && span.source >= 0) {
            fill_pixels(out + span.begin, span.count, rgb[span.source] | BLACK);
            continue;
        }
        if (span.source >= 0) {
            const std::uint32_t j = static_cast<std::uint32_t>(span.source), k = j + 1;
            if (rgb[j] == rgb[k]) {  // inside an area of one colour
                out[span.begin] = rgb[j] | BLACK;
                continue;
            }
            const std::uint32_t wk = span.weight, wj = SCALE_WEIGHT_ONE - wk;
            out[span.begin] = encode(to_srgb, unweigh(wj * lr[j] + wk * lr[k]), unweigh(wj * lg[j] + wk * lg[k]),
                                     unweigh(wj * lb[j] + wk * lb[k]));
            continue;
        }
        const std::uint32_t begin = first[span.begin], end = first[span.begin + 1];
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::uint32_t t = begin; t < end; ++t) {
            const std::uint32_t weight = taps[t].weight, j = taps[t].source;
            r += weight * lr[j];
            g += weight * lg[j];
            b += weight * lb[j];
        }
        out[span.begin] = encode(to_srgb, unweigh(r), unweigh(g), unweigh(b));
    }
}

// A line at the source's width scaled across into an output row: runs inside
// one source pixel filled with its colour, pixels on an edge mixed in linear
// light, the way chosen by the columns' tables. `rgb` null: a line of mixed
// rows, whose run colours are encoded here from `linear`, for the source
// pixels with a run alone (picking only).
void line_across(ScalerTables& s, const std::uint32_t* rgb, const std::uint16_t* linear, std::uint32_t* out)
{
    if (picks_across(s))
        across_by_picks(s, rgb, linear, out);
    else if (!s.across.empty())
        across_by_steps(s, rgb, linear, out);
    else
        across_by_spans(s, rgb, linear, out);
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

namespace {

void add_spans(ScaleAxis& axis);

// An axis of `source` onto `size` pixels, `pixel_taps(axis, i)` adding the
// taps of output pixel i; no taps at all when either size is 0.
template <typename PixelTaps>
ScaleAxis make_axis(int source, int size, PixelTaps pixel_taps)
{
    ScaleAxis axis;
    axis.source = source;
    axis.size = size;
    if (source <= 0 || size <= 0) {
        axis.size = 0;
        axis.first.assign(1, 0);
        return axis;
    }
    axis.first.reserve(size + 1);
    axis.whole.reserve(size);
    for (std::int64_t i = 0; i < size; ++i) {
        axis.first.push_back(static_cast<std::uint32_t>(axis.taps.size()));
        pixel_taps(axis, i);
        const std::uint32_t count = static_cast<std::uint32_t>(axis.taps.size()) - axis.first.back();
        axis.whole.push_back(count == 1 ? axis.taps.back().source : -1);
        axis.most_taps = std::max(axis.most_taps, static_cast<int>(count));
    }
    axis.first.push_back(static_cast<std::uint32_t>(axis.taps.size()));
    add_spans(axis);
    return axis;
}

}  // namespace

ScaleAxis scale_axis(int source, int size)
{
    const std::int64_t n = source, m = size;
    return make_axis(source, size, [n, m](ScaleAxis& axis, std::int64_t i) {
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
    });
}

ScaleAxis scale_axis_nearest(int source, int size)
{
    const std::int64_t n = source, m = size;
    return make_axis(source, size, [n, m](ScaleAxis& axis, std::int64_t i) {
        // The centre of output pixel i, (i + 1/2) n / m in source pixels.
        const auto j = static_cast<std::uint16_t>((2 * i + 1) * n / (2 * m));
        axis.taps.push_back({j, static_cast<std::uint16_t>(SCALE_WEIGHT_ONE)});
    });
}

namespace {

// The output pixels of an axis whose taps are made, run by run.
void add_spans(ScaleAxis& axis)
{
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(axis.size); ++i) {
        const std::int32_t j = axis.whole[i];
        const std::uint32_t begin = axis.first[i], count = axis.first[i + 1] - begin;
        if (j >= 0 && !axis.spans.empty() && axis.spans.back().source == j && axis.spans.back().weight == 0)
            ++axis.spans.back().count;
        else if (j >= 0)
            axis.spans.push_back({j, i, 1, 0});
        else if (count == 2 && axis.taps[begin + 1].source == axis.taps[begin].source + 1)
            axis.spans.push_back({axis.taps[begin].source, i, 1, axis.taps[begin + 1].weight});
        else
            axis.spans.push_back({-1, i, 1, 0});
    }
}

}  // namespace

namespace {

// The steps of an axis whose output pixels are, in order, runs inside one
// source pixel and edges of two neighbours, each source pixel's run before
// its right edge; none when it is not such an axis (reduced, or three taps).
std::vector<ScaleStep> across_steps(const ScaleAxis& axis)
{
    if (axis.source <= 0 || axis.size <= 0 || axis.most_taps > 2) return {};
    std::vector<ScaleStep> steps(static_cast<std::size_t>(axis.source));
    std::uint32_t at = 0;  // the next output pixel
    std::int32_t j = 0;    // the source pixel whose step comes next
    for (const ScaleSpan& span : axis.spans) {
        if (span.source < j || span.source >= axis.source || span.begin != at) return {};
        // On to this span's source pixel; one passed over gets an empty step.
        for (; j < span.source; ++j)
            if (steps[j].run_count == 0) steps[j].run_begin = at;
        ScaleStep& step = steps[j];
        if (span.weight == 0) {
            if (span.count > 0xFFFF || step.run_count > 0 || span.source + 1 > axis.source) return {};
            step = {span.begin, static_cast<std::uint16_t>(span.count), 0};
        } else {
            if (span.source + 1 >= axis.source) return {};
            if (step.run_count == 0) step.run_begin = at;
            step.edge_weight = static_cast<std::uint16_t>(span.weight);
            ++j;  // the edge ends source pixel j's step
        }
        at += span.count;
    }
    for (; j < axis.source; ++j)
        if (steps[j].run_count == 0) steps[j].run_begin = at;
    return at == static_cast<std::uint32_t>(axis.size) ? steps : std::vector<ScaleStep>{};
}

}  // namespace

Scaler::Scaler() : tables_(std::make_unique<ScalerTables>()) {}
Scaler::~Scaler() = default;
Scaler::Scaler(Scaler&&) noexcept = default;
Scaler& Scaler::operator=(Scaler&&) noexcept = default;

const ScaleRect& Scaler::rect() const { return tables_->rect; }

bool scaler_prepare(Scaler& scaler, ScaleMode mode, int source_w, int source_h, int output_w, int output_h,
                    int aspect_w, int aspect_h)
{
    ScalerTables& s = scaler.tables();
    if (s.mode == mode && s.source_w == source_w && s.source_h == source_h && s.output_w == output_w &&
        s.output_h == output_h && s.aspect_w == aspect_w && s.aspect_h == aspect_h && !s.columns.first.empty())
        return false;
    s.mode = mode;
    s.source_w = source_w, s.source_h = source_h, s.output_w = output_w, s.output_h = output_h;
    s.aspect_w = aspect_w, s.aspect_h = aspect_h;
    s.rect = scale_rect(mode, source_w, source_h, aspect_w, aspect_h, output_w, output_h);
    s.columns = mode == ScaleMode::nearest ? scale_axis_nearest(source_w, s.rect.w) : scale_axis(source_w, s.rect.w);
    s.rows = mode == ScaleMode::nearest ? scale_axis_nearest(source_h, s.rect.h) : scale_axis(source_h, s.rect.h);
    const std::size_t sw = static_cast<std::size_t>(std::max(source_w, 0));
    s.line_rgb.assign(sw, 0);
    s.line_linear.assign(3 * sw, 0);
    s.sums.assign(s.rows.most_taps > 2 ? 3 * sw : 0, 0);
    const std::size_t slots = static_cast<std::size_t>(std::max(s.rows.most_taps, 1));
    s.decoded.assign(slots * 3 * sw, 0);
    s.decoded_row.assign(slots, -1);
    s.across = across_steps(s.columns);
    s.across_longest = 0;
    s.edge_weights.assign(s.across.size(), SCALE_WEIGHT_ONE);
    for (std::size_t j = 0; j < s.across.size(); ++j) {
        const std::uint32_t wk = s.across[j].edge_weight;
        s.across_longest = std::max<int>(s.across_longest, s.across[j].run_count);
        s.edge_weights[j] = (SCALE_WEIGHT_ONE - wk) | wk << 16;
    }
    const bool picks = !s.across.empty() && s.across_longest <= 1;
    s.edge_linear.assign(picks ? 3 * sw : 0, 0);
    s.across_pick.assign(picks ? static_cast<std::size_t>(s.columns.size) : 0, 0);
    s.across_colours.assign(picks ? 2 * sw : 0, 0);
    s.run_sources.clear();
    for (std::size_t j = 0; picks && j < s.across.size(); ++j) {
        const ScaleStep step = s.across[j];
        if (step.run_count > 0) s.run_sources.push_back(static_cast<std::uint16_t>(j));
        for (std::uint32_t i = step.run_begin; i < step.run_begin + step.run_count; ++i)
            s.across_pick[i] = static_cast<std::uint16_t>(2 * j);
        if (step.edge_weight != 0) s.across_pick[step.run_begin + step.run_count] = static_cast<std::uint16_t>(2 * j + 1);
    }
    // The output rows each source row reaches, from the rows' taps.
    const std::size_t sh = static_cast<std::size_t>(std::max(source_h, 0));
    s.reach_begin.assign(sh, s.rows.size);
    s.reach_end.assign(sh, 0);
    for (int y = 0; y < s.rows.size; ++y)
        for (std::uint32_t t = s.rows.first[y]; t < s.rows.first[y + 1]; ++t) {
            const std::uint16_t j = s.rows.taps[t].source;
            s.reach_begin[j] = std::min(s.reach_begin[j], y);
            s.reach_end[j] = std::max(s.reach_end[j], y + 1);
        }
    return true;
}

// Whether the picture fits the tables it is rendered with.
static bool scaler_fits(const ScalerTables& s, const ScalePicture& picture)
{
    const ScaleRect r = s.rect;
    return picture.width == s.source_w && picture.height == s.source_h && picture.pixels && r.w > 0 && r.h > 0;
}

namespace {

// Rows [band.begin, band.end) of the rectangle, each made from its source
// lines alone; see scaler_render_rows.
void render_rows(ScalerTables& s, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch, ScaleLines band)
{
    const ScaleRect r = s.rect;
    if (band.begin < 0) output += static_cast<std::size_t>(-band.begin) * pitch, band.begin = 0;
    band.end = std::min(band.end, r.h);
    if (!scaler_fits(s, picture)) {
        for (int y = band.begin; y < band.end; ++y)
            fill_pixels(output + static_cast<std::size_t>(y - band.begin) * pitch, r.w, BLACK);
        return;
    }
    // The ring starts empty: the picture may have changed since the last render.
    std::fill(s.decoded_row.begin(), s.decoded_row.end(), -1);
    // Output rows inside one source row after the first are copies of it.
    std::int32_t last_whole = -1;
    for (int y = band.begin; y < band.end; ++y) {
        std::uint32_t* out = output + static_cast<std::size_t>(y - band.begin) * pitch;
        const std::int32_t row = s.rows.whole[y];
        if (row >= 0 && row == last_whole) {
            std::memcpy(out, out - pitch, r.w * sizeof *out);
            continue;
        }
        if (row >= 0) {
            const std::uint32_t* source = picture.pixels + static_cast<std::size_t>(row) * s.source_w;
            // Linear light is read only where an output pixel straddles two
            // source columns: with one tap a pixel the row is not decoded.
            line_across(s, source, s.columns.most_taps > 1 ? decoded_row(s, picture, row) : s.line_linear.data(), out);
        } else {
            line_from_rows(s, picture, y);
            line_across(s, picks_across(s) ? nullptr : s.line_rgb.data(), s.line_linear.data(), out);
        }
        last_whole = row;
    }
}

}  // namespace

void scaler_render(Scaler& scaler, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch)
{
    ScalerTables& s = scaler.tables();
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
    if (fits) render_rows(s, picture, output + static_cast<std::size_t>(r.y) * pitch + r.x, pitch, ScaleLines{0, r.h});
}

void scaler_render_picture(Scaler& scaler, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch)
{
    render_rows(scaler.tables(), picture, output, pitch, ScaleLines{0, scaler.rect().h});
}

std::vector<ScaleLines> scaler_bands(const Scaler& scaler, const std::vector<ScaleLines>& lines)
{
    const ScalerTables& s = scaler.tables();
    std::vector<ScaleLines> bands;
    const int source_h = static_cast<int>(s.reach_begin.size());
    for (const ScaleLines& changed : lines) {
        const int begin = std::max(changed.begin, 0), end = std::min(changed.end, source_h);
        if (begin >= end) continue;
        // A line may reach no row at all (nearest, smaller than the source).
        ScaleLines band{s.rows.size, 0};
        for (int j = begin; j < end; ++j) {
            band.begin = std::min(band.begin, s.reach_begin[j]);
            band.end = std::max(band.end, s.reach_end[j]);
        }
        if (band.begin >= band.end) continue;
        if (!bands.empty() && band.begin <= bands.back().end)
            bands.back().end = std::max(bands.back().end, band.end);
        else
            bands.push_back(band);
    }
    return bands;
}

void scaler_render_rows(Scaler& scaler, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch,
                        ScaleLines band)
{
    render_rows(scaler.tables(), picture, output, pitch, band);
}
