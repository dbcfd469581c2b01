// The video writer over libavformat and libavcodec.
//
// One frame is held back until the next one (or the end time) says how long
// it lasts; the encoder's packets get their durations back by their pts.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <vector>

#include "exit_signals.h"
#include "temp_output.h"
#include "video.h"

namespace {

enum class Pixels { pal8, rgb24, bgr0, yuv420 };

// What a file name asks for.
struct Target {
    const char* muxer = nullptr;     // libavformat's name for the container
    const char* encoders[2] = {};    // libavcodec encoders, the first one found
    Pixels pixels = Pixels::pal8;
    bool images = false;             // an image pattern: one file per frame
};

struct VideoState {
    std::string error;
    Target target;
    std::string name;        // where the file goes at the end
    std::string temp_name;   // what is written until then (a folder for images)
    std::string temp_pattern;
    int input_fd = -1;       // the caller's input, which the output must not replace
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* pending = nullptr;  // the frame waiting for its duration
    bool has_pending = false;
    std::int64_t pending_ms = 0;
    AVPacket* packet = nullptr;
    int width = 0, height = 0;
    std::map<std::int64_t, std::int64_t> durations;  // pts -> duration, both in ms
    std::int64_t packets_written = 0;
    bool trailer_due = false;  // the header is written and the trailer is not
    bool completed = false;    // video_complete succeeded: only the rename is left
    int shortest_ticks = 1;    // the shortest frame, in ticks of the stream's time base
    std::vector<std::uint8_t> rgb;  // scratch: an indexed frame as RGB
    // GIF: the palettes handed to the encoder first and last, and whether
    // the pending frame needs to be written whole (see gif_palette_frame).
    std::array<std::uint32_t, 256> gif_first_palette{}, gif_last_palette{};
    bool gif_frames_sent = false;
    bool pending_whole = false;
};

VideoState video;

bool fail(const std::string& message)
{
    video.error = message;
    return false;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ends_with(const std::string& text, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool is_pattern(const std::string& name)
{
    char buffer[4096];
    return output_folder_of(name).find('%') == std::string::npos &&
           av_get_frame_filename(buffer, sizeof buffer, name.c_str(), 1) == 0;
}

std::string frame_name(const std::string& pattern, std::int64_t number)
{
    char buffer[4096];
    if (av_get_frame_filename2(buffer, sizeof buffer, pattern.c_str(), static_cast<int>(number), 0) < 0) return {};
    return buffer;
}

// The target for a name; false with the message when there is none.
bool target_of(const std::string& name, Target& target)
{
    const std::string lowered = lower(name);
    target = {};
    if (ends_with(lowered, ".mkv")) target = {"matroska", {"ffv1"}, Pixels::bgr0, false};
    else if (ends_with(lowered, ".nut")) target = {"nut", {"ffv1"}, Pixels::bgr0, false};
    else if (ends_with(lowered, ".avi")) target = {"avi", {"ffv1"}, Pixels::bgr0, false};
    else if (ends_with(lowered, ".gif")) target = {"gif", {"gif"}, Pixels::pal8, false};
    else if (ends_with(lowered, ".apng")) target = {"apng", {"apng"}, Pixels::rgb24, false};
    else if (ends_with(lowered, ".mp4")) target = {"mp4", {"libx264", "libopenh264"}, Pixels::yuv420, false};
    else if (ends_with(lowered, ".png")) {
        if (!is_pattern(name))
            return fail("An image output needs a frame number in its file name, like frame%04d.png");
        target = {"image2", {"png"}, Pixels::pal8, true};
    } else {
        return fail("Unknown output file type: " + name);
    }
    if (!av_guess_format(target.muxer, nullptr, nullptr))
        return fail(std::string("No ") + target.muxer + " muxer in this libavformat");
    return true;
}

const AVCodec* encoder_of(const Target& target)
{
    for (const char* encoder : target.encoders)
        if (encoder)
            if (const AVCodec* codec = avcodec_find_encoder_by_name(encoder)) return codec;
    return nullptr;
}

std::string encoder_missing(const Target& target)
{
    if (target.pixels == Pixels::yuv420) return "No H.264 encoder in this libavcodec: use .mkv for lossless video";
    return std::string("No ") + target.encoders[0] + " encoder in this libavcodec";
}

// The target's checks (temp_output.h) as the video writer's failure.
bool check_target(const std::string& name, int input_fd)
{
    if (const char* refusal = output_refusal(name, input_fd)) return fail(refusal);
    return true;
}

// Checks the target and creates the hidden file (or folder, for an image
// pattern) beside `name`. An image pattern's frames are checked before they
// are put in place; here its first frame stands for them.
bool create_temp(const std::string& name, bool images, int input_fd, std::string& temp)
{
    if (!check_target(images ? frame_name(name, 1) : name, input_fd)) return false;
    if (images) {
        if (!output_create_folder(name, temp)) return fail("Unable to create output file");
        return true;
    }
    const int fd = output_create_file(name, temp);
    if (fd < 0) return fail("Unable to create output file");
    close(fd);
    return true;
}

void remove_temp()
{
    if (video.temp_name.empty()) return;
    if (video.target.images) {
        // Every frame in it, the one whose write failed too.
        output_remove_folder(video.temp_name.c_str());
    } else {
        unlink(video.temp_name.c_str());
    }
    video.temp_name.clear();
}

void free_state()
{
    if (video.format) {
        // Some muxers (GIF's) free what they hold only in the trailer.
        if (video.trailer_due) av_write_trailer(video.format);
        if (video.format->pb) avio_closep(&video.format->pb);
        avformat_free_context(video.format);
    }
    avcodec_free_context(&video.codec);
    av_frame_free(&video.pending);
    av_packet_free(&video.packet);
    const std::string error = video.error;
    video = {};
    video.error = error;
}

std::string av_message(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// ---- pixels into the encoder's frame ----

void rgb_of_indexed(std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette, std::uint8_t* rgb)
{
    for (std::size_t i = 0; i < pixels.size(); ++i) std::memcpy(rgb + 3 * i, &palette[3 * pixels[i]], 3);
}

// A palette image for the GIF and PNG encoders. libavcodec 59's GIF encoder
// maps every palette entry whose colour repeats an earlier entry to entry 0,
// so each repeated colour is written through its first entry, and the
// entries no pixel can then use get colours of their own that no entry has.
void fill_pal8_indexed(AVFrame* frame, std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette)
{
    std::map<std::uint32_t, std::uint8_t> first_entry;
    std::array<std::uint8_t, 256> entry_of;
    auto* entries = reinterpret_cast<std::uint32_t*>(frame->data[1]);
    bool repeated = false;
    for (int e = 0; e < 256; ++e) {
        const std::uint32_t colour = 0xFF000000u | std::uint32_t{palette[3 * e]} << 16 |
                                     std::uint32_t{palette[3 * e + 1]} << 8 | palette[3 * e + 2];
        const auto [at, fresh] = first_entry.emplace(colour, static_cast<std::uint8_t>(e));
        entry_of[e] = at->second;
        entries[e] = colour;
        repeated = repeated || !fresh;
    }
    if (repeated) {
        std::uint32_t unused = 0xFF000000u;
        for (int e = 0; e < 256; ++e) {
            if (entry_of[e] == e) continue;
            while (first_entry.count(unused)) ++unused;
            entries[e] = unused++;
        }
    }
    for (int y = 0; y < video.height; ++y) {
        std::uint8_t* line = frame->data[0] + y * frame->linesize[0];
        const std::uint8_t* in = pixels.data() + std::size_t(y) * video.width;
        if (!repeated) {
            std::memcpy(line, in, video.width);
            continue;
        }
        for (int x = 0; x < video.width; ++x) line[x] = entry_of[in[x]];
    }
}

// libavcodec 59's GIF encoder writes a frame whose palette equals the first
// frame's without a colour table of its own, and then crops it, and marks
// pixels transparent, by comparing palette indices with the frame before,
// which is wrong when that frame had other colours. Such a frame is written
// whole instead.
void gif_palette_frame(const AVFrame* frame)
{
    std::array<std::uint32_t, 256> palette;
    std::memcpy(palette.data(), frame->data[1], sizeof palette);
    video.pending_whole = video.gif_frames_sent && palette == video.gif_first_palette &&
                          palette != video.gif_last_palette;
    if (!video.gif_frames_sent) video.gif_first_palette = palette;
    video.gif_last_palette = palette;
    video.gif_frames_sent = true;
}

// The exact colours of an RGB frame as a palette image: false when it has
// more than 256.
bool fill_pal8_rgb(AVFrame* frame, std::span<const std::uint8_t> rgb)
{
    std::map<std::uint32_t, std::uint8_t> index;
    std::vector<std::uint8_t> palette(768, 0);
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint8_t last_index = 0;
    for (int y = 0; y < video.height; ++y) {
        std::uint8_t* line = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < video.width; ++x) {
            const std::uint8_t* p = &rgb[3 * (std::size_t(y) * video.width + x)];
            const std::uint32_t colour = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
            if (colour != last) {
                auto found = index.find(colour);
                if (found == index.end()) {
                    if (index.size() == 256) return false;
                    const auto entry = static_cast<std::uint8_t>(index.size());
                    std::memcpy(&palette[3 * entry], p, 3);
                    found = index.emplace(colour, entry).first;
                }
                last = colour;
                last_index = found->second;
            }
            line[x] = last_index;
        }
    }
    auto* entries = reinterpret_cast<std::uint32_t*>(frame->data[1]);
    for (int e = 0; e < 256; ++e)
        entries[e] = 0xFF000000u | std::uint32_t{palette[3 * e]} << 16 | std::uint32_t{palette[3 * e + 1]} << 8 |
                     palette[3 * e + 2];
    return true;
}

void fill_rgb24(AVFrame* frame, const std::uint8_t* rgb)
{
    for (int y = 0; y < video.height; ++y)
        std::memcpy(frame->data[0] + y * frame->linesize[0], rgb + 3 * std::size_t(y) * video.width,
                    3 * std::size_t(video.width));
}

void fill_bgr0_indexed(AVFrame* frame, std::span<const std::uint8_t> pixels, std::span<const std::uint8_t> palette)
{
    std::array<std::array<std::uint8_t, 4>, 256> lut;
    for (int e = 0; e < 256; ++e) lut[e] = {palette[3 * e + 2], palette[3 * e + 1], palette[3 * e], 0};
    for (int y = 0; y < video.height; ++y) {
        std::uint8_t* line = frame->data[0] + y * frame->linesize[0];
        const std::uint8_t* in = pixels.data() + std::size_t(y) * video.width;
        for (int x = 0; x < video.width; ++x) std::memcpy(line + 4 * x, lut[in[x]].data(), 4);
    }
}

void fill_bgr0_rgb(AVFrame* frame, const std::uint8_t* rgb)
{
    for (int y = 0; y < video.height; ++y) {
        std::uint8_t* line = frame->data[0] + y * frame->linesize[0];
        const std::uint8_t* in = rgb + 3 * std::size_t(y) * video.width;
        for (int x = 0; x < video.width; ++x) {
            line[4 * x] = in[3 * x + 2];
            line[4 * x + 1] = in[3 * x + 1];
            line[4 * x + 2] = in[3 * x];
            line[4 * x + 3] = 0;
        }
    }
}

// BT.601, limited range, 4:2:0 with each chroma sample the mean of its 2 x 2
// pixels; the padding of an odd size repeats the last column or line.
void fill_yuv420(AVFrame* frame, const std::uint8_t* rgb)
{
    auto at = [&](int x, int y) {
        return rgb + 3 * (std::size_t(std::min(y, video.height - 1)) * video.width + std::min(x, video.width - 1));
    };
    const int width = frame->width, height = frame->height;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* luma = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = at(x, y);
            luma[x] = static_cast<std::uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* u = frame->data[1] + y * frame->linesize[1];
        std::uint8_t* v = frame->data[2] + y * frame->linesize[2];
        for (int x = 0; x < width / 2; ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* p = at(2 * x + (k & 1), 2 * y + (k >> 1));
                r += p[0];
                g += p[1];
                b += p[2];
            }
            u[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
            v[x] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
        }
    }
}

// ---- encoding and muxing ----

bool write_packets()
{
    for (;;) {
        const int result = avcodec_receive_packet(video.codec, video.packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return fail("Video encoder failed: " + av_message(result));
        const auto duration = video.durations.find(video.packet->pts);
        if (duration != video.durations.end()) {
            video.packet->duration = duration->second;
            video.durations.erase(duration);
        }
        video.packet->stream_index = video.stream->index;
        av_packet_rescale_ts(video.packet, video.codec->time_base, video.stream->time_base);
        const int written = av_write_frame(video.format, video.packet);
        av_packet_unref(video.packet);
        if (written < 0) return fail("Unable to write output file");
        ++video.packets_written;
    }
}

// Sends the pending frame with its duration; the next frame gets a fresh buffer.
// One frame to the encoder at `time_ms`, lasting `duration_ms`.
bool send_frame(AVFrame* frame, std::int64_t time_ms, std::int64_t duration_ms)
{
    frame->pts = time_ms;
    video.durations[time_ms] = std::max<std::int64_t>(duration_ms, 1);
    const bool gif = video.target.pixels == Pixels::pal8 && !video.target.images;
    if (gif) {
        gif_palette_frame(frame);
        if (video.pending_whole) av_opt_set(video.codec->priv_data, "gifflags", "0", 0);
    }
    const int result = avcodec_send_frame(video.codec, frame);
    if (gif && video.pending_whole) av_opt_set(video.codec->priv_data, "gifflags", "+offsetting+transdiff", 0);
    if (result < 0) return fail("Video encoder failed: " + av_message(result));
    return write_packets();
}

// AVI fills every tick of its time base up to the next frame with an empty
// chunk and refuses a gap of more than 60000 of them: a frame that lasts
// longer is sent again every 60 s.
constexpr std::int64_t AVI_LONGEST_FRAME_MS = 60000;

bool send_pending(std::int64_t duration_ms)
{
    if (!video.has_pending) return true;
    bool sent = true;
    if (std::strcmp(video.target.muxer, "avi") == 0) {
        while (sent && duration_ms > AVI_LONGEST_FRAME_MS) {
            AVFrame* copy = av_frame_clone(video.pending);
            sent = copy && send_frame(copy, video.pending_ms, AVI_LONGEST_FRAME_MS);
            if (!copy) fail("Not enough memory");
            av_frame_free(&copy);
            video.pending_ms += AVI_LONGEST_FRAME_MS;
            duration_ms -= AVI_LONGEST_FRAME_MS;
        }
    }
    if (sent) sent = send_frame(video.pending, video.pending_ms, duration_ms);
    av_frame_unref(video.pending);
    video.has_pending = false;
    return sent;
}

std::int64_t stream_tick(std::int64_t ms)
{
    return av_rescale_q(ms, AVRational{1, 1000}, video.stream->time_base);
}

// Makes the frame for a picture at time_ms ready to be filled: a new one, or
// the pending one when the container cannot tell the two times apart.
bool frame_for(std::int64_t time_ms)
{
    if (!video.codec) return fail("No video file is open");
    if (video.has_pending) {
        if (time_ms < video.pending_ms) return fail("Video frame times go backwards");
        if (stream_tick(time_ms) - stream_tick(video.pending_ms) < video.shortest_ticks) return true;
        if (!send_pending(time_ms - video.pending_ms)) return false;
    }
    video.pending->format = video.codec->pix_fmt;
    video.pending->width = video.codec->width;
    video.pending->height = video.codec->height;
    if (av_frame_get_buffer(video.pending, 0) < 0) return fail("Out of memory for a video frame");
    video.pending_ms = time_ms;
    video.has_pending = true;
    return true;
}

// Drains the encoder and completes the container; the file stays under its
// temporary name.
bool complete(std::int64_t end_ms)
{
    if (!video.codec) return fail("No video file is open");
    if (!video.has_pending && video.packets_written == 0 && video.durations.empty())
        return fail("No video frame to write");
    // The GIF and APNG muxers take the last frame's delay from an option.
    const std::int64_t last_ms = std::max<std::int64_t>(end_ms - video.pending_ms, 1);
    if (video.has_pending && !video.target.images) {
        if (std::strcmp(video.target.muxer, "gif") == 0)
            av_opt_set_int(video.format->priv_data, "final_delay",
                           std::clamp<std::int64_t>((last_ms + 5) / 10, 2, 65535), 0);
        if (std::strcmp(video.target.muxer, "apng") == 0)
            av_opt_set_q(video.format->priv_data, "final_delay",
                         AVRational{static_cast<int>(std::min<std::int64_t>(last_ms, 65535000)), 1000}, 0);
    }
    if (!send_pending(last_ms)) return false;
    const int result = avcodec_send_frame(video.codec, nullptr);
    if (result < 0 && result != AVERROR_EOF) return fail("Video encoder failed: " + av_message(result));
    if (!write_packets()) return false;
    video.trailer_due = false;
    if (av_write_trailer(video.format) < 0) return fail("Unable to write output file");
    if (video.format->pb) {
        if (video.format->pb->error < 0 || avio_closep(&video.format->pb) < 0)
            return fail("Unable to write output file");
    }
    return true;
}

// Puts the completed file (or frames) in place under the final name. The
// frames' targets are all checked before the first one is replaced.
bool put_in_place()
{
    if (video.target.images) {
        for (std::int64_t n = 1; n <= video.packets_written; ++n)
            if (!check_target(frame_name(video.name, n), video.input_fd)) return false;
        for (std::int64_t n = 1; n <= video.packets_written; ++n)
            if (!output_place(frame_name(video.temp_pattern, n), frame_name(video.name, n)))
                return fail("Unable to create output file");
        rmdir(video.temp_name.c_str());
    } else if (!output_place(video.temp_name, video.name)) {
        return fail("Unable to create output file");
    }
    video.temp_name.clear();
    return true;
}

}  // namespace

bool video_check(const std::string& name, int input_fd)
{
    av_log_set_level(AV_LOG_ERROR);
    Target target;
    if (!target_of(name, target)) return false;
    if (!encoder_of(target)) return fail(encoder_missing(target));
    std::string temp;
    if (!create_temp(name, target.images, input_fd, temp)) return false;
    if (target.images) rmdir(temp.c_str());
    else unlink(temp.c_str());
    return true;
}

VideoAspect video_four_thirds_aspect(int width, int height)
{
    if (width <= 0 || height <= 0) return {};
    // Each pixel is (4 / width) wide and (3 / height) high.
    const long long num = 4LL * height, den = 3LL * width;
    const long long divisor = std::gcd(num, den);
    return {static_cast<int>(num / divisor), static_cast<int>(den / divisor)};
}

bool video_open(const std::string& name, int width, int height, VideoAspect aspect, int input_fd)
{
    if (video.codec) video_discard();
    av_log_set_level(AV_LOG_ERROR);
    Target target;
    if (!target_of(name, target)) return false;
    const AVCodec* encoder = encoder_of(target);
    if (!encoder) return fail(encoder_missing(target));
    if (width <= 0 || height <= 0) return fail("A video frame needs at least one pixel");
    video.target = target;
    video.name = name;
    video.width = width;
    video.height = height;
    video.input_fd = input_fd;
    if (!create_temp(name, target.images, input_fd, video.temp_name)) {
        video.temp_name.clear();
        return false;
    }
    video.temp_pattern = target.images ? video.temp_name + "/" + output_base_of(name) : video.temp_name;

    auto give_up = [](const std::string& message) {
        remove_temp();
        free_state();
        return fail(message);
    };
    if (avformat_alloc_output_context2(&video.format, nullptr, target.muxer, video.temp_pattern.c_str()) < 0)
        return give_up(std::string("No ") + target.muxer + " muxer in this libavformat");
    video.codec = avcodec_alloc_context3(encoder);
    video.pending = av_frame_alloc();
    video.packet = av_packet_alloc();
    video.stream = avformat_new_stream(video.format, nullptr);
    if (!video.codec || !video.pending || !video.packet || !video.stream)
        return give_up("Out of memory for the video encoder");

    AVCodecContext* codec = video.codec;
    const bool yuv = target.pixels == Pixels::yuv420;
    codec->width = yuv ? width + (width & 1) : width;
    codec->height = yuv ? height + (height & 1) : height;
    codec->time_base = AVRational{1, 1000};
    codec->framerate = AVRational{0, 1};
    codec->sample_aspect_ratio = AVRational{aspect.num, aspect.den};
    switch (target.pixels) {
    case Pixels::pal8: codec->pix_fmt = AV_PIX_FMT_PAL8; break;
    case Pixels::rgb24: codec->pix_fmt = AV_PIX_FMT_RGB24; break;
    case Pixels::bgr0: codec->pix_fmt = AV_PIX_FMT_BGR0; break;
    case Pixels::yuv420:
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->color_range = AVCOL_RANGE_MPEG;
        codec->colorspace = AVCOL_SPC_SMPTE170M;
        codec->color_primaries = AVCOL_PRI_SMPTE170M;
        codec->color_trc = AVCOL_TRC_SMPTE170M;
        break;
    }
    if (video.format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (std::strcmp(encoder->name, "ffv1") == 0) {
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
        codec->thread_count = 0;
    } else if (std::strcmp(encoder->name, "libx264") == 0) {
        av_dict_set(&options, "crf", "18", 0);
        av_dict_set(&options, "preset", "medium", 0);
    }
    const int opened = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (opened < 0)
        return give_up("Video encoder " + std::string(encoder->name) + " cannot take " + std::to_string(width) + "x" +
                       std::to_string(height) + ": " + av_message(opened));
    if (avcodec_parameters_from_context(video.stream->codecpar, codec) < 0)
        return give_up("Out of memory for the video encoder");
    video.stream->time_base = codec->time_base;
    video.stream->sample_aspect_ratio = codec->sample_aspect_ratio;

    if (!(video.format->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&video.format->pb, video.temp_pattern.c_str(), AVIO_FLAG_WRITE) < 0)
        return give_up("Unable to create output file");
    // An animated image plays over and over, as krfshow does.
    AVDictionary* muxer_options = nullptr;
    if (std::strcmp(target.muxer, "apng") == 0) av_dict_set(&muxer_options, "plays", "0", 0);
    const int header = avformat_write_header(video.format, &muxer_options);
    av_dict_free(&muxer_options);
    if (header < 0) return give_up("Unable to write output file");
    video.trailer_due = true;
    // GIF players hold a frame shorter than 2/100 s for 1/10 s.
    video.shortest_ticks = std::strcmp(target.muxer, "gif") == 0 ? 2 : 1;
    return true;
}

bool video_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                       std::span<const std::uint8_t> palette)
{
    if (video.codec && (pixels.size() != std::size_t(video.width) * video.height || palette.size() != 768))
        return fail("Video frame of the wrong size");
    if (!frame_for(time_ms)) return false;
    AVFrame* frame = video.pending;
    switch (video.target.pixels) {
    case Pixels::pal8: fill_pal8_indexed(frame, pixels, palette); break;
    case Pixels::bgr0: fill_bgr0_indexed(frame, pixels, palette); break;
    case Pixels::rgb24:
    case Pixels::yuv420:
        video.rgb.resize(3 * pixels.size());
        rgb_of_indexed(pixels, palette, video.rgb.data());
        if (video.target.pixels == Pixels::rgb24) fill_rgb24(frame, video.rgb.data());
        else fill_yuv420(frame, video.rgb.data());
        break;
    }
    return true;
}

bool video_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb)
{
    if (video.codec && rgb.size() != 3 * std::size_t(video.width) * video.height)
        return fail("Video frame of the wrong size");
    if (!frame_for(time_ms)) return false;
    AVFrame* frame = video.pending;
    switch (video.target.pixels) {
    case Pixels::pal8:
        if (!fill_pal8_rgb(frame, rgb)) return fail("More than 256 colours in one frame: GIF and PNG hold 256");
        break;
    case Pixels::bgr0: fill_bgr0_rgb(frame, rgb.data()); break;
    case Pixels::rgb24: fill_rgb24(frame, rgb.data()); break;
    case Pixels::yuv420: fill_yuv420(frame, rgb.data()); break;
    }
    return true;
}

bool video_complete(std::int64_t end_ms)
{
    if (video.completed) return true;
    if (complete(end_ms)) {
        video.completed = true;
        return true;
    }
    remove_temp();
    free_state();
    return false;
}

bool video_finish(std::int64_t end_ms)
{
    const bool done = video_complete(end_ms) && put_in_place();
    remove_temp();
    free_state();
    return done;
}

void video_abort(std::int64_t end_ms)
{
    if (!video.codec) return;
    const std::string error = video.error;
    video_finish(end_ms);
    video.error = error;
}

void video_discard()
{
    remove_temp();
    free_state();
}

bool video_is_open() { return video.codec != nullptr; }

const std::string& video_temp_path() { return video.temp_name; }

bool video_temp_is_folder() { return !video.temp_name.empty() && video.target.images; }

const std::string& video_error() { return video.error; }
