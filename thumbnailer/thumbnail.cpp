// The representative image of a KRF file, its shape and size on the screen,
// the sharp scaling and the PNG file; see thumbnailer.h.
#include <errno.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "converter.h"
#include "display.h"
#include "dos.h"
#include "flic_format.h"
#include "player.h"
#include "picture.h"
#include "scaler.h"
#include "temp_output.h"
#include "thumbnailer.h"

namespace krfthumb {

using namespace krfshow;

namespace {

// The 256 colours of the DAC in 0xRRGGBB, as the screen shows them.
std::array<std::uint32_t, 256> colours_in_force()
{
    return dac_colours(vpc_dac());
}

// Whether `frame` shows more than one colour in `colours`.
bool is_varied(const std::array<std::uint32_t, 256>& colours, std::span<const std::uint8_t> frame)
{
    return !frame.empty() && std::any_of(frame.begin(), frame.end(), [&](std::uint8_t index) {
        return colours[index] != colours[frame.front()];
    });
}

// `frame` (width x height) in `colours`.
ThumbnailImage shown_image(const std::array<std::uint32_t, 256>& colours, std::span<const std::uint8_t> frame,
                           int width, int height)
{
    ThumbnailImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(frame.size());
    picture_convert(colours, frame, image.pixels.data());
    return image;
}

// The search for the representative image, fed one image after another:
// the first one is kept, a later one replaces it only when it is not all
// one colour, and the search ends there, or after THUMBNAIL_IMAGES_SEARCHED
// images, or once the input is read past THUMBNAIL_SEARCH_BYTES.
class RepresentativeSearch {
public:
    RepresentativeSearch(int width, int height) : width_(width), height_(height) {}

    void take(std::span<const std::uint8_t> frame)
    {
        ++images_;
        // Only the first image and the one that ends the search are made:
        // an image of one colour after the first is passed over.
        const auto colours = colours_in_force();
        found_ = is_varied(colours, frame);
        if (image_.pixels.empty() || found_) image_ = shown_image(colours, frame, width_, height_);
    }
    bool searching(std::FILE* input) const
    {
        return !found_ && images_ < THUMBNAIL_IMAGES_SEARCHED &&
               (images_ == 0 || std::ftell(input) < THUMBNAIL_SEARCH_BYTES);
    }
    bool has_image() const { return !image_.pixels.empty(); }
    ThumbnailImage image() { return std::move(image_); }

private:
    int width_, height_;
    unsigned images_ = 0;
    bool found_ = false;
    ThumbnailImage image_;
};

// The input's bytes as a stream for the player's or krfmake's reader.
std::FILE* memory_file(std::span<const std::uint8_t> bytes)
{
    // fmemopen reads a read-only buffer in mode "r" without writing it.
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "r");
    if (!file) fatal_error("Not enough memory");
    return file;
}

void close_flic_input()
{
    if (krfmake::input_file) std::fclose(krfmake::input_file);
    krfmake::input_file = nullptr;
}

enum class InputKind { krf, flic };

InputKind input_kind(std::span<const std::uint8_t> input)
{
    if (input.size() >= KRF_MAGIC.size() && std::equal(KRF_MAGIC.begin(), KRF_MAGIC.end(), input.begin()))
        return InputKind::krf;
    if (input.size() >= 6) {
        const std::uint16_t type = static_cast<std::uint16_t>(input[4] | input[5] << 8);
        if (type == FLIC_TYPE_FLI || type == FLIC_TYPE_FLC) return InputKind::flic;
    }
    fatal_error("Not a KRF, FLI or FLC file");
}

}  // namespace

ThumbnailInput thumbnail_input(int fd)
{
    ThumbnailInput input;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, THUMBNAIL_READ_LIMIT));
        if (length == 0) return input;
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            input.bytes = {static_cast<const std::uint8_t*>(mapped), length};
            input.storage = std::shared_ptr<const void>(mapped, [length](const void* at) {
                munmap(const_cast<void*>(at), length);
            });
            return input;
        }
    }
    // A pipe, a FIFO, a device: read until its end or the limit.
    auto held = std::make_shared<std::vector<std::uint8_t>>();
    std::uint8_t chunk[1 << 16];
    while (held->size() < THUMBNAIL_READ_LIMIT) {
        const ssize_t got = read(fd, chunk, std::min(sizeof chunk, THUMBNAIL_READ_LIMIT - held->size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        held->insert(held->end(), chunk, chunk + got);
    }
    input.bytes = *held;
    input.storage = held;
    return input;
}

ThumbnailImage thumbnail_of(std::span<const std::uint8_t> input, int longer_side)
{
    const InputKind kind = input_kind(input);
    ThumbnailImage image;
    const DisplayMode* mode = nullptr;
    if (kind == InputKind::krf) {
        open_animation_file(memory_file(input));
        // Checked before the frame is allocated: a header asks for up to 65535 x 65535.
        mode = &smallest_display_mode();
        if (player.anim_header.width == 0 || player.anim_header.height == 0)
            fatal_error("Nothing to show: the animation has no pixels");
        // One pass, never rewound, at the animation's own size.
        prepare_one_pass();
        image = thumbnail_from_krf();
        release_buffers();
    } else {
        krfmake::reset_converter_state();
        krfmake::decoding_only = true;
        dos_atexit(close_flic_input);
        // krfmake's own checks of the header, the largest frame among them.
        krfmake::open_input_file(memory_file(input), input.size(), "");
        mode = display_mode_holding(krfmake::fli_header.width, krfmake::fli_header.height);
        krfmake::current_frame.assign(std::size_t{krfmake::fli_header.width} * krfmake::fli_header.height, 0);
        krfmake::seek_first_frame();
        image = thumbnail_from_flic();
        krfmake::current_frame = {};
        krfmake::chunk_buffer = {};
    }
    return thumbnail_scale(image, thumbnail_size(thumbnail_shape(image.width, image.height, *mode), longer_side));
}

ThumbnailImage thumbnail_from_krf()
{
    RepresentativeSearch search(player.anim_header.width, player.anim_header.height);
    for (unsigned record = 0; record < player.anim_header.record_count && search.searching(player.anim_file);
         ++record) {
        if (play_record() != RECORD_IMAGE) continue;
        // The palette records before the image reach the DAC with it, as on the screen.
        apply_pending_palette();
        search.take(player.back_buffer);
    }
    if (!search.has_image()) fatal_error("Nothing to show: the animation holds no image");
    return search.image();
}

ThumbnailImage thumbnail_from_flic()
{
    using namespace krfmake;
    RepresentativeSearch search(fli_header.width, fli_header.height);
    // One image per frame, after all its chunks, in the palette they left,
    // as krfmake's image record and the palette records before it show it.
    for (unsigned frame = 0; frame < fli_header.frames && search.searching(input_file); ++frame) {
        read_frame();
        for (int entry = 0; entry < 256; ++entry)
            set_palette_entry(static_cast<std::uint8_t>(entry), current_palette[3 * entry],
                              current_palette[3 * entry + 1], current_palette[3 * entry + 2]);
        search.take(current_frame);
    }
    if (!search.has_image()) krfshow::fatal_error("Nothing to show: the animation holds no image");
    return search.image();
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
    // Built whole in memory, in a stream that grows with the compressed PNG
    // alone, then written beside its name and renamed into place
    // (temp_output.h).
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&bytes, &size);
    if (!file) return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    bool built = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    built = std::fclose(file) == 0 && built;
    const std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
    return built && output_write_file(name, {reinterpret_cast<const std::uint8_t*>(bytes), size});
}

}  // namespace krfthumb
