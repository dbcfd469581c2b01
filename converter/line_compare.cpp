// Counting identical pixels, marking them, and forming skip-run packets from
// the marks, a word or a register of pixels at a time.
//
// Every form reads only the n pixels it is given. A count keeps one 8-bit
// counter per byte lane and sums the lanes before any of them can pass 255.
// The skip-run encoder reads the agreement marks that the comparison left,
// not the two frames again, and the current pixels only where they changed;
// it forms each packet as write_skip_runs does: a skip phase that stops at
// the first changed pixel, a copy phase that stops at the first unchanged
// one, each at most 255 pixels and never past the end.
#include "line_compare.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if KRF_HAVE_SSE2
#include <emmintrin.h>
#endif


namespace krfmake {
namespace {

// The run as stretches of unchanged and of changed pixels, found 64 pixels
// at a time from the marks of each line: the agreement bits of a window,
// shifted by one against themselves, mark where a stretch begins, and a bit
// scan per stretch walks the marks. The packets then follow from the
// stretches alone: an unchanged stretch passes 255 pixels to a packet of no
// copy until at most 255 are left, which the next packet skips; a changed
// stretch is copied 255 pixels to a packet. Copy::pixels copies `count`
// pixels, whole words or registers of them while the pixels are there to
// read: it may write up to SKIP_RUNS_SCRATCH bytes past the copied ones.
template <class Copy>
std::size_t encode_marked_with(const std::uint8_t* current, const std::uint64_t* marks, std::size_t width,
                               std::size_t lines, std::uint8_t* out)
{
    const std::size_t n = width * lines;
    if (n == 0) return 0;
    std::uint8_t* at = out;
    std::size_t skip = 0;  // the next packet's skip
    const auto stretch_ends = [&](bool same, std::size_t first, std::size_t end) {
        std::size_t length = end - first;
        if (same) {
            for (; length > 255; length -= 255) {
                at[0] = 255;
                at[1] = 0;
                at += 2;
            }
            skip = length;
            return;
        }
        while (length) {
            const std::size_t copy = std::min<std::size_t>(length, 255);
            at[0] = static_cast<std::uint8_t>(skip);
            at[1] = static_cast<std::uint8_t>(copy);
            Copy::pixels(at + 2, current + first, copy, n - first);
            at += 2 + copy;
            first += copy;
            length -= copy;
            skip = 0;
        }
    };

    const std::size_t words = same_marks_words(width);
    bool same = marks[0] & 1;      // the kind of the stretch in hand
    std::size_t first = 0;         // and its first pixel
    std::uint64_t last_bit = same; // the agreement of the pixel before the window
    for (std::size_t line = 0; line < lines; ++line, marks += words) {
        for (std::size_t w = 0; w < words; ++w) {
            const std::size_t window = line * width + 64 * w;
            const std::size_t pixels = std::min<std::size_t>(64, width - 64 * w);
            const std::uint64_t agree = marks[w];
            const std::uint64_t in_window = pixels == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pixels) - 1;
            std::uint64_t starts = (agree ^ ((agree << 1) | last_bit)) & in_window;
            while (starts) {
                const std::size_t start = window + static_cast<std::size_t>(std::countr_zero(starts));
                starts &= starts - 1;
                stretch_ends(same, first, start);
                same = !same;
                first = start;
            }
            last_bit = (agree >> (pixels - 1)) & 1;
        }
    }
    stretch_ends(same, first, n);
    if (skip) {
        at[0] = static_cast<std::uint8_t>(skip);
        at[1] = 0;
        at += 2;
    }
    return static_cast<std::size_t>(at - out);
}

// ---------------------------------------------------------------- portable

constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

std::uint64_t load_word(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The high bit of each byte of d that is not 0, exactly (no carries between bytes).
std::uint64_t nonzero_bytes(std::uint64_t d) { return (((d & LOW7) + LOW7) | d) & HIGH; }

// The agreement bits of `count` pixels (at most 64), pixel i at bit i.
std::uint64_t marks_one_by_one(const std::uint8_t* a, const std::uint8_t* b, std::size_t count)
{
    std::uint64_t mark = 0;
    for (std::size_t i = 0; i < count; ++i) mark |= std::uint64_t{a[i] == b[i]} << i;
    return mark;
}

struct PortableCopy {
    static void pixels(std::uint8_t* to, const std::uint8_t* from, std::size_t count, std::size_t available)
    {
        std::size_t i = 0;
        for (; i < count && i + 8 <= available; i += 8) std::memcpy(to + i, from + i, 8);
        if (i < count) std::memcpy(to + i, from + i, count - i);
    }
};

// ---------------------------------------------------------------- SSE2

#if KRF_HAVE_SSE2

__m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m128i same16(const std::uint8_t* a, const std::uint8_t* b) { return _mm_cmpeq_epi8(load16(a), load16(b)); }

// Bit i set where pixel i of the 16 agrees.
unsigned same_mask16(const std::uint8_t* a, const std::uint8_t* b)
{
    return static_cast<unsigned>(_mm_movemask_epi8(same16(a, b)));
}

// Whether all 64 pixels agree: one wide compare.
bool all_same64(const std::uint8_t* a, const std::uint8_t* b)
{
    const __m128i agree = _mm_and_si128(_mm_and_si128(same16(a, b), same16(a + 16, b + 16)),
                                        _mm_and_si128(same16(a + 32, b + 32), same16(a + 48, b + 48)));
    return _mm_movemask_epi8(agree) == 0xFFFF;
}

// The sum of sixteen byte counters in each of four registers.
std::size_t sum_lanes(__m128i lanes0, __m128i lanes1, __m128i lanes2, __m128i lanes3)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sums = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(lanes0, zero), _mm_sad_epu8(lanes1, zero)),
                                       _mm_add_epi64(_mm_sad_epu8(lanes2, zero), _mm_sad_epu8(lanes3, zero)));
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

