// The software interrupts of the virtual PC (int386), the VGA BIOS and the
// VBE BIOS on interrupt 0x10, and the BIOS's own IRQ0 and IRQ1 handlers.
//
// Interrupt 0x10, as the profile in VpcConfig::vbe describes the card:
//   AH = 0x00    set mode AL (0x03 text, 0x13 320 x 200 x 256; bit 7: keep memory)
//   AX = 0x1130  font information: CX = character height, DL = rows - 1, ES:BP font
//   AX = 0x1112  load the 8 x 8 font into block 0: 50 text rows
//   AX = 0x4F00  VbeInfoBlock at ES:DI ("VBE2" asks for the 2.0 fields)
//   AX = 0x4F01  ModeInfoBlock of mode CX at ES:DI
//   AX = 0x4F02  set mode BX (bit 14: linear frame buffer, bit 15: keep memory)
//   AX = 0x4F03  current mode in BX
//   AX = 0x4F09  BL = 0/0x80 set, 1 get CX DAC entries from DX, at ES:DI
//                (blue, green, red, 0 each); VBE 2.0 on
//   AX = 0x4F0A  BL = 0: protected-mode table at ES:DI, length CX; VBE 2.0 on
// A VBE function answers AX = 0x004F on success and 0x014F on failure; one
// that the card does not offer leaves AX as it was. Every mode set reloads
// the DAC with the VGA BIOS's palette (entries 248 to 255 black) and clears
// video memory unless asked not to.
//
// BIOS data at segment 0xC000: the OEM string at 0x0100, vendor, product and
// revision at 0x0200 on, the mode list at 0x0300, the protected-mode table at
// 0x0400. The BIOS's time-of-day count lives at 0x46C.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "byte_io.h"
#include "dos_core.h"
#include "vpc_internal.h"

namespace {

constexpr std::uint16_t ROM_SEGMENT = 0xC000;
constexpr std::uint16_t OEM_OFFSET = 0x0100;
constexpr std::uint16_t VENDOR_OFFSET = 0x0200;
constexpr std::uint16_t PRODUCT_OFFSET = 0x0220;
constexpr std::uint16_t REVISION_OFFSET = 0x0240;
constexpr std::uint16_t MODE_LIST_OFFSET = 0x0300;
constexpr std::uint16_t PM_TABLE_OFFSET = 0x0400;
constexpr std::uint16_t PM_TABLE_LENGTH = 0x0020;
constexpr std::uint32_t BIOS_TICKS = 0x46C;

void set16(std::uint32_t& reg, std::uint32_t value) { reg = (reg & 0xFFFF0000u) | (value & 0xFFFF); }

std::uint32_t far_pointer(std::uint16_t segment, std::uint16_t offset)
{
    return std::uint32_t{segment} << 16 | offset;
}

void put_string(std::uint32_t linear, const std::string& text, std::size_t room)
{
    const std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(&conventional_memory[linear], text.data(), n);
    conventional_memory[linear + n] = 0;
}

std::uint32_t rom(std::uint16_t offset) { return std::uint32_t{ROM_SEGMENT} * 16 + offset; }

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
    for (int i = 0; i < 16; ++i) vpc.dac[i] = {ega[i][0], ega[i][1], ega[i][2]};
    for (int i = 0; i < 16; ++i) vpc.dac[16 + i] = {greys[i], greys[i], greys[i]};
    for (int c = 0; c < 9; ++c)
        for (int s = 0; s < 24; ++s)
            vpc.dac[32 + c * 24 + s] = {levels[c][circle[s][0]], levels[c][circle[s][1]], levels[c][circle[s][2]]};
    for (int i = 248; i < 256; ++i) vpc.dac[i] = {};
}

void clear_text_screen()
{
    for (std::uint32_t i = 0; i < 80 * 50; ++i) {
        conventional_memory[0xB8000 + 2 * i] = ' ';
        conventional_memory[0xB8000 + 2 * i + 1] = 0x07;
    }
}

void enter_text_mode(bool keep_memory)
{
    if (vpc.hooks.mode_setting) vpc.hooks.mode_setting(VpcMode{});
    vpc.mode = VpcMode{};
    vpc.text_rows = 25;
    if (!keep_memory) clear_text_screen();
    load_bios_palette();
    text_mode_entered();
    present_point(true);
}

