#pragma once

#include <cstddef>
#include <cstdint>

namespace lumenhold {

// The FFmpeg state of one open file. Not thread-safe: every call for one
// context runs on its owner's serial queue.
struct DecodeBridgeContext;

// Filled by a decode. ptsSeconds counts from the stream's first frame (-1 when
// the frame has no time of its own); the colour codes are FFmpeg's enumeration values of the
// decoded frame (AVColorSpace, AVColorPrimaries, AVColorTransferCharacteristic,
// AVColorRange).
struct DecodeBridgeFrameInfo {
    double ptsSeconds = -1.0;
    int32_t colorSpace = 0;
    int32_t colorPrimaries = 0;
    int32_t colorTransfer = 0;
    int32_t colorRange = 0;
    // A key frame or an intra-coded picture: decodable without the frames
    // before it.
    bool keyFrame = false;
};

// Opens `path` for decoding its best video stream; null on any failure.
// intraOnly may be null.
DecodeBridgeContext* decodeBridgeOpen(const char* path, int32_t* width, int32_t* height, double* fps,
                                      double* duration, int32_t* intraOnly);
void decodeBridgeClose(DecodeBridgeContext* context);

// Custom I/O callbacks; opaque is the address of the context's FILE* field.
int decodeBridgeRead(void* opaque, uint8_t* buffer, int size);
int64_t decodeBridgeSeekIO(void* opaque, int64_t offset, int whence);

// Seeks the video stream to the key frame at or before `seconds` (counted
// from the first frame) and drops the frames held: 0 or -1. MPEG program and
// transport streams land on any packet before the time, or a little after it:
// the decoder then starts at the next key frame, and a frame's time may be
// unknown until one carries it.
int decodeBridgeSeek(DecodeBridgeContext* context, double seconds);

// After a seek in an MPEG stream, the time of the key frame decoding starts
// from (counted from the first frame); -1 when not known, or once decoding has
// started.
double decodeBridgeLandingSeconds(const DecodeBridgeContext* context);

// Goes back to the stream's first frame, as it stood on opening (an MPEG
// stream by its first byte), and drops the frames held: 0 or -1.
int decodeBridgeRewind(DecodeBridgeContext* context);

// Where the demuxer's index puts the key frame at or before `seconds`: 0 with
// *keySeconds set, or -1 when its index does not know (yet, or ever: an MPEG
// stream's index marks packets that are not key frames). Only a hint: some
// containers index decode times, a little before the presentation time.
int decodeBridgeKeyFrameAtOrBefore(DecodeBridgeContext* context, double seconds, double* keySeconds);

// Decodes the next frame and holds it, unconverted, as the latest; the frame
// held before becomes the previous one. 0 a frame is held, 1 end of stream
// (the held frames stay), -1 error. info may be null.
int decodeBridgeNext(DecodeBridgeContext* context, DecodeBridgeFrameInfo* info);

enum class DecodeBridgeHeldFrame { latest, previous };

// Converts a held frame to packed UYVY 4:2:2 into the single plane at
// `destination`: 0, or -1 when no such frame is held or the destination
// cannot hold it (nothing is written then).
int decodeBridgeConvert(
    DecodeBridgeContext* context, DecodeBridgeHeldFrame which, uint8_t* destination, int32_t bytesPerRow, int32_t rows);

// Probe mode: the facts of `path` without decoding. Every output may be null.
// The timecode text, when any, is copied into timecodeBuffer cut to size - 1.
int decodeBridgeProbe(const char* path, int32_t* width, int32_t* height, double* fps, double* duration,
                      char* timecodeBuffer, std::size_t bufferSize);

// The demuxer's "timecode" entry: the container's, else the first stream's
// that has one; null when none. `format` is an AVFormatContext*; the text is
// owned by it.
const char* decodeBridgeTimecode(const void* format);

} // namespace lumenhold
