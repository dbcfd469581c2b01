// The representative image of a KRF file, its shape and size on the screen,
// the sharp scaling and the PNG file; see thumbnailer.h.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "player.h"
#include "exit_signals.h"
#include "scaler.h"
#include "temp_output.h"
#include "thumbnailer.h"

namespace krfthumb {

using namespace krfshow;

namespace {

// The 256 colours of the DAC in 0xRRGGBB, as the screen shows them.
std::array<std::uint32_t, 256> colours_in_force()
{
    std::array<std::uint32_t, 256> colours;
    const auto dac = vpc_dac();
    for (int e = 0; e < 256; ++e)
        colours[e] = std::uint32_t{dac_eight_bits(dac[e].red)} << 16 | std::uint32_t{dac_eight_bits(dac[e].green)} << 8 |
                     dac_eight_bits(dac[e].blue);
    return colours;
}

// The back buffer in the colours in force; false when it is all one colour.
bool shown_image(ThumbnailImage& image)
{
    const auto colours = colours_in_force();
    image.width = player.anim_header.width;
    image.height = player.anim_header.height;
    image.pixels.resize(player.back_buffer.size());
    std::transform(player.back_buffer.begin(), player.back_buffer.end(), image.pixels.begin(),
                   [&](std::uint8_t index) { return colours[index]; });
    return std::any_of(image.pixels.begin(), image.pixels.end(),
                       [&](std::uint32_t pixel) { return pixel != image.pixels.front(); });
}

}  // namespace

ThumbnailImage thumbnail_from_krf()
{
    ThumbnailImage image;
    bool representative = false;
    unsigned record = 0;
    for (; record < player.anim_header.record_count && !representative; ++record) {
        if (play_record() != RECORD_IMAGE) continue;
        // The palette records before the image reach the DAC with it, as on the screen.
        apply_pending_palette();
        if (image.pixels.empty()) {
            representative = shown_image(image);
        } else {
            ThumbnailImage next;
            if (shown_image(next)) {
                image = std::move(next);
                representative = true;
            }
        }
    }
    // The rest is walked, its headers checked, its payloads passed over.
    for (; record < player.anim_header.record_count; ++record) pass_record();
    if (image.pixels.empty()) fatal_error("Nothing to show: the animation holds no image");
    return image;
}

ThumbnailShape thumbnail_shape(int width, int height, const DisplayMode& mode)
{
    return {std::int64_t{width} * 4 * mode.height, std::int64_t{height} * 3 * mode.width};
}

ThumbnailSize thumbnail_size(ThumbnailShape shape, int longer_side)
{
    const bool wide = shape.width >= shape.height;
    const std::int64_t longer = wide ? shape.width : shape.height, shorter = wide ? shape.height : shape.width;
    const int other = static_cast<int>(std::max<std::int64_t>(1, (2 * shorter * longer_side + longer) / (2 * longer)));
    return wide ? ThumbnailSize{longer_side, other} : ThumbnailSize{other, longer_side};
}

ThumbnailImage thumbnail_scale(const ThumbnailImage& image, ThumbnailSize size)
{
    Scaler scaler;
    // The thumbnail's own size as the aspect: the picture fills it, with no
    // bar of black that a rounded side would leave.
    scaler_prepare(scaler, ScaleMode::sharp, image.width, image.height, size.width, size.height, size.width,
                   size.height);
    ThumbnailImage scaled;
    scaled.width = size.width;
    scaled.height = size.height;
    scaled.pixels.resize(std::size_t(size.width) * size.height);
    scaler_render(scaler, ScalePicture{image.width, image.height, image.pixels.data()}, scaled.pixels.data(),
                  size.width);
    return scaled;
}

bool thumbnail_write_png(const ThumbnailImage& image, const std::string& name)
{
    std::vector<std::uint8_t> rgb(image.pixels.size() * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        rgb[3 * i] = static_cast<std::uint8_t>(image.pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(image.pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(image.pixels[i]);
    }
    // The house's way for an output beside its target: written under a hidden
    // name through the descriptor that created it, removed by a signal from
    // outside, and put in place only while that name still leads to it.
    std::string temp;
    const int fd = output_create_armed(name, temp);
    if (fd < 0) return false;
    bool written = false;
    if (std::FILE* file = fdopen(fd, "wb")) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(image.width);
        png.height = static_cast<png_uint_32>(image.height);
        png.format = PNG_FORMAT_RGB;
        written = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
        png_image_free(&png);
        written = written && std::fflush(file) == 0 && output_is_ours(temp, fileno(file));
        written = std::fclose(file) == 0 && written;
    } else {
        close(fd);
    }
    ExitSignalsBlocked blocked;
    const bool placed = written && output_place(temp, name);
    if (!placed) unlink(temp.c_str());
    exit_signals_disarm();
    return placed;
}

}  // namespace krfthumb
