// Sharp, whole-number and nearest scaling of the mode's picture; see scaler.h.
//
// Sharp rendering is separable. Each axis has a table of taps per output
// pixel, made once per size from exact integer areas: on an axis of n source
// pixels shown as m output pixels, source pixel j spans [j m, (j + 1) m) and
// output pixel i spans [i n, (i + 1) n), so an overlap is a whole number of
// units out of n and a weight is that share of SCALE_WEIGHT_ONE, rounded so
// that the taps of a pixel sum to exactly one. Source rows are scaled across
// once each into a small ring of work rows (as output colours, and in linear
// light where an output row mixes them); an output row inside one source row
// is then a copy of that work row, and only an output row on a row edge is
// mixed pixel by pixel. Per pixel it is integer arithmetic and table look-ups.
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

ScaleRect aspect_rect(int aspect_w, int aspect_h, int output_w, int output_h)
{
    int w = output_w, h = static_cast<int>(std::int64_t{output_w} * aspect_h / aspect_w);
    if (h > output_h) {
        h = output_h;
        w = static_cast<int>(std::int64_t{output_h} * aspect_w / aspect_h);
    }
    return ScaleRect{(output_w - w) / 2, (output_h - h) / 2, w, h};
}

// Source row `row` scaled across into its slot of the ring: output colours,
// and linear light too when output rows mix source rows.
void scale_across(Scaler& s, const ScalePicture& picture, int row, int slot)
{
    const SrgbTables& srgb = srgb_tables();
    const int w = s.rect.w, sw = s.source_w;
    const std::uint32_t* source = picture.pixels + static_cast<std::size_t>(row) * sw;
    std::uint16_t* lr = s.source_linear.data();
    std::uint16_t* lg = lr + sw;
    std::uint16_t* lb = lg + sw;
    for (int x = 0; x < sw; ++x) {
        const std::uint32_t c = source[x];
        lr[x] = srgb.to_linear[c >> 16 & 0xFF];
        lg[x] = srgb.to_linear[c >> 8 & 0xFF];
        lb[x] = srgb.to_linear[c & 0xFF];
    }
    const bool linear_too = s.rows.most_taps > 1;
    std::uint32_t* rgb = s.across_rgb.data() + static_cast<std::size_t>(slot) * w;
    std::uint16_t* out_r = s.across_linear.data() + static_cast<std::size_t>(slot) * 3 * w;
    std::uint16_t* out_g = out_r + w;
    std::uint16_t* out_b = out_g + w;
    const std::int32_t* whole = s.columns.whole.data();
    const std::uint32_t* first = s.columns.first.data();
    const ScaleTap* taps = s.columns.taps.data();
    for (int x = 0; x < w; ++x) {
        if (const std::int32_t j = whole[x]; j >= 0) {
            rgb[x] = source[j] | BLACK;
            if (linear_too) out_r[x] = lr[j], out_g[x] = lg[j], out_b[x] = lb[j];
            continue;
        }
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::uint32_t t = first[x]; t < first[x + 1]; ++t) {
            const std::uint32_t weight = taps[t].weight, j = taps[t].source;
            r += weight * lr[j];
            g += weight * lg[j];
            b += weight * lb[j];
        }
        r = unweigh(r), g = unweigh(g), b = unweigh(b);
        rgb[x] = encode(srgb.to_srgb.data(), r, g, b);
        if (linear_too)
            out_r[x] = static_cast<std::uint16_t>(r), out_g[x] = static_cast<std::uint16_t>(g),
            out_b[x] = static_cast<std::uint16_t>(b);
    }
}

// The slot holding source row `row` scaled across, made if it is not there.
int across_slot(Scaler& s, const ScalePicture& picture, int row)
{
    const int slot = row % s.rows.most_taps;
    if (s.rgb_row[slot] != row) {
        scale_across(s, picture, row, slot);
        s.rgb_row[slot] = row;
    }
    return slot;
}

