// The tests' double of a windowed host backend: it opens at once, keeps every
// picture it is shown (through the DAC, 0xRRGGBB) and the lines it was told
// changed, and gives the last one back as what the host shows. A file of its
// own and one line of the backends' table (platform/backends.cpp) are all it
// takes to be chosen by name.
#pragma once

#include <cstdint>
#include <vector>

#include "vpc.h"

struct DoubleShown {
    int width = 0, height = 0;
    std::vector<std::uint32_t> picture;
    bool all_changed = false;
    std::vector<VpcLines> changed;
};

struct DoubleRecord {
    int opened = 0, closed = 0, hidden = 0, polls = 0;
    std::vector<DoubleShown> shown;
};

extern DoubleRecord double_record;