// The bits set in v, by halves, nibbles and bytes (SSE2 machines need not
// have a population count instruction, and the library's call costs more).
std::size_t count_bits(std::uint64_t v)
{
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::size_t>((v * 0x0101010101010101ull) >> 56);
}

struct Sse2Copy {
    static void pixels(std::uint8_t* to, const std::uint8_t* from, std::size_t count, std::size_t available)
    {
        std::size_t i = 0;
        for (; i < count && i + 16 <= available; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), load16(from + i));
        if (i < count) std::memcpy(to + i, from + i, count - i);
    }
};

#endif

}  // namespace

std::size_t count_same_pixels_portable(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    constexpr std::uint64_t LOW_BYTES = 0x00FF00FF00FF00FFull;
    std::size_t differ = 0;
    std::size_t x = 0;
    while (n - x >= 8) {
        // Up to 255 words into eight byte counters, then their sum.
        const std::size_t words = std::min<std::size_t>((n - x) / 8, 255);
        std::uint64_t lanes = 0;
        for (std::size_t w = 0; w < words; ++w, x += 8)
            lanes += nonzero_bytes(load_word(a + x) ^ load_word(b + x)) >> 7;
        const std::uint64_t pairs = (lanes & LOW_BYTES) + ((lanes >> 8) & LOW_BYTES);
        differ += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; x < n; ++x) differ += a[x] != b[x];
    return n - differ;
}

std::size_t mark_same_pixels_portable(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                                      std::uint64_t* marks)
{
    std::size_t same = 0;
    for (std::size_t x = 0; x < n; x += 64) {
        const std::size_t pixels = std::min<std::size_t>(64, n - x);
        std::uint64_t mark = 0;
        std::size_t i = 0;
        // Eight pixels at a time, their bits one by one only where one of them changed.
        for (; i + 8 <= pixels; i += 8) {
            const bool changed = nonzero_bytes(load_word(a + x + i) ^ load_word(b + x + i)) != 0;
            mark |= (changed ? marks_one_by_one(a + x + i, b + x + i, 8) : 0xFF) << i;
        }
        if (i < pixels) mark |= marks_one_by_one(a + x + i, b + x + i, pixels - i) << i;
        marks[x / 64] = mark;
        same += static_cast<std::size_t>(std::popcount(mark));
    }
    return same;
}

