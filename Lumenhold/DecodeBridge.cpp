#include "Lumenhold/DecodeBridge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace lumenhold {

struct DecodeBridgeContext {
    std::FILE* file = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
    int32_t scaledFormat = 0;
    // The frame decoded last and the one before it, both kept unconverted so
    // that a caller decoding past its target can still convert the frame it
    // passed; `incoming` receives the next one.
    AVFrame* frame = nullptr;
    AVFrame* previous = nullptr;
    AVFrame* incoming = nullptr;
    AVPacket* packet = nullptr;
    // After a seek in an MPEG stream, the key frame's packet that decoding
    // starts from, read ahead; empty when none.
    AVPacket* keyPacket = nullptr;
    int32_t streamIndex = -1;
    AVRational timeBase{0, 1};
    // Presentation time of the stream's first frame in `timeBase` units: frames
    // are counted from it (MPEG program and transport streams start late).
    // Where the demuxer knows no start (an elementary stream), the first
    // frame's own time, read on opening.
    int64_t startPts = 0;
    // An MPEG program or transport stream: times come from packet headers and
    // not every packet has one; the demuxer seeks by the times it reads at
    // byte positions, lands on any packet, and marks every packet it read a
    // time from as a key frame in its index.
    bool mpegStream = false;
    std::string path; // to open the file again where nothing else rewinds it
};

namespace {

constexpr int ioBufferSize = 65536;

// The demuxer reads only through our own I/O on the one file given; any file
// or URL it asks to open besides (playlists, concat lists, references) is
// refused, through its own opener and through nested demuxers, which inherit
// the empty protocol whitelist.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// The parts that open and probe share: file, custom I/O, demuxer, stream
// info and the best video stream. On failure everything made is freed.
bool openInput(DecodeBridgeContext& context, const char* path)
{
    if (path == nullptr)
        return false;
    context.path = path;
    context.file = std::fopen(path, "rb");
    if (context.file == nullptr)
        return false;
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (buffer == nullptr)
        return false;
    context.io = avio_alloc_context(buffer, ioBufferSize, 0, &context.file, decodeBridgeRead, nullptr,
                                    decodeBridgeSeekIO);
    if (context.io == nullptr) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr)
        return false;
    format->pb = context.io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseNestedOpen;
    format->protocol_whitelist = av_strdup(""); // no protocol: our I/O needs none
    // On failure avformat_open_input frees the context (not our custom I/O).
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0)
        return false;
    context.format = format;
    if (avformat_find_stream_info(format, nullptr) < 0)
        return false;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return false;
    context.streamIndex = index;
    context.timeBase = format->streams[index]->time_base;
    const int64_t start = format->streams[index]->start_time;
    context.startPts = start != AV_NOPTS_VALUE ? start : 0;
    // MPEG streams may restart their clocks; no other formats say so.
    context.mpegStream = (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
    // Where a packet has no time the demuxer would make one up from the last
    // it read, and after a seek from the time it sought: a frame's time is
    // the one the file gives, or none.
    if (context.mpegStream)
        format->flags |= AVFMT_FLAG_NOFILLIN;
    return true;
}

void closeInput(DecodeBridgeContext& context)
{
    if (context.format != nullptr)
        avformat_close_input(&context.format);
    if (context.io != nullptr) {
        // FFmpeg may have replaced the buffer it was given.
        av_freep(&context.io->buffer);
        avio_context_free(&context.io);
    }
    if (context.file != nullptr) {
        std::fclose(context.file);
        context.file = nullptr;
    }
}

// After a seek the decoder starts afresh and the frames held are no longer
// the latest two read.
void dropHeldFrames(DecodeBridgeContext& context)
{
    avcodec_flush_buffers(context.codec);
    av_frame_unref(context.frame);
    av_frame_unref(context.previous);
    av_packet_unref(context.keyPacket);
}

// Video packets read ahead for a key frame after a seek, at most: past a
// minute and more of a stream without key frames, decoding starts where the
// reading stopped.
constexpr int keyFrameSearchPackets = 2000;

// Reads on from where an MPEG stream's seek landed to the next key frame's
// packet and keeps it for the decoder: the packets before it would only be
// decoded to be thrown away, and its time tells whether the seek landed
// after the frame sought.
void readAheadToKeyFrame(DecodeBridgeContext& context)
{
    for (int videoPackets = 0; av_read_frame(context.format, context.keyPacket) >= 0;) {
        if (context.keyPacket->stream_index == context.streamIndex
            && ((context.keyPacket->flags & AV_PKT_FLAG_KEY) != 0 || ++videoPackets >= keyFrameSearchPackets))
            return;
        av_packet_unref(context.keyPacket);
    }
}