void enter_graphics_mode(std::uint16_t number, std::uint16_t width, std::uint16_t height, std::uint16_t bytes_per_line,
                         bool linear, bool keep_memory)
{
    const VpcMode mode{false, number, linear, width, height, bytes_per_line};
    if (vpc.hooks.mode_setting) vpc.hooks.mode_setting(mode);
    vpc.mode = mode;
    if (!keep_memory) video_memory.clear();
    load_bios_palette();
    present_point(true);
}

const VbeModeProfile* find_mode(std::uint16_t number)
{
    for (const VbeModeProfile& mode : vpc.config.vbe.modes)
        if (mode.number == number) return &mode;
    return nullptr;
}

std::uint16_t line_length(const VbeModeProfile& mode)
{
    return mode.bytes_per_scan_line ? mode.bytes_per_scan_line : mode.width;
}

void vbe_info(Registers& regs, SegmentRegisters& segs)
{
    const VbeProfile& vbe = vpc.config.vbe;
    std::uint8_t* block = real_mode_pointer(segs.es, static_cast<std::uint16_t>(regs.edi), 512);
    if (!block) return set16(regs.eax, 0x014F);
    const bool vbe2_asked = std::memcmp(block, "VBE2", 4) == 0 && vbe.version >= 0x0200;
    std::memset(block, 0, vbe2_asked ? 512 : 256);
    std::memcpy(block, "VESA", 4);
    put_le16(block + 4, vbe.version);
    put_le32(block + 6, far_pointer(ROM_SEGMENT, OEM_OFFSET));
    put_le32(block + 10, 0);
    put_le32(block + 14, far_pointer(ROM_SEGMENT, MODE_LIST_OFFSET));
    put_le16(block + 18, static_cast<std::uint16_t>(VIDEO_MEMORY_SIZE / 65536));
    if (vbe2_asked) {
        put_le16(block + 20, 0x0100);
        put_le32(block + 22, far_pointer(ROM_SEGMENT, VENDOR_OFFSET));
        put_le32(block + 26, far_pointer(ROM_SEGMENT, PRODUCT_OFFSET));
        put_le32(block + 30, far_pointer(ROM_SEGMENT, REVISION_OFFSET));
    }
    set16(regs.eax, 0x004F);
}

void vbe_mode_info(Registers& regs, SegmentRegisters& segs)
{
    const VbeProfile& vbe = vpc.config.vbe;
    const VbeModeProfile* mode = find_mode(static_cast<std::uint16_t>(regs.ecx & 0x3FFF));
    std::uint8_t* block = real_mode_pointer(segs.es, static_cast<std::uint16_t>(regs.edi), 256);
    if (!mode || !block) return set16(regs.eax, 0x014F);
    std::memset(block, 0, 256);
    const std::uint16_t pitch = line_length(*mode);
    put_le16(block + 0, static_cast<std::uint16_t>(0x001B | (mode->linear ? 0x0080 : 0)));
    block[2] = 0x07;  // WinAAttributes: exists, readable, writable
    block[3] = 0x00;
    put_le16(block + 4, 64);  // WinGranularity, KB
    put_le16(block + 6, 64);  // WinSize, KB
    put_le16(block + 8, vbe.win_a_segment);
    put_le16(block + 10, 0);
    put_le32(block + 12, 0);
    put_le16(block + 16, pitch);
    put_le16(block + 18, mode->width);
    put_le16(block + 20, mode->height);
    block[22] = 8;   // XCharSize
    block[23] = 16;  // YCharSize
    block[24] = 1;   // NumberOfPlanes
    block[25] = 8;   // BitsPerPixel
    block[26] = 1;   // NumberOfBanks
    block[27] = 4;   // MemoryModel: packed pixel
    block[28] = 0;   // BankSize
    const std::uint32_t pages = VIDEO_MEMORY_SIZE / (std::uint32_t{pitch} * mode->height);
    block[29] = static_cast<std::uint8_t>(std::min<std::uint32_t>(pages - 1, 255));
    block[30] = 1;
    if (vbe.version >= 0x0200 && mode->linear) put_le32(block + 40, vbe.phys_base_ptr);
    set16(regs.eax, 0x004F);
}

void vbe_set_mode(Registers& regs)
{
    const auto bx = static_cast<std::uint16_t>(regs.ebx);
    const auto number = static_cast<std::uint16_t>(bx & 0x3FFF);
    const bool linear = bx & 0x4000;
    const bool keep = bx & 0x8000;
    if (number == 0x03 && !linear) {
        enter_text_mode(keep);
        return set16(regs.eax, 0x004F);
    }
    if (number == 0x13 && !linear) {
        enter_graphics_mode(0x13, 320, 200, 320, false, keep);
        return set16(regs.eax, 0x004F);
    }
    const VbeModeProfile* mode = find_mode(number);
    if (!mode || mode->refuse_set || (linear && !mode->linear)) return set16(regs.eax, 0x014F);
    enter_graphics_mode(number, mode->width, mode->height, line_length(*mode), linear, keep);
    set16(regs.eax, 0x004F);
}

