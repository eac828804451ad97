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

// One request's seeks, where decoding forward cannot reach its frame: the
// first to the frame's time, then, while a landing proves of no use, again
// each time further back, until the budget is spent or a seek would reach the
// start and the file is read from its beginning instead.
struct SeekAttempt {
    // Seven retries reach 32 s before the target's time, beyond any key
    // frame interval a delivery file has.
    static constexpr int retryBudget = 7;

    int64_t target = 0;
    // The decoder stands where a seek of this request put it. Not before the
    // first, nor after a rewind: from the start nothing lands late.
    bool seeking = false;
    double backSeconds = 0; // how far before the target's time the last seek went
    int retries = 0;
    int passedOver = 0; // frames passed over since the decoder last moved

    // How far back the next seek goes, counted against the budget: half a
    // second, then twice as far each time; nothing once the budget is spent
    // or where no seek of this request stands to be made again.
    std::optional<double> nextRetryBack();
    // Counts one more frame passed over; false once `limit` are.
    bool passOverAnother(double limit) { return ++passedOver < limit; }
};

// The FFmpeg backend. A request for frame N answers with the picture on
// screen at N's time: frame N itself, or the last frame before it where the
// file has none numbered N (variable frame rate), or the file's last frame
// past its end; a frame after N only where N lies before the file's first
// frame, flagged so, and else nothing. It seeks only where decoding forward
// cannot reach N or a key frame lies between; a seek that lands after N (an
// MPEG stream's demuxer lands on any packet) is made again further back, a
// few times at most, and where that reaches the start the file is read from
// its beginning. It keeps the last few pictures it decoded so steps back and
// repeats need no decoding.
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
    // A frame taken from the decoder: its number, its codes, and whether it
    // was the first of the file, read from its start.
    struct TakenFrame {
        int64_t index = -1;
        DecodeBridgeFrameInfo info;
        bool first = false;
    };
    struct KeptPicture {
        int64_t index = 0;
        FrameBufferRef buffer;
        bool first = false;
    };

    // Queue side.
    void closeContext();
    std::optional<DecodedFrame> decodeOnQueue(int64_t target);
    std::optional<DecodedFrame> keptAnswer(int64_t target) const;
    bool shouldSeek(int64_t target) const;
    // Seeks `backSeconds` before the attempt's target, or rewinds where that
    // reaches the start or the demuxer cannot seek.
    void seekBack(SeekAttempt& attempt, double backSeconds);
    // Seeks again further back while the landing is known to come after the
    // target; false, with nothing done, once the attempt has no retry left.
    bool seekAgain(SeekAttempt& attempt);
    bool landedLate(const SeekAttempt& attempt) const;
    // False, with nothing changed, where the demuxer could not seek.
    bool seekBefore(int64_t target, double backSeconds);
    // Back to the first frame, where the demuxer can go there.
    void rewind();
    void forgetPosition(bool fromStart);
    // The next frame with a number of its own, seeking again within the
    // attempt's budget where the landing is of no use; nothing at the end of
    // the stream or where no frame is to be had.
    enum class Next { frame, end, none };
    Next nextNumberedFrame(SeekAttempt& attempt, TakenFrame& frame);
    // Whether a frame decoded since a seek is to be passed over: before the
    // first key frame it lacks its references, and until one has a time of
    // its own nothing tells its number.
    bool passOver(const DecodeBridgeFrameInfo& info);
    std::optional<int64_t> indexOf(const DecodeBridgeFrameInfo& info) const;
    // The answers once `latest_` lies past the target (`before` the frame
    // taken before it), or the stream has ended after it.
    std::optional<DecodedFrame> answerAfter(const TakenFrame& before);
    std::optional<DecodedFrame> answerAtEnd();
    // Converts a held frame into a pooled buffer and keeps it; null, with
    // nothing kept, when no buffer is to be had or the conversion fails.
    FrameBufferRef keep(DecodeBridgeHeldFrame which, const TakenFrame& frame);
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
    // The frame taken from the decoder last, numbered -1 when none since the
    // open, the last seek or the last rewind; `fresh_` while nothing was
    // decoded since the open or a rewind, so the next frame is the first.
    TakenFrame latest_;
    bool fresh_ = true;
    bool atEnd_ = false;
    bool awaitingKeyFrame_ = false; // since the last seek
    // Consecutive decoded frames whose last is `latest_`; empty whenever a
    // frame was passed over without being kept.
    std::deque<KeptPicture> kept_;
    // Last, so it is joined before the state above goes.
    std::unique_ptr<WorkQueue> decodeQueue_;
};

} // namespace lumenhold