// The demuxer made afresh on the same file, standing at its start as on
// opening; false, with no demuxer left, where that fails or finds another
// video stream.
bool reopenInput(DecodeBridgeContext& context)
{
    const std::string path = context.path;
    const int32_t streamIndex = context.streamIndex;
    const int64_t startPts = context.startPts;
    closeInput(context);
    if (!openInput(context, path.c_str()) || context.streamIndex != streamIndex) {
        closeInput(context);
        return false;
    }
    context.startPts = startPts;
    return true;
}

// The time of the next frame the decoder gives, in `timeBase` units, or
// AV_NOPTS_VALUE; 1 end of stream, -1 error.
int receiveNextFrame(DecodeBridgeContext& context, int64_t* stamp);

void readFacts(const DecodeBridgeContext& context, double* fps, double* duration)
{
    AVStream* stream = context.format->streams[context.streamIndex];
    if (fps != nullptr) {
        const AVRational rate = av_guess_frame_rate(context.format, stream, nullptr);
        *fps = rate.den > 0 ? static_cast<double>(rate.num) / static_cast<double>(rate.den) : 0.0;
    }
    if (duration != nullptr) {
        if (context.format->duration != AV_NOPTS_VALUE)
            *duration = static_cast<double>(context.format->duration) / 1'000'000.0;
        else if (stream->duration != AV_NOPTS_VALUE)
            *duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        else
            *duration = 0.0;
    }
}

} // namespace

int decodeBridgeRead(void* opaque, uint8_t* buffer, int size)
{
    std::FILE* file = *static_cast<std::FILE**>(opaque);
    if (size <= 0)
        return AVERROR_EOF;
    const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
    if (count == 0)
        return AVERROR_EOF;
    return static_cast<int>(count);
}

int64_t decodeBridgeSeekIO(void* opaque, int64_t offset, int whence)
{
    std::FILE* file = *static_cast<std::FILE**>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t here = ftello(file);
        if (fseeko(file, 0, SEEK_END) != 0)
            return -1;
        const off_t size = ftello(file);
        fseeko(file, here, SEEK_SET);
        return size;
    }
    if (fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0)
        return -1;
    return ftello(file);
}

DecodeBridgeContext* decodeBridgeOpen(const char* path, int32_t* width, int32_t* height, double* fps,
                                      double* duration, int32_t* intraOnly)
{
    auto* context = new DecodeBridgeContext{};
    if (!openInput(*context, path)) {
        decodeBridgeClose(context);
        return nullptr;
    }
    AVStream* stream = context->format->streams[context->streamIndex];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (decoder == nullptr) {
        decodeBridgeClose(context);
        return nullptr;
    }
    if (intraOnly != nullptr) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
        *intraOnly = (descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0) ? 1 : 0;
    }
    context->codec = avcodec_alloc_context3(decoder);
    if (context->codec == nullptr || avcodec_parameters_to_context(context->codec, stream->codecpar) < 0) {
        decodeBridgeClose(context);
        return nullptr;
    }
    // Slice threads only: frame threading would hold every frame back.
    context->codec->thread_count = 0;
    context->codec->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(context->codec, decoder, nullptr) < 0) {
        decodeBridgeClose(context);
        return nullptr;
    }
    context->frame = av_frame_alloc();
    context->previous = av_frame_alloc();
    context->incoming = av_frame_alloc();
    context->packet = av_packet_alloc();
    context->keyPacket = av_packet_alloc();
    if (context->frame == nullptr || context->previous == nullptr || context->incoming == nullptr
        || context->packet == nullptr || context->keyPacket == nullptr) {
        decodeBridgeClose(context);
        return nullptr;
    }
    if (stream->start_time == AV_NOPTS_VALUE) {
        int64_t stamp = AV_NOPTS_VALUE;
        if (receiveNextFrame(*context, &stamp) == 0 && stamp != AV_NOPTS_VALUE)
            context->startPts = stamp;
        if (decodeBridgeRewind(context) != 0) {
            decodeBridgeClose(context);
            return nullptr;
        }
    }
    if (width != nullptr)
        *width = context->codec->width;
    if (height != nullptr)
        *height = context->codec->height;
    readFacts(*context, fps, duration);
    return context;
}

