#pragma once

#include "Turnvale/platform/audio/AudioGraph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace turnvale {

// The chain every graph runs per output block: source render at the engine rate ->
// libsamplerate varispeed (ratio = device rate / (engine rate x speed)) -> + grain
// voice at the device rate. Shared by the offline and the device graph so that tests
// pulling the offline graph hear exactly what the device would.
//
// Main thread: everything but render(). render() runs on one render thread at a time
// (the device callback, or the thread pulling an offline graph): wait-free, no
// allocation, no lock, no logging, no I/O. Objects handed to the render thread are
// published by atomic pointer and freed on the main thread once the render thread is
// known to have left them.
class AudioRenderChain {
public:
    explicit AudioRenderChain(double deviceRateHz);
    ~AudioRenderChain();
    AudioRenderChain(const AudioRenderChain&) = delete;
    AudioRenderChain& operator=(const AudioRenderChain&) = delete;

    // Only while nothing renders (stream closed): a grain made for the old rate is dropped.
    void setDeviceRate(double deviceRateHz);
    double deviceRate() const;

    // See AudioGraph. setSource throws std::invalid_argument for a rate that is not
    // positive and finite, and std::runtime_error when the resampler cannot be made.
    void setSource(AudioRenderFunction render, void* context, double sampleRateHz,
                   std::uint32_t maxFramesPerCall, const std::uint32_t* countedFrames = nullptr);
    void clearSource();
    bool hasSource() const;

    void setVarispeedRate(float rate);
    float varispeedRate() const;

    void playGrain(std::vector<float> left, std::vector<float> right, double sampleRateHz);
    void stopGrain();

    // Any thread: how far the source runs ahead of what the varispeed has put out,
    // in seconds of source time (0 in passthrough).
    double varispeedDelaySeconds() const;

    // Render thread, wait-free: fills frameCount frames of non-interleaved stereo at the
    // device rate. Without a source the output is silence plus any grain. Returns true
    // when the block is silence and nothing more is coming: the source reported silence
    // (or there is none), no grain is left to play and every sample is zero.
    bool render(float* left, float* right, std::uint32_t frameCount) noexcept;

    // Source frames pulled from the source so far (any thread; tests and latency).
    std::uint64_t sourceFramesRendered() const;

    // Render thread: of the source frames pulled so far, those its clock counted (as the
    // source told them; without its count, those it gave as sound).
    std::uint64_t soundingSourceFrames() const { return soundingSourceFrames_; }
    // Render thread: of those, the ones put out so far; the rest the varispeed still
    // holds, and a cut that drops what was put out never lets them be heard.
    std::uint64_t heardSourceFrames() const { return static_cast<std::uint64_t>(std::llround(heardSourceFrames_)); }
    std::uint64_t heldSourceFrames() const { return soundingSourceFrames_ - std::min(soundingSourceFrames_, heardSourceFrames()); }
    // Render thread: of the latest render's frames, the first ones the source's count put
    // out was heard in: at the source's own rate its count leads what it gave, and the
    // rest is silence; through the varispeed, all of them.
    std::uint32_t soundingSpan() const { return soundingSpan_; }
    // Render thread: the latest render's source stage was quiet through every stage after
    // it: the source gave silence, and the varispeed holds nothing else.
    bool sourceQuiet() const { return sourceQuiet_; }
    // Render thread: from now on the source is rendered (its clock moves on) but what it
    // gives is dropped, through every stage after it; a grain is still heard.
    void dropSourceSound() { dropSourceSound_ = true; }
    // Render thread: what the source gives is heard again. What the stages after it
    // still hold of the sound dropped is dropped too, so none of it follows.
    void endSourceSoundDrop() noexcept;
    bool droppingSourceSound() const { return dropSourceSound_; }

private:
    struct Source;
    struct Grain;

    // Returns once the render thread is not inside a render() that may have loaded a
    // pointer replaced before this call.
    void waitForRenderExit() const;
    // Returns whether the source reported silence for everything it gave.
    bool renderSource(Source& source, float* left, float* right, std::uint32_t frameCount) noexcept;
    static long pullSourceBlock(void* source, float** data);
    static std::uint64_t countedOf(const Source& source, bool silent, std::uint32_t frames) noexcept;
    // Render thread: the varispeed put out `frames` of its input (fractional).
    void putOut(Source& source, double frames) noexcept;

    std::atomic<double> deviceRateHz_;
    std::atomic<float> varispeedRate_{1.0f};
    std::atomic<Source*> source_{nullptr};
    std::atomic<Grain*> grain_{nullptr};
    // Odd while the render thread is inside render().
    std::atomic<std::uint64_t> renderEpoch_{0};
    std::atomic<double> varispeedDelaySeconds_{0.0};
    std::atomic<std::uint64_t> sourceFramesRendered_{0};
    // Render thread only.
    std::uint64_t soundingSourceFrames_ = 0;
    double heardSourceFrames_ = 0;
    std::uint32_t soundingSpan_ = 0;
    bool sourceQuiet_ = true;
    bool dropSourceSound_ = false;
    bool flushSource_ = false;

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

} // namespace turnvale
