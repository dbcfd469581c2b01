// A KRF file read as krfshow reads it: what krfshow does as it plays (and
// krfexport and krfthumb with its record step) and krfinfo as it checks, so
// that all of them stop at the same fault with the same message.
//
//   KrfSource        where the bytes come from (a file, the records of a pipe
//                    held in memory, bytes in memory): `read` as many as
//                    there are, up to a count.
//   KrfMemorySource  the source of bytes in memory (a palette file of -C).
//   krf_read_header  the AnimHeader and krfshow's checks of it, in its order:
//                    the magic, the version, the header's 17 bytes.
//   krf_check_size   the header's width and height against the display mode
//                    table (krf_modes.h), the one place that has the limits.
//   KrfReader        the records after the header, one after another:
//                    next_record reads a record's header; then palette reads
//                    a palette record's body, block each of an image
//                    record's blocks, its header checked against the block
//                    buffer.
//
// A fault is krfshow's message with the byte offset of the header whose
// content is at fault: the record's header for a record that ends early, has
// an unknown type or is a palette cut short, the block's header for anything
// wrong in or after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "krf.h"

// The fault of a file whose records end where a record would begin: krfinfo
// counts the records before it as whole.
inline constexpr char KRF_ENDS_BEFORE_LAST_RECORD[] = "KRF file ends before its last record";

struct KrfReadFault {
    const char* message = nullptr;  // krfshow's message; nullptr when there is no fault
    std::uint64_t offset = 0;       // of the header whose content is at fault
    explicit operator bool() const { return message != nullptr; }
};

class KrfSource {
public:
    // Up to `count` bytes into `into`; fewer only at the end of the bytes (or
    // after a read error, which the source keeps for its caller).
    virtual std::size_t read(void* into, std::size_t count) = 0;

protected:
    ~KrfSource() = default;
};

class KrfMemorySource final : public KrfSource {
public:
    explicit KrfMemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t read(void* into, std::size_t count) override
    {
        const std::size_t got = std::min(count, bytes_.size() - at_);
        if (got) std::memcpy(into, bytes_.data() + at_, got);
        at_ += got;
        return got;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct KrfHeaderRead {
    AnimHeader header;      // bytes that the source does not supply are 0
    std::size_t got = 0;    // bytes read
    KrfReadFault fault;
};

KrfHeaderRead krf_read_header(KrfSource& source);
KrfReadFault krf_check_size(const AnimHeader& header);

// One block of an image record.
struct KrfBlockRead {
    BlockHeader header;
    std::span<const std::uint8_t> payload;  // in the block buffer
    std::uint64_t offset = 0;               // of its BlockHeader
};

class KrfReader {
public:
    // The records of `header`'s file, from `offset` in the source's bytes; a
    // block's payload is read into `block_buffer`, and none may be larger.
    KrfReader(KrfSource& source, const AnimHeader& header, std::span<std::uint8_t> block_buffer,
              std::uint64_t offset = ANIM_HEADER_SIZE);

    KrfReadFault next_record(RecordHeader& record);
    KrfReadFault palette(std::span<std::uint8_t, PALETTE_SIZE> into);
    KrfReadFault block(KrfBlockRead& block);

    std::uint64_t offset() const { return offset_; }                // of the next byte
    std::uint64_t record_offset() const { return record_offset_; }  // of the last record's header

private:
    bool read(void* into, std::size_t count);

    KrfSource& source_;
    int version_;
    std::span<std::uint8_t> block_buffer_;
    std::uint64_t offset_;
    std::uint64_t record_offset_ = 0;
};
