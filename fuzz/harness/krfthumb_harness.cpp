/*
 * Decodes one input to a thumbnail under dos_run and judges the outcome. The entry function
 * receives only argc and argv, so input, requested side and resulting image travel through the
 * shared run, and calls must not overlap. Exit code 255 counts as a fault only when well_formed
 * accepts the input.
 */
#include "krfthumb_harness.h"

#include <algorithm>
#include <vector>

#include "dos.h"
#include "krf_reader.h"
#include "player.h"
#include "thumbnailer.h"
#include "vpc.h"

namespace {

struct Run {
    std::span<const std::uint8_t> input;
    int longer_side = 0;
    krfthumb::ThumbnailImage image;
};
Run run;

int thumbnail_entry(int, char**)
{
    // The player's state outlives a run, so one input could otherwise affect the next.
    krfshow::reset_player_state();
    run.image = krfthumb::thumbnail_of(run.input, run.longer_side);
    return 0;
}

// A KRF file as krfmake writes it: the player must give its thumbnail.
bool well_formed(std::span<const std::uint8_t> input)
{
    const auto file = parse_krf(std::vector<std::uint8_t>(input.begin(), input.end()));
    if (!file || file->header.width == 0 || file->header.height == 0 || file->header.width > 1024 ||
        file->header.height > 768 || input.size() > krfthumb::THUMBNAIL_READ_LIMIT)
        return false;
    const std::size_t limit = krfshow::block_buffer_size(std::size_t{file->header.width} * file->header.height);
    bool image = false;
    for (const KrfRecord& record : file->records) {
        // Without an image record there is nothing to show, so a refusal is acceptable.
        image = image || record.header.type == RECORD_IMAGE;
        for (const KrfBlock& block : record.blocks)
            if (block.header.size > limit) return false;
    }
    return image && replay_krf(*file).has_value();
}

}  // namespace

KrfthumbHarnessResult krfthumb_harness_run(std::span<const std::uint8_t> input, int longer_side)
{
    KrfthumbHarnessResult result;
    // The empty image makes a run that ends before thumbnail_of returns report 0 x 0, not the
    // previous size.
    run = {input, longer_side, {}};
    vpc_start(vpc_config_unattended());
    char name[] = "krfthumb";
    char* argv[] = {name, nullptr};
    result.exit_code = dos_run(thumbnail_entry, 1, argv);
    vpc_stop();
    const krfthumb::ThumbnailImage& image = run.image;
    result.width = image.width;
    result.height = image.height;
    if (result.exit_code != 0 && result.exit_code != 255) {
        result.fault = "exit code " + std::to_string(result.exit_code);
    } else if (result.exit_code == 0) {
        // For a longer side of 64, a 64 x 40 image must hold 2560 pixels.
        const bool sized = std::max(image.width, image.height) == longer_side && std::min(image.width, image.height) >= 1;
        if (!sized || image.pixels.size() != std::size_t(image.width) * image.height)
            result.fault = "a thumbnail of " + std::to_string(image.width) + " x " + std::to_string(image.height);
    } else if (well_formed(input)) {
        result.fault = "a well-formed file gave no thumbnail";
    }
    // Drops the view of the caller's bytes; image refers into run, so this must follow the checks.
    run = {};
    return result;
}
