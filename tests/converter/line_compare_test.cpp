// The frame encoder's pixel loops, each form that this machine builds (the
// portable one always, SSE2 on x86-64) over the same pixels: counts and
// agreement marks against a plain loop, skip-run streams formed from the
// marks against write_skip_runs over the pixels.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "line_compare.h"
#include "skip_runs.h"

using namespace krfmake;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PixelPath {
    const char* name;
    std::size_t (*count_same)(const std::uint8_t*, const std::uint8_t*, std::size_t);
    std::size_t (*mark_same)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint64_t*);
    std::size_t (*encode_marked)(const std::uint8_t*, const std::uint64_t*, std::size_t, std::size_t,
                                 std::uint8_t*);
};

void PrintTo(const PixelPath& path, std::ostream* out) { *out << path.name; }

const PixelPath pixel_paths[] = {
    {"portable", count_same_pixels_portable, mark_same_pixels_portable, encode_marked_skip_runs_portable},
#if KRF_HAVE_SSE2
    {"sse2", count_same_pixels_sse2, mark_same_pixels_sse2, encode_marked_skip_runs_sse2},
#endif
};

// Two stretches of pixels, each the last bytes of its own allocation (so that
// a read past the end is one past the allocation), starting `offset` bytes in
// (so that loads fall across every alignment).
struct PixelPair {
    PixelPair(std::size_t n, std::size_t offset) : offset_(offset), current_(offset + n), previous_(offset + n) {}
    std::uint8_t* current() { return current_.data() + offset_; }
    std::uint8_t* previous() { return previous_.data() + offset_; }
    std::size_t size() const { return current_.size() - offset_; }

private:
    std::size_t offset_;
    Bytes current_, previous_;
};

std::size_t plain_same_count(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    std::size_t same = 0;
    for (std::size_t i = 0; i < n; ++i) same += a[i] == b[i];
    return same;
}

Bytes reference_stream(const std::uint8_t* current, const std::uint8_t* previous, std::size_t n)
{
    Bytes stream;
    write_skip_runs(std::span<const std::uint8_t>(current, n), std::span<const std::uint8_t>(previous, n),
                    [&](std::span<const std::uint8_t> packet) {
                        stream.insert(stream.end(), packet.begin(), packet.end());
                    });
    return stream;
}

std::vector<std::uint64_t> plain_marks(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    std::vector<std::uint64_t> marks(same_marks_words(n));
    for (std::size_t i = 0; i < n; ++i) marks[i / 64] |= std::uint64_t{a[i] == b[i]} << (i % 64);
    return marks;
}

// The stream of `lines` lines of `width` pixels, each line marked by the
// path, then encoded from the marks.
Bytes stream_of(const PixelPath& path, PixelPair& pixels, std::size_t width, std::size_t lines)
{
    const std::size_t words = same_marks_words(width);
    std::vector<std::uint64_t> marks(words * lines);
    for (std::size_t y = 0; y < lines; ++y)
        path.mark_same(pixels.current() + y * width, pixels.previous() + y * width, width, marks.data() + y * words);
    // Exactly the capacity the encoder is promised, so that a write past it
    // is a write past the allocation.
    Bytes out(skip_runs_capacity(width * lines));
    out.resize(path.encode_marked(pixels.current(), marks.data(), width, lines, out.data()));
    return out;
}

Bytes stream_of(const PixelPath& path, PixelPair& pixels) { return stream_of(path, pixels, pixels.size(), 1); }

// Previous pixels at random; current ones the same or changed in stretches
// whose lengths lie around the limits that matter: the word and the
// register, and a packet's 255.
void fill_stretches(PixelPair& pixels, std::mt19937& random, unsigned change_odds)
{
    static const std::size_t lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 254, 255, 256, 257, 511, 700};
    bool changed = random() % 100 < change_odds;
    for (std::size_t i = 0; i < pixels.size();) {
        const std::size_t stretch = std::min(lengths[random() % std::size(lengths)], pixels.size() - i);
        for (std::size_t end = i + stretch; i < end; ++i) {
            pixels.previous()[i] = static_cast<std::uint8_t>(random());
            pixels.current()[i] = changed ? static_cast<std::uint8_t>(pixels.previous()[i] ^ (1 + random() % 255))
                                          : pixels.previous()[i];
        }
        changed = random() % 100 < change_odds;
    }
}

class PixelLoops : public testing::TestWithParam<PixelPath> {};

