/*
 * Passes source, varispeed and grain calls on to one render chain, and keeps beside it what a real
 * device would decide: the output rate, the stream latency, whether the output is still coming up
 * and whether it runs. The running flag links the two threads: start and stop set it, and pull
 * reads it to choose between the chain and silence. setOutputRate and setComingUp(true) clear it,
 * so start has to be called again before pull renders.
 */
#include "Turnvale/platform/audio/OfflineAudioGraph.h"

#include <cstring>

namespace turnvale {

OfflineAudioGraph::OfflineAudioGraph(double outputRateHz)
    : outputRateHz_(outputRateHz)
    , chain_(outputRateHz)
{
}

AudioStreamFormat OfflineAudioGraph::outputFormat() const
{
    // Written as a negated comparison so that a NaN rate counts as no device too.
    if (!(outputRateHz_ > 0))
        return {};
    return {outputRateHz_, 2};
}

void OfflineAudioGraph::setSource(AudioRenderFunction render, void* context, double sampleRateHz,
                                  std::uint32_t maxFramesPerCall, const std::uint32_t* countedFrames)
{
    chain_.setSource(render, context, sampleRateHz, maxFramesPerCall, countedFrames);
}

void OfflineAudioGraph::clearSource()
{
    chain_.clearSource();
}

bool OfflineAudioGraph::hasSource() const
{
    return chain_.hasSource();
}

void OfflineAudioGraph::setVarispeedRate(float rate)
{
    chain_.setVarispeedRate(rate);
}

float OfflineAudioGraph::varispeedRate() const
{
    return chain_.varispeedRate();
}

void OfflineAudioGraph::playGrain(std::vector<float> left, std::vector<float> right, double sampleRateHz)
{
    chain_.playGrain(std::move(left), std::move(right), sampleRateHz);
}

void OfflineAudioGraph::stopGrain()
{
    chain_.stopGrain();
}

void OfflineAudioGraph::start()
{
    if (running_.load())
        return;
    // Tested before the rate, so an output still coming up is reported as pending even at rate 0.
    if (comingUp_)
        throw AudioOutputPending();
    if (!(outputRateHz_ > 0))
        throw AudioOutputError("no audio output device");
    running_.store(true);
}

void OfflineAudioGraph::stop()
{
    running_.store(false);
}

bool OfflineAudioGraph::isRunning() const
{
    return running_.load();
}

bool OfflineAudioGraph::outputComingUp() const { return comingUp_; }

void OfflineAudioGraph::setComingUp(bool comingUp)
{
    comingUp_ = comingUp;
    if (comingUp)
        running_.store(false);
}

std::optional<std::string> OfflineAudioGraph::deviceName() const
{
    if (!(outputRateHz_ > 0))
        return std::nullopt;
    return std::string("Offline output");
}

double OfflineAudioGraph::presentationLatencySeconds() const
{
    return streamLatencySeconds_ + chain_.varispeedDelaySeconds();
}

void OfflineAudioGraph::setOnConfigurationChange(std::function<void()> handler)
{
    onConfigurationChange_ = std::move(handler);
}

void OfflineAudioGraph::pull(float* left, float* right, std::uint32_t frameCount) noexcept
{
    // Pairs with the store in start: a render that sees true also sees what was set up before it.
    // While stopped the chain is not called, so it renders nothing from the source.
    if (!running_.load(std::memory_order_acquire)) {
        std::memset(left, 0, sizeof(float) * frameCount);
        std::memset(right, 0, sizeof(float) * frameCount);
        return;
    }
    chain_.render(left, right, frameCount);
}

void OfflineAudioGraph::setOutputRate(double outputRateHz)
{
    // The handler is not told of the new rate; simulateConfigurationChange does that separately.
    running_.store(false);
    outputRateHz_ = outputRateHz;
    chain_.setDeviceRate(outputRateHz);
}

void OfflineAudioGraph::setStreamLatencySeconds(double seconds)
{
    streamLatencySeconds_ = seconds;
}

void OfflineAudioGraph::simulateConfigurationChange()
{
    // Calling an empty std::function would throw. The handler runs on the calling thread, before
    // this returns.
    if (onConfigurationChange_)
        onConfigurationChange_();
}

std::uint64_t OfflineAudioGraph::sourceFramesRendered() const
{
    return chain_.sourceFramesRendered();
}

} // namespace turnvale
