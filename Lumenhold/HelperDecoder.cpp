#include "Lumenhold/HelperDecoder.h"

#include "Lumenhold/HelperLog.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>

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
// After a seek, frames are passed over until a key frame and then until one
// has a time of its own (an MPEG stream gives one at least every 0.7 s); this
// many seconds of them make the landing of no use.
constexpr double passedOverSeconds = 5.0;

} // namespace

std::optional<double> SeekAttempt::nextRetryBack()
{
    // A seek that lands after the frame asked for (a container indexing decode
    // times, or an MPEG stream, whose demuxer lands on any packet and whose
    // decoder then waits for the next key frame) is made again further back.
    if (!seeking || retries >= retryBudget)
        return std::nullopt;
    ++retries;
    backSeconds = backSeconds > 0 ? 2 * backSeconds : 0.5;
    return backSeconds;
}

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
    latest_ = TakenFrame{};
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
    return DecodedFrame{picture.buffer, static_cast<double>(picture.index) / fps_, picture.index, picture.first};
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
    const bool reachable = !atEnd_ && (fresh_ || (latest_.index >= 0 && target > latest_.index));
    if (!reachable)
        return true;
    const int64_t next = fresh_ ? 0 : latest_.index + 1;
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

void HelperDecoder::seekBack(SeekAttempt& attempt, double backSeconds)
{
    // A demuxer that cannot seek (an elementary stream without times) may
    // still have read on to build its index, so a failed seek rewinds too.
    attempt.passedOver = 0;
    attempt.seeking =
        static_cast<double>(attempt.target) / fps_ - backSeconds > 0 && seekBefore(attempt.target, backSeconds);
    if (!attempt.seeking)
        rewind();
}

bool HelperDecoder::seekAgain(SeekAttempt& attempt)
{
    do {
        const std::optional<double> back = attempt.nextRetryBack();
        if (!back)
            return false;
        seekBack(attempt, *back);
    } while (landedLate(attempt));
    return true;
}

bool HelperDecoder::landedLate(const SeekAttempt& attempt) const
{
    // Where an MPEG stream's seek read ahead to its key frame, that frame's
    // time tells before anything is decoded.
    const double keySeconds = decodeBridgeLandingSeconds(dec_);
    const std::optional<int64_t> key = frameIndexForTime(keySeconds, fps_);
    return attempt.seeking && keySeconds >= 0 && key && *key > attempt.target;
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
    if (latest_.index >= 0 || fresh_)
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
    return latest_.index >= 0 ? latest_.index + 1 : 0;
}

HelperDecoder::Next HelperDecoder::nextNumberedFrame(SeekAttempt& attempt, TakenFrame& frame)
{
    const double passedOverLimit = std::max(1.0, passedOverSeconds * fps_);
    for (;;) {
        DecodeBridgeFrameInfo info;
        const int result = decodeBridgeNext(dec_, &info);
        if (result < 0)
            return Next::none;
        if (result == 1 && latest_.index >= 0)
            return Next::end;
        if (result == 0 && !passOver(info)) {
            const std::optional<int64_t> index = indexOf(info);
            if (!index)
                return Next::none; // a time beyond any frame number: a damaged file
            // The first frame numbered since a seek comes after the target:
            // the seek landed late.
            if (*index > attempt.target && latest_.index < 0 && seekAgain(attempt))
                continue;
            frame = TakenFrame{*index, info, fresh_};
            return Next::frame;
        }
        if (result == 0 && attempt.passOverAnother(passedOverLimit))
            continue;
        // Nothing numbered since the seek, and nothing to come of it: it went
        // past the last key frame's data, or no frame since had a time.
        if (!seekAgain(attempt))
            return Next::none;
    }
}

FrameBufferRef HelperDecoder::keep(DecodeBridgeHeldFrame which, const TakenFrame& frame)
{
    FrameBufferRef buffer = makePixelBuffer();
    // The pool is shared with the pictures handed out: make room from the
    // oldest kept ones.
    while (!buffer && !kept_.empty()) {
        kept_.pop_front();
        buffer = makePixelBuffer();
    }
    if (!buffer || decodeBridgeConvert(dec_, which, buffer->bytes.data(), buffer->bytesPerRow, height_) != 0) {
        kept_.clear(); // what is kept is no longer consecutive
        return nullptr;
    }
    buffer->color = colorInfoFor(frame.info.colorSpace, frame.info.colorPrimaries, frame.info.colorTransfer, height_);
    if (kept_.size() >= keptPictures)
        kept_.pop_front();
    kept_.push_back(KeptPicture{frame.index, buffer, frame.first});
    return buffer;
}

std::optional<DecodedFrame> HelperDecoder::answerAtEnd()
{
    // The file's last frame is on screen for every later target.
    atEnd_ = true;
    if (kept_.empty() && !keep(DecodeBridgeHeldFrame::latest, latest_))
        return std::nullopt;
    return answer(kept_.back());
}

std::optional<DecodedFrame> HelperDecoder::answerAfter(const TakenFrame& before)
{
    if (before.index < 0) {
        // The target lies before the file's first frame; or, after a seek
        // that no retry mended, it could not be reached and this frame is not
        // the one on screen at its time.
        if (!latest_.first || !keep(DecodeBridgeHeldFrame::latest, latest_))
            return std::nullopt;
        return answer(kept_.back());
    }
    // No frame is numbered the target: the one before was on screen at its
    // time. This one is kept too, for the next step ahead.
    if (kept_.empty() || kept_.back().index != before.index) {
        kept_.clear();
        if (!keep(DecodeBridgeHeldFrame::previous, before))
            return std::nullopt;
    }
    const KeptPicture picture = kept_.back();
    keep(DecodeBridgeHeldFrame::latest, latest_);
    return answer(picture);
}

std::optional<DecodedFrame> HelperDecoder::decodeOnQueue(int64_t target)
{
    if (dec_ == nullptr || !(fps_ > 0))
        return std::nullopt;
    if (std::optional<DecodedFrame> kept = keptAnswer(target))
        return kept;
    SeekAttempt attempt{.target = target};
    if (shouldSeek(target)) {
        seekBack(attempt, 0);
        if (landedLate(attempt))
            seekAgain(attempt);
    }
    for (;;) {
        TakenFrame frame;
        const Next next = nextNumberedFrame(attempt, frame);
        if (next == Next::end)
            return answerAtEnd();
        if (next == Next::none)
            return std::nullopt;
        const TakenFrame before = std::exchange(latest_, frame);
        fresh_ = false;
        if (latest_.index > target)
            return answerAfter(before);
        if (latest_.index < target - keptBehind) {
            kept_.clear(); // passed over: what is kept is no longer consecutive
            continue;
        }
        const bool kept = keep(DecodeBridgeHeldFrame::latest, latest_) != nullptr;
        if (latest_.index == target)
            return kept ? std::optional(answer(kept_.back())) : std::nullopt;
    }
}

} // namespace lumenhold
