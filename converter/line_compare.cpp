// Counting identical pixels and forming skip-run packets, a word or a
// register of pixels at a time.
//
// Both forms read only the n pixels they are given. A count keeps one 8-bit
// counter per byte lane and sums the lanes before any of them can pass 255.
// The skip-run encoder forms each packet as write_skip_runs does: a skip
// phase that stops at the first changed pixel, a copy phase that stops at
// the first unchanged one, each at most 255 pixels and never past the end.
#include "line_compare.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if KRF_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace {

// Packet after packet over the n pixels; Scan::same_run and Scan::changed_run
// give the length of the stretch of unchanged and of changed pixels that
// starts at their first pixel, at most `limit` long, reading at most
// `available` pixels (available >= limit). Scan::copy_pixels copies `count`
// pixels, a whole word or register of them when the pixels are there to
// read (most copies are a few pixels long): it may write up to
// SKIP_RUNS_SCRATCH bytes past the copied ones.
template <class Scan>
std::size_t encode_skip_runs_with(const std::uint8_t* current, const std::uint8_t* previous, std::size_t n,
                                  std::uint8_t* out)
{
    std::uint8_t* at = out;
    std::size_t p = 0;
    while (p < n) {
        const std::size_t skip = Scan::same_run(current + p, previous + p, std::min<std::size_t>(255, n - p), n - p);
        p += skip;
        const std::size_t copy =
            Scan::changed_run(current + p, previous + p, std::min<std::size_t>(255, n - p), n - p);
        at[0] = static_cast<std::uint8_t>(skip);
        at[1] = static_cast<std::uint8_t>(copy);
        Scan::copy_pixels(at + 2, current + p, copy, n - p);
        at += 2 + copy;
        p += copy;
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

// The index of the first byte in memory order whose high bit `mask` sets.
std::size_t first_marked_byte(std::uint64_t mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

struct PortableScan {
    static void copy_pixels(std::uint8_t* to, const std::uint8_t* from, std::size_t count, std::size_t available)
    {
        if (count <= 8 && available >= 8)
            std::memcpy(to, from, 8);
        else if (count)
            std::memcpy(to, from, count);
    }

    static std::size_t same_run(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit,
                                std::size_t available)
    {
        std::size_t i = 0;
        for (; i < limit && i + 8 <= available; i += 8) {
            const std::uint64_t changed = nonzero_bytes(load_word(a + i) ^ load_word(b + i));
            if (changed) return std::min(limit, i + first_marked_byte(changed));
        }
        while (i < limit && a[i] == b[i]) ++i;
        return std::min(limit, i);
    }

    static std::size_t changed_run(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit,
                                   std::size_t available)
    {
        std::size_t i = 0;
        for (; i < limit && i + 8 <= available; i += 8) {
            const std::uint64_t same = nonzero_bytes(load_word(a + i) ^ load_word(b + i)) ^ HIGH;
            if (same) return std::min(limit, i + first_marked_byte(same));
        }
        while (i < limit && a[i] != b[i]) ++i;
        return std::min(limit, i);
    }
};

// ---------------------------------------------------------------- SSE2

#if KRF_HAVE_SSE2

__m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit i set where pixel i of the 16 agrees.
unsigned same_mask16(const std::uint8_t* a, const std::uint8_t* b)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(a), load16(b))));
}

// Bit i set where pixel i of the 64 agrees.
std::uint64_t same_mask64(const std::uint8_t* a, const std::uint8_t* b)
{
    return std::uint64_t{same_mask16(a, b)} | std::uint64_t{same_mask16(a + 16, b + 16)} << 16 |
           std::uint64_t{same_mask16(a + 32, b + 32)} << 32 | std::uint64_t{same_mask16(a + 48, b + 48)} << 48;
}

// Copies `count` pixels a register at a time while the pixels are there to
// read, the rest exactly: it may write up to 15 bytes past the copied ones.
void copy_pixels_wide(std::uint8_t* to, const std::uint8_t* from, std::size_t count, std::size_t available)
{
    std::size_t i = 0;
    for (; i < count && i + 16 <= available; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), load16(from + i));
    if (i < count) std::memcpy(to + i, from + i, count - i);
}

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

std::size_t encode_skip_runs_portable(const std::uint8_t* current, const std::uint8_t* previous, std::size_t n,
                                      std::uint8_t* out)
{
    return encode_skip_runs_with<PortableScan>(current, previous, n, out);
}

#if KRF_HAVE_SSE2

