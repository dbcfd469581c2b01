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
#include "krf_records.h"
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

// The records' bytes: from the file (whose stream belongs to this one
// thread, so its lock is not taken), kept in held_records during the first
// pass over a file that cannot seek, and from there in later passes.
class PlayerSource final : public KrfSource {
public:
    std::size_t read(void* into, std::size_t count) override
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
};

PlayerSource source;

KrfReader records()
{
    return KrfReader(source, player.anim_header, player.block_buffer);
}

void stop_on(KrfReadFault fault)
{
    if (fault) fatal_error(fault.message);
}

std::span<std::uint8_t> current_frame()
{
    const std::size_t pixels = std::size_t{player.anim_header.width} * player.anim_header.height;
    return {player.direct_to_screen ? screen_base : player.back_buffer.data(), pixels};
}

}  // namespace

KrfHeaderRead read_anim_header() { return krf_read_header(source); }

void prepare_one_pass()
{
    const std::size_t pixels = std::size_t{player.anim_header.width} * player.anim_header.height;
    player.held_records.holding = false;
    player.direct_to_screen = false;
    player.back_buffer.resize(pixels);
    clear_back_buffer();
    player.block_buffer.resize(block_buffer_size(pixels));
    if (lzo_init() != LZO_E_OK) fatal_error("LZO configuration check failed\n");
    for (int entry = 0; entry < 256; ++entry) set_palette_entry(static_cast<std::uint8_t>(entry), 0, 0, 0);
}

void release_buffers()
{
    player.back_buffer = {};
    player.block_buffer = {};
}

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
    KrfReader reader = records();
    RecordHeader header;
    stop_on(reader.next_record(header));
    if (header.type == RECORD_IMAGE) decode_image(reader, header.block_count);
    else load_palette(reader);
    return header.type;
}

void decode_image(KrfReader& reader, std::uint16_t block_count)
{
    const std::span<std::uint8_t> frame = current_frame();
    const std::size_t width = player.anim_header.width;
    std::size_t position = 0;
    KrfBlockRead block;
    for (unsigned i = 0; i < block_count; ++i) {
        stop_on(reader.block(block));
        const KrfBlockApplied applied = krf_apply_block(block.header, block.payload, frame, width, position);
        if (applied.fault) fatal_error(applied.fault);
        position = applied.end;
        note_changed(applied.start, position);
    }
}

void load_palette(KrfReader& reader)
{
    stop_on(reader.palette(player.pending_palette));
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
