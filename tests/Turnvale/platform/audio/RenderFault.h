#pragma once

// A fault of the kind the output must never make, put into what it is given so that a
// run can show the device suites catch it: TURNVALE_TEST_OUTPUT_FAULT names it, as
// "drop 512", "drop 512 every 150", "drop 2048", "repeat 512" or "zero 512" (frames),
// on the 101st render that sounds (and every so many after). Unset, the sound passes
// untouched.

#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace turnvale::test {

// Audio thread, once made: allocates nothing.
class RenderFault {
public:
    // The most frames a render asks for, or a drop takes.
    static constexpr std::uint32_t kMostFrames = 8192;

    RenderFault() : scratch_(2 * kMostFrames), last_(2 * kMostFrames)
    {
        const char* text = std::getenv("TURNVALE_TEST_OUTPUT_FAULT");
        if (text == nullptr)
            return;
        std::istringstream words(text);
        std::string kind;
        std::string every;
        words >> kind >> frames_ >> every >> every_;
        kind_ = kind == "drop" ? Kind::drop : kind == "repeat" ? Kind::repeat : kind == "zero" ? Kind::zero : Kind::none;
        frames_ = std::min<std::uint64_t>(frames_, kMostFrames);
    }

    // `frameCount` frames of `render`, with the fault where it falls: on the renders
    // that sound, so that it always spoils sound.
    bool render(AudioRenderFunction render, void* context, float* left, float* right, std::uint32_t frameCount)
    {
        // Unset, no render is looked at: the audio thread only passes the sound on.
        if (kind_ == Kind::none)
            return render(context, left, right, frameCount);
        // A block given again is the one before, when it sounded.
        if (kind_ == Kind::repeat && lastSounded_ && due(sounded_ + 1) && frameCount <= lastFrames_) {
            ++sounded_;
            const auto again = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames_, frameCount));
            std::copy_n(last_.data() + lastFrames_ - again, again, left);
            std::copy_n(last_.data() + kMostFrames + lastFrames_ - again, again, right);
            if (frameCount > again)
                render(context, left + again, right + again, frameCount - again);
            keep(left, right, frameCount, true);
            return false;
        }
        bool quiet = render(context, left, right, frameCount);
        // Sound, not the render's word for it: a play's own silence spoils nothing.
        const bool sounds = std::any_of(left, left + frameCount, [](float v) { return v != 0.0f; })
            || std::any_of(right, right + frameCount, [](float v) { return v != 0.0f; });
        if (sounds && due(sounded_ + 1)) {
            if (kind_ == Kind::zero) {
                const auto zeroed = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames_, frameCount));
                std::fill_n(left, zeroed, 0.0f);
                std::fill_n(right, zeroed, 0.0f);
            } else if (kind_ == Kind::drop) {
                // The block just rendered is lost, and what more the drop takes; the
                // frames after them are given in its place.
                for (std::uint64_t dropped = frameCount; dropped < frames_;) {
                    const auto frames =
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(frameCount, frames_ - dropped));
                    render(context, scratch_.data(), scratch_.data() + kMostFrames, frames);
                    dropped += frames;
                }
                quiet = render(context, left, right, frameCount);
            }
        }
        if (sounds)
            ++sounded_;
        keep(left, right, frameCount, sounds);
        return quiet;
    }

private:
    static constexpr std::uint64_t kFirst = 100;
    enum class Kind { none, drop, repeat, zero };

    // Whether the fault falls on the render that sounds as the `count`th.
    bool due(std::uint64_t count) const
    {
        return kind_ != Kind::none && count > kFirst
            && (count == kFirst + 1 || (every_ > 0 && (count - kFirst - 1) % every_ == 0));
    }
    void keep(const float* left, const float* right, std::uint32_t frameCount, bool sounded)
    {
        std::copy_n(left, frameCount, last_.data());
        std::copy_n(right, frameCount, last_.data() + kMostFrames);
        lastFrames_ = frameCount;
        lastSounded_ = sounded;
    }

    Kind kind_ = Kind::none;
    std::uint64_t frames_ = 0;
    std::uint64_t every_ = 0;
    std::uint64_t sounded_ = 0;
    std::vector<float> scratch_;
    std::vector<float> last_;
    std::uint32_t lastFrames_ = 0;
    bool lastSounded_ = false;
};

// The device graph with the fault put between its source (the engine's render) and the
// output: a fault of the engine's, or of its rings. Everything else passes through.
// Main thread, as the graph it holds.
class FaultyGraph final : public AudioGraph {
public:
    explicit FaultyGraph(std::unique_ptr<AudioGraph> inner) : inner_(std::move(inner))
    {
        OutputTestSeam::setCutTakenTap(*inner_, &FaultyGraph::cutTaken, this);
    }
    // The output ends while the hold it may call is still here.
    ~FaultyGraph() override { inner_.reset(); }

