#pragma once

#include "Lumenhold/DecodeBridge.h"
#include "Lumenhold/FrameBufferPool.h"
#include "Lumenhold/FrameDecoder.h"
#include "Lumenhold/SerialQueue.h"
#include "Turnvale/platform/MainQueue.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace lumenhold {

// The colour attachments of a decoded picture from FFmpeg's codes; pictures
// up to 576 lines high are standard definition.
FrameColorInfo colorInfoFor(int colorSpace, int colorPrimaries, int colorTransfer, int height);

// The frame number of a picture shown at `ptsSeconds`, halves away from zero;
// nothing when it does not fit a signed 64-bit index (a damaged file).
std::optional<int64_t> frameIndexForTime(double ptsSeconds, double fps);

// The FFmpeg backend. A request for frame N answers with the picture on
// screen at N's time: frame N itself, or the last frame before it where the
// file has none numbered N (variable frame rate), or the file's last frame
// past its end; a frame after N only where N lies before the file's first
// frame, and else nothing. It seeks only where decoding forward cannot reach N
// or a key frame lies between; a seek that lands after N (an MPEG stream's
// demuxer lands on any packet) is made again further back, and where that
// reaches the start the file is read from its beginning. It keeps the last few
// pictures it decoded so steps back and repeats need no decoding.
//
// Public calls: main thread. All bridge work runs on the decoder's own serial
// queue; completions are posted to `mainQueue`, which must outlive the
// decoder. Destruction waits for queued work to finish. Tests may pass their
// own work queue in place of the serial thread.
class HelperDecoder final : public FrameDecoder {
public:
    // Pictures kept: the one answered, a few before it and one after; with the
    // one on screen they stay within the pool's eight.
    static constexpr std::size_t keptPictures = 6;

    explicit HelperDecoder(turnvale::MainQueue& mainQueue, std::unique_ptr<WorkQueue> decodeQueue = nullptr);
    ~HelperDecoder() override;

    void open(const std::string& path, std::function<void(OpenOutcome)> completion) override;
    void decodeFrame(int64_t index, std::function<void(std::optional<DecodedFrame>)> completion) override;
    void close() override;

private:
    struct KeptPicture {
        int64_t index = 0;
        FrameBufferRef buffer;
    };

    // Queue side.
    void closeContext();
    std::optional<DecodedFrame> decodeOnQueue(int64_t target);
    std::optional<DecodedFrame> keptAnswer(int64_t target) const;
    bool shouldSeek(int64_t target) const;
    // False, with nothing changed, where the demuxer could not seek.
    bool seekBefore(int64_t target, double backSeconds);
    // Back to the first frame, where the demuxer can go there.
    void rewind();
    void forgetPosition(bool fromStart);
    // Whether a frame decoded since a seek is to be passed over: before the
    // first key frame it lacks its references, and until one has a time of
    // its own nothing tells its number.
    bool passOver(const DecodeBridgeFrameInfo& info);
    std::optional<int64_t> indexOf(const DecodeBridgeFrameInfo& info) const;
    // Converts a held frame into a pooled buffer and keeps it; null when no
    // buffer is to be had or the conversion fails.
    FrameBufferRef keep(DecodeBridgeHeldFrame which, int64_t index, const DecodeBridgeFrameInfo& info);
    DecodedFrame answer(const KeptPicture& picture) const;
    FrameBufferRef makePixelBuffer();

    turnvale::MainQueue& mainQueue_;
    // Touched only on the queue.
    DecodeBridgeContext* dec_ = nullptr;
    std::unique_ptr<FrameBufferPool> pool_;
    int width_ = 0;
    int height_ = 0;
    double fps_ = 0;
    bool isIntraOnly_ = false;
    // Index of the frame taken from the decoder last, -1 when none since the
    // open, the last seek or the last rewind; `fresh_` while nothing was
    // decoded since the open or a rewind, so the next frame is the first.
    int64_t lastDecodedFrame_ = -1;
    bool fresh_ = true;
    bool atEnd_ = false;
    bool awaitingKeyFrame_ = false;    // since the last seek
    DecodeBridgeFrameInfo latestInfo_; // of the frame decoded last
    // Consecutive decoded frames whose last is lastDecodedFrame_; empty
    // whenever a frame was passed over without being kept.
    std::deque<KeptPicture> kept_;
    // Last, so it is joined before the state above goes.
    std::unique_ptr<WorkQueue> decodeQueue_;
};

} // namespace lumenhold
