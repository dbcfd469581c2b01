// The rectangle of a picture that changed since the one before it, for the
// own GIF and APNG writers (gif_writer.cpp, png_writer.cpp): both store a
// frame after the first as that rectangle over the frame before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

struct ChangedArea {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; right < left: nothing changed
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The smallest rectangle that holds every pixel whose RGB colour (3 bytes)
// differs between `before` and `after`, both width x height; the top left
// pixel alone where none does, since a frame holds at least one pixel.
inline ChangedArea changed_area(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after, int width,
                                int height)
{
    ChangedArea area{width, height, -1, -1};
    const std::size_t stride = 3 * std::size_t(width);
    for (int y = 0; y < height; ++y) {
        const std::size_t line = std::size_t(y) * stride;
        if (std::memcmp(&after[line], &before[line], stride) == 0) continue;
        area.top = std::min(area.top, y);
        area.bottom = y;
        int x0 = 0, x1 = width - 1;
        while (std::memcmp(&after[line + 3 * x0], &before[line + 3 * x0], 3) == 0) ++x0;
        while (std::memcmp(&after[line + 3 * x1], &before[line + 3 * x1], 3) == 0) --x1;
        area.left = std::min(area.left, x0);
        area.right = std::max(area.right, x1);
    }
    if (area.right < 0) area = {0, 0, 0, 0};
    return area;
}
