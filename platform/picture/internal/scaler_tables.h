// The scaler's tables and caches for one source size on one output size:
// made by scaler_prepare, read and reused by the render calls (scaler.cpp).
// No caller outside the scaler sets or reads them; the scaler's own tests
// read them to check which way a line is scaled, and set `portable` and
// clear `across` to compare the ways with one another.
#pragma once

#include <cstdint>
#include <vector>

#include "scaler.h"

// Source pixel j of an enlarged axis: output pixels [run_begin, run_begin +
// run_count) lie inside it; edge_weight > 0: the next output pixel mixes it
// with j + 1, whose share that is.
struct ScaleStep {
    std::uint32_t run_begin = 0;
    std::uint16_t run_count = 0;
    std::uint16_t edge_weight = 0;
};

struct ScalerTables {
    ScaleMode mode = ScaleMode::sharp;
    int source_w = 0, source_h = 0, output_w = 0, output_h = 0;
    int aspect_w = 0, aspect_h = 0;
    ScaleRect rect;
    ScaleAxis columns, rows;
    // An output row that straddles source rows, first made at the source's
    // width: the rows mixed in linear light, and its colours.
    std::vector<std::uint32_t> line_rgb;     // source_w
    std::vector<std::uint16_t> line_linear;  // 3 x source_w, planes red, green, blue
    std::vector<std::uint32_t> sums;         // 3 x source_w: a mix of more than two rows
    // Source rows decoded to linear light, in a ring of rows.most_taps slots.
    std::vector<std::uint16_t> decoded;      // slots x 3 x source_w
    std::vector<std::int32_t> decoded_row;   // the source row in each slot; -1: none
    // Per source row, the output rows that it reaches: [reach_begin, reach_end).
    std::vector<std::int32_t> reach_begin, reach_end;
    // Columns enlarged (every output pixel inside one source pixel or on the
    // edge of two): per source pixel, in order, its run and the edge after it.
    std::vector<ScaleStep> across;  // empty: the spans are walked instead
    int across_longest = 0;         // the longest run of the steps
    // Where no run is longer than 1 pixel, each output pixel picks its
    // colour from a line's run and edge colours side by side: source pixel
    // j's run colour at 2 j, its right edge's at 2 j + 1. Empty: the steps
    // are walked. The edge colours are made for the whole line at once, from
    // the weights of each source pixel's right edge as one pair (its own
    // share in the low half, the next pixel's in the high half; 0 for the
    // next: no edge): the mixed linear planes, then the colours.
    std::vector<std::uint32_t> edge_weights;    // source_w
    std::vector<std::uint16_t> edge_linear;     // 3 x source_w
    std::vector<std::uint16_t> across_pick;     // columns.size
    std::vector<std::uint32_t> across_colours;  // 2 x source_w
    std::vector<std::uint16_t> run_sources;     // the source pixels with a run, rising
    // The plain C++ path even where SSE2 is there (the tests compare both).
    bool portable = false;
};
