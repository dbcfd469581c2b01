// The frame encoder's loops over pixels (line_compare.cpp): the comparison
// of current_frame with previous_frame and the skip-run encoder, both at the
// speed at which memory delivers the two frames.
//
// Each comes in a portable form, eight pixels to a 64-bit word, and on x86-64
// in an SSE2 form, sixteen pixels to a register; SSE2 is part of every
// x86-64 processor, so no run-time check chooses between them. The plain name
// is the form for the machine built for; tests run both over the same pixels.
//
//   count_same_pixels  the number of places at which two stretches of n
//                      pixels hold the same value; n of n: unchanged.
//   mark_same_pixels   the same count, and beside it the agreement marks of
//                      the n pixels: bit x % 64 of marks[x / 64] set where
//                      pixel x agrees, the bits past n clear, in
//                      same_marks_words(n) words.
//   encode_marked_skip_runs
//                      the skip-run stream of `lines` whole lines of `width`
//                      pixels from `current` on, packet for packet as
//                      write_skip_runs forms it against the pixels before the
//                      change, taken from each line's agreement marks
//                      (same_marks_words(width) words to a line, one line
//                      after the other) instead of from those pixels; into a
//                      buffer of at least skip_runs_capacity(width * lines)
//                      bytes; returns its length.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#define KRF_HAVE_SSE2 1
#else
#define KRF_HAVE_SSE2 0
#endif

namespace krfmake {

// Room for the stream of n pixels, comfortably above its bound of 1.5 n + 2
// bytes (no packet takes more than twice the pixels it covers, but for a
// first packet of one changed pixel), and for the scratch bytes that the
// encoder may write past a packet's pixels.
inline constexpr std::size_t SKIP_RUNS_SCRATCH = 16;
constexpr std::size_t skip_runs_capacity(std::size_t n) { return 2 * n + 2 + SKIP_RUNS_SCRATCH; }

// The words of agreement marks that n pixels take.
constexpr std::size_t same_marks_words(std::size_t n) { return (n + 63) / 64; }

std::size_t count_same_pixels_portable(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
std::size_t mark_same_pixels_portable(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                                      std::uint64_t* marks);
std::size_t encode_marked_skip_runs_portable(const std::uint8_t* current, const std::uint64_t* marks,
                                             std::size_t width, std::size_t lines, std::uint8_t* out);

#if KRF_HAVE_SSE2
std::size_t count_same_pixels_sse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
std::size_t mark_same_pixels_sse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                                  std::uint64_t* marks);
std::size_t encode_marked_skip_runs_sse2(const std::uint8_t* current, const std::uint64_t* marks, std::size_t width,
                                         std::size_t lines, std::uint8_t* out);
#endif

inline std::size_t count_same_pixels(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
#if KRF_HAVE_SSE2
    return count_same_pixels_sse2(a, b, n);
#else
    return count_same_pixels_portable(a, b, n);
#endif
}

inline std::size_t mark_same_pixels(const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                                    std::uint64_t* marks)
{
#if KRF_HAVE_SSE2
    return mark_same_pixels_sse2(a, b, n, marks);
#else
    return mark_same_pixels_portable(a, b, n, marks);
#endif
}

inline std::size_t encode_marked_skip_runs(const std::uint8_t* current, const std::uint64_t* marks,
                                           std::size_t width, std::size_t lines, std::uint8_t* out)
{
#if KRF_HAVE_SSE2
    return encode_marked_skip_runs_sse2(current, marks, width, lines, out);
#else
    return encode_marked_skip_runs_portable(current, marks, width, lines, out);
#endif
}

}  // namespace krfmake