std::size_t count_same_pixels_sse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    // First as a plain wide compare, 64 pixels to a step, up to the first
    // step that holds a change: an unchanged line costs no more than that.
    std::size_t x = 0;
    for (; n - x >= 64; x += 64) {
        const __m128i agree =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load16(a + x), load16(b + x)),
                                        _mm_cmpeq_epi8(load16(a + x + 16), load16(b + x + 16))),
                          _mm_and_si128(_mm_cmpeq_epi8(load16(a + x + 32), load16(b + x + 32)),
                                        _mm_cmpeq_epi8(load16(a + x + 48), load16(b + x + 48))));
        if (_mm_movemask_epi8(agree) != 0xFFFF) break;
    }
    std::size_t same = x;
    const __m128i zero = _mm_setzero_si128();
    while (n - x >= 16) {
        // Four sets of sixteen byte counters, each step adding 1 (subtracting
        // the compare's -1) where the pixels agree: at most 252 steps of 64
        // pixels and then, at the end, three of 16, before psadbw sums them.
        const std::size_t steps = std::min<std::size_t>((n - x) / 64, 252);
        __m128i lanes0 = zero, lanes1 = zero, lanes2 = zero, lanes3 = zero;
        for (std::size_t s = 0; s < steps; ++s, x += 64) {
            lanes0 = _mm_sub_epi8(lanes0, _mm_cmpeq_epi8(load16(a + x), load16(b + x)));
            lanes1 = _mm_sub_epi8(lanes1, _mm_cmpeq_epi8(load16(a + x + 16), load16(b + x + 16)));
            lanes2 = _mm_sub_epi8(lanes2, _mm_cmpeq_epi8(load16(a + x + 32), load16(b + x + 32)));
            lanes3 = _mm_sub_epi8(lanes3, _mm_cmpeq_epi8(load16(a + x + 48), load16(b + x + 48)));
        }
        if (n - x < 64)
            for (; n - x >= 16; x += 16) lanes0 = _mm_sub_epi8(lanes0, _mm_cmpeq_epi8(load16(a + x), load16(b + x)));
        const __m128i sums = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(lanes0, zero), _mm_sad_epu8(lanes1, zero)),
                                           _mm_add_epi64(_mm_sad_epu8(lanes2, zero), _mm_sad_epu8(lanes3, zero)));
        same += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; x < n; ++x) same += a[x] == b[x];
    return same;
}

std::size_t encode_skip_runs_sse2(const std::uint8_t* current, const std::uint8_t* previous, std::size_t n,
                                  std::uint8_t* out)
{
    // The run as stretches of unchanged and of changed pixels, found 64
    // pixels at a time: the agreement bits of the 64, shifted by one against
    // themselves, mark where a stretch begins, and a bit scan per stretch
    // walks the marks. The packets then follow from the stretches alone: an
    // unchanged stretch passes 255 pixels to a packet of no copy until at
    // most 255 are left, which the next packet skips; a changed stretch is
    // copied 255 pixels to a packet.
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
            copy_pixels_wide(at + 2, current + first, copy, n - first);
            at += 2 + copy;
            first += copy;
            length -= copy;
            skip = 0;
        }
    };

    if (n == 0) return 0;
    bool same = current[0] == previous[0];  // the kind of the stretch in hand
    std::size_t first = 0;                  // and its first pixel
    std::uint64_t last_bit = same;          // the agreement of the pixel before the window
    for (std::size_t window = 0; window < n; window += 64) {
        const std::size_t pixels = std::min<std::size_t>(64, n - window);
        std::uint64_t agree = 0;
        if (pixels == 64) {
            agree = same_mask64(current + window, previous + window);
        } else {
            std::size_t i = 0;
            for (; i + 16 <= pixels; i += 16)
                agree |= std::uint64_t{same_mask16(current + window + i, previous + window + i)} << i;
            for (; i < pixels; ++i) agree |= std::uint64_t{current[window + i] == previous[window + i]} << i;
        }
        const std::uint64_t in_window = pixels == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pixels) - 1;
        std::uint64_t starts = (agree ^ ((agree << 1) | last_bit)) & in_window;
        while (starts) {
            const std::size_t start = window + static_cast<std::size_t>(std::countr_zero(starts));
            starts &= starts - 1;
            stretch_ends(same, first, start);
            same = !same;
            first = start;
        }
        last_bit = agree >> 63;
    }
    stretch_ends(same, first, n);
    if (skip) {
        at[0] = static_cast<std::uint8_t>(skip);
        at[1] = 0;
        at += 2;
    }
    return static_cast<std::size_t>(at - out);
}

#endif
