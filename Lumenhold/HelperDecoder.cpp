#include "Lumenhold/HelperDecoder.h"

#include "Lumenhold/HelperLog.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace lumenhold {

FrameColorInfo colorInfoFor(int colorSpace, int colorPrimaries, int colorTransfer, int height)
{
    const bool standardDefinition = height > 0 && height <= 576;
    FrameColorInfo info;
    if (colorSpace == 5 || colorSpace == 6)
        info.matrix = YCbCrMatrix::bt601;
    else if (colorSpace == 9 || colorSpace == 10)
        info.matrix = YCbCrMatrix::bt2020;
    else if (standardDefinition && colorSpace != 1)
        info.matrix = YCbCrMatrix::bt601;
    else
        info.matrix = YCbCrMatrix::bt709;

    switch (colorPrimaries) {
    case 1: info.primaries = ColorPrimaries::bt709; break;
    case 5: info.primaries = ColorPrimaries::ebu3213; break;
    case 6: info.primaries = ColorPrimaries::smpteC; break;
    case 9: info.primaries = ColorPrimaries::bt2020; break;
    default: info.primaries = standardDefinition ? ColorPrimaries::smpteC : ColorPrimaries::bt709; break;
    }

    if (colorTransfer == 16)
        info.transfer = TransferFunction::smpteST2084PQ;
    else if (colorTransfer == 18)
        info.transfer = TransferFunction::bt2100HLG;
    else
        info.transfer = TransferFunction::bt709;
    return info;
}

