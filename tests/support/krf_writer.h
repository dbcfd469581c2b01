// Builds KRF files byte by byte for tests: well-formed ones from frames, and
// damaged ones from hand-made blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "krf.h"

using KrfBytes = std::vector<std::uint8_t>;

struct KrfBlockSpec {
    std::uint16_t skip_lines = 0;
    std::uint8_t kind = BLOCK_LZO;
    KrfBytes payload;
    std::int64_t size = -1;  // the size field; -1: the payload's length
};

class KrfBuilder {
public:
    KrfBuilder(int version, std::uint16_t width, std::uint16_t height, std::uint32_t delay);

    KrfBuilder& palette(const KrfBytes& palette768);
    KrfBuilder& image(const std::vector<KrfBlockSpec>& blocks);
    // An image record that turns `previous` into `current`: changed lines as
    // LZO blocks, or skip blocks (version 2) when `skip_blocks`.
    KrfBuilder& image_from(const KrfBytes& previous, const KrfBytes& current, bool skip_blocks = false);
    KrfBuilder& raw(const KrfBytes& bytes);  // anything, as it stands
    KrfBuilder& record_count(std::uint16_t count);  // overrides the count of records added

    KrfBytes bytes() const;

private:
    AnimHeader header_;
    int records_ = 0;
    int record_count_override_ = -1;
    KrfBytes body_;
};

KrfBytes lzo_compress_pixels(const KrfBytes& pixels);
KrfBytes skip_run_pixels(const KrfBytes& current, const KrfBytes& previous);
