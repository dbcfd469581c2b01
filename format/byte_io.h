// Little-endian byte access for every parse and every record that the system writes.
//
// ByteReader  a span and a position; reads saturate at the end and set a sticky
//             error, so a parser checks once after a group of reads instead of
//             before every byte. Used for FLI/FLC headers and chunks, KRF
//             headers and payloads.
// put_le16/put_le32/append_le16/append_le32
//             field-by-field little-endian encoding, never a packed struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8()
    {
        if (!has(1)) return 0;
        return data_[pos_++];
    }
    std::int8_t s8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16()
    {
        if (!has(2)) return 0;
        std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32()
    {
        if (!has(4)) return 0;
        std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) |
                          static_cast<std::uint32_t>(data_[pos_ + 1]) << 8 |
                          static_cast<std::uint32_t>(data_[pos_ + 2]) << 16 |
                          static_cast<std::uint32_t>(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    // The next `count` bytes, or an empty span (and the error) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        if (!has(count)) return {};
        auto out = data_.subspan(pos_, count);
        pos_ += count;
        return out;
    }
    void skip(std::size_t count)
    {
        if (has(count)) pos_ += count;
    }

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    // True once any read asked for more than was left; stays true.
    bool failed() const { return failed_; }

private:
    bool has(std::size_t count)
    {
        if (failed_ || count > data_.size() - pos_) {
            failed_ = true;
            pos_ = data_.size();
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

inline void put_le16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_le32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void append_le16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    append_le16(out, static_cast<std::uint16_t>(value));
    append_le16(out, static_cast<std::uint16_t>(value >> 16));
}
