// The VGA BIOS on interrupt 0x10 (VBE functions, AH = 0x4F, go to
// vbe_bios.cpp).
//
//   AH = 0x00    set mode AL (0x03 text, 0x13 320 x 200 x 256; bit 7: keep memory)
//   AX = 0x1130  font information: CX = character height, DL = rows - 1, ES:BP font
//   AX = 0x1112  load the 8 x 8 font into block 0: 50 text rows
// Every mode set (VBE's too) reloads the DAC with the VGA BIOS's palette
// (entries 248 to 255 black), clears video memory (the text screen in text
// mode) unless asked not to, and presents at once.
#include "vpc_internal.h"

Video video;

namespace {

constexpr std::uint32_t TEXT_SCREEN = 0xB8000;

// The VGA BIOS's 256-colour palette: 16 EGA colours, 16 greys, nine colour
// circles, then black.
void load_bios_palette()
{
    static const std::uint8_t ega[16][3] = {
        {0, 0, 0}, {0, 0, 42}, {0, 42, 0}, {0, 42, 42}, {42, 0, 0}, {42, 0, 42}, {42, 21, 0}, {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    static const std::uint8_t levels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}, {0, 7, 14, 21, 28}, {14, 17, 21, 24, 28},
        {20, 22, 24, 26, 28}, {0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}};
    // Which level each of red, green, blue takes at the 24 steps of a circle.
    static const std::uint8_t circle[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    auto& dac = vga_dac.entries;
    for (int i = 0; i < 16; ++i) dac[i] = {ega[i][0], ega[i][1], ega[i][2]};
    for (int i = 0; i < 16; ++i) dac[16 + i] = {greys[i], greys[i], greys[i]};
    for (int c = 0; c < 9; ++c)
        for (int s = 0; s < 24; ++s)
            dac[32 + c * 24 + s] = {levels[c][circle[s][0]], levels[c][circle[s][1]], levels[c][circle[s][2]]};
    for (int i = 248; i < 256; ++i) dac[i] = {};
}

void clear_text_screen()
{
    for (std::uint32_t i = 0; i < 80 * 50; ++i) {
        conventional_memory[TEXT_SCREEN + 2 * i] = ' ';
        conventional_memory[TEXT_SCREEN + 2 * i + 1] = 0x07;
    }
}

}  // namespace

void vga_bios_reset()
{
    clear_text_screen();
    load_bios_palette();
    video.mode = VpcMode{};
    video.text_rows = vpc.config.text_rows == 50 ? 50 : 25;
}

void enter_text_mode(bool keep_memory)
{
    if (vpc.hooks.mode_setting) vpc.hooks.mode_setting(VpcMode{});
    video.mode = VpcMode{};
    video.text_rows = 25;
    if (!keep_memory) clear_text_screen();
    load_bios_palette();
    present_point(true);
}

void enter_graphics_mode(std::uint16_t number, std::uint16_t width, std::uint16_t height, std::uint16_t bytes_per_line,
                         bool linear, bool keep_memory)
{
    const VpcMode mode{false, number, linear, width, height, bytes_per_line};
    if (vpc.hooks.mode_setting) vpc.hooks.mode_setting(mode);
    video.mode = mode;
    if (!keep_memory) video_memory.clear();
    load_bios_palette();
    present_point(true);
}

void video_bios(Registers& regs, SegmentRegisters& segs)
{
    const auto ax = static_cast<std::uint16_t>(regs.eax);
    const auto ah = static_cast<std::uint8_t>(ax >> 8);
    if (ah == 0x4F) return vbe_bios_function(regs, segs);
    if (ah == 0x00) {
        const std::uint8_t mode = ax & 0x7F;
        const bool keep = ax & 0x80;
        if (mode == 0x03) enter_text_mode(keep);
        if (mode == 0x13) enter_graphics_mode(0x13, 320, 200, 320, false, keep);
        return;
    }
    if (ax == 0x1130) {
        const bool tall = video.text_rows == 25;
        set16(regs.ecx, tall ? 16 : 8);
        regs.edx = (regs.edx & 0xFFFFFF00u) | static_cast<std::uint8_t>(video.text_rows - 1);
        segs.es = ROM_SEGMENT;
        return;
    }
    if (ax == 0x1112) {
        if (video.mode.text_mode) video.text_rows = 50;
        return;
    }
}

VpcMode vpc_mode() { return video.mode; }
std::uint8_t vpc_text_rows() { return video.text_rows; }