    AudioStreamFormat outputFormat() const override { return inner_->outputFormat(); }
    void setSource(AudioRenderFunction render, void* context, double sampleRateHz, std::uint32_t maxFramesPerCall,
                   const std::uint32_t* countedFrames = nullptr) override
    {
        inner_->clearSource();
        render_ = render;
        context_ = context;
        inner_->setSource(&FaultyGraph::renderThrough, this, sampleRateHz, std::min(maxFramesPerCall, RenderFault::kMostFrames),
                          countedFrames);
    }
    void clearSource() override { inner_->clearSource(); }
    bool hasSource() const override { return inner_->hasSource(); }
    void setVarispeedRate(float rate) override { inner_->setVarispeedRate(rate); }
    float varispeedRate() const override { return inner_->varispeedRate(); }
    void playGrain(std::vector<float> left, std::vector<float> right, double sampleRateHz) override
    {
        inner_->playGrain(std::move(left), std::move(right), sampleRateHz);
    }
    void stopGrain() override { inner_->stopGrain(); }
    void wake() override { inner_->wake(); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    bool isRunning() const override { return inner_->isRunning(); }
    bool outputComingUp() const override { return inner_->outputComingUp(); }
    std::optional<std::string> deviceName() const override { return inner_->deviceName(); }
    double presentationLatencySeconds() const override { return inner_->presentationLatencySeconds(); }
    void setOnConfigurationChange(std::function<void()> handler) override
    {
        inner_->setOnConfigurationChange(std::move(handler));
    }
    std::uint64_t outputUnderflows() const override { return inner_->outputUnderflows(); }
    std::uint64_t outputPaceBreaks() const override { return inner_->outputPaceBreaks(); }
    double outputBufferSeconds() const override { return inner_->outputBufferSeconds(); }
    void setOnOutputUnderflow(std::function<void()> handler) override { inner_->setOnOutputUnderflow(std::move(handler)); }
    std::optional<OutputAccount> outputAccount() const override { return inner_->outputAccount(); }
    std::uint64_t dropQueuedSound(QueuedSoundCut kind) override { return inner_->dropQueuedSound(kind); }
    std::optional<RewindOffer> rewindOffered() const override { return inner_->rewindOffered(); }
    void rewound(std::uint64_t serial) override { inner_->rewound(serial); }
    bool cancelDrop(std::uint64_t serial) override
    {
        const bool cancelled = inner_->cancelDrop(serial);
        if (cancelReleases_.exchange(false))
            release();
        return cancelled;
    }
    OutputCut lastOutputCut() const override { return inner_->lastOutputCut(); }

    // The writer is held in its source's render (its connection free, what it wrote
    // before handed over), as a busy machine holds it: once the source has rendered
    // `frames` frames of sound from now on, or at its first render of silence from now
    // on; until release() or five seconds. A test's moment within a play: the stream as
    // it stands then, or left to run dry.
    void holdAfterSound(std::uint64_t frames) { arm(frames, false); }
    void holdAtSilence() { arm(0, true); }
    // The writer is held once it took the next cut asked, before it makes it, until a
    // cancel has been answered (or release(), or five seconds): a Play made meanwhile.
    void holdAtCutTaken()
    {
        std::lock_guard guard(holdMutex_);
        holding_ = false;
        released_ = false;
        cancelReleases_.store(true);
        cutArmed_.store(true);
    }
    bool held() const
    {
        std::lock_guard guard(holdMutex_);
        return holding_;
    }
    void release()
    {
        {
            std::lock_guard guard(holdMutex_);
            released_ = true;
        }
        holdChanged_.notify_all();
    }

protected:
    void setOutputWriteTap(OutputWriteTap tap, void* context) override
    {
        OutputTestSeam::setWriteTap(*inner_, tap, context);
    }

private:
    static bool renderThrough(void* context, float* left, float* right, std::uint32_t frameCount)
    {
        auto& self = *static_cast<FaultyGraph*>(context);
        const bool quiet = self.fault_.render(self.render_, self.context_, left, right, frameCount);
        if (self.armed_.load())
            self.holdIfDue(left, right, frameCount);
        return quiet;
    }

    // Render thread, a cut taken.
    static void cutTaken(void* context)
    {
        auto& self = *static_cast<FaultyGraph*>(context);
        if (!self.cutArmed_.exchange(false))
            return;
        std::unique_lock guard(self.holdMutex_);
        self.holdHere(guard);
    }
    void holdHere(std::unique_lock<std::mutex>& guard)
    {
        holding_ = true;
        holdChanged_.notify_all();
        holdChanged_.wait_for(guard, std::chrono::seconds(5), [this] { return released_; });
    }

    void arm(std::uint64_t frames, bool atSilence)
    {
        std::lock_guard guard(holdMutex_);
        soundToHold_ = frames;
        soundSinceArmed_ = 0;
        holdAtSilence_ = atSilence;
        holding_ = false;
        released_ = false;
        armed_.store(true);
    }
    // Render thread, armed: waits here once the moment armed for has come.
    void holdIfDue(const float* left, const float* right, std::uint32_t frameCount)
    {
        std::uint64_t sounding = 0;
        for (std::uint32_t k = 0; k < frameCount; ++k)
            if (left[k] != 0.0f || right[k] != 0.0f)
                ++sounding;
        std::unique_lock guard(holdMutex_);
        soundSinceArmed_ += sounding;
        if (holdAtSilence_ ? sounding > 0 : soundSinceArmed_ < soundToHold_)
            return;
        armed_.store(false);
        holdHere(guard);
    }

    std::unique_ptr<AudioGraph> inner_;
    AudioRenderFunction render_ = nullptr;
    void* context_ = nullptr;
    RenderFault fault_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> cutArmed_{false};
    std::atomic<bool> cancelReleases_{false};
    mutable std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    std::uint64_t soundToHold_ = 0;
    std::uint64_t soundSinceArmed_ = 0;
    bool holdAtSilence_ = false;
    bool holding_ = false;
    bool released_ = false;
};

} // namespace turnvale::test
