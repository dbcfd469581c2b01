// The display modes that a KRF file is played in, smallest first: the -F
// digits of krfshow, the mode numbers it switches to, and so the largest
// animation that any program of the house accepts.
#pragma once

#include <cstdint>

struct DisplayMode {
    char digit;             // the -F digit
    std::uint16_t number;   // the mode number passed to set_graphics_mode
    std::int32_t width;
    std::int32_t height;
};

inline constexpr DisplayMode display_modes[] = {
    {'1', 0x001, 320, 200},
    {'2', 0x100, 640, 400},
    {'3', 0x101, 640, 480},
    {'4', 0x103, 800, 600},
    {'5', 0x105, 1024, 768},
};

// The largest mode holds every animation that a smaller one holds.
inline constexpr DisplayMode largest_display_mode = display_modes[sizeof display_modes / sizeof display_modes[0] - 1];

// The message for an animation that no mode holds; it names the largest mode.
inline constexpr char unsupported_resolution[] = "Unsupported resolution. Only up to 1024x768 supported";
static_assert(largest_display_mode.width == 1024 && largest_display_mode.height == 768,
              "unsupported_resolution names the largest mode");

// The first mode of the table that holds width x height, or nullptr.
constexpr const DisplayMode* display_mode_holding(std::int32_t width, std::int32_t height)
{
    for (const DisplayMode& mode : display_modes)
        if (mode.width >= width && mode.height >= height) return &mode;
    return nullptr;
}
