// The VBE BIOS on interrupt 0x10, AH = 0x4F, as the profile in
// VpcConfig::vbe describes the card.
//
//   AX = 0x4F00  VbeInfoBlock at ES:DI ("VBE2" asks for the 2.0 fields)
//   AX = 0x4F01  ModeInfoBlock of mode CX at ES:DI
//   AX = 0x4F02  set mode BX (bit 14: linear frame buffer, bit 15: keep memory)
//   AX = 0x4F03  current mode in BX
//   AX = 0x4F09  BL = 0/0x80 set, 1 get CX DAC entries from DX, at ES:DI
//                (blue, green, red, 0 each); VBE 2.0 on
//   AX = 0x4F0A  BL = 0: protected-mode table at ES:DI, length CX; VBE 2.0 on
// A function answers AX = 0x004F on success and 0x014F on failure; one that
// the card does not offer leaves AX as it was.
//
// ROM data at segment 0xC000: the OEM string at 0x0100, vendor, product and
// revision at 0x0200 on, the mode list at 0x0300, the protected-mode table at
// 0x0400. The table's code entries hold the virtual PC's call-back opcode
// (0xFE 0x38, number, then a near return), which call_code runs:
//   call-back 0  set window       nothing to do
//   call-back 1  display start    nothing to do
//   call-back 2  palette          BL = 0 or 0x80 (after retrace): ECX entries
//                                 from EDX, at the data (blue, green, red, 0)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "vpc_internal.h"

namespace {

constexpr std::uint16_t OEM_OFFSET = 0x0100;
constexpr std::uint16_t VENDOR_OFFSET = 0x0200;
constexpr std::uint16_t PRODUCT_OFFSET = 0x0220;
constexpr std::uint16_t REVISION_OFFSET = 0x0240;
constexpr std::uint16_t MODE_LIST_OFFSET = 0x0300;
constexpr std::uint16_t PM_TABLE_OFFSET = 0x0400;
constexpr std::uint16_t PM_TABLE_LENGTH = 0x0020;
constexpr std::uint16_t VBE_OK = 0x004F;
constexpr std::uint16_t VBE_FAILED = 0x014F;

std::uint32_t far_pointer(std::uint16_t segment, std::uint16_t offset)
{
    return std::uint32_t{segment} << 16 | offset;
}

std::uint32_t rom(std::uint16_t offset) { return std::uint32_t{ROM_SEGMENT} * 16 + offset; }

void put_string(std::uint32_t linear, const std::string& text, std::size_t room)
{
    const std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(&conventional_memory[linear], text.data(), n);
    conventional_memory[linear + n] = 0;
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

// Entry `first + i` of the DAC from a table of blue, green, red, 0.
void set_dac_from_table(std::uint32_t first, std::uint32_t count, const std::uint8_t* table)
{
    for (std::uint32_t i = 0; i < count && first + i < 256; ++i)
        vga_dac.entries[first + i] = {static_cast<std::uint8_t>(table[4 * i + 2] & 0x3F),
                                      static_cast<std::uint8_t>(table[4 * i + 1] & 0x3F),
                                      static_cast<std::uint8_t>(table[4 * i] & 0x3F)};
}

void bios_4f00_info(Registers& regs, SegmentRegisters& segs)
{
    const VbeProfile& vbe = vpc.config.vbe;
    std::uint8_t* block = real_mode_pointer(segs.es, static_cast<std::uint16_t>(regs.edi), 512);
    if (!block) return set16(regs.eax, VBE_FAILED);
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
    set16(regs.eax, VBE_OK);
}

void bios_4f01_mode_info(Registers& regs, SegmentRegisters& segs)
{
    const VbeProfile& vbe = vpc.config.vbe;
    const VbeModeProfile* mode = find_mode(static_cast<std::uint16_t>(regs.ecx & 0x3FFF));
    std::uint8_t* block = real_mode_pointer(segs.es, static_cast<std::uint16_t>(regs.edi), 256);
    if (!mode || !block) return set16(regs.eax, VBE_FAILED);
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
    set16(regs.eax, VBE_OK);
}

void bios_4f02_set_mode(Registers& regs)
{
    const auto bx = static_cast<std::uint16_t>(regs.ebx);
    const auto number = static_cast<std::uint16_t>(bx & 0x3FFF);
    const bool linear = bx & 0x4000;
    const bool keep = bx & 0x8000;
    if (number == 0x03 && !linear) {
        enter_text_mode(keep);
        return set16(regs.eax, VBE_OK);
    }
    if (number == 0x13 && !linear) {
        enter_graphics_mode(0x13, 320, 200, 320, false, keep);
        return set16(regs.eax, VBE_OK);
    }
    const VbeModeProfile* mode = find_mode(number);
    if (!mode || mode->refuse_set || (linear && !mode->linear)) return set16(regs.eax, VBE_FAILED);
    enter_graphics_mode(number, mode->width, mode->height, line_length(*mode), linear, keep);
    set16(regs.eax, VBE_OK);
}

void bios_4f03_current_mode(Registers& regs)
{
    const VpcMode& mode = video.mode;
    set16(regs.ebx, mode.text_mode ? 3 : mode.number | (mode.linear ? 0x4000 : 0));
    set16(regs.eax, VBE_OK);
}

void bios_4f09_palette(Registers& regs, SegmentRegisters& segs)
{
    const auto bl = static_cast<std::uint8_t>(regs.ebx);
    const std::uint32_t count = regs.ecx & 0xFFFF;
    const std::uint32_t first = regs.edx & 0xFFFF;
    std::uint8_t* table = real_mode_pointer(segs.es, static_cast<std::uint16_t>(regs.edi), count * 4);
    if (first + count > 256 || !table || (bl != 0x00 && bl != 0x80 && bl != 0x01)) return set16(regs.eax, VBE_FAILED);
    if (bl != 0x01) {
        set_dac_from_table(first, count, table);
        return set16(regs.eax, VBE_OK);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const DacEntry& entry = vga_dac.entries[first + i];
        std::uint8_t* e = table + 4 * i;
        e[0] = entry.blue;
        e[1] = entry.green;
        e[2] = entry.red;
        e[3] = 0;
    }
    set16(regs.eax, VBE_OK);
}

void bios_4f0a_pm_interface(Registers& regs, SegmentRegisters& segs)
{
    if (!vpc.config.vbe.protected_mode_interface || (regs.ebx & 0xFF) != 0) return set16(regs.eax, VBE_FAILED);
    segs.es = ROM_SEGMENT;
    set16(regs.edi, PM_TABLE_OFFSET);
    set16(regs.ecx, PM_TABLE_LENGTH);
    set16(regs.eax, VBE_OK);
}

}  // namespace

void vbe_bios_reset()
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
    // palette code, of the port list; then the three code entries and the
    // port list (0x3C8, then the end of the port and memory lists).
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
}