void vbe_current_mode(Registers& regs)
{
    const VpcMode& mode = vpc.mode;
    set16(regs.ebx, mode.text_mode ? 3 : mode.number | (mode.linear ? 0x4000 : 0));
    set16(regs.eax, 0x004F);
}

void vbe_palette(Registers& regs, SegmentRegisters& segs)
{
    const auto bl = static_cast<std::uint8_t>(regs.ebx);
    const std::uint32_t count = regs.ecx & 0xFFFF;
    const std::uint32_t first = regs.edx & 0xFFFF;
    std::uint8_t* table = real_mode_pointer(segs.es, static_cast<std::uint16_t>(regs.edi), count * 4);
    if (first + count > 256 || !table || (bl != 0x00 && bl != 0x80 && bl != 0x01)) return set16(regs.eax, 0x014F);
    for (std::uint32_t i = 0; i < count; ++i) {
        DacEntry& entry = vpc.dac[first + i];
        std::uint8_t* e = table + 4 * i;
        if (bl == 0x01) {
            e[0] = entry.blue;
            e[1] = entry.green;
            e[2] = entry.red;
            e[3] = 0;
        } else {
            entry = {static_cast<std::uint8_t>(e[2] & 0x3F), static_cast<std::uint8_t>(e[1] & 0x3F),
                     static_cast<std::uint8_t>(e[0] & 0x3F)};
        }
    }
    set16(regs.eax, 0x004F);
}

void vbe_pm_interface(Registers& regs, SegmentRegisters& segs)
{
    if (!vpc.config.vbe.protected_mode_interface || (regs.ebx & 0xFF) != 0) return set16(regs.eax, 0x014F);
    segs.es = ROM_SEGMENT;
    set16(regs.edi, PM_TABLE_OFFSET);
    set16(regs.ecx, PM_TABLE_LENGTH);
    set16(regs.eax, 0x004F);
}

void vbe_function(Registers& regs, SegmentRegisters& segs)
{
    const VbeProfile& vbe = vpc.config.vbe;
    const auto function = static_cast<std::uint8_t>(regs.eax);
    if (function == 0x00) {
        if (vbe.answers_info) vbe_info(regs, segs);
        return;
    }
    if (!vbe.answers_modes) return;
    switch (function) {
    case 0x01: return vbe_mode_info(regs, segs);
    case 0x02: return vbe_set_mode(regs);
    case 0x03: return vbe_current_mode(regs);
    case 0x09:
        if (vbe.version >= 0x0200) vbe_palette(regs, segs);
        return;
    case 0x0A:
        if (vbe.version >= 0x0200) vbe_pm_interface(regs, segs);
        return;
    default: return;
    }
}

}  // namespace

void bios_reset()
{
    const VbeProfile& vbe = vpc.config.vbe;
    put_string(rom(OEM_OFFSET), vbe.oem_string, 256);
    put_string(rom(VENDOR_OFFSET), "Virtual PC", 32);
    put_string(rom(PRODUCT_OFFSET), "VGA/VBE", 32);
    put_string(rom(REVISION_OFFSET), "1.0", 32);
    std::uint32_t at = rom(MODE_LIST_OFFSET);
    for (const VbeModeProfile& mode : vbe.modes) {
        put_le16(&conventional_memory[at], mode.number);
        at += 2;
    }
    put_le16(&conventional_memory[at], 0xFFFF);
    // Protected-mode table: offsets of the set-window, display-start and
    // palette code, of the port list; each code entry holds the virtual PC's
    // call-back opcode (0xFE 0x38, number) followed by a near return.
    std::uint8_t* table = &conventional_memory[rom(PM_TABLE_OFFSET)];
    put_le16(table + 0, 0x0008);
    put_le16(table + 2, 0x000C);
    put_le16(table + 4, 0x0010);
    put_le16(table + 6, 0x0014);
    for (int i = 0; i < 3; ++i) {
        std::uint8_t* code = table + 8 + 4 * i;
        code[0] = 0xFE;
        code[1] = 0x38;
        code[2] = static_cast<std::uint8_t>(i);
        code[3] = 0xC3;
    }
    put_le16(table + 0x14, 0x03C8);
    put_le16(table + 0x16, 0xFFFF);
    put_le16(table + 0x18, 0xFFFF);
    clear_text_screen();
    load_bios_palette();
    vpc.mode = VpcMode{};
    vpc.text_rows = vpc.config.text_rows == 50 ? 50 : 25;
}

