// What the export's tests and the video writer's tests share: the pictures
// and palettes they write, the colours a video shows for an image, the frames
// ffmpeg reads back, and the names left in a folder.
//
// repeating_palette   256 entries of 6-bit values that repeat every colour
//                     four times (entry e and e + 64 look alike), which trips
//                     encoders that collapse repeated colours.
// seeded_picture      width x height palette indices, a different pattern
//                     for each seed.
// widened             a 6-bit palette of 768 bytes as 8-bit values, as the
//                     DAC shows it (v << 2 | v >> 4).
// rgb_of              an image's pixels in its palette's colours: red,
//                     green, blue, row after row.
// decoded_pictures    every frame ffmpeg decodes, as RGB, at its timestamp;
//                     the test fails unless ffmpeg reads the file without a
//                     complaint.
// folder_entries      the names in a folder, sorted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krf_reader.h"
#include "peers.h"

std::vector<std::uint8_t> repeating_palette();
std::vector<std::uint8_t> seeded_picture(int seed, int width, int height);
std::vector<std::uint8_t> widened(const std::vector<std::uint8_t>& palette6);
std::vector<std::uint8_t> rgb_of(const KrfImage& image);
std::vector<Picture> decoded_pictures(const std::string& file, int width, int height);
std::vector<std::string> folder_entries(const std::string& folder);
