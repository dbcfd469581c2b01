// Display modes and palette.
//
// Mode 1 is BIOS mode 0x13 through interrupt 0x10 in protected mode (no VBE
// call, so it works without a VBE BIOS). The VESA modes go through the VBE
// BIOS by way of the real-mode call layer: detection (0x4F00, with the
// VORTEX rule), the mode's information (0x4F01), the mode set (0x4F02 with
// bit 14 when ModeAttributes bit 7 offers a linear frame buffer), window A
// and the frame buffer mapped once per run, the protected-mode table (0x4F0A)
// and default_palette loaded. A VBE function succeeds only with AX = 0x004F.
//
// DAC ports: 0x3C8 write index, 0x3C9 data (red, green, blue), 0x3DA input
// status (bit 3: vertical retrace); port 0x80 is read as a short delay.
#include "display.h"

#include <array>
#include <cstring>
#include <strings.h>
#include <vector>

#include "byte_io.h"
#include "dos.h"
#include "real_mode.h"

std::uint8_t screen_linear = 0;
// Meaningful only while screen_linear is 1: a windowed VESA mode leaves this pointer as it was.
std::uint8_t* screen_base = nullptr;
std::uint16_t screen_width = 0, screen_height = 0;

namespace {

constexpr std::uint16_t VBE_OK = 0x004F;
constexpr std::uint16_t MODE_LINEAR = 0x4000;
constexpr std::uint16_t MODE_KEEP_MEMORY = 0x8000;
constexpr std::uint16_t ATTRIBUTE_SUPPORTED = 0x0001;
constexpr std::uint16_t ATTRIBUTE_LINEAR = 0x0080;
constexpr std::uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr std::uint16_t DAC_DATA = 0x3C9;
constexpr std::uint16_t INPUT_STATUS = 0x3DA;
constexpr std::uint16_t DELAY_PORT = 0x80;
constexpr std::uint32_t OEM_STRING_ROOM = 256;

// The fields of a ModeInfoBlock that this module reads.
struct ModeInfo {
    std::uint16_t ModeAttributes = 0;
    std::uint16_t WinASegment = 0;
    std::uint16_t XResolution = 0;
    std::uint16_t YResolution = 0;
    std::uint8_t BitsPerPixel = 0;
    std::uint32_t PhysBasePtr = 0;
};

// 0 means no VBE BIOS answered. Values from 0x0200 up select the 0x4F0A table or function 0x4F09
// for palette loads; lower ones select direct DAC writes.
std::uint16_t vbe_version;
std::uint8_t text_mode_50_lines;
// This mapping and lfb_address are made by the first mode that needs them and reused by later mode
// sets until display_reset_state clears them.
std::uint8_t* window_a_address;
std::uint8_t* lfb_address;
std::vector<std::uint8_t> pm_table;     // copy of the 0x4F0A table; empty: none
const std::uint8_t* pm_palette_entry;   // inside pm_table, or nullptr

// The block is read strictly in order, so each skip depends on the fields before it. The fields
// lie at byte offsets 0, 8, 18, 20, 25 and 40.
ModeInfo decode_mode_info(std::span<const std::uint8_t> block)
{
    ModeInfo info;
    ByteReader r(block);
    info.ModeAttributes = r.u16();
    r.skip(6);
    info.WinASegment = r.u16();
    r.skip(8);
    info.XResolution = r.u16();
    info.YResolution = r.u16();
    r.skip(3);
    info.BitsPerPixel = r.u8();
    r.skip(14);
    info.PhysBasePtr = r.u32();
    return info;
}

// default_palette: blue, green, red, 0 per entry, 8-bit components four times
// the DAC value. 16 EGA colours, 16 greys, nine colour circles of 24 entries
// (blue, magenta, red, yellow, green, cyan), then entries 8 to 15 again.
std::array<std::uint8_t, 1024> make_default_palette()
{
    static const std::uint8_t ega[16][3] = {
        {0, 0, 0}, {0, 0, 42}, {0, 42, 0}, {0, 42, 42}, {42, 0, 0}, {42, 0, 42}, {42, 21, 0}, {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    // Each row gives one circle's five DAC levels, weakest first; the entries of `circle` are
    // indices from 0 to 4 into such a row, not colour values.
    static const std::uint8_t levels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}, {0, 7, 14, 21, 28}, {14, 17, 21, 24, 28},
        {20, 22, 24, 26, 28}, {0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}};
    static const std::uint8_t circle[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    std::array<std::uint8_t, 1024> palette{};
    // Components are at most 63, so four times the value is at most 252 and fits the byte.
    auto set = [&](int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        palette[4 * index + 0] = static_cast<std::uint8_t>(blue * 4);
        palette[4 * index + 1] = static_cast<std::uint8_t>(green * 4);
        palette[4 * index + 2] = static_cast<std::uint8_t>(red * 4);
        palette[4 * index + 3] = 0;
    };
    for (int i = 0; i < 16; ++i) set(i, ega[i][0], ega[i][1], ega[i][2]);
    for (int i = 0; i < 16; ++i) set(16 + i, greys[i], greys[i], greys[i]);
    // Circle 0, step 1 is {1, 0, 4}: red 16, green 0, blue 63, stored at entry 33 as 252, 0, 64,
    // 0. The last step of circle 8 lands on entry 247, just before the repeated EGA colours.
    for (int c = 0; c < 9; ++c)
        for (int s = 0; s < 24; ++s)
            set(32 + c * 24 + s, levels[c][circle[s][0]], levels[c][circle[s][1]], levels[c][circle[s][2]]);
    for (int i = 0; i < 8; ++i) set(248 + i, ega[8 + i][0], ega[8 + i][1], ega[8 + i][2]);
    return palette;
}

const std::array<std::uint8_t, 1024> default_palette = make_default_palette();

std::uint16_t vbe_detect()
{
    std::array<std::uint8_t, 512> block{};
    // The "VBE2" signature on entry asks the BIOS for the VBE 2.0 form of the block; a successful
    // call replaces it with "VESA", which is checked below along with AX.
    std::memcpy(block.data(), "VBE2", 4);
    RealModeRegs regs;
    regs.ax = 0x4F00;
    rm_call_with_buffer(regs, block.data(), 512);
    if (regs.ax != VBE_OK || std::memcmp(block.data(), "VESA", 4) != 0) {
        vbe_version = 0;
        return 0;
    }
    ByteReader r(block);
    r.skip(4);
    std::uint16_t version = r.u16();
    const std::uint32_t oem_string_ptr = r.u32();
    std::array<std::uint8_t, OEM_STRING_ROOM> oem{};
    rm_copy_string(oem.data(), oem_string_ptr, OEM_STRING_ROOM);
    const char* oem_text = reinterpret_cast<const char*>(oem.data());
    // Lowering the version, for instance from 0x0300 to 0x0102, keeps such a BIOS away from the
    // 0x4F0A table and function 0x4F09. A version of exactly 0x0200 is left alone.
    if (version > 0x0200 && std::strlen(oem_text) >= 6 && strncasecmp(oem_text, "VORTEX", 6) == 0) version = 0x0102;
    vbe_version = version;
    return version;
}

// `info` is overwritten even when the result is false, so a caller choosing a mode must test the
// result before relying on the fields.
bool vbe_get_mode_info(std::uint16_t number, ModeInfo& info)
{
    std::array<std::uint8_t, 256> block{};
    RealModeRegs regs;
    regs.ax = 0x4F01;
    regs.cx = number;
    rm_call_with_buffer(regs, block.data(), 256);
    info = decode_mode_info(block);
    return regs.ax == VBE_OK && (info.ModeAttributes & ATTRIBUTE_SUPPORTED);
}

bool vbe_set_mode(std::uint16_t number)
{
    RealModeRegs regs;
    // A number with MODE_LINEAR set is above 0x100 and so takes the VBE call whatever the version.
    // Only plain BIOS modes on an older or absent VBE reach the code below, where the call reports
    // no status and success is assumed.
    if (vbe_version >= 0x0200 || number >= 0x100) {
        regs.ax = 0x4F02;
        regs.bx = number;
        return rm_interrupt(0x10, regs, regs) == VBE_OK;
    }
    regs.ax = static_cast<std::uint16_t>(number & 0xFF);
    rm_interrupt(0x10, regs, regs);
    return true;
}

// The mode is a 16-bit value widened to 32 bits, so -1 for a failed call cannot be mistaken for a
// mode number.
std::int32_t vbe_current_mode()
{
    RealModeRegs regs;
    regs.ax = 0x4F03;
    if (rm_interrupt(0x10, regs, regs) != VBE_OK) return -1;
    return regs.bx;
}

void free_pm_table()
{
    pm_table.clear();
    pm_table.shrink_to_fit();
    // The entry points into the table's storage, so it must be cleared whenever the table is
    // released.
    pm_palette_entry = nullptr;
}

// Every early return leaves pm_palette_entry null, because vbe_enter_mode frees the old table
// first; palette loads then fall back to function 0x4F09.
void vbe_pm_interface()
{
    RealModeRegs regs;
    regs.ax = 0x4F0A;
    regs.bx = 0;
    RealModeSegs segs;
    if (rm_interrupt_sregs(0x10, regs, regs, segs) != VBE_OK) return;
    std::uint32_t selector = 0, offset = 0;
    rm_far_pointer(selector, offset, segs.es, regs.di);
    // Six bytes are the least that hold the palette offset, which is the 16-bit word at bytes 4
    // and 5.
    if (selector == 0 || regs.cx < 6) return;
    pm_table.assign(regs.cx, 0);
    far_copy_in(pm_table.data(), selector, offset, regs.cx);
    ByteReader r(pm_table);
    r.skip(4);
    // The offset counts from the start of the table. In a table of 100 bytes, offsets 0 to 96 are
    // accepted.
    const std::int16_t palette_offset = r.s16();
    // An entry outside the copied table would run whatever lies there.
    if (palette_offset >= 0 && static_cast<std::size_t>(palette_offset) + 4 <= pm_table.size())
        pm_palette_entry = pm_table.data() + palette_offset;
}

// Loads `count` entries of blue, green, red, 0 in DAC values. A `piece` of -1 sends everything at
// once without waiting; 0 or another negative value sends everything after a wait for retrace; a
// positive one splits the load, with a wait per piece. With count 256 and piece 100 the pieces are
// 100, 100 and 56.
void vbe_set_palette_range(std::uint32_t first, std::uint32_t count, const std::uint8_t* table, std::int32_t piece)
{
    while (count > 0) {
        const bool wait = piece != -1;
        const std::uint32_t n = piece <= 0 ? count : std::min<std::uint32_t>(count, static_cast<std::uint32_t>(piece));
        if (vbe_version < 0x0200) {
            if (wait) {
                // First let a retrace already under way finish, then wait for the next to begin,
                // so that the writes start at the beginning of a retrace and not near its end.
                while (inp(INPUT_STATUS) & 0x08) {}
                while (!(inp(INPUT_STATUS) & 0x08)) {}
            }
            outp(DAC_WRITE_INDEX, static_cast<std::uint8_t>(first));
            // The DAC moves on to the next entry after three data writes, so the index is set once
            // per piece. The table holds blue first, hence the descending offsets.
            for (std::uint32_t i = 0; i < n; ++i) {
                outp(DAC_DATA, table[4 * i + 2]);
                outp(DAC_DATA, table[4 * i + 1]);
                outp(DAC_DATA, table[4 * i + 0]);
            }
        } else if (pm_palette_entry) {
            Registers regs;
            // 0x80 in BL asks the VBE function to load the palette during vertical retrace; the
            // real-mode call below uses the same value.
            regs.ebx = wait ? 0x80 : 0x00;
            regs.ecx = n;
            regs.edx = first;
            call_code(pm_palette_entry, regs, table);
        } else {
            RealModeRegs regs;
            regs.ax = 0x4F09;
            regs.bx = wait ? 0x80 : 0x00;
            regs.cx = static_cast<std::uint16_t>(n);
            regs.dx = static_cast<std::uint16_t>(first);
            // Room for 256 entries of four bytes, so a piece must not be larger than that.
            std::array<std::uint8_t, 1024> piece_table{};
            std::memcpy(piece_table.data(), table, n * 4);
            rm_call_with_buffer(regs, piece_table.data(), n * 4);
        }
        first += n;
        table += 4 * n;
        count -= n;
    }
}

void vbe_restore_text_mode()
{
    free_pm_table();
    vbe_set_mode(3);
    // Setting mode 3 brings back the normal text height, so the 8 x 8 font, which gives 50 lines,
    // has to be loaded after it.
    if (text_mode_50_lines) {
        RealModeRegs regs;
        regs.ax = 0x1112;
        regs.bx = 0;
        rm_interrupt(0x10, regs, regs);
    }
}

// 1 when the mode was entered, 0 when the BIOS refused it.
int vbe_enter_mode(std::uint16_t number)
{
    // The flag bits belong to the mode set request only; the comparison and the mode information
    // need the bare number.
    const auto base = static_cast<std::uint16_t>(number & ~(MODE_LINEAR | MODE_KEEP_MEMORY));
    const std::int32_t current = vbe_current_mode();
    // The line count is recorded only when leaving a text mode or when the current mode is unknown
    // (-1). Going from one graphics mode to another keeps the earlier record for
    // vbe_restore_text_mode.
    if (current != base && current <= 3) {
        text_mode_50_lines = 0;
        if (current == 3) {
            RealModeRegs regs;
            regs.ax = 0x1130;
            regs.bx = 0;
            regs.dx = 0;
            rm_interrupt(0x10, regs, regs);
            // Function 0x1130 returns the number of the last text row in DL: 0x31 is 49, so 50
            // lines. DX was cleared beforehand so that a stale value cannot match.
            if ((regs.dx & 0xFF) == 0x31) text_mode_50_lines = 1;
        }
    }
    if (!vbe_set_mode(number)) return 0;
    ModeInfo info;
    vbe_get_mode_info(base, info);
    // A real-mode segment becomes a physical address when multiplied by 16: 0xA000 gives 0xA0000.
    if (!window_a_address) window_a_address = map_physical_memory(std::uint32_t{info.WinASegment} * 16, 0xFFFF);
    if (!window_a_address) {
        // Text mode comes back before the exit, so the user is not left at a prompt in a graphics
        // mode.
        vbe_restore_text_mode();
        dos_exit(1);
    }
    // The old table belongs to the previous mode; it is dropped and fetched again before the
    // palette load below, which may call into it.
    free_pm_table();
    if (vbe_version >= 0x0200) vbe_pm_interface();
    if (number & MODE_LINEAR) {
        if (!lfb_address) lfb_address = map_physical_memory(info.PhysBasePtr, 0x3FFFFF);
        if (!lfb_address) {
            vbe_restore_text_mode();
            dos_exit(1);
        }
    }
    if (info.BitsPerPixel == 8) {
        std::array<std::uint8_t, 1024> palette;
        // Back from 8-bit components to DAC values: 252 becomes 63.
        for (std::size_t i = 0; i < palette.size(); ++i)
            palette[i] = static_cast<std::uint8_t>(default_palette[i] >> 2);
        vbe_set_palette_range(0, 256, palette.data(), -1);
    }
    return 1;
}

}  // namespace

// Touches no hardware: it only forgets the state, so the next VESA mode detects the BIOS and maps
// its memory afresh.
void display_reset_state()
{
    screen_linear = 0;
    screen_base = nullptr;
    screen_width = screen_height = 0;
    vbe_version = 0;
    text_mode_50_lines = 0;
    window_a_address = nullptr;
    lfb_address = nullptr;
    free_pm_table();
}

// Returns 0 on success and 1 when the mode is unavailable or refused; in the latter case the
// screen_ variables keep their former values. Only the low 16 bits of `mode` count.
int set_graphics_mode(std::uint32_t mode)
{
    const auto number = static_cast<std::uint16_t>(mode);
    if (number == 1) {
        Registers regs;
        regs.eax = 0x0013;
        int386(0x10, regs);
        screen_linear = 1;
        screen_base = linear_to_pointer(0xA0000);
        screen_width = 320;
        screen_height = 200;
        return 0;
    }
    // Detection comes first because the version it stores steers the mode set and the palette
    // load. Its result needs no test here, as the mode query below decides whether to go on.
    vbe_detect();
    ModeInfo info;
    if (!vbe_get_mode_info(number, info)) return 1;
    const bool linear = info.ModeAttributes & ATTRIBUTE_LINEAR;
    if (!vbe_enter_mode(linear ? static_cast<std::uint16_t>(number | MODE_LINEAR) : number)) return 1;
    screen_linear = linear ? 1 : 0;
    if (linear) screen_base = lfb_address;
    screen_width = info.XResolution;
    screen_height = info.YResolution;
    return 0;
}

// Leaves the screen_ variables, the mappings and the protected-mode table as they are; only the
// video mode changes.
void set_text_mode()
{
    Registers regs;
    regs.eax = 0x0003;
    int386(0x10, regs);
}

// Components go to the DAC unscaled, unlike those in default_palette, which are four times as
// large.
void set_palette_entry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // The index and the three components form one sequence in the DAC; an interrupt handler that
    // used these ports in between would send the remaining components to the wrong place.
    disable_interrupts();
    outp(DAC_WRITE_INDEX, index);
    inp(DELAY_PORT);
    outp(DAC_DATA, red);
    inp(DELAY_PORT);
    outp(DAC_DATA, green);
    inp(DELAY_PORT);
    outp(DAC_DATA, blue);
    enable_interrupts();
}
