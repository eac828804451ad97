#pragma once

#include "Turnvale/export/BWFSampleFormat.h"

#include <cstddef>
#include <cstdint>
#include <exception>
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

// Sample-rate conversion for export at libsoxr's very-high-quality setting
// (linear phase, 28-bit precision, passband flat to 0.01 dB).
// Pull style: the converter asks its input provider for the next chunk of
// interleaved source frames as it needs them, so the stream is flushed only
// once, at its real end. The output holds every frame of the input's span at
// the new rate: input frames x output rate / source rate, rounded to the
// nearest frame. Single owner; one thread.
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
    double ratio() const { return static_cast<double>(outputRateHz_) / static_cast<double>(sourceRateHz_); }

    // Frames at the output rate that `sourceFrames` frames span, to the nearest.
    static std::uint64_t outputFrames(std::uint64_t sourceFrames, std::int64_t sourceRateHz, std::int64_t outputRateHz);

private:
    ExportRateConverter() = default;
    static std::size_t supply(void* self, const void** data, std::size_t requestedFrames);

    void* state_ = nullptr;
    int channels_ = 1;
    std::int64_t sourceRateHz_ = 1;
    std::int64_t outputRateHz_ = 1;
    InputProvider input_;
    std::vector<float> chunk_;
    std::exception_ptr inputError_;
    std::size_t pendingOffset_ = 0; // frames of chunk_ already handed over
    std::size_t pendingFrames_ = 0; // frames of chunk_ still to hand over
    std::uint64_t framesIn_ = 0;
    std::uint64_t framesOut_ = 0;
    bool inputEnded_ = false;
    bool drained_ = false;
};

// "A=PCM,F=<rate>,W=<bits>,M=<mono|stereo|multi>,T=Turnvale" + CR LF.
std::string codingHistoryText(BWFSampleFormat format, std::int64_t sourceRateHz, std::int64_t channelCount);

// Dither whenever the written samples are coarser than the source's: a float
// source written as integers, or fewer integer bits than the source holds.
bool exportAppliesDither(bool sourceIsFloat, std::int64_t sourceBitsPerSample, BWFSampleFormat outputFormat);

} // namespace turnvale
