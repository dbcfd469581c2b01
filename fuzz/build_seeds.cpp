// krf_fuzz_seeds OUT [SAMPLES]: builds the seed corpora of the fuzz targets.
//
//   OUT/krfmake    FLI and FLC files: animations of the fixture writer in
//                  several sizes (odd widths, one pixel, more than 256 lines),
//                  frames with every chunk type the converter knows (BLACK,
//                  FLI_COPY, PSTAMP, colour packets, an unknown chunk in a
//                  lenient frame, a prefix chunk), some asking for -V1 or -P
//                  through header byte 127; and the samples, whole when small,
//                  else cut after their first frames (the header's frame count
//                  cut to match) to at most 64 KB.
//   OUT/krfshow    KRF files: built record by record (versions 1 and 2, LZO
//                  and skip blocks, empty image records, no records, sizes of
//                  each display mode) and krfmake's conversions of the seeds
//                  above.
//   OUT/skip_runs  frame size, output position and stream, from the encoder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "byte_io.h"
#include "converter.h"
#include "dos.h"
#include "flic_writer.h"
#include "krf_reader.h"
#include "krf_writer.h"
#include "program_run.h"
#include "skip_runs.h"

using namespace krfmake;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t max_seed_bytes = 64 * 1024;

void write_seed(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes pattern(std::size_t width, std::size_t height, int seed)
{
    Bytes frame(width * height);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((i % width) * (seed + 1) + (i / width) * 3 + seed * 11);
    return frame;
}

// The same image with a few lines changed: the deltas and the encoder's skip
// blocks have something to do.
Bytes touched(Bytes frame, std::size_t width, int seed)
{
    for (std::size_t i = static_cast<std::size_t>(seed) % width; i < frame.size(); i += width * 3 + 1)
        frame[i] = static_cast<std::uint8_t>(frame[i] + 17 + seed);
    return frame;
}

Bytes palette(int bits, int seed)
{
    Bytes p(FLIC_PALETTE_SIZE);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>((i * 5 + seed * 13) % (bits == 8 ? 256 : 64));
    return p;
}

FlicFile animation(std::uint16_t type, int width, int height, int images)
{
    const int bits = type == FLIC_TYPE_FLC ? 8 : 6;
    std::vector<FlicImage> list;
    Bytes frame = pattern(width, height, 0);
    for (int i = 0; i < images; ++i) {
        list.push_back({frame, palette(bits, i / 2)});
        frame = touched(frame, width, i);
    }
    return flic_animation(type, width, height, type == FLIC_TYPE_FLC ? 70 : 5, list, true);
}

// Every chunk handler in a few frames: colour packets, BYTE_RUN, DELTA_FLI or
// DELTA_FLC, BLACK, FLI_COPY, PSTAMP and an unknown chunk in a lenient frame.
FlicFile every_chunk(std::uint16_t type, int width, int height)
{
    const Bytes first = pattern(width, height, 1), second = touched(first, width, 2);
    const Bytes third = pattern(width, height, 4);
    FlicFile file;
    file.type = type;
    file.width = static_cast<std::uint16_t>(width);
    file.height = static_cast<std::uint16_t>(height);
    const std::uint16_t colour = type == FLIC_TYPE_FLC ? FLIC_COLOR_256 : FLIC_COLOR_64;
    const FlicColorPacket packets[] = {{0, {1, 2, 3, 4, 5, 6}}, {3, {7, 8, 9}}};
    FlicChunk delta = type == FLIC_TYPE_FLC ? flic_delta_flc(first, second, width, height)
                                            : flic_delta_fli(first, second, width, height);
    auto frame = [](std::uint16_t frame_type, std::vector<FlicChunk> chunks) {
        FlicFrame f;
        f.type = frame_type;
        f.chunks = std::move(chunks);
        return f;
    };
    auto chunk = [](std::uint16_t chunk_type, Bytes payload) {
        FlicChunk c;
        c.type = chunk_type;
        c.payload = std::move(payload);
        return c;
    };
    file.frames.push_back(frame(FLIC_FRAME_TYPE, {flic_color_packets(colour, packets), flic_byte_run(first, width, height)}));
    file.frames.push_back(frame(FLIC_FRAME_TYPE, {delta, flic_pstamp(first, width, height)}));
    file.frames.push_back(frame(FLIC_FRAME_TYPE, {flic_black(), flic_copy(third, width, height)}));
    file.frames.push_back(frame(FLIC_FRAME_TYPE_LENIENT, {chunk(31, {1, 2, 3, 4}), flic_black()}));
    file.frames.push_back(frame(FLIC_FRAME_TYPE, {}));
    file.frames.push_back(frame(FLIC_FRAME_TYPE, {flic_byte_run(second, width, height)}));
    if (type == FLIC_TYPE_FLC) file.prefix = frame(FLIC_PREFIX_TYPE, {chunk(3, {0, 0, 0, 0})});
    return file;
}

// An FLI/FLC file cut after as many of its first frames as fit in max_bytes,
// with the header's frame count and size set to match; empty when not even
// the first frame fits.
Bytes first_frames(const Bytes& file, std::size_t max_bytes)
{
    std::size_t end = 0;
    unsigned kept = 0;
    for (const FlicFrameEntry& frame : flic_walk(file, FlicStep::by_frame_size).frames) {
        const std::size_t frame_end = frame.offset + frame.header.size;
        if (frame_end > file.size() || frame_end > max_bytes) break;
        end = frame_end;
        ++kept;
    }
    if (kept == 0) return {};
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
    put_le32(&cut[0], static_cast<std::uint32_t>(end));
    put_le16(&cut[6], static_cast<std::uint16_t>(kept));
    return cut;
}

// krfmake's conversion of one seed, or nothing when it does not convert.
Bytes convert(const fs::path& work, const Bytes& flic)
{
    const std::string in = (work / "in.flc").string(), out = (work / "out.krf").string();
    write_seed(work, "in.flc", flic);
    const int code = run_program(krfmake_main, "krfmake", {in, out});
    if (code != 0) return {};
    return read_file_bytes(out);
}

void krfshow_seeds(const fs::path& folder)
{
    struct Size {
        std::uint16_t width, height;
    };
    const Size sizes[] = {{16, 4}, {33, 7}, {1, 1}, {320, 200}, {300, 100}, {640, 400}};
    for (const Size& size : sizes) {
        for (int version = 1; version <= 2; ++version) {
            KrfBuilder krf(version, size.width, size.height, 3);
            krf.palette(palette(6, version));
            Bytes previous(std::size_t{size.width} * size.height, 0);
            for (int i = 0; i < 4; ++i) {
                const Bytes current = i == 0 ? pattern(size.width, size.height, 0) : touched(previous, size.width, i);
                krf.image_from(previous, current, version == 2 && i % 2 == 1);
                previous = current;
            }
            krf.image({});
            const Bytes bytes = krf.bytes();
            if (bytes.size() <= max_seed_bytes)
                write_seed(folder, "built-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-v" +
                                       std::to_string(version) + ".krf",
                           bytes);
        }
    }
    write_seed(folder, "no-records.krf", KrfBuilder(2, 8, 8, 0).bytes());
    write_seed(folder, "skip-block.krf",
               KrfBuilder(2, 8, 2, 1).image({{0, BLOCK_SKIP, skip_run_pixels(pattern(8, 2, 1), Bytes(16, 0))}}).bytes());
}

void skip_run_seeds(const fs::path& folder)
{
    int n = 0;
    for (std::size_t size : {0, 8, 300, 1024}) {
        const Bytes previous = pattern(size, 1, 0);
        const Bytes current = touched(previous, 7, 1);
        Bytes seed = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0, 0};
        const Bytes stream = skip_run_pixels(current, previous);
        seed.insert(seed.end(), stream.begin(), stream.end());
        write_seed(folder, "stream-" + std::to_string(n++), seed);
    }
    // Two lines' worth of pixels before and after, for the round trip.
    Bytes seed = {64, 0, 16, 0};
    const Bytes before = pattern(32, 2, 0), after = touched(before, 5, 3);
    seed.insert(seed.end(), before.begin(), before.end());
    seed.insert(seed.end(), after.begin(), after.end());
    write_seed(folder, "round-trip", seed);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: krf_fuzz_seeds OUT [SAMPLES]\n";
        return 2;
    }
    // krfmake's "Current frame" lines are not wanted here.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    const fs::path out = argv[1];
    const fs::path samples = argc > 2 ? fs::path(argv[2]) : fs::path(KRF_SAMPLES_DIR);
    for (const char* name : {"krfmake", "krfshow", "skip_runs", "work"}) fs::create_directories(out / name);

    std::vector<std::pair<std::string, Bytes>> flics;
    for (std::uint16_t type : {FLIC_TYPE_FLI, FLIC_TYPE_FLC}) {
        const std::string kind = type == FLIC_TYPE_FLC ? "flc" : "fli";
        struct Size {
            int width, height, images;
        };
        for (const Size& s : {Size{16, 4, 4}, Size{21, 9, 5}, Size{1, 1, 3}, Size{3, 300, 3}, Size{70, 3, 4}, Size{160, 100, 3}})
            flics.push_back({"writer-" + kind + "-" + std::to_string(s.width) + "x" + std::to_string(s.height),
                             flic_build(animation(type, s.width, s.height, s.images))});
        flics.push_back({"chunks-" + kind, flic_build(every_chunk(type, 21, 9))});
    }
    // Header byte 127 asks for options (see krfmake_harness.h).
    for (std::uint8_t options : {1, 2, 2 * 51 + 1, 2 * 101}) {
        Bytes bytes = flic_build(every_chunk(FLIC_TYPE_FLC, 21, 9));
        bytes[127] = options;
        flics.push_back({"options-" + std::to_string(options), bytes});
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(samples, error)) {
        const std::string name = entry.path().filename().string();
        const Bytes bytes = read_file_bytes(entry.path().string());
        // FLI and FLC files by their type, whatever their names.
        if (bytes.size() < 6 || bytes[5] != 0xAF || (bytes[4] != 0x11 && bytes[4] != 0x12)) continue;
        const Bytes seed = bytes.size() <= max_seed_bytes ? bytes : first_frames(bytes, max_seed_bytes);
        if (!seed.empty()) flics.push_back({"sample-" + name, seed});
    }
    if (error) std::cerr << "krf_fuzz_seeds: no samples in " << samples << "\n";

    for (const auto& [name, bytes] : flics) {
        write_seed(out / "krfmake", name, bytes);
        if (name.starts_with("options-")) continue;  // the same KRF file as chunks-flc
        const Bytes krf = convert(out / "work", bytes);
        if (!krf.empty() && krf.size() <= max_seed_bytes) write_seed(out / "krfshow", "from-" + name + ".krf", krf);
    }
    krfshow_seeds(out / "krfshow");
    skip_run_seeds(out / "skip_runs");
    fs::remove_all(out / "work");
    return 0;
}