TEST_P(PixelLoops, RandomLinesGiveThePlainCountsAndTheSameRuns)
{
    const PixelPath& path = GetParam();
    std::mt19937 random(13);
    static const std::size_t sizes[] = {1, 7, 8, 15, 16, 17, 31, 32, 33, 73, 255, 256, 257, 320, 360, 640, 720,
                                        1024, 8160, 8161, 3 * 640, 16 * 720 + 5};
    for (std::size_t n : sizes)
        for (unsigned change_odds : {0u, 3u, 30u, 70u, 100u})
            for (std::size_t offset : {0u, 1u, 5u, 15u}) {
                PixelPair pixels(n, offset);
                fill_stretches(pixels, random, change_odds);
                SCOPED_TRACE(testing::Message() << "n " << n << ", odds " << change_odds << ", offset " << offset);
                const std::size_t plain = plain_same_count(pixels.current(), pixels.previous(), n);
                EXPECT_EQ(path.count_same(pixels.current(), pixels.previous(), n), plain);
                std::vector<std::uint64_t> marks(same_marks_words(n));
                EXPECT_EQ(path.mark_same(pixels.current(), pixels.previous(), n, marks.data()), plain);
                EXPECT_EQ(marks, plain_marks(pixels.current(), pixels.previous(), n));
                const Bytes stream = stream_of(path, pixels);
                EXPECT_EQ(stream, reference_stream(pixels.current(), pixels.previous(), n));
                EXPECT_LE(stream.size(), n + n / 2 + 2);
            }
}

TEST_P(PixelLoops, LinesExactlyAtTheSkipPercentageAndJustBelowIt)
{
    const PixelPath& path = GetParam();
    std::mt19937 random(29);
    for (std::size_t width : {1u, 3u, 20u, 73u, 320u, 360u, 640u, 720u, 1024u})
        for (std::size_t threshold : {0u, 1u, 33u, 50u, 79u, 80u, 81u, 99u, 100u}) {
            // The fewest same pixels whose percentage (fraction dropped) reaches the threshold.
            const std::size_t at_threshold = (threshold * width + 99) / 100;
            for (std::size_t same : {at_threshold, at_threshold - 1}) {
                if (same > width) continue;  // at_threshold 0 has no line below it
                PixelPair pixels(width, 0);
                for (std::size_t x = 0; x < width; ++x) {
                    pixels.previous()[x] = static_cast<std::uint8_t>(random());
                    pixels.current()[x] = static_cast<std::uint8_t>(pixels.previous()[x] + 1);
                }
                for (std::size_t placed = 0; placed < same;) {
                    const std::size_t x = random() % width;
                    if (pixels.current()[x] == pixels.previous()[x]) continue;
                    pixels.current()[x] = pixels.previous()[x];
                    ++placed;
                }
                SCOPED_TRACE(testing::Message()
                             << "width " << width << ", threshold " << threshold << ", same " << same);
                const std::size_t count = path.count_same(pixels.current(), pixels.previous(), width);
                EXPECT_EQ(count, same);
                std::vector<std::uint64_t> marks(same_marks_words(width));
                EXPECT_EQ(path.mark_same(pixels.current(), pixels.previous(), width, marks.data()), same);
                EXPECT_EQ(count * 100 / width >= threshold, same == at_threshold);
                EXPECT_EQ(stream_of(path, pixels), reference_stream(pixels.current(), pixels.previous(), width));
            }
        }
}

TEST_P(PixelLoops, RunsOfSeveralLinesCarryStretchesOverLineEnds)
{
    // Widths on both sides of a window of 64, so that a line's last window is
    // short and the next line's marks start a word of their own.
    const PixelPath& path = GetParam();
    std::mt19937 random(41);
    for (std::size_t width : {1u, 5u, 63u, 64u, 65u, 100u, 160u, 320u, 360u, 720u})
        for (std::size_t lines : {1u, 2u, 3u, 7u})
            for (unsigned change_odds : {0u, 10u, 50u, 90u, 100u}) {
                PixelPair pixels(width * lines, 0);
                fill_stretches(pixels, random, change_odds);
                SCOPED_TRACE(testing::Message()
                             << "width " << width << ", lines " << lines << ", odds " << change_odds);
                EXPECT_EQ(stream_of(path, pixels, width, lines),
                          reference_stream(pixels.current(), pixels.previous(), width * lines));
            }
}

TEST_P(PixelLoops, LongestLinesAllSameOrAllChanged)
{
    // Enough pixels for every byte counter to be summed many times over.
    const PixelPath& path = GetParam();
    const std::size_t n = 65535;
    for (bool changed : {false, true}) {
        PixelPair pixels(n, 3);
        for (std::size_t i = 0; i < n; ++i) {
            pixels.previous()[i] = static_cast<std::uint8_t>(i * 7);
            pixels.current()[i] = static_cast<std::uint8_t>(i * 7 + (changed ? 1 : 0));
        }
        EXPECT_EQ(path.count_same(pixels.current(), pixels.previous(), n), changed ? 0 : n);
        std::vector<std::uint64_t> marks(same_marks_words(n));
        EXPECT_EQ(path.mark_same(pixels.current(), pixels.previous(), n, marks.data()), changed ? 0 : n);
        EXPECT_EQ(stream_of(path, pixels), reference_stream(pixels.current(), pixels.previous(), n));
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, PixelLoops, testing::ValuesIn(pixel_paths),
                         [](const testing::TestParamInfo<PixelPath>& info) { return std::string(info.param.name); });

}  // namespace
