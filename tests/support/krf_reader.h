// Reads a whole KRF file into its records and replays them into frames, for
// tests and benchmarks: what a KRF file means (records, blocks, skip_lines,
// kinds and decoded pixels), independent of the LZO bytes the compressor chose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "krf.h"

struct KrfBlock {
    BlockHeader header;
    std::vector<std::uint8_t> payload;
};

struct KrfRecord {
    RecordHeader header;
    std::vector<std::uint8_t> palette;  // palette records: 768 bytes
    std::vector<KrfBlock> blocks;       // image records
};

struct KrfFile {
    AnimHeader header;
    std::vector<KrfRecord> records;
};

// Parses `bytes`; on any fault (bad magic, version, type, kind, a file that
// ends early or has bytes left over) returns nullopt and says why in `error`.
std::optional<KrfFile> parse_krf(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

// One image as the player shows it after an image record: the frame and the
// palette in force.
struct KrfImage {
    std::vector<std::uint8_t> pixels;   // width x height
    std::vector<std::uint8_t> palette;  // 768 bytes, 6-bit values
};

// Replays every image record over a frame that starts all 0 (palette all 0),
// decoding LZO blocks with lzo1c_decompress_safe and skip blocks with a
// reading of its own (not krfshow's apply_skip_runs). Returns nullopt (with `error`) when a block does not decode
// to whole lines inside the frame.
std::optional<std::vector<KrfImage>> replay_krf(const KrfFile& file, std::string* error = nullptr);

std::vector<std::uint8_t> read_file_bytes(const std::string& path);