void video_bios(Registers& regs, SegmentRegisters& segs)
{
    const auto ax = static_cast<std::uint16_t>(regs.eax);
    const auto ah = static_cast<std::uint8_t>(ax >> 8);
    if (ah == 0x4F) return vbe_function(regs, segs);
    if (ah == 0x00) {
        const std::uint8_t mode = ax & 0x7F;
        const bool keep = ax & 0x80;
        if (mode == 0x03) enter_text_mode(keep);
        if (mode == 0x13) enter_graphics_mode(0x13, 320, 200, 320, false, keep);
        return;
    }
    if (ax == 0x1130) {
        const bool tall = vpc.text_rows == 25;
        set16(regs.ecx, tall ? 16 : 8);
        regs.edx = (regs.edx & 0xFFFFFF00u) | static_cast<std::uint8_t>(vpc.text_rows - 1);
        segs.es = ROM_SEGMENT;
        return;
    }
    if (ax == 0x1112) {
        if (vpc.mode.text_mode) vpc.text_rows = 50;
        return;
    }
}

void int386x(std::uint8_t interrupt, Registers& regs, SegmentRegisters& segs)
{
    if (!vpc.running) {
        if (interrupt == 0x10 && (regs.eax & 0xFFFF) == 0x0003) dos_clear_terminal();
        return;
    }
    vpc_log_entry(VpcLogKind::interrupt, interrupt, regs.eax, regs.ebx, regs.ecx, regs.edx, segs.es);
    switch (interrupt) {
    case 0x10:
        video_bios(regs, segs);
        break;
    case 0x21:
        if (((regs.eax >> 8) & 0xFF) == 0x08) {
            const int c = std::getchar();
            regs.eax = (regs.eax & 0xFFFFFF00u) | static_cast<std::uint8_t>(c == EOF ? 0 : c);
        }
        break;
    case 0x31:
        dpmi_service(regs, segs);
        break;
    default:
        break;
    }
    interrupt_point();
}

void vpc_int386(std::uint8_t interrupt, Registers& regs)
{
    SegmentRegisters segs;
    segread(segs);
    segs.es = regs.es;
    segs.ds = regs.ds ? regs.ds : segs.ds;
    int386x(interrupt, regs, segs);
    regs.es = segs.es;
}

void call_code(const std::uint8_t* code, Registers& regs, const std::uint8_t* data)
{
    if (!vpc.running) return;
    if (!code || code[0] != 0xFE || code[1] != 0x38) {
        std::fprintf(stderr, "virtual PC: invalid opcode in code called through a pointer\n");
        std::abort();
    }
    vpc_log_entry(VpcLogKind::call_back, code[2], regs.eax, regs.ebx, regs.ecx, regs.edx);
    // Call-back 2: the palette code. BL = 0 or 0x80 (after retrace), ECX
    // entries from EDX, at the data (blue, green, red, 0 each). Call-backs 0
    // (set window) and 1 (display start) have nothing to do here.
    if (code[2] == 2 && ((regs.ebx & 0x7F) == 0) && data) {
        const std::uint32_t first = regs.edx, count = regs.ecx;
        for (std::uint32_t i = 0; i < count && first + i < 256; ++i)
            vpc.dac[first + i] = {static_cast<std::uint8_t>(data[4 * i + 2] & 0x3F),
                                  static_cast<std::uint8_t>(data[4 * i + 1] & 0x3F),
                                  static_cast<std::uint8_t>(data[4 * i] & 0x3F)};
    }
    interrupt_point();
}

void bios_timer_handler()
{
    std::uint32_t ticks = vpc_bios_ticks() + 1;
    if (ticks >= 0x1800B0) {
        ticks = 0;
        conventional_memory[0x470] = 1;
    }
    put_le32(&conventional_memory[BIOS_TICKS], ticks);
    outp(0x20, 0x20);
}

void bios_keyboard_handler()
{
    inp(0x60);
    outp(0x20, 0x20);
}

std::uint32_t vpc_bios_ticks()
{
    return ByteReader(std::span<const std::uint8_t>(&conventional_memory[BIOS_TICKS], 4)).u32();
}

std::uint8_t vpc_text_rows() { return vpc.text_rows; }
