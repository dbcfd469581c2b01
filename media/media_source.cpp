// Decoding with libavformat and libavcodec: one picture stream, frame after
// frame, converted by libswscale into RGBA at the input's size.
//
// Every frame that the decoder gives is the whole picture as it shows (GIF's
// and APNG's disposal and blending are the decoder's), turned as the
// stream's display matrix says. Damage is passed over
// as ffmpeg passes it: a packet the decoder refuses is skipped, and a read
// error ends the input, so that a file cut short gives the frames before
// the cut; an input of which not one frame decodes is refused. A name is opened as a
// file, never as a URL or through another protocol, and a demuxer may open
// other files only through the file protocol. 16-bit and other deep sources
// are converted down to 8 bits per channel; HDR sources (PQ or HLG transfer)
// are refused, as their colours need a tone mapping that this path does not
// guess.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "converter.h"
#include "media.h"

namespace krfmake {

namespace {

AVFormatContext* format_context;
AVCodecContext* codec_context;
AVFrame* decoded;
AVPacket* packet;
SwsContext* scaler;
int stream_index = -1;
AVRational time_base{1, 1000};
std::string source_name;
bool draining;           // the demuxer is at its end, the decoder being flushed
bool finished;
bool damaged;            // a packet or frame could not be read or decoded
long frames_given;       // frames converted since the input was opened
int faults_in_a_row;     // decoder faults since its last frame
constexpr int FAULTS_IN_A_ROW_MAX = 1024;
std::int64_t first_start_ms = AV_NOPTS_VALUE;
std::int64_t last_start_ms;
std::int64_t last_end_ms;       // the end of the latest frame
std::int64_t last_duration_ms;  // the latest frame's own duration, else the one before it
std::int64_t default_duration_ms;
std::int64_t container_end_ms;  // the file's duration from its first frame, -1 unknown
bool sequence;
int width, height;  // as decoded

// The turn that the stream's display matrix asks for (a phone's video held
// upright), as ffmpeg's own playback and conversion apply it: the frame as
// it shows is `shown_width` x `shown_height`, each of its pixels taken from
// the decoded pixel that `Turn` names.
enum class Turn { none, clockwise, anticlockwise, transpose, antitranspose, half };
Turn turn;
bool half_mirrors_x, half_mirrors_y;  // for Turn::half: which axes it reverses
int shown_width, shown_height;
std::vector<std::uint8_t> upright;  // a decoded frame before its turn

[[noreturn]] void undecodable()
{
    fatal_error("Unable to decode " + source_name + ": not an animation, picture or video that can be read");
}

// The longest a KRF file lasts: every record an image held for the longest delay.
constexpr std::int64_t LONGEST_MS = std::int64_t{65535} * 65535;

std::int64_t to_ms(std::int64_t ts) { return av_rescale_q_rnd(ts, time_base, AVRational{1, 1000}, AV_ROUND_NEAR_INF); }

bool is_hdr(const AVFrame* frame)
{
    return frame->color_trc == AVCOL_TRC_SMPTE2084 || frame->color_trc == AVCOL_TRC_ARIB_STD_B67;
}

// The turn of the display matrix, if it is one of a quarter's multiples
// (another angle is left as decoded).
void find_turn(const AVStream* stream)
{
    turn = Turn::none;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return;
    double degrees = -av_display_rotation_get(matrix);  // clockwise
    if (degrees != degrees) return;                      // a degenerate matrix
    degrees -= 360 * std::floor(degrees / 360 + 0.5 / 360);
    if (std::fabs(degrees - 90) < 1)
        turn = matrix[3] > 0 ? Turn::transpose : Turn::clockwise;
    else if (std::fabs(degrees - 180) < 1) {
        half_mirrors_x = matrix[0] < 0;
        half_mirrors_y = matrix[4] < 0;
        if (half_mirrors_x || half_mirrors_y) turn = Turn::half;
    } else if (std::fabs(degrees - 270) < 1)
        turn = matrix[3] < 0 ? Turn::antitranspose : Turn::anticlockwise;
}

// `upright` (width x height) turned into `out` (shown_width x shown_height).
// Each turn is a start and two steps in the decoded frame: the pixel that
// the shown frame's first one comes from, and how far on the next one lies
// along a shown row and down a shown column.
void turn_frame(std::vector<std::uint8_t>& out)
{
    out.resize(std::size_t(shown_width) * shown_height * 4);
    const std::ptrdiff_t across = width, last_x = width - 1, last_row = std::ptrdiff_t(height - 1) * width;
    std::ptrdiff_t origin = 0, step_x = 1, step_y = across;
    switch (turn) {
    case Turn::clockwise: origin = last_row, step_x = -across, step_y = 1; break;
    case Turn::anticlockwise: origin = last_x, step_x = across, step_y = -1; break;
    case Turn::transpose: step_x = across, step_y = 1; break;
    case Turn::antitranspose: origin = last_row + last_x, step_x = -across, step_y = -1; break;
    case Turn::half:
        if (half_mirrors_x) origin += last_x, step_x = -1;
        if (half_mirrors_y) origin += last_row, step_y = -across;
        break;
    case Turn::none: break;
    }
    const auto* in = reinterpret_cast<const std::uint32_t*>(upright.data());
    std::uint32_t* to = reinterpret_cast<std::uint32_t*>(out.data());
    for (int y = 0; y < shown_height; ++y) {
        std::ptrdiff_t from = origin + y * step_y;
        for (int x = 0; x < shown_width; ++x, from += step_x) *to++ = in[from];
    }
}

// The frame in `decoded` into RGBA (with `pixels`; else its time alone, its
// size and colours checked all the same).
void convert_decoded(MediaFrame& frame, bool pixels)
{
    if (decoded->width != width || decoded->height != height)
        fatal_error("Unable to convert " + source_name + ": its frames change size");
    if (is_hdr(decoded)) fatal_error("Unable to convert " + source_name + ": HDR input (PQ or HLG) is not supported");
    const auto source_format = static_cast<AVPixelFormat>(decoded->format);
    scaler = sws_getCachedContext(scaler, width, height, source_format, width, height, AV_PIX_FMT_RGBA,
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                  nullptr, nullptr, nullptr);
    if (!scaler) undecodable();
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(source_format);
    if (description && !(description->flags & AV_PIX_FMT_FLAG_RGB) && !(description->flags & AV_PIX_FMT_FLAG_PAL) &&
        description->nb_components >= 3) {
        // YUV: the matrix and range that the stream names (BT.601 when it names none).
        const int matrix = decoded->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : decoded->colorspace;
        const int full_range = decoded->color_range == AVCOL_RANGE_JPEG || source_format == AV_PIX_FMT_YUVJ420P ||
                               source_format == AV_PIX_FMT_YUVJ422P || source_format == AV_PIX_FMT_YUVJ444P;
        sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), full_range, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
    }
    if (pixels) {
        std::vector<std::uint8_t>& target = turn == Turn::none ? frame.rgba : upright;
        target.resize(std::size_t(width) * height * 4);
        std::uint8_t* planes[4] = {target.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        if (sws_scale(scaler, decoded->data, decoded->linesize, 0, height, planes, strides) != height) undecodable();
        if (turn != Turn::none) turn_frame(frame.rgba);
    }

    // Times from the first frame's start. A frame without a time follows the
    // one before; a time further from the first than any KRF file lasts (a
    // damaged stream) is refused, before any sum of times can overflow.
    const std::int64_t ts = decoded->best_effort_timestamp;
    std::int64_t start = last_end_ms;
    if (ts != AV_NOPTS_VALUE) {
        const std::int64_t ms = to_ms(ts);
        if (first_start_ms == AV_NOPTS_VALUE) first_start_ms = ms;
        if (__builtin_sub_overflow(ms, first_start_ms, &start)) start = INT64_MAX;
    }
    if (start > LONGEST_MS) fatal_error("Unable to convert " + source_name + ": its frame times are out of range");
    // Times that go back (a damaged stream) are taken as the frame before's.
    if (start < last_start_ms) start = last_start_ms;
    frame.start_ms = start;
    last_start_ms = start;
    ++frames_given;
    if (decoded->pkt_duration > 0) last_duration_ms = std::min(to_ms(decoded->pkt_duration), LONGEST_MS);
    last_end_ms = start + (last_duration_ms > 0 ? last_duration_ms : default_duration_ms);
}

}  // namespace

void media_source_open(const char* name)
{
    source_name = name;
    draining = false;
    finished = false;
    damaged = false;
    frames_given = 0;
    faults_in_a_row = 0;
    first_start_ms = AV_NOPTS_VALUE;
    last_start_ms = 0;
    last_end_ms = 0;
    last_duration_ms = 0;
    av_log_set_level(AV_LOG_QUIET);

    // "file:" in front: a colon in the name names no protocol.
    const std::string url = std::string("file:") + name;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVInputFormat* forced = nullptr;
    sequence = std::strchr(name, '%') != nullptr;
    if (sequence) forced = av_find_input_format("image2");
    format_context = avformat_alloc_context();
    if (!format_context) throw std::bad_alloc();
    const int opened = avformat_open_input(&format_context, url.c_str(), forced, &options);
    av_dict_free(&options);
    if (opened < 0) {
        format_context = nullptr;
        if (opened == AVERROR(ENOENT)) fatal_error(std::string("File not found ") + name);
        undecodable();
    }
    if (avformat_find_stream_info(format_context, nullptr) < 0) undecodable();
    const AVCodec* decoder = nullptr;
    stream_index = av_find_best_stream(format_context, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_index == AVERROR_DECODER_NOT_FOUND)
        fatal_error("Unable to decode " + source_name + ": no decoder for its pictures");
    if (stream_index < 0) fatal_error("Unable to convert " + source_name + ": it holds no pictures");
    AVStream* stream = format_context->streams[stream_index];
    for (unsigned i = 0; i < format_context->nb_streams; ++i)
        if (int(i) != stream_index) format_context->streams[i]->discard = AVDISCARD_ALL;
    time_base = stream->time_base;
    codec_context = avcodec_alloc_context3(decoder);
    decoded = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codec_context || !decoded || !packet) throw std::bad_alloc();
    if (avcodec_parameters_to_context(codec_context, stream->codecpar) < 0) undecodable();
    codec_context->thread_count = 0;
    if (avcodec_open2(codec_context, decoder, nullptr) < 0)
        fatal_error("Unable to decode " + source_name + ": no decoder for its pictures");
    width = stream->codecpar->width;
    height = stream->codecpar->height;
    if (width <= 0 || height <= 0) undecodable();
    find_turn(stream);
    const bool across = turn == Turn::clockwise || turn == Turn::anticlockwise || turn == Turn::transpose ||
                        turn == Turn::antitranspose;
    shown_width = across ? height : width;
    shown_height = across ? width : height;
    // A frame that does not say how long it lasts lasts one frame of the
    // stream's rate (a picture of an image pattern: 1/25 s), else 100 ms.
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    default_duration_ms = rate.num > 0 && rate.den > 0 ? av_rescale_rnd(1000, rate.den, rate.num, AV_ROUND_NEAR_INF) : 100;
    if (default_duration_ms <= 0) default_duration_ms = 1;
    container_end_ms = -1;
    if (format_context->duration > 0) {
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? to_ms(stream->start_time) : 0;
        const std::int64_t duration =
            av_rescale_q_rnd(format_context->duration, AV_TIME_BASE_Q, AVRational{1, 1000}, AV_ROUND_NEAR_INF);
        const std::int64_t file_start = format_context->start_time != AV_NOPTS_VALUE
                                            ? av_rescale_q(format_context->start_time, AV_TIME_BASE_Q, AVRational{1, 1000})
                                            : 0;
        // A damaged header's times that do not sum leave the duration unknown.
        if (__builtin_add_overflow(duration, file_start, &container_end_ms) ||
            __builtin_sub_overflow(container_end_ms, start, &container_end_ms))
            container_end_ms = -1;
    }
}

