// Fixtures of the krfinfo tests, built by code: small KRF files, a generated
// FLC animation, and the krfmake program run on a source file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flic_writer.h"
#include "inspect.h"
#include "krf.h"
#include "krf_reader.h"
#include "krf_writer.h"
#include "peers.h"
#include "temp_dir.h"

using Bytes = std::vector<std::uint8_t>;
using namespace krfinfo;

// krfinfo's verdict on bytes, through a file as the program reads it.
inline KrfInfo inspect_bytes(const Bytes& bytes)
{
    std::FILE* file = std::tmpfile();
    if (!file) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    KrfInfo info = inspect_krf(file);
    std::fclose(file);
    return info;
}

inline Bytes grey_palette()
{
    Bytes palette(PALETTE_SIZE);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>((i / 3) % 64);
    return palette;
}

inline Bytes pattern(std::size_t pixels, int seed)
{
    Bytes frame(pixels);
    for (std::size_t i = 0; i < pixels; ++i) frame[i] = static_cast<std::uint8_t>(i * (seed + 3) + seed * 17);
    return frame;
}

// 8 x 4 pixels, delay 10. Every damaged file starts with this palette
// record, so that its faulty record is record 1 at byte 788 and the record's
// first block header is at byte 791.
inline constexpr std::uint16_t W = 8, H = 4;
inline constexpr std::size_t PIXELS = W * H;
inline constexpr std::uint64_t RECORD_1 = ANIM_HEADER_SIZE + RECORD_HEADER_SIZE + PALETTE_SIZE;
inline constexpr std::uint64_t BLOCK_1 = RECORD_1 + RECORD_HEADER_SIZE;

inline KrfBuilder with_palette(int version = 2)
{
    KrfBuilder krf(version, W, H, 10);
    krf.palette(grey_palette());
    return krf;
}

// A palette, a whole first frame, a frame of two skip blocks (version 2) or
// LZO blocks (version 1) with a line between them, and an empty image.
inline Bytes sound_file(int version)
{
    KrfBuilder krf = with_palette(version);
    Bytes previous(PIXELS, 0), current = pattern(PIXELS, 0);
    krf.image_from(previous, current);
    previous = current;
    current[0 * W + 2] ^= 1;
    current[2 * W + 5] ^= 1;
    krf.image_from(previous, current, version == 2);
    krf.image({});
    return krf.bytes();
}

// krfmake's KRF of `source`, with `options`; empty when the conversion failed.
inline Bytes krfmake(const std::string& source, const std::vector<std::string>& options = {})
{
    TempDir dir;
    std::vector<std::string> argv = {KRFMAKE_PATH, source, dir.path("a.krf")};
    argv.insert(argv.end(), options.begin(), options.end());
    if (run_process(argv).exit_code != 0) return {};
    return read_file_bytes(dir.path("a.krf"));
}

// A generated animation with moving content and a palette that changes every
// fourth frame, written as an FLC file.
inline Bytes generated_flc(int width, int height, int frames = 10)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<FlicImage> images;
    for (int f = 0; f < frames; ++f) {
        FlicImage image{Bytes(pixels), Bytes(FLIC_PALETTE_SIZE)};
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::size_t x = i % width, y = i / width;
            image.pixels[i] = static_cast<std::uint8_t>((x + 3 * f) / 5 % 16 + (y > static_cast<std::size_t>(f * 3 % height) ? 16 : 0));
        }
        for (std::size_t e = 0; e < image.palette.size(); ++e)
            image.palette[e] = static_cast<std::uint8_t>((e + f / 4 * 5) % 64 * 4);
        images.push_back(std::move(image));
    }
    return flic_build(flic_animation(FLIC_TYPE_FLC, width, height, 40, images, true));
}
