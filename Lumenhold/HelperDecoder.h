#pragma once

#include "Lumenhold/DecodeBridge.h"
#include "Lumenhold/FrameBufferPool.h"
#include "Lumenhold/FrameDecoder.h"
#include "Lumenhold/SerialQueue.h"
#include "Turnvale/platform/MainQueue.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace lumenhold {

// The colour attachments of a decoded picture from FFmpeg's codes; pictures
// up to 576 lines high are standard definition.
FrameColorInfo colorInfoFor(int colorSpace, int colorPrimaries, int colorTransfer, int height);

// The frame number of a picture shown at `ptsSeconds`, halves away from zero;
// nothing when it does not fit a signed 64-bit index (a damaged file).
std::optional<int64_t> frameIndexForTime(double ptsSeconds, double fps);

// The FFmpeg backend. Public calls: main thread. All bridge work runs on the
// decoder's own serial queue; completions are posted to `mainQueue`, which
// must outlive the decoder. Destruction waits for queued work to finish.
// Tests may pass their own work queue in place of the serial thread.
class HelperDecoder final : public FrameDecoder {
public:
    explicit HelperDecoder(turnvale::MainQueue& mainQueue, std::unique_ptr<WorkQueue> decodeQueue = nullptr);
    ~HelperDecoder() override;

    void open(const std::string& path, std::function<void(OpenOutcome)> completion) override;
    void decodeFrame(int64_t index, std::function<void(std::optional<DecodedFrame>)> completion) override;
    void close() override;

private:
    // Queue side.
    void closeContext();
    std::optional<DecodedFrame> decodeOnQueue(int64_t target);
    FrameBufferRef makePixelBuffer();

    turnvale::MainQueue& mainQueue_;
    // Touched only on the queue.
    DecodeBridgeContext* dec_ = nullptr;
    std::unique_ptr<FrameBufferPool> pool_;
    int width_ = 0;
    int height_ = 0;
    double fps_ = 0;
    bool isIntraOnly_ = false;
    int64_t lastDecodedFrame_ = -1;
    int64_t expectedFrameAfterSeek_ = 0;
    bool seekedSinceLastDecode_ = false;
    // Last, so it is joined before the state above goes.
    std::unique_ptr<WorkQueue> decodeQueue_;
};

} // namespace lumenhold
