// A little-endian field at an offset of a whole file, for tests that check a
// layout byte by byte; reads past the end give 0 (ByteReader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_io.h"

inline std::uint16_t le16_at(std::span<const std::uint8_t> bytes, std::size_t at)
{
    ByteReader in(bytes);
    in.skip(at);
    return in.u16();
}

inline std::uint32_t le32_at(std::span<const std::uint8_t> bytes, std::size_t at)
{
    ByteReader in(bytes);
    in.skip(at);
    return in.u32();
}
