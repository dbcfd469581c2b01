// Animations that krfmake_bench makes for itself, beside the samples: 640 x
// 480 FLC files of the kinds a user brings (the samples hold none of that
// size with more than a few frames), built by the project's FLI/FLC writer.
//
//   bench_animations  every such animation, named, as the bytes of its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchAnimation {
    std::string name;  // a file name, ending in .flc
    std::vector<std::uint8_t> bytes;
};

// Deterministic: the same bytes on every call and every machine.
std::vector<BenchAnimation> bench_animations();
