// krfshow's play loop: records in, images and palettes out.
//
// An image record's blocks are applied to the frame through one output
// position: skip_lines whole lines are passed over, an LZO block is
// decompressed in place, a skip block's packets are applied in place. Every
// block is bounded by the frame and by block_buffer, so a damaged file ends
// the run with a message instead of writing outside video memory.
#include <algorithm>
#include <cstring>
#include <lzo/lzo1c.h>

#include "display.h"
#include "keyboard.h"
#include "krf_blocks.h"
#include "player.h"
#include "timer.h"

namespace krfshow {

namespace {

// The lines of back_buffer written since the last copy_to_screen, [first, end).
// Only they differ from what the screen shows, so only they are copied.
std::size_t changed_first;
std::size_t changed_end;

void note_changed(std::size_t first_pixel, std::size_t end_pixel)
{
    if (end_pixel <= first_pixel) return;
    const std::size_t width = player.anim_header.width;
    const std::size_t first = first_pixel / width, end = (end_pixel + width - 1) / width;
    if (changed_first >= changed_end) {
        changed_first = first;
        changed_end = end;
    } else {
        changed_first = std::min(changed_first, first);
        changed_end = std::max(changed_end, end);
    }
}

// Up to `count` bytes of the records: from the file (whose stream belongs to
// this one thread, so its lock is not taken), kept in held_records during the
// first pass over a file that cannot seek, and from there in later passes.
std::size_t read_records(void* into, std::size_t count)
{
    HeldRecords& held = player.held_records;
    if (held.replaying) {
        const std::size_t got = std::min(count, held.bytes.size() - held.position);
        if (got) std::memcpy(into, held.bytes.data() + held.position, got);
        held.position += got;
        return got;
    }
    const std::size_t got = fread_unlocked(into, 1, count, player.anim_file);
    if (held.holding) {
        const auto* bytes = static_cast<const std::uint8_t*>(into);
        held.bytes.insert(held.bytes.end(), bytes, bytes + got);
    }
    return got;
}

// Reads exactly `count` bytes of the records, or ends the run.
void read_anim(void* into, std::size_t count)
{
    if (count && read_records(into, count) != count) fatal_error("KRF file ends inside a record");
}

std::span<std::uint8_t> current_frame()
{
    const std::size_t pixels = std::size_t{player.anim_header.width} * player.anim_header.height;
    return {player.direct_to_screen ? screen_base : player.back_buffer.data(), pixels};
}

}  // namespace

void play_records()
{
    player.pass_images = 0;
    for (unsigned record = 0; record < player.anim_header.record_count; ++record) {
        const std::uint8_t type = play_record();
        if (type == RECORD_IMAGE) ++player.pass_images;
        if (key_pressed()) return;
        if (type == RECORD_IMAGE) timer_wait(player.frame_delay);
        if (!player.direct_to_screen) {
            // An image and the palette records before it reach the screen
            // together, with no present between the two: no image is shown
            // in another image's colours.
            if (type == RECORD_IMAGE) apply_pending_palette();
            copy_to_screen();
        }
        if (key_pressed()) return;
        timer_reset();
    }
    // Palette records after the pass's last image take effect as it ends.
    apply_pending_palette();
}

void rewind_animation()
{
    HeldRecords& held = player.held_records;
    if (held.holding) {
        held.holding = false;
        held.replaying = true;
    }
    if (held.replaying) {
        held.position = 0;
        return;
    }
    if (std::fseek(player.anim_file, ANIM_HEADER_SIZE, SEEK_SET) != 0) fatal_error("KRF file cannot be rewound");
}

std::uint8_t play_record()
{
    std::uint8_t bytes[RECORD_HEADER_SIZE];
    const std::size_t got = read_records(bytes, sizeof bytes);
    if (got == 0) fatal_error("KRF file ends before its last record");
    if (got != sizeof bytes) fatal_error("KRF file ends inside a record");
    const RecordHeader header = decode_record_header(bytes);
    if (header.type == RECORD_IMAGE)
        decode_image(header.block_count);
    else if (header.type == RECORD_PALETTE)
        load_palette();
    else
        fatal_error("Unknown frame type");
    return header.type;
}

void decode_image(std::uint16_t block_count)
{
    const std::span<std::uint8_t> frame = current_frame();
    const std::size_t width = player.anim_header.width;
    const int version = player.anim_header.version;
    const std::size_t header_size = block_header_size(version);
    std::size_t position = 0;
    for (unsigned block = 0; block < block_count; ++block) {
        std::uint8_t bytes[7];
        read_anim(bytes, header_size);
        const BlockHeader header = decode_block_header(std::span<const std::uint8_t>(bytes, header_size), version);
        if (header.size > player.block_buffer.size()) fatal_error("Block larger than the block buffer");
        read_anim(player.block_buffer.data(), header.size);
        const std::span<const std::uint8_t> payload(player.block_buffer.data(), header.size);
        const KrfBlockApplied applied = krf_apply_block(header, payload, frame, width, position);
        if (applied.fault) fatal_error(applied.fault);
        position = applied.end;
        note_changed(applied.start, position);
    }
}

void load_palette()
{
    read_anim(player.pending_palette.data(), player.pending_palette.size());
    player.palette_pending = true;
    // Decoded straight into video memory, the image after it is drawn on the
    // screen as it is decoded: the colours go to the DAC at once.
    if (player.direct_to_screen) apply_pending_palette();
}

void apply_pending_palette()
{
    if (!player.palette_pending) return;
    player.palette_pending = false;
    const auto& palette = player.pending_palette;
    for (int entry = 0; entry < 256; ++entry)
        set_palette_entry(static_cast<std::uint8_t>(entry), palette[3 * entry], palette[3 * entry + 1],
                          palette[3 * entry + 2]);
}

void clear_back_buffer()
{
    std::fill(player.back_buffer.begin(), player.back_buffer.end(), 0);
    // The first copy puts the whole cleared frame on the screen.
    changed_first = 0;
    changed_end = player.anim_header.height;
}

void copy_to_screen()
{
    const std::int32_t width = player.anim_header.width;
    const std::int32_t height = player.anim_header.height;
    const std::int32_t top = height < player.mode_height ? (player.mode_height - height) / 2 : 0;
    const std::int32_t left = (player.mode_width - width) / 2;
    // A frame 0 pixels wide has no lines to copy and no storage to copy from.
    if (width > 0)
        for (std::size_t line = changed_first; line < changed_end; ++line)
            std::memcpy(screen_base + (top + line) * player.mode_width + left, player.back_buffer.data() + line * width,
                        width);
    changed_first = changed_end = 0;
}

}  // namespace krfshow