std::optional<int64_t> frameIndexForTime(double ptsSeconds, double fps)
{
    const double index = std::round(ptsSeconds * fps);
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (!std::isfinite(index) || index >= 9223372036854775808.0 || index < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<int64_t>(index);
}

namespace {

// Frames kept behind the one asked for, so steps and nudges back find them.
constexpr int64_t keptBehind = 4;
// Without an index entry to tell where the next key frame lies, a jump ahead
// longer than this seeks rather than decoding its way there.
constexpr double blindForwardSeconds = 10.0;
// A seek that lands after the frame asked for (a container indexing decode
// times, or an MPEG stream, whose demuxer lands on any packet and whose decoder
// then waits for the next key frame) is retried this often, each time twice
// as far back, from half a second; where that would reach the start, the
// stream is read from its beginning instead.
constexpr int seekRetries = 7;
// After a seek, frames are passed over until a key frame and then until one
// has a time of its own (an MPEG stream gives one at least every 0.7 s); this
// many seconds of them make the landing of no use.
constexpr double passedOverSeconds = 5.0;

} // namespace

HelperDecoder::HelperDecoder(turnvale::MainQueue& mainQueue, std::unique_ptr<WorkQueue> decodeQueue)
    : mainQueue_(mainQueue), decodeQueue_(decodeQueue ? std::move(decodeQueue) : std::make_unique<SerialQueue>())
{
}

HelperDecoder::~HelperDecoder()
{
    decodeQueue_->post([this] { closeContext(); });
    decodeQueue_.reset(); // runs what is queued, then joins
}

void HelperDecoder::closeContext()
{
    decodeBridgeClose(dec_);
    dec_ = nullptr;
    forgetPosition(true);
    pool_.reset();
}

void HelperDecoder::forgetPosition(bool fromStart)
{
    kept_.clear();
    lastDecodedFrame_ = -1;
    fresh_ = fromStart;
    atEnd_ = false;
    awaitingKeyFrame_ = !fromStart;
}

void HelperDecoder::open(const std::string& path, std::function<void(OpenOutcome)> completion)
{
    decodeQueue_->post([this, path, completion = std::move(completion)]() mutable {
        closeContext();
        int32_t width = 0;
        int32_t height = 0;
        double fps = 0;
        double duration = 0;
        int32_t intraOnly = 0;
        // A path holding a NUL byte names no file; cut at the NUL it would
        // name another one.
        if (path.find('\0') == std::string::npos)
            dec_ = decodeBridgeOpen(path.c_str(), &width, &height, &fps, &duration, &intraOnly);
        OpenOutcome outcome{OpenOutcome::Failed{"ffmpeg open"}};
        if (dec_ != nullptr) {
            width_ = width;
            height_ = height;
            fps_ = fps > 0 ? fps : 30.0;
            isIntraOnly_ = intraOnly != 0;
            helperLog(fmt::format("[helper] opened via FFmpeg {}x{} fps={:.3f} intraOnly={}", width_, height_, fps_,
                                  isIntraOnly_ ? "true" : "false"));
            outcome.value = OpenOutcome::Opened{width_, height_, fps_, duration};
        }
        mainQueue_.post([completion = std::move(completion), outcome = std::move(outcome)] { completion(outcome); });
    });
}

void HelperDecoder::decodeFrame(int64_t index, std::function<void(std::optional<DecodedFrame>)> completion)
{
    decodeQueue_->post([this, index, completion = std::move(completion)]() mutable {
        std::optional<DecodedFrame> frame = decodeOnQueue(index);
        mainQueue_.post([completion = std::move(completion), frame = std::move(frame)] { completion(frame); });
    });
}

void HelperDecoder::close()
{
    decodeQueue_->post([this] { closeContext(); });
}

FrameBufferRef HelperDecoder::makePixelBuffer()
{
    if (!pool_)
        pool_ = std::make_unique<FrameBufferPool>(width_, height_);
    return pool_->acquire();
}

DecodedFrame HelperDecoder::answer(const KeptPicture& picture) const
{
    return DecodedFrame{picture.buffer, static_cast<double>(picture.index) / fps_, picture.index};
}

std::optional<DecodedFrame> HelperDecoder::keptAnswer(int64_t target) const
{
    // The last kept frame numbered at or before the target is on screen at
    // its time, unless frames after it not yet decoded may be too.
    for (std::size_t i = kept_.size(); i-- > 0;) {
        if (kept_[i].index > target)
            continue;
        if (i + 1 < kept_.size() || kept_[i].index == target || atEnd_)
            return answer(kept_[i]);
        return std::nullopt;
    }
    return std::nullopt;
}

bool HelperDecoder::shouldSeek(int64_t target) const
{
    const bool reachable = !atEnd_ && (fresh_ || (lastDecodedFrame_ >= 0 && target > lastDecodedFrame_));
    if (!reachable)
        return true;
    const int64_t next = fresh_ ? 0 : lastDecodedFrame_ + 1;
    if (target <= next)
        return false;
    // Seek only to skip ahead: when a key frame lies between the next frame
    // and the target. Seeking to a key frame decoding has already passed
    // would only decode the same frames again.
    double keySeconds = 0;
    if (decodeBridgeKeyFrameAtOrBefore(dec_, static_cast<double>(target) / fps_, &keySeconds) == 0) {
        const std::optional<int64_t> key = frameIndexForTime(keySeconds, fps_);
        return key && *key > next;
    }
    return static_cast<double>(target - next) > blindForwardSeconds * fps_;
}

bool HelperDecoder::seekBefore(int64_t target, double backSeconds)
{
    if (decodeBridgeSeek(dec_, static_cast<double>(target) / fps_ - backSeconds) != 0)
        return false;
    forgetPosition(false);
    return true;
}

void HelperDecoder::rewind()
{
    // A rewind fails only with the demuxer gone, after which nothing decodes.
    decodeBridgeRewind(dec_);
    forgetPosition(true);
}

bool HelperDecoder::passOver(const DecodeBridgeFrameInfo& info)
{
    if (lastDecodedFrame_ >= 0 || fresh_)
        return false;
    if (awaitingKeyFrame_ && !info.keyFrame)
        return true;
    awaitingKeyFrame_ = false;
    return info.ptsSeconds < 0;
}

std::optional<int64_t> HelperDecoder::indexOf(const DecodeBridgeFrameInfo& info) const
{
    if (info.ptsSeconds >= 0)
        return frameIndexForTime(info.ptsSeconds, fps_);
    // Without a time a frame follows the one before it; read from the start,
    // the first is the first frame.
    return lastDecodedFrame_ >= 0 ? lastDecodedFrame_ + 1 : 0;
}

FrameBufferRef HelperDecoder::keep(DecodeBridgeHeldFrame which, int64_t index, const DecodeBridgeFrameInfo& info)
{
    FrameBufferRef buffer = makePixelBuffer();
    // The pool is shared with the pictures handed out: make room from the
    // oldest kept ones.
    while (!buffer && !kept_.empty()) {
        kept_.pop_front();
        buffer = makePixelBuffer();
    }
    if (!buffer || decodeBridgeConvert(dec_, which, buffer->bytes.data(), buffer->bytesPerRow, height_) != 0)
        return nullptr;
    buffer->color = colorInfoFor(info.colorSpace, info.colorPrimaries, info.colorTransfer, height_);
    if (kept_.size() >= keptPictures)
        kept_.pop_front();
    kept_.push_back(KeptPicture{index, buffer});
    return buffer;
}

std::optional<DecodedFrame> HelperDecoder::decodeOnQueue(int64_t target)
{
    if (dec_ == nullptr || !(fps_ > 0))
        return std::nullopt;
    if (std::optional<DecodedFrame> kept = keptAnswer(target))
        return kept;

    // Seeks made in this request: the first to the target's time, then
    // further back, and last a rewind, after which nothing lands late. A
    // demuxer that cannot seek (an elementary stream without times) may still
    // have read on to build its index, so a failed seek rewinds too.
    bool seeking = false;
    double seekBack = 0; // seconds before the target's time of the last seek
    int retries = 0;
    const double targetSeconds = static_cast<double>(target) / fps_;
    int passedOver = 0; // frames passed over since the last seek
    const auto seekOrRewind = [&](double back) {
        passedOver = 0;
        if (targetSeconds - back > 0 && seekBefore(target, back))
            return;
        seeking = false;
        rewind();
    };
    // Where the key frame a seek landed on is known to come after the target,
    // the seek is made again before anything is decoded.
    const auto landedLate = [&] {
        const double keySeconds = decodeBridgeLandingSeconds(dec_);
        const std::optional<int64_t> key = frameIndexForTime(keySeconds, fps_);
        return seeking && keySeconds >= 0 && key && *key > target;
    };
    const auto retrySeek = [&] {
        do {
            if (!seeking || retries >= seekRetries)
                return false;
            seekBack = seekBack > 0 ? 2 * seekBack : 0.5;
            ++retries;
            seekOrRewind(seekBack);
        } while (landedLate());
        return true;
    };
    if (shouldSeek(target)) {
        seeking = true;
        seekOrRewind(0);
        if (landedLate())
            retrySeek();
    }
    const double passedOverLimit = std::max(1.0, passedOverSeconds * fps_);

    for (;;) {
        DecodeBridgeFrameInfo info;
        const int result = decodeBridgeNext(dec_, &info);
        if (result < 0)
            return std::nullopt;
        if (result == 1) {
            if (lastDecodedFrame_ < 0) {
                // Nothing numbered since the seek: it went past the last key
                // frame's data, or no frame since had a time.
                if (retrySeek())
                    continue;
                return std::nullopt;
            }
            // The file's last frame is on screen for every later target.
            atEnd_ = true;
            if (!kept_.empty())
                return answer(kept_.back());
            if (!keep(DecodeBridgeHeldFrame::latest, lastDecodedFrame_, latestInfo_))
                return std::nullopt;
            return answer(kept_.back());
        }
        if (passOver(info)) {
            if (++passedOver < passedOverLimit)
                continue;
            if (retrySeek())
                continue;
            return std::nullopt;
        }
        const std::optional<int64_t> index = indexOf(info);
        if (!index)
            return std::nullopt; // a time beyond any frame number: a damaged file
        if (*index > target && lastDecodedFrame_ < 0 && retrySeek())
            continue;

        const int64_t before = lastDecodedFrame_;
        const bool first = fresh_;
        const DecodeBridgeFrameInfo beforeInfo = latestInfo_;
        lastDecodedFrame_ = *index;
        fresh_ = false;
        latestInfo_ = info;

        if (*index > target) {
            if (before < 0) {
                // The target lies before the file's first frame; or, after a
                // seek that no retry mended, it could not be reached and
                // this frame is not the one on screen at its time.
                if (!first || !keep(DecodeBridgeHeldFrame::latest, *index, info))
                    return std::nullopt;
                return answer(kept_.back());
            }
            // No frame is numbered the target: the one before was on screen
            // at its time. This one is kept too, for the next step ahead.
            std::optional<KeptPicture> picture;
            if (!kept_.empty() && kept_.back().index == before) {
                picture = kept_.back();
            } else {
                kept_.clear();
                if (FrameBufferRef buffer = keep(DecodeBridgeHeldFrame::previous, before, beforeInfo))
                    picture = KeptPicture{before, buffer};
            }
            if (!picture)
                return std::nullopt;
            if (!keep(DecodeBridgeHeldFrame::latest, *index, info))
                kept_.clear();
            return answer(*picture);
        }
        if (*index >= target - keptBehind) {
            if (!keep(DecodeBridgeHeldFrame::latest, *index, info)) {
                kept_.clear();
                if (*index == target)
                    return std::nullopt;
                continue;
            }
            if (*index == target)
                return answer(kept_.back());
            continue;
        }
        kept_.clear(); // passed over: what is kept is no longer consecutive
    }
}

} // namespace lumenhold
