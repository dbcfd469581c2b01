// The one conversion of the DAC's entries into colours; see picture.h.
#include "picture.h"

// Both other palette forms are derived from dac_colours, so a change to how a DAC component is
// widened or packed reaches them together. Nothing is cached: a caller makes its table again after
// the DAC changes, then passes it to picture_convert.
std::array<std::uint32_t, 256> dac_colours(std::span<const DacEntry, 256> dac)
{
    std::array<std::uint32_t, 256> colours;
    for (std::size_t e = 0; e < colours.size(); ++e)
        colours[e] = std::uint32_t{dac_eight_bits(dac[e].red)} << 16 | std::uint32_t{dac_eight_bits(dac[e].green)} << 8 |
                     dac_eight_bits(dac[e].blue);
    return colours;
}

std::array<std::uint8_t, 768> dac_palette_bytes(std::span<const DacEntry, 256> dac)
{
    const std::array<std::uint32_t, 256> colours = dac_colours(dac);
    std::array<std::uint8_t, 768> bytes;
    for (std::size_t e = 0; e < colours.size(); ++e) {
        // The casts keep the low byte of each shift: entry 2 as 0x112233 fills bytes 6, 7 and 8
        // with 0x11, 0x22 and 0x33.
        bytes[3 * e] = static_cast<std::uint8_t>(colours[e] >> 16);
        bytes[3 * e + 1] = static_cast<std::uint8_t>(colours[e] >> 8);
        bytes[3 * e + 2] = static_cast<std::uint8_t>(colours[e]);
    }
    return bytes;
}

std::array<std::uint32_t, 256> picture_colours(std::span<const DacEntry, 256> dac, PictureOrder order)
{
    std::array<std::uint32_t, 256> colours = dac_colours(dac);
    for (std::uint32_t& colour : colours) {
        // Red and blue trade places and green stays: 0x112233 becomes 0x332211. The masks drop the
        // top byte, so alpha has to be set afterwards.
        if (order == PictureOrder::abgr) colour = (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
        colour |= 0xFF000000u;
    }
    return colours;
}

void picture_convert(const std::array<std::uint32_t, 256>& colours, std::span<const std::uint8_t> indices,
                     std::uint32_t* out)
{
    const std::uint8_t* index = indices.data();
    // An eight-bit index cannot pass the table's 256 entries, so no range check is needed; empty
    // indices write nothing.
    for (std::size_t i = 0; i < indices.size(); ++i) out[i] = colours[index[i]];
}
