/*
 * Collects encoded records in one growing body and puts the header in front only when the bytes
 * are asked for, since the record count is not known earlier. Each adding call returns the
 * builder, so calls chain, and the records stand in the file in call order. Frames are first
 * reduced to blocks of changed lines, which then take the same path as hand-made blocks.
 */
#include <algorithm>
#include "krf_writer.h"

#include <lzo/lzo1c.h>
#include <lzo/lzoconf.h>

#include "byte_io.h"
#include "skip_runs.h"

KrfBuilder::KrfBuilder(int version, std::uint16_t width, std::uint16_t height, std::uint32_t delay)
{
    header_.version = static_cast<std::uint8_t>(version);
    header_.width = width;
    header_.height = height;
    header_.delay = delay;
}

KrfBuilder& KrfBuilder::palette(const KrfBytes& palette768)
{
    body_.push_back(RECORD_PALETTE);
    append_le16(body_, 1);
    body_.insert(body_.end(), palette768.begin(), palette768.end());
    ++records_;
    return *this;
}

KrfBuilder& KrfBuilder::image(const std::vector<KrfBlockSpec>& blocks)
{
    body_.push_back(RECORD_IMAGE);
    append_le16(body_, static_cast<std::uint16_t>(blocks.size()));
    for (const KrfBlockSpec& block : blocks) {
        // A size of 0 or more goes into the header even when it disagrees with the payload, which
        // is still written whole; that is how a test makes a block with a wrong length.
        BlockHeader header{block.skip_lines, block.kind,
                           static_cast<std::uint32_t>(block.size >= 0 ? block.size : block.payload.size())};
        std::uint8_t bytes[7];
        const std::size_t length = block_header_size(header_.version);
        encode_block_header(header, header_.version, std::span<std::uint8_t>(bytes, length));
        body_.insert(body_.end(), bytes, bytes + length);
        body_.insert(body_.end(), block.payload.begin(), block.payload.end());
    }
    ++records_;
    return *this;
}

KrfBuilder& KrfBuilder::image_from(const KrfBytes& previous, const KrfBytes& current, bool skip_blocks)
{
    const std::size_t width = header_.width;
    std::vector<KrfBlockSpec> blocks;
    std::uint16_t pending = 0;
    for (std::size_t y = 0; y < header_.height;) {
        auto line_same = [&](std::size_t line) {
            return std::equal(current.begin() + line * width, current.begin() + (line + 1) * width,
                              previous.begin() + line * width);
        };
        if (line_same(y)) {
            ++pending;
            ++y;
            continue;
        }
        // Takes in all the changed lines that follow, so that one block covers the whole run.
        std::size_t end = y + 1;
        while (end < header_.height && !line_same(end)) ++end;
        const KrfBytes run(current.begin() + y * width, current.begin() + end * width);
        const KrfBytes before(previous.begin() + y * width, previous.begin() + end * width);
        if (skip_blocks)
            blocks.push_back({pending, BLOCK_SKIP, skip_run_pixels(run, before)});
        else
            blocks.push_back({pending, BLOCK_LZO, lzo_compress_pixels(run)});
        pending = 0;
        y = end;
    }
    return image(blocks);
}

KrfBuilder& KrfBuilder::raw(const KrfBytes& bytes)
{
    // Does not touch the record count: a record added this way needs record_count() if the header
    // is to include it.
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

KrfBuilder& KrfBuilder::record_count(std::uint16_t count)
{
    record_count_override_ = count;
    return *this;
}

KrfBytes KrfBuilder::bytes() const
{
    AnimHeader header = header_;
    // Works on a copy of the header, so bytes() can be called again after more records are added.
    // An override of 0 counts as set, because -1 marks none.
    header.record_count = static_cast<std::uint16_t>(record_count_override_ >= 0 ? record_count_override_ : records_);
    KrfBytes out(ANIM_HEADER_SIZE);
    encode_anim_header(header, std::span<std::uint8_t, ANIM_HEADER_SIZE>(out.data(), ANIM_HEADER_SIZE));
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

KrfBytes lzo_compress_pixels(const KrfBytes& pixels)
{
    static const bool ready = lzo_init() == LZO_E_OK;
    (void)ready;
    // Data that does not compress grows a little, so the buffer allows for the worst case: 64000
    // pixels get 68067 bytes. The resize below cuts it to the length really written.
    KrfBytes out(pixels.size() + pixels.size() / 16 + 67);
    std::vector<std::uint8_t> work(LZO1C_MEM_COMPRESS);
    lzo_uint length = 0;
    lzo1c_compress(pixels.data(), pixels.size(), out.data(), &length, work.data(), LZO1C_DEFAULT_COMPRESSION);
    out.resize(length);
    return out;
}

KrfBytes skip_run_pixels(const KrfBytes& current, const KrfBytes& previous)
{
    KrfBytes out;
    // Packets arrive one at a time and are copied on the spot, in order.
    write_skip_runs(current, previous,
                    [&](std::span<const std::uint8_t> packet) { out.insert(out.end(), packet.begin(), packet.end()); });
    return out;
}