// An output row on a source row edge: the work rows of its taps mixed.
void mix_rows(Scaler& s, const ScalePicture& picture, int y, std::uint32_t* out)
{
    const std::uint8_t* to_srgb = srgb_tables().to_srgb.data();
    const int w = s.rect.w;
    const std::uint32_t begin = s.rows.first[y], end = s.rows.first[y + 1];
    if (end - begin == 2) {
        const ScaleTap t0 = s.rows.taps[begin], t1 = s.rows.taps[begin + 1];
        const std::uint16_t* a = s.across_linear.data() + static_cast<std::size_t>(across_slot(s, picture, t0.source)) * 3 * w;
        const std::uint16_t* b = s.across_linear.data() + static_cast<std::size_t>(across_slot(s, picture, t1.source)) * 3 * w;
        const std::uint32_t w0 = t0.weight, w1 = t1.weight;
        for (int x = 0; x < w; ++x)
            out[x] = encode(to_srgb, unweigh(w0 * a[x] + w1 * b[x]), unweigh(w0 * a[w + x] + w1 * b[w + x]),
                            unweigh(w0 * a[2 * w + x] + w1 * b[2 * w + x]));
        return;
    }
    // More than two (an output smaller than the source): accumulate row by row.
    std::vector<std::uint32_t>& sums = s.sums;
    sums.assign(static_cast<std::size_t>(3) * w, 0);
    for (std::uint32_t t = begin; t < end; ++t) {
        const ScaleTap tap = s.rows.taps[t];
        const std::uint16_t* a = s.across_linear.data() + static_cast<std::size_t>(across_slot(s, picture, tap.source)) * 3 * w;
        for (int i = 0; i < 3 * w; ++i) sums[i] += tap.weight * a[i];
    }
    for (int x = 0; x < w; ++x)
        out[x] = encode(to_srgb, unweigh(sums[x]), unweigh(sums[w + x]), unweigh(sums[2 * w + x]));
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
    const int slots = std::max(s.rows.most_taps, 1);
    const std::size_t w = static_cast<std::size_t>(std::max(s.rect.w, 0));
    s.across_rgb.assign(slots * w, 0);
    s.across_linear.assign(s.rows.most_taps > 1 ? slots * 3 * w : 0, 0);
    s.rgb_row.assign(slots, -1);
    s.source_linear.assign(static_cast<std::size_t>(3) * std::max(source_w, 0), 0);
    return true;
}

void scaler_render(Scaler& s, const ScalePicture& picture, std::uint32_t* output, std::size_t pitch)
{
    const ScaleRect r = s.rect;
    const bool fits = picture.width == s.source_w && picture.height == s.source_h && picture.pixels && r.w > 0 &&
                      r.h > 0 && s.rows.size == r.h && s.columns.size == r.w;
    for (int y = 0; y < s.output_h; ++y) {
        std::uint32_t* row = output + static_cast<std::size_t>(y) * pitch;
        if (!fits || y < r.y || y >= r.y + r.h) {
            std::fill(row, row + s.output_w, BLACK);
            continue;
        }
        std::fill(row, row + r.x, BLACK);
        std::fill(row + r.x + r.w, row + s.output_w, BLACK);
    }
    if (!fits) return;
    // The ring starts empty: the picture may have changed since the last render.
    std::fill(s.rgb_row.begin(), s.rgb_row.end(), -1);
    for (int y = 0; y < r.h; ++y) {
        std::uint32_t* out = output + static_cast<std::size_t>(r.y + y) * pitch + r.x;
        if (const std::int32_t row = s.rows.whole[y]; row >= 0) {
            const int slot = across_slot(s, picture, row);
            std::memcpy(out, s.across_rgb.data() + static_cast<std::size_t>(slot) * r.w, r.w * sizeof *out);
        } else {
            mix_rows(s, picture, y, out);
        }
    }
}
