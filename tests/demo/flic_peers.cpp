/*
 * Runs ffmpeg and Python with Pillow through the shell, collects the raw bytes they write to
 * standard output and cuts them into frames; it also walks the frame records of a FLIC file held
 * in memory and compares two pictures. The raw output carries no frame sizes, so both decoders
 * rely on the width and height the caller passes, and wrong ones shift the cuts. A pipe is drained
 * to its end before pclose, which then yields the exit status. Some faults become gtest failures
 * rather than return values, so callers belong inside a running test.
 */
#include "flic_peers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "byte_io.h"
#include "flic_writer.h"

namespace {

Bytes read_pipe(std::FILE* pipe)
{
    Bytes raw;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        raw.insert(raw.end(), buffer, buffer + n);
    return raw;
}

}  // namespace

std::string read_text(const std::string& path)
{
    const Bytes bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

int run_command(const std::string& command)
{
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code: on Linux an exit with 3 comes back as
    // 0x300, and WEXITSTATUS makes it 3. A shell that cannot find the program exits with 127, so a
    // missing program shows as non-zero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ffmpeg_available() { return run_command("ffmpeg -version >/dev/null 2>&1") == 0; }

Decoded ffmpeg_decode(const TempDir& dir, const std::string& file, int width, int height)
{
    const std::string errors = dir.path("ffmpeg.err");
    const std::string command = "ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt pal8 - 2>'" + errors + "'";
    Decoded out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    const Bytes raw = read_pipe(pipe);
    // pclose waits for ffmpeg to end, so its error file is complete when it is read below.
    const int status = pclose(pipe);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.errors = read_text(errors);
    const std::size_t frame_pixels = static_cast<std::size_t>(width) * height;
    // 256 palette entries of 4 bytes follow the indices: a 320 x 200 frame takes 64000 + 1024 =
    // 65024 bytes.
    const std::size_t record = frame_pixels + 1024;
    for (std::size_t at = 0; at + record <= raw.size(); at += record) {
        out.pixels.emplace_back(raw.begin() + at, raw.begin() + at + frame_pixels);
        Bytes palette(FLIC_PALETTE_SIZE);
        for (int i = 0; i < 256; ++i) {
            palette[3 * i + 0] = raw[at + frame_pixels + 4 * i + 2];
            palette[3 * i + 1] = raw[at + frame_pixels + 4 * i + 1];
            palette[3 * i + 2] = raw[at + frame_pixels + 4 * i + 0];
        }
        out.palettes.push_back(std::move(palette));
    }
    if (raw.size() % record != 0) out.errors += "output is not a whole number of frames\n";
    return out;
}

std::vector<Bytes> pillow_decode(const std::string& file, int width, int height)
{
    // Debian's python3-pil belongs to Debian's interpreter, which need not be
    // the first python3 on PATH.
    static const char* const interpreters[] = {"python3", "/usr/bin/python3"};
    const std::string script =
        " -c 'import sys; from PIL import Image, ImageSequence;"
        " [sys.stdout.buffer.write(f.tobytes()) for f in ImageSequence.Iterator(Image.open(sys.argv[1]))]' ";
    for (const char* python : interpreters) {
        if (run_command(std::string(python) + " -c 'import PIL' >/dev/null 2>&1") != 0) continue;
        std::FILE* pipe = popen((python + script + "'" + file + "'").c_str(), "r");
        if (!pipe) return {};
        const Bytes raw = read_pipe(pipe);
        EXPECT_EQ(pclose(pipe), 0) << "Pillow failed on " << file;
        const std::size_t frame_pixels = static_cast<std::size_t>(width) * height;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at + frame_pixels <= raw.size(); at += frame_pixels)
            frames.emplace_back(raw.begin() + at, raw.begin() + at + frame_pixels);
        return frames;
    }
    return {};
}

std::vector<WalkedFrame> walk_frames(const Bytes& file, std::size_t first)
{
    std::vector<WalkedFrame> frames;
    std::size_t at = first;
    while (at + FLIC_FRAME_HEADER_SIZE <= file.size()) {
        ByteReader header(std::span<const std::uint8_t>(file).subspan(at, FLIC_FRAME_HEADER_SIZE));
        const std::uint32_t size = header.u32();
        // Braced initialisers are evaluated left to right, so the type is read here before the
        // chunk count below, in the order the header holds them.
        WalkedFrame frame{at, header.u16(), {}};
        const std::uint16_t chunks = header.u16();
        std::size_t chunk_at = at + FLIC_FRAME_HEADER_SIZE;
        for (int c = 0; c < chunks && chunk_at + FLIC_CHUNK_HEADER_SIZE <= file.size(); ++c) {
            ByteReader chunk(std::span<const std::uint8_t>(file).subspan(chunk_at, FLIC_CHUNK_HEADER_SIZE));
            const std::uint32_t chunk_size = chunk.u32();
            frame.chunk_types.push_back(chunk.u16());
            chunk_at += chunk_size;
        }
        EXPECT_EQ(chunk_at, at + size) << "chunks of the frame at " << at << " do not fill it";
        frames.push_back(frame);
        // A size of 0 would leave the walk on this same header for ever. After the break `at` is
        // still short of the end of the file, so the last check fails as well.
        if (size < FLIC_FRAME_HEADER_SIZE) break;
        at += size;
    }
    EXPECT_EQ(at, file.size()) << "the frames do not end where the file ends";
    return frames;
}

// The width serves to turn an index into column and row: 325 at width 320 gives "5, 1".
std::string first_difference(const Bytes& got, const Bytes& expected, int width)
{
    if (got.size() != expected.size()) return "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i])
            return std::to_string(i % width) + ", " + std::to_string(i / width) + ": " + std::to_string(got[i]) +
                   " vs " + std::to_string(expected[i]);
    return "";
}

