#pragma once

#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/AudioRenderChain.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// An AudioGraph without a device, for tests: the caller plays the device and pulls
// output blocks, which run exactly the chain the device callback runs.
//
// Main thread, except pull (the render thread: one thread at a time, wait-free).
class OfflineAudioGraph final : public AudioGraph {
public:
    // outputRateHz 0 stands for a machine without an output device: start throws
    // "no audio output device".
    explicit OfflineAudioGraph(double outputRateHz = 48000);

    AudioStreamFormat outputFormat() const override;
    void setSource(AudioRenderFunction render, void* context, double sampleRateHz,
                   std::uint32_t maxFramesPerCall, const std::uint32_t* countedFrames = nullptr) override;
    void clearSource() override;
    bool hasSource() const override;
    void setVarispeedRate(float rate) override;
    float varispeedRate() const override;
    void playGrain(std::vector<float> left, std::vector<float> right, double sampleRateHz) override;
    void stopGrain() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    bool outputComingUp() const override;
    std::optional<std::string> deviceName() const override;
    double presentationLatencySeconds() const override;
    void setOnConfigurationChange(std::function<void()> handler) override;

    // Render thread: fills frameCount frames of stereo at the output rate; silence
    // while the graph is stopped (a stopped device pulls nothing).
    void pull(float* left, float* right, std::uint32_t frameCount) noexcept;

    // Test controls standing in for the machine: the output rate the "device" has now
    // (0 = none; a running graph stops, as a device that went away), the stream latency
    // it reports, and a configuration change delivered to the handler.
    void setOutputRate(double outputRateHz);
    void setStreamLatencySeconds(double seconds);
    void simulateConfigurationChange();
    // A sound server that has not answered yet: start() leaves the output coming up
    // (AudioOutputPending) until it is told the output came up.
    void setComingUp(bool comingUp);

    std::uint64_t sourceFramesRendered() const;

private:
    double outputRateHz_;
    std::atomic<double> streamLatencySeconds_{0};
    AudioRenderChain chain_;
    std::atomic<bool> running_{false};
    bool comingUp_ = false;
    std::function<void()> onConfigurationChange_;
};

} // namespace turnvale