std::size_t encode_marked_skip_runs_portable(const std::uint8_t* current, const std::uint64_t* marks,
                                             std::size_t width, std::size_t lines, std::uint8_t* out)
{
    return encode_marked_with<PortableCopy>(current, marks, width, lines, out);
}

#if KRF_HAVE_SSE2

std::size_t count_same_pixels_sse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    // First as a plain wide compare, 64 pixels to a step, up to the first
    // step that holds a change: an unchanged line costs no more than that.
    std::size_t x = 0;
    while (n - x >= 64 && all_same64(a + x, b + x)) x += 64;
    std::size_t same = x;
    while (n - x >= 16) {
        // Four sets of sixteen byte counters, each step adding 1 (subtracting
        // the compare's -1) where the pixels agree: at most 252 steps of 64
        // pixels and then, at the end, three of 16, before psadbw sums them.
        const std::size_t steps = std::min<std::size_t>((n - x) / 64, 252);
        const __m128i zero = _mm_setzero_si128();
        __m128i lanes0 = zero, lanes1 = zero, lanes2 = zero, lanes3 = zero;
        for (std::size_t s = 0; s < steps; ++s, x += 64) {
            lanes0 = _mm_sub_epi8(lanes0, same16(a + x, b + x));
            lanes1 = _mm_sub_epi8(lanes1, same16(a + x + 16, b + x + 16));
            lanes2 = _mm_sub_epi8(lanes2, same16(a + x + 32, b + x + 32));
            lanes3 = _mm_sub_epi8(lanes3, same16(a + x + 48, b + x + 48));
        }
        if (n - x < 64)
            for (; n - x >= 16; x += 16) lanes0 = _mm_sub_epi8(lanes0, same16(a + x, b + x));
        same += sum_lanes(lanes0, lanes1, lanes2, lanes3);
    }
    for (; x < n; ++x) same += a[x] == b[x];
    return same;
}

std::size_t mark_same_pixels_sse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                                  std::uint64_t* marks)
{
    // A plain wide compare up to the first step of 64 that holds a change, as
    // in the count; then the marks and the count of every step together.
    std::size_t x = 0;
    for (; n - x >= 64 && all_same64(a + x, b + x); x += 64) marks[x / 64] = ~std::uint64_t{0};
    std::size_t same = x;
    while (n - x >= 64) {
        const std::size_t steps = std::min<std::size_t>((n - x) / 64, 255);
        const __m128i zero = _mm_setzero_si128();
        __m128i lanes0 = zero, lanes1 = zero, lanes2 = zero, lanes3 = zero;
        for (std::size_t s = 0; s < steps; ++s, x += 64) {
            const __m128i same0 = same16(a + x, b + x), same1 = same16(a + x + 16, b + x + 16);
            const __m128i same2 = same16(a + x + 32, b + x + 32), same3 = same16(a + x + 48, b + x + 48);
            lanes0 = _mm_sub_epi8(lanes0, same0);
            lanes1 = _mm_sub_epi8(lanes1, same1);
            lanes2 = _mm_sub_epi8(lanes2, same2);
            lanes3 = _mm_sub_epi8(lanes3, same3);
            marks[x / 64] = std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(same0))} |
                            std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(same1))} << 16 |
                            std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(same2))} << 32 |
                            std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(same3))} << 48;
        }
        same += sum_lanes(lanes0, lanes1, lanes2, lanes3);
    }
    if (x < n) {
        // The last window of fewer than 64 pixels.
        std::uint64_t mark = 0;
        std::size_t i = 0;
        for (; n - x - i >= 16; i += 16) mark |= std::uint64_t{same_mask16(a + x + i, b + x + i)} << i;
        mark |= marks_one_by_one(a + x + i, b + x + i, n - x - i) << i;
        marks[x / 64] = mark;
        same += count_bits(mark);
    }
    return same;
}

std::size_t encode_marked_skip_runs_sse2(const std::uint8_t* current, const std::uint64_t* marks, std::size_t width,
                                         std::size_t lines, std::uint8_t* out)
{
    return encode_marked_with<Sse2Copy>(current, marks, width, lines, out);
}

#endif

}  // namespace krfmake
