/*
 * Pulls interleaved float frames through libsoxr and makes the length of the result exact. Control
 * runs inside out: read() calls soxr_output(), which calls supply() back, and supply() asks the
 * input provider for a chunk once the previous one is handed over. supply() keeps framesIn_ and
 * inputEnded_ up to date, and read() trims or pads against them with outputFrames(). Two free
 * functions at the end describe the written format and decide on dither.
 */
#include "Turnvale/export/ExportRateConverter.h"

#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <limits>

namespace turnvale {

namespace {

// libsoxr asks for at most this many frames per call of the input function.
constexpr std::size_t maxInputFrames = 65536;

} // namespace

std::unique_ptr<ExportRateConverter> ExportRateConverter::create(std::int64_t sourceRateHz, std::int64_t outputRateHz,
                                                                 int channelCount, InputProvider input)
{
    if (sourceRateHz <= 0 || outputRateHz <= 0 || channelCount <= 0 || !input)
        return nullptr;
    // libsoxr takes up to 256 times either way.
    if (sourceRateHz > outputRateHz * 256 || outputRateHz > sourceRateHz * 256)
        return nullptr;
    // Built before libsoxr's state because supply() gets this address back as `self`; the object
    // stays on the heap, so the address still holds after the return.
    std::unique_ptr<ExportRateConverter> converter(new ExportRateConverter());
    converter->channels_ = channelCount;
    converter->sourceRateHz_ = sourceRateHz;
    converter->outputRateHz_ = outputRateHz;
    converter->input_ = std::move(input);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t state = soxr_create(static_cast<double>(sourceRateHz), static_cast<double>(outputRateHz),
        static_cast<unsigned>(channelCount), &error, &io, &quality, &runtime);
    if (state == nullptr || error != nullptr) {
        soxr_delete(state);
        return nullptr;
    }
    // Stored before the next step can fail, so the destructor frees the state on that early
    // return.
    converter->state_ = state;
    if (soxr_set_input_fn(state, &ExportRateConverter::supply, converter.get(), maxInputFrames) != nullptr)
        return nullptr;
    return converter;
}

ExportRateConverter::~ExportRateConverter()
{
    if (state_ != nullptr)
        soxr_delete(static_cast<soxr_t>(state_));
}

// Integer rounding to nearest, halves up: 1000 frames from 44100 to 48000 give 96044100 / 88200 =
// 1088. The doubled product still fits in 128 bits, and a result too large for 64 bits is capped.
std::uint64_t ExportRateConverter::outputFrames(
    std::uint64_t sourceFrames, std::int64_t sourceRateHz, std::int64_t outputRateHz)
{
    if (sourceRateHz <= 0 || outputRateHz <= 0)
        return 0;
    const auto in = static_cast<unsigned __int128>(sourceRateHz);
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(sourceFrames) * static_cast<std::uint64_t>(outputRateHz);
    const unsigned __int128 rounded = (2 * scaled + in) / (2 * in);
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(rounded, std::numeric_limits<std::uint64_t>::max()));
}

std::size_t ExportRateConverter::supply(void* self, const void** data, std::size_t requestedFrames)
{
    auto* converter = static_cast<ExportRateConverter*>(self);
    const auto channels = static_cast<std::size_t>(converter->channels_);
    // After the end or a throw the same answer is repeated, and the provider is not asked again.
    if (converter->inputError_ || converter->inputEnded_) {
        *data = converter->inputError_ ? nullptr : converter->chunk_.data();
        return 0;
    }
    if (converter->pendingFrames_ == 0) {
        try {
            const std::size_t frames = converter->input_(converter->chunk_);
            // A provider that claims more frames than its chunk holds counts as ended, so nothing
            // is read past the vector.
            if (frames == 0 || converter->chunk_.size() < frames * channels) {
                // End of input: a buffer with no frames.
                converter->inputEnded_ = true;
                *data = converter->chunk_.data();
                return 0;
            }
            converter->pendingFrames_ = frames;
            converter->pendingOffset_ = 0;
        } catch (...) {
            // Not across the C library: kept and rethrown by read().
            converter->inputError_ = std::current_exception();
            converter->inputEnded_ = true;
            *data = nullptr;
            return 0;
        }
    }
    // Never more than asked for; the rest waits for the next call.
    const std::size_t frames = std::min(converter->pendingFrames_, requestedFrames);
    *data = converter->chunk_.data() + converter->pendingOffset_ * channels;
    // With 100000 frames pending and 65536 asked for, this call leaves offset 65536 and 34464
    // pending; chunk_ is not refilled until those are gone.
    converter->pendingOffset_ += frames;
    converter->pendingFrames_ -= frames;
    converter->framesIn_ += frames;
    return frames;
}

std::size_t ExportRateConverter::read(float* out, std::size_t frames)
{
    auto* state = static_cast<soxr_t>(state_);
    const auto channels = static_cast<std::size_t>(channels_);
    std::size_t produced = 0;
    while (produced < frames && !drained_) {
        std::size_t n = soxr_output(state, out + produced * channels, frames - produced);
        // Checked ahead of soxr_error(), so that the caller gets the provider's own exception and
        // not libsoxr's report of a failed input.
        if (inputError_)
            std::rethrow_exception(inputError_);
        if (const soxr_error_t error = soxr_error(state))
            throw ExportRateConverterError(fmt::format("sample-rate conversion failed: {}", error));
        if (inputEnded_) {
            // The filter's tail may run past the span, or stop a frame short.
            const std::uint64_t wanted = outputFrames(framesIn_, sourceRateHz_, outputRateHz_);
            const std::uint64_t left = wanted > framesOut_ ? wanted - framesOut_ : 0;
            // If 1088 frames are wanted and 1000 are out, a block of 90 is cut to 88 and the
            // stream is finished.
            if (n >= left) {
                n = static_cast<std::size_t>(left);
                drained_ = true;
            } else if (n == 0) {
                // The filter has nothing more but frames are still owed: silence fills them, as
                // far as `out` has room, and a later read() supplies the rest.
                const std::size_t silence = static_cast<std::size_t>(std::min<std::uint64_t>(left, frames - produced));
                std::fill(out + produced * channels, out + (produced + silence) * channels, 0.0f);
                n = silence;
                if (silence == left)
                    drained_ = true;
            }
        } else if (n == 0) {
            // No output although the input has not ended: stopping here keeps the loop from
            // spinning forever.
            drained_ = true;
        }
        produced += n;
        framesOut_ += n;
    }
    return produced;
}

std::string codingHistoryText(BWFSampleFormat format, std::int64_t sourceRateHz, std::int64_t channelCount)
{
    const char* mode = channelCount == 1 ? "mono" : (channelCount == 2 ? "stereo" : "multi");
    return fmt::format("A=PCM,F={},W={},M={},T=Turnvale\r\n", sourceRateHz, bwfBitsPerSample(format), mode);
}

bool exportAppliesDither(bool sourceIsFloat, std::int64_t sourceBitsPerSample, BWFSampleFormat outputFormat)
{
    if (sourceIsFloat)
        return outputFormat != BWFSampleFormat::float32;
    // Equal widths need no dither: a 24-bit source gets it for 16-bit output but not for 24-bit.
    return bwfBitsPerSample(outputFormat) < sourceBitsPerSample;
}

} // namespace turnvale