void vbe_bios_function(Registers& regs, SegmentRegisters& segs)
{
    const VbeProfile& vbe = vpc.config.vbe;
    const auto function = static_cast<std::uint8_t>(regs.eax);
    if (function == 0x00) {
        if (vbe.answers_info) bios_4f00_info(regs, segs);
        return;
    }
    if (!vbe.answers_modes) return;
    switch (function) {
    case 0x01: return bios_4f01_mode_info(regs, segs);
    case 0x02: return bios_4f02_set_mode(regs);
    case 0x03: return bios_4f03_current_mode(regs);
    case 0x09:
        if (vbe.version >= 0x0200) bios_4f09_palette(regs, segs);
        return;
    case 0x0A:
        if (vbe.version >= 0x0200) bios_4f0a_pm_interface(regs, segs);
        return;
    default: return;
    }
}

void call_code(const std::uint8_t* code, Registers& regs, const std::uint8_t* data)
{
    if (!vpc.running) return;
    if (!code || code[0] != 0xFE || code[1] != 0x38) {
        std::fprintf(stderr, "virtual PC: invalid opcode in code called through a pointer\n");
        std::abort();
    }
    vpc_log_entry(VpcLogKind::call_back, code[2], regs.eax, regs.ebx, regs.ecx, regs.edx);
    if (code[2] == 2 && ((regs.ebx & 0x7F) == 0) && data) set_dac_from_table(regs.edx, regs.ecx, data);
    interrupt_point();
}
