#include "Turnvale/export/ExportRateConverter.h"

#include <fmt/format.h>
#include <samplerate.h>

namespace turnvale {

std::unique_ptr<ExportRateConverter> ExportRateConverter::create(std::int64_t sourceRateHz, std::int64_t outputRateHz,
                                                                 int channelCount, InputProvider input)
{
    if (sourceRateHz <= 0 || outputRateHz <= 0 || channelCount <= 0 || !input)
        return nullptr;
    const double ratio = static_cast<double>(outputRateHz) / static_cast<double>(sourceRateHz);
    if (src_is_valid_ratio(ratio) == 0)
        return nullptr;
    std::unique_ptr<ExportRateConverter> converter(new ExportRateConverter());
    converter->channels_ = channelCount;
    converter->ratio_ = ratio;
    converter->input_ = std::move(input);
    int error = 0;
    converter->state_ = src_callback_new(&ExportRateConverter::supply, SRC_SINC_BEST_QUALITY, channelCount, &error,
                                         converter.get());
    if (converter->state_ == nullptr || error != 0)
        return nullptr;
    return converter;
}

ExportRateConverter::~ExportRateConverter()
{
    if (state_ != nullptr)
        src_delete(static_cast<SRC_STATE*>(state_));
}

long ExportRateConverter::supply(void* self, float** data)
{
    auto* converter = static_cast<ExportRateConverter*>(self);
    if (converter->inputError_)
        return 0;
    try {
        const std::size_t frames = converter->input_(converter->chunk_);
        if (frames == 0 || converter->chunk_.size() < frames * static_cast<std::size_t>(converter->channels_))
            return 0;
        *data = converter->chunk_.data();
        return static_cast<long>(frames);
    } catch (...) {
        // Not across the C library: kept and rethrown by read().
        converter->inputError_ = std::current_exception();
        return 0;
    }
}

std::size_t ExportRateConverter::read(float* out, std::size_t frames)
{
    auto* state = static_cast<SRC_STATE*>(state_);
    const long produced = src_callback_read(state, ratio_, static_cast<long>(frames), out);
    if (inputError_)
        std::rethrow_exception(inputError_);
    if (produced < 0 || src_error(state) != 0)
        throw ExportRateConverterError(fmt::format("sample-rate conversion failed: {}", src_strerror(src_error(state))));
    return static_cast<std::size_t>(produced);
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
    return bwfBitsPerSample(outputFormat) < sourceBitsPerSample;
}

} // namespace turnvale
