#include "krfmake_run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "byte_io.h"
#include "converter.h"
#include "dos.h"

RunResult run_krfmake(const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings = {"krfmake"};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int code = dos_run(krfmake_main, static_cast<int>(strings.size()), argv.data());
    return {code, testing::internal::GetCapturedStdout()};
}

Bytes build_flic(const RawFlic& flic)
{
    Bytes frames;
    for (const RawFrame& frame : flic.frame_list) {
        Bytes body;
        for (const RawChunk& chunk : frame.chunks) {
            const auto size = chunk.size >= 0 ? static_cast<std::uint32_t>(chunk.size)
                                              : static_cast<std::uint32_t>(chunk.payload.size() + 6);
            append_le32(body, size);
            append_le16(body, chunk.type);
            body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        }
        append_le32(frames, static_cast<std::uint32_t>(body.size() + 16));
        append_le16(frames, frame.type);
        append_le16(frames, static_cast<std::uint16_t>(frame.chunks.size()));
        frames.insert(frames.end(), 8, 0);
        frames.insert(frames.end(), body.begin(), body.end());
    }
    Bytes out(128, 0);
    put_le32(&out[0], static_cast<std::uint32_t>(128 + flic.prefix.size() + frames.size()));
    put_le16(&out[4], flic.type);
    put_le16(&out[6], flic.frames == 0xFFFF ? static_cast<std::uint16_t>(flic.frame_list.size()) : flic.frames);
    put_le16(&out[8], flic.width);
    put_le16(&out[10], flic.height);
    put_le16(&out[12], 8);
    put_le32(&out[16], flic.speed);
    put_le32(&out[80], flic.oframe1);
    out.insert(out.end(), flic.prefix.begin(), flic.prefix.end());
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}
