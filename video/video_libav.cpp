// The video writer's frame half over libavformat and libavcodec (the native
// build): the rows of the table that name a muxer (video_frames.h).
//
// One frame is held back until the next one (or the end time) says how long
// it lasts; the encoder's packets get their durations back by their pts.
//
// libavformat never opens a file here: the container goes out through the
// descriptor that created the hidden file, the frames of an image pattern
// through descriptors opened in the hidden folder's descriptor, so that a
// name is never read as a URL ("a:b.mkv") and nothing put in the hidden
// file's place is written.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "png_writer.h"
#include "temp_output.h"
#include "video_frames.h"

namespace video_detail {

namespace {

struct FrameState {
    Target target;
    int file_fd = -1;        // the hidden file, or the hidden folder of an image pattern
    bool frame_file_failed = false;  // a frame of an image pattern could not be written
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
    std::vector<std::uint8_t> rgb;  // scratch: an indexed frame as RGB
    // GIF: the palettes handed to the encoder first and last, and whether
    // the pending frame needs to be written whole (see gif_palette_frame).
    std::array<std::uint32_t, 256> gif_first_palette{}, gif_last_palette{};
    bool gif_frames_sent = false;
    bool pending_whole = false;
};

FrameState video;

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

// ---- bytes out through descriptors ----

int fd_of(void* opaque) { return static_cast<int>(reinterpret_cast<std::intptr_t>(opaque)); }

int write_to_fd(void* opaque, std::uint8_t* bytes, int count)
{
    for (int done = 0; done < count;) {
        const ssize_t n = write(fd_of(opaque), bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
        done += static_cast<int>(n);
    }
    return count;
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence)
{
    const int fd = fd_of(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat file;
        return fstat(fd, &file) == 0 ? file.st_size : AVERROR(errno);
    }
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// An AVIOContext that writes and seeks `fd`; the descriptor stays the caller's.
AVIOContext* fd_context(int fd)
{
    constexpr int buffer_size = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (!buffer) return nullptr;
    AVIOContext* context = avio_alloc_context(buffer, buffer_size, 1, reinterpret_cast<void*>(std::intptr_t{fd}),
                                              nullptr, write_to_fd, seek_fd);
    if (!context) av_free(buffer);
    return context;
}

// Flushes and frees the context; false when a write failed.
bool free_fd_context(AVIOContext*& context)
{
    if (!context) return true;
    avio_flush(context);
    const bool written = context->error >= 0;
    av_freep(&context->buffer);
    avio_context_free(&context);
    return written;
}

// The image2 muxer's files: one per frame, made in the hidden folder. The
// pattern it is given is the target's own name, which never leaves the folder.
int open_frame_file(AVFormatContext*, AVIOContext** context, const char* name, int, AVDictionary**)
{
    const mode_t mask = umask(0);
    umask(mask);
    const int fd = openat(video.file_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666 & ~mask);
    if (fd < 0) {
        video.frame_file_failed = true;
        return AVERROR(errno);
    }
    *context = fd_context(fd);
    if (!*context) {
        close(fd);
        video.frame_file_failed = true;
        return AVERROR(ENOMEM);
    }
    return 0;
}

bool close_frame_file(AVIOContext* context)
{
    if (!context) return true;
    const int fd = fd_of(context->opaque);
    const bool written = free_fd_context(context);
    const bool closed = close(fd) == 0 && written;
    if (!closed) video.frame_file_failed = true;
    return closed;
}

// libavformat 59 and 60 close through io_close; io_close2, with a result,
// replaces it from 61 on.
#if LIBAVFORMAT_VERSION_MAJOR < 61
void close_frame_file_callback(AVFormatContext*, AVIOContext* context) { close_frame_file(context); }
#else
int close_frame_file_callback(AVFormatContext*, AVIOContext* context)
{
    return close_frame_file(context) ? 0 : AVERROR(EIO);
}
#endif

void free_state()
{
    if (video.format) {
        // Some muxers (GIF's) free what they hold only in the trailer.
        if (video.trailer_due) av_write_trailer(video.format);
        if (!video.target.images) free_fd_context(video.format->pb);
        avformat_free_context(video.format);
    }
    avcodec_free_context(&video.codec);
    av_frame_free(&video.pending);
    av_packet_free(&video.packet);
    video = {};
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
    std::vector<std::uint8_t> pixels, palette;
    if (!exact_palette_image(rgb, pixels, palette)) return false;
    for (int y = 0; y < video.height; ++y)
        std::memcpy(frame->data[0] + y * frame->linesize[0], &pixels[std::size_t(y) * video.width],
                    std::size_t(video.width));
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

// A write to the file (or to a frame's file) has failed: a full disk, the
// file-size limit.
bool output_failed()
{
    if (video.target.images) return video.frame_file_failed;
    return video.format->pb && video.format->pb->error < 0;
}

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
        if (written < 0 || output_failed()) return fail("Unable to write output file");
        ++video.packets_written;
    }
}

// One frame to the encoder at `time_ms`, lasting `duration_ms`.
bool send_frame(AVFrame* frame, std::int64_t time_ms, std::int64_t duration_ms)
{
    frame->pts = time_ms;
    video.durations[time_ms] = std::max<std::int64_t>(duration_ms, 1);
    const bool gif = video.target.gif_palettes;
    if (gif) {
        gif_palette_frame(frame);
        if (video.pending_whole) av_opt_set(video.codec->priv_data, "gifflags", "0", 0);
    }
    const int result = avcodec_send_frame(video.codec, frame);
    if (gif && video.pending_whole) av_opt_set(video.codec->priv_data, "gifflags", "+offsetting+transdiff", 0);
    if (result < 0) return fail("Video encoder failed: " + av_message(result));
    return write_packets();
}

// A copy of the pending frame to the encoder, lasting `duration_ms`.
bool send_copy(std::int64_t time_ms, std::int64_t duration_ms)
{
    AVFrame* copy = av_frame_clone(video.pending);
    if (!copy) return fail("Not enough memory");
    const bool sent = send_frame(copy, time_ms, duration_ms);
    av_frame_free(&copy);
    return sent;
}

// Sends the pending frame with its duration, in parts that the container
// holds; the next frame gets a fresh buffer.
bool send_pending(std::int64_t duration_ms)
{
    if (!video.has_pending) return true;
    bool sent = true;
    for (const std::int64_t last = last_part_ms(video.target, duration_ms); sent && duration_ms > last;) {
        const std::int64_t part = video.target.longest_frame_ms;
        sent = send_copy(video.pending_ms, part);
        video.pending_ms += part;
        duration_ms -= part;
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
        if (stream_tick(time_ms) - stream_tick(video.pending_ms) < video.target.shortest_ticks) return true;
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

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The APNG muxer's file of a single frame, a plain PNG, made an animation of
// that one frame: acTL (one frame, played over and over) and the frame's
// fcTL (the whole picture for `delay`) go before its first IDAT chunk, so the
// file lasts as long as the animation, as every other output does. The
// file is read and rewritten through its descriptor.
bool make_still_an_animation(AVRational delay)
{
    const int fd = video.file_fd;
    struct stat file;
    if (fstat(fd, &file) != 0) return fail("Unable to write output file");
    std::vector<std::uint8_t> png(static_cast<std::size_t>(file.st_size));
    for (std::size_t done = 0; done < png.size();) {
        const ssize_t n = pread(fd, png.data() + done, png.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("Unable to write output file");
        done += static_cast<std::size_t>(n);
    }
    // The chunks after the 8-byte signature, up to the first IDAT.
    std::size_t at = 8;
    auto be32 = [&](std::size_t offset) {
        return std::uint32_t{png[offset]} << 24 | std::uint32_t{png[offset + 1]} << 16 |
               std::uint32_t{png[offset + 2]} << 8 | png[offset + 3];
    };
    while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0) {
        if (std::memcmp(&png[at + 4], "acTL", 4) == 0) return true;  // an animation already
        at += 12 + std::size_t{be32(at)};
    }
    if (at + 8 > png.size()) return fail("Video encoder failed: no image data in the APNG frame");
    std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    // One frame, played over and over.
    const std::vector<std::uint8_t> actl = ApngFrames::actl(1);
    out.insert(out.end(), actl.begin(), actl.end());
    std::vector<std::uint8_t> fctl;
    put_be32(fctl, 0);  // sequence number
    put_be32(fctl, static_cast<std::uint32_t>(video.codec->width));
    put_be32(fctl, static_cast<std::uint32_t>(video.codec->height));
    put_be32(fctl, 0);  // x offset
    put_be32(fctl, 0);  // y offset
    fctl.push_back(static_cast<std::uint8_t>(delay.num >> 8));
    fctl.push_back(static_cast<std::uint8_t>(delay.num));
    fctl.push_back(static_cast<std::uint8_t>(delay.den >> 8));
    fctl.push_back(static_cast<std::uint8_t>(delay.den));
    fctl.push_back(0);  // dispose: none
    fctl.push_back(0);  // blend: source
    png_chunk(out, "fcTL", fctl);
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
    // The file grows by the chunks put in: rewritten whole from its start.
    if (lseek(fd, 0, SEEK_SET) != 0 || !output_write_all(fd, out)) return fail("Unable to write output file");
    return true;
}

// Drains the encoder and completes the container; the file stays under its
// temporary name.
bool complete(std::int64_t end_ms)
{
    if (!video.has_pending && video.packets_written == 0 && video.durations.empty())
        return fail("No video frame to write");
    std::int64_t last_ms = std::max<std::int64_t>(end_ms - video.pending_ms, 1);
    const std::int64_t final_ms = last_part_ms(video.target, last_ms);
    AVRational final_fraction{static_cast<int>(std::min<std::int64_t>(final_ms, 65535)), 1000};
    switch (video.has_pending ? video.target.final_delay : FinalDelay::packet) {
    case FinalDelay::packet: break;
    case FinalDelay::centiseconds:
        av_opt_set_int(video.format->priv_data, "final_delay", std::clamp<std::int64_t>((final_ms + 5) / 10, 2, 65535),
                       0);
        break;
    case FinalDelay::fraction:
        av_reduce(&final_fraction.num, &final_fraction.den, final_ms, 1000, 65535);
        av_opt_set_q(video.format->priv_data, "final_delay", final_fraction, 0);
        break;
    case FinalDelay::end_frame:
        // The last picture once more where it ends, so that the file lasts
        // until then.
        if (!send_copy(video.pending_ms, last_ms)) return false;
        video.pending_ms += last_ms;
        last_ms = 1;
        break;
    }
    if (!send_pending(last_ms)) return false;
    const int result = avcodec_send_frame(video.codec, nullptr);
    if (result < 0 && result != AVERROR_EOF) return fail("Video encoder failed: " + av_message(result));
    if (!write_packets()) return false;
    video.trailer_due = false;
    if (av_write_trailer(video.format) < 0 || output_failed()) return fail("Unable to write output file");
    if (video.target.images) return true;
    if (!free_fd_context(video.format->pb)) return fail("Unable to write output file");
    return !video.target.still_as_animation || video.packets_written != 1 || make_still_an_animation(final_fraction);
}

// A fresh encoder context for the target at width x height, opened; FFV1 as
// version 3 with slice checksums, or, with `ffv1_unsliced`, as version 1.
int open_encoder(const AVCodec* encoder, int width, int height, VideoAspect aspect, bool ffv1_unsliced)
{
    avcodec_free_context(&video.codec);
    video.codec = avcodec_alloc_context3(encoder);
    AVCodecContext* codec = video.codec;
    if (!codec) return AVERROR(ENOMEM);
    const Target& target = video.target;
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
        av_dict_set(&options, "level", ffv1_unsliced ? "1" : "3", 0);
        if (!ffv1_unsliced) av_dict_set(&options, "slicecrc", "1", 0);
        codec->thread_count = ffv1_unsliced ? 1 : 0;
    } else if (std::strcmp(encoder->name, "libx264") == 0) {
        av_dict_set(&options, "crf", "18", 0);
        av_dict_set(&options, "preset", "medium", 0);
    }
    const int opened = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    return opened;
}

}  // namespace

bool frames_take(const Target& target) { return libav_takes(target); }

bool frames_check(const Target& target)
{
    av_log_set_level(AV_LOG_ERROR);
    if (!av_guess_format(target.muxer, nullptr, nullptr))
        return fail(std::string("No ") + target.muxer + " muxer in this libavformat");
    if (!encoder_of(target)) return fail(encoder_missing(target));
    return true;
}

bool frames_open(const Target& target, int fd, const std::string& pattern, int width, int height,
                 VideoAspect aspect)
{
    frames_free();
    const AVCodec* encoder = encoder_of(target);
    if (!encoder) return fail(encoder_missing(target));
    video.target = target;
    video.file_fd = fd;
    video.width = width;
    video.height = height;
    if (avformat_alloc_output_context2(&video.format, nullptr, target.muxer, pattern.c_str()) < 0)
        return fail(std::string("No ") + target.muxer + " muxer in this libavformat");
    if (target.images) {
        video.format->io_open = open_frame_file;
#if LIBAVFORMAT_VERSION_MAJOR < 61
        video.format->io_close = close_frame_file_callback;
#else
        video.format->io_close2 = close_frame_file_callback;
#endif
    } else {
        video.format->pb = fd_context(fd);
        video.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (!video.format->pb) return fail("Out of memory for the video encoder");
    }
    video.pending = av_frame_alloc();
    video.packet = av_packet_alloc();
    video.stream = avformat_new_stream(video.format, nullptr);
    if (!video.pending || !video.packet || !video.stream) return fail("Out of memory for the video encoder");
    // FFV1 version 3 cuts the picture into slices, at least two across at
    // some sizes, which a frame one pixel wide cannot take; version 1 has
    // none. The first try's complaint is not the user's business.
    const bool ffv1 = std::strcmp(encoder->name, "ffv1") == 0;
    if (ffv1) av_log_set_level(AV_LOG_QUIET);
    int opened = open_encoder(encoder, width, height, aspect, false);
    av_log_set_level(AV_LOG_ERROR);
    if (opened < 0 && opened != AVERROR(ENOMEM) && ffv1) opened = open_encoder(encoder, width, height, aspect, true);
    if (opened == AVERROR(ENOMEM)) return fail("Out of memory for the video encoder");
    if (opened < 0)
        return fail("Video encoder " + std::string(encoder->name) + " cannot take " + std::to_string(width) + "x" +
                    std::to_string(height) + ": " + av_message(opened));
    AVCodecContext* codec = video.codec;
    if (avcodec_parameters_from_context(video.stream->codecpar, codec) < 0)
        return fail("Out of memory for the video encoder");
    video.stream->time_base = codec->time_base;
    video.stream->sample_aspect_ratio = codec->sample_aspect_ratio;

    AVDictionary* muxer_options = nullptr;
    if (target.loops) av_dict_set(&muxer_options, "plays", "0", 0);
    const int header = avformat_write_header(video.format, &muxer_options);
    av_dict_free(&muxer_options);
    if (header < 0 || output_failed()) return fail("Unable to write output file");
    video.trailer_due = true;
    return true;
}

bool frames_add_indexed(std::int64_t time_ms, std::span<const std::uint8_t> pixels,
                        std::span<const std::uint8_t> palette)
{
    if (pixels.size() != std::size_t(video.width) * video.height || palette.size() != 768)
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

bool frames_add_rgb(std::int64_t time_ms, std::span<const std::uint8_t> rgb)
{
    if (rgb.size() != 3 * std::size_t(video.width) * video.height) return fail("Video frame of the wrong size");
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

bool frames_complete(std::int64_t end_ms) { return complete(end_ms); }

bool frames_are_open() { return video.codec != nullptr; }

std::int64_t frames_written() { return video.packets_written; }

void frames_free() { free_state(); }

}  // namespace video_detail