void decodeBridgeClose(DecodeBridgeContext* context)
{
    if (context == nullptr)
        return;
    sws_freeContext(context->scaler);
    av_frame_free(&context->frame);
    av_frame_free(&context->previous);
    av_frame_free(&context->incoming);
    av_packet_free(&context->packet);
    av_packet_free(&context->keyPacket);
    avcodec_free_context(&context->codec);
    closeInput(*context);
    delete context;
}

int decodeBridgeSeek(DecodeBridgeContext* context, double seconds)
{
    if (context == nullptr || context->format == nullptr || context->codec == nullptr)
        return -1;
    double timestamp = seconds / av_q2d(context->timeBase) + static_cast<double>(context->startPts);
    if (std::isnan(timestamp))
        return -1;
    timestamp = std::clamp(timestamp, -9e18, 9e18);
    const auto target = static_cast<int64_t>(std::trunc(timestamp));
    if (av_seek_frame(context->format, context->streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        return -1;
    dropHeldFrames(*context);
    if (context->mpegStream)
        readAheadToKeyFrame(*context);
    return 0;
}

double decodeBridgeLandingSeconds(const DecodeBridgeContext* context)
{
    if (context == nullptr || context->keyPacket == nullptr || context->keyPacket->data == nullptr
        || (context->keyPacket->flags & AV_PKT_FLAG_KEY) == 0 || context->keyPacket->pts == AV_NOPTS_VALUE)
        return -1.0;
    return static_cast<double>(context->keyPacket->pts - context->startPts) * av_q2d(context->timeBase);
}

int decodeBridgeRewind(DecodeBridgeContext* context)
{
    if (context == nullptr || context->format == nullptr || context->codec == nullptr)
        return -1;
    // An MPEG stream read again from its first byte is read as on opening;
    // other formats have headers there and are sought to their start time,
    // or, where the demuxer cannot seek (an elementary stream without
    // times), opened again.
    int answer = 0;
    if (context->mpegStream && (context->format->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0)
        answer = av_seek_frame(context->format, -1, 0, AVSEEK_FLAG_BYTE);
    else
        answer = avformat_seek_file(
            context->format, context->streamIndex, INT64_MIN, context->startPts, context->startPts, 0);
    if (answer < 0 && !reopenInput(*context))
        return -1;
    dropHeldFrames(*context);
    return 0;
}

int decodeBridgeKeyFrameAtOrBefore(DecodeBridgeContext* context, double seconds, double* keySeconds)
{
    if (context == nullptr || context->format == nullptr || context->mpegStream)
        return -1;
    const double timestamp = seconds / av_q2d(context->timeBase) + static_cast<double>(context->startPts);
    if (!(std::fabs(timestamp) < 9e18))
        return -1;
    AVStream* stream = context->format->streams[context->streamIndex];
    const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(
        stream, static_cast<int64_t>(std::trunc(timestamp)), AVSEEK_FLAG_BACKWARD);
    if (entry == nullptr || (entry->flags & AVINDEX_KEYFRAME) == 0)
        return -1;
    if (keySeconds != nullptr)
        *keySeconds = static_cast<double>(entry->timestamp - context->startPts) * av_q2d(context->timeBase);
    return 0;
}

namespace {

int receiveNextFrame(DecodeBridgeContext& context, int64_t* stamp)
{
    AVFrame* incoming = context.incoming;
    int answer = avcodec_receive_frame(context.codec, incoming);
    while (answer == AVERROR(EAGAIN)) {
        if (context.keyPacket->data != nullptr) {
            avcodec_send_packet(context.codec, context.keyPacket);
            av_packet_unref(context.keyPacket);
        } else if (av_read_frame(context.format, context.packet) < 0)
            avcodec_send_packet(context.codec, nullptr); // start draining
        else if (context.packet->stream_index == context.streamIndex)
            avcodec_send_packet(context.codec, context.packet);
        av_packet_unref(context.packet);
        answer = avcodec_receive_frame(context.codec, incoming);
    }
    if (answer == AVERROR_EOF)
        return 1;
    if (answer < 0)
        return -1;
    av_frame_unref(context.previous);
    av_frame_move_ref(context.previous, context.frame);
    av_frame_move_ref(context.frame, incoming);
    // The best-effort time of a frame without its own is another packet's
    // decoding time.
    *stamp = context.mpegStream ? context.frame->pts : context.frame->best_effort_timestamp;
    if (*stamp == AV_NOPTS_VALUE)
        *stamp = context.frame->pts;
    return 0;
}

} // namespace

int decodeBridgeNext(DecodeBridgeContext* context, DecodeBridgeFrameInfo* info)
{
    if (context == nullptr || context->format == nullptr || context->codec == nullptr || context->incoming == nullptr)
        return -1;
    int64_t stamp = AV_NOPTS_VALUE;
    const int answer = receiveNextFrame(*context, &stamp);
    if (answer != 0)
        return answer;

    if (info != nullptr) {
        const AVFrame* frame = context->frame;
        info->ptsSeconds =
            stamp == AV_NOPTS_VALUE ? -1.0 : static_cast<double>(stamp - context->startPts) * av_q2d(context->timeBase);
        info->colorSpace = frame->colorspace;
        info->colorPrimaries = frame->color_primaries;
        info->colorTransfer = frame->color_trc;
        info->colorRange = frame->color_range;
        info->keyFrame = frame->key_frame != 0 || frame->pict_type == AV_PICTURE_TYPE_I;
    }
    return 0;
}

int decodeBridgeConvert(
    DecodeBridgeContext* context, DecodeBridgeHeldFrame which, uint8_t* destination, int32_t bytesPerRow, int32_t rows)
{
    if (context == nullptr || destination == nullptr)
        return -1;
    AVFrame* frame = which == DecodeBridgeHeldFrame::latest ? context->frame : context->previous;
    if (frame == nullptr || frame->buf[0] == nullptr)
        return -1;

    // The destination must hold a whole row and every row of the frame; a
    // frame taller than the buffer (geometry changed mid-stream) is refused
    // rather than written past the buffer's end.
    const int64_t rowBytes = 4 * ((static_cast<int64_t>(frame->width) + 1) / 2);
    if (bytesPerRow < rowBytes || frame->height > rows || frame->width <= 0 || frame->height <= 0)
        return -1;
    if (context->scaler == nullptr || frame->width != context->scaledWidth || frame->height != context->scaledHeight
        || frame->format != context->scaledFormat) {
        context->scaler = sws_getCachedContext(context->scaler, frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                               AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (context->scaler == nullptr) {
            context->scaledWidth = 0;
            context->scaledHeight = 0;
            context->scaledFormat = 0;
            return -1;
        }
        context->scaledWidth = frame->width;
        context->scaledHeight = frame->height;
        context->scaledFormat = frame->format;
        if (frame->color_range == AVCOL_RANGE_JPEG) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(context->scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        }
    }
    uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    int strides[4] = {bytesPerRow, 0, 0, 0};
    sws_scale(context->scaler, frame->data, frame->linesize, 0, std::min(frame->height, rows), planes, strides);
    return 0;
}

const char* decodeBridgeTimecode(const void* formatPointer)
{
    const auto* format = static_cast<const AVFormatContext*>(formatPointer);
    if (format == nullptr)
        return nullptr;
    const AVDictionaryEntry* entry = av_dict_get(format->metadata, "timecode", nullptr, 0);
    if (entry != nullptr && entry->value != nullptr && entry->value[0] != '\0')
        return entry->value;
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        entry = av_dict_get(format->streams[index]->metadata, "timecode", nullptr, 0);
        if (entry != nullptr && entry->value != nullptr && entry->value[0] != '\0')
            return entry->value;
    }
    return nullptr;
}

int decodeBridgeProbe(const char* path, int32_t* width, int32_t* height, double* fps, double* duration,
                      char* timecodeBuffer, std::size_t bufferSize)
{
    if (timecodeBuffer != nullptr && bufferSize > 0)
        timecodeBuffer[0] = '\0';
    DecodeBridgeContext context;
    int result = -1;
    if (openInput(context, path)) {
        AVStream* stream = context.format->streams[context.streamIndex];
        if (avcodec_find_decoder(stream->codecpar->codec_id) != nullptr) {
            if (width != nullptr)
                *width = stream->codecpar->width;
            if (height != nullptr)
                *height = stream->codecpar->height;
            readFacts(context, fps, duration);
            if (timecodeBuffer != nullptr && bufferSize > 0) {
                const char* timecode = decodeBridgeTimecode(context.format);
                std::snprintf(timecodeBuffer, bufferSize, "%s", timecode != nullptr ? timecode : "");
            }
            result = 0;
        }
    }
    closeInput(context);
    return result;
}

} // namespace lumenhold
