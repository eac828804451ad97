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
    pool_.reset();
    lastDecodedFrame_ = -1;
    seekedSinceLastDecode_ = false;
}

void HelperDecoder::open(const std::string& path, std::function<void(OpenOutcome)> completion)
{
    decodeQueue_->post([this, path, completion = std::move(completion)]() mutable {
        closeContext();
        expectedFrameAfterSeek_ = 0;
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

std::optional<DecodedFrame> HelperDecoder::decodeOnQueue(int64_t target)
{
    if (dec_ == nullptr || !(fps_ > 0))
        return std::nullopt;
    const int64_t window = isIntraOnly_ ? 1 : std::max<int64_t>(1, static_cast<int64_t>(fps_ * 0.5));
    if (lastDecodedFrame_ < 0 || target < lastDecodedFrame_ || target - lastDecodedFrame_ > window) {
        decodeBridgeSeek(dec_, static_cast<double>(target) / fps_);
        expectedFrameAfterSeek_ = target;
        seekedSinceLastDecode_ = true;
    }
    FrameBufferRef buffer = makePixelBuffer();
    if (!buffer)
        return std::nullopt;

    // A frame without a timestamp follows the one before it (or, first after
    // a seek, is the frame sought).
    const auto indexOf = [this](const DecodeBridgeFrameInfo& info) -> std::optional<int64_t> {
        if (info.ptsSeconds >= 0)
            return frameIndexForTime(info.ptsSeconds, fps_);
        return expectedFrameAfterSeek_;
    };

    DecodeBridgeFrameInfo info;
    if (decodeBridgeDecode(dec_, buffer->bytes.data(), buffer->bytesPerRow, height_, &info) != 0)
        return std::nullopt;
    std::optional<int64_t> index = indexOf(info);
    if (!index)
        return std::nullopt;

    const int64_t budget = std::max<int64_t>(7, 2 * window + 3);
    int64_t extraDecodes = 0;
    DecodeBridgeFrameInfo kept = info;
    for (;;) {
        seekedSinceLastDecode_ = false;
        kept = info;
        expectedFrameAfterSeek_ = *index + 1;
        if (*index >= target || extraDecodes >= budget)
            break;
        DecodeBridgeFrameInfo next;
        ++extraDecodes;
        if (decodeBridgeDecode(dec_, buffer->bytes.data(), buffer->bytesPerRow, height_, &next) != 0)
            break; // nothing was written: the buffer still holds the previous frame
        std::optional<int64_t> nextIndex = indexOf(next);
        if (!nextIndex)
            return std::nullopt; // the buffer now holds a picture without a usable number
        info = next;
        index = nextIndex;
    }
    lastDecodedFrame_ = *index;
    buffer->color = colorInfoFor(kept.colorSpace, kept.colorPrimaries, kept.colorTransfer, height_);
    return DecodedFrame{buffer, static_cast<double>(*index) / fps_, *index};
}

} // namespace lumenhold
