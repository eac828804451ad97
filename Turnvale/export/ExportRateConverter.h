#pragma once

#include "Turnvale/export/BWFSampleFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace turnvale {

class ExportRateConverterError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sample-rate conversion for export at the best quality libsamplerate has.
// Pull style: the converter asks its input provider for the next chunk of
// interleaved source frames as it needs them, so the stream is flushed only
// once, at its real end. Single owner; one thread.
class ExportRateConverter final {
public:
    // Fills `chunk` with the next interleaved frames and answers how many
    // frames it holds; 0 at the end of the source. May throw; the error
    // comes out of read().
    using InputProvider = std::function<std::size_t(std::vector<float>& chunk)>;

    // Nothing when no converter can be built for these rates and channels.
    static std::unique_ptr<ExportRateConverter> create(std::int64_t sourceRateHz, std::int64_t outputRateHz,
                                                      int channelCount, InputProvider input);
    ~ExportRateConverter();
    ExportRateConverter(const ExportRateConverter&) = delete;
    ExportRateConverter& operator=(const ExportRateConverter&) = delete;

    // Up to `frames` converted interleaved frames into `out`; fewer only at the
    // end, 0 once everything is out. Throws ExportRateConverterError, or
    // whatever the input provider threw.
    std::size_t read(float* out, std::size_t frames);

    int channelCount() const { return channels_; }
    double ratio() const { return ratio_; }

private:
    ExportRateConverter() = default;
    static long supply(void* self, float** data);

    void* state_ = nullptr;
    int channels_ = 1;
    double ratio_ = 1;
    InputProvider input_;
    std::vector<float> chunk_;
    std::exception_ptr inputError_;
};

// "A=PCM,F=<rate>,W=<bits>,M=<mono|stereo|multi>,T=Turnvale" + CR LF.
std::string codingHistoryText(BWFSampleFormat format, std::int64_t sourceRateHz, std::int64_t channelCount);

// Dither whenever the written samples are coarser than the source's: a float
// source written as integers, or fewer integer bits than the source holds.
bool exportAppliesDither(bool sourceIsFloat, std::int64_t sourceBitsPerSample, BWFSampleFormat outputFormat);

} // namespace turnvale
