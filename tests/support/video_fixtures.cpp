/*
 * Makes palettes and pictures by formula, so that a test can compute the expected pixels again,
 * and turns decoded files and folders into values it can compare.
 */
#include "video_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using Bytes = std::vector<std::uint8_t>;

// Entries 1 and 65 are both 1, 5, 62, for example, since 64 * 5 is itself a multiple of 64.
Bytes repeating_palette()
{
    Bytes p(768);
    for (int e = 0; e < 256; ++e) {
        p[3 * e] = static_cast<std::uint8_t>(e % 64);
        p[3 * e + 1] = static_cast<std::uint8_t>((e * 5) % 64);
        p[3 * e + 2] = static_cast<std::uint8_t>(63 - e % 64);
    }
    return p;
}

Bytes seeded_picture(int seed, int width, int height)
{
    Bytes frame(width * height);
    for (int i = 0; i < width * height; ++i)
        frame[i] = static_cast<std::uint8_t>((i % width) * (seed + 3) + (i / width) * 17 + seed * 41);
    return frame;
}

Bytes widened(const Bytes& palette6)
{
    Bytes out(768);
    for (int i = 0; i < 768; ++i) {
        // The mask drops the two high bits; copying the top two of the six to the bottom makes 63
        // give 255 and 32 give 130, not 252 and 128.
        const std::uint8_t v = palette6[i] & 63;
        out[i] = static_cast<std::uint8_t>(v << 2 | v >> 4);
    }
    return out;
}

Bytes rgb_of(const KrfImage& image)
{
    const Bytes palette = widened(image.palette);
    Bytes rgb;
    rgb.reserve(3 * image.pixels.size());
    for (std::uint8_t p : image.pixels) rgb.insert(rgb.end(), palette.begin() + 3 * p, palette.begin() + 3 * p + 3);
    return rgb;
}

std::vector<Picture> decoded_pictures(const std::string& file, int width, int height)
{
    DecodedVideo video = ffmpeg_pictures(file, width, height);
    // EXPECT_EQ does not return, so the pictures still reach the caller after a complaint.
    EXPECT_EQ(video.errors, "") << file;
    return std::move(video.pictures);
}

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}