bool media_source_damaged() { return damaged; }

bool media_source_is_sequence() { return sequence; }

int media_source_width() { return shown_width; }
int media_source_height() { return shown_height; }

bool media_source_next(MediaFrame& frame, bool pixels)
{
    while (!finished) {
        const int received = avcodec_receive_frame(codec_context, decoded);
        if (received == 0) {
            faults_in_a_row = 0;
            convert_decoded(frame, pixels);
            av_frame_unref(decoded);
            return true;
        }
        if (received == AVERROR_EOF) {
            finished = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            // A frame the decoder could not make: the next one follows (when
            // draining too: a decoder of several threads reports each
            // thread's fault, then gives the frames the others made). A
            // decoder that gives nothing but faults ends the input.
            damaged = true;
            if (++faults_in_a_row > FAULTS_IN_A_ROW_MAX) finished = true;
            continue;
        }
        if (draining) {
            finished = true;
            break;
        }
        const int read = av_read_frame(format_context, packet);
        if (read == AVERROR_EOF || read < 0) {
            // A read error (a file cut short, whose index names packets
            // past its end) ends the input there.
            if (read != AVERROR_EOF) damaged = true;
            draining = true;
            if (avcodec_send_packet(codec_context, nullptr) < 0) finished = true;
            continue;
        }
        if (packet->stream_index == stream_index) {
            const int sent = avcodec_send_packet(codec_context, packet);
            // A packet the decoder refuses (the partial last one of a cut
            // file) is skipped.
            if (sent < 0 && sent != AVERROR(EAGAIN)) damaged = true;
        }
        av_packet_unref(packet);
    }
    // Damage and not one frame: nothing of the input can be read.
    if (damaged && frames_given == 0) undecodable();
    return false;
}

// The last frame lasts until the file's end where the container gives one
// (a frame's own duration may be that of the frames before it: Matroska
// files made by a muxer that keeps none), else as long as it says, else as
// long as the frame before it.
std::int64_t media_source_end_ms() { return std::max(last_end_ms, container_end_ms); }

void media_source_close()
{
    sws_freeContext(scaler);
    scaler = nullptr;
    upright = {};
    av_packet_free(&packet);
    av_frame_free(&decoded);
    avcodec_free_context(&codec_context);
    avformat_close_input(&format_context);
    stream_index = -1;
}

}  // namespace krfmake
