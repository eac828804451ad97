#pragma once

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/staging/EssenceCache.h"
#include "tests/Turnvale/staging/StagingTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitingMainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace playbacktest {

using namespace turnvale;

// A graph without a device that pulls the source straight at the engine rate,
// so tests see the render callback's frames one for one.
class DirectAudioGraph final : public AudioGraph {
public:
    explicit DirectAudioGraph(double outputRateHz = 48000) : outputRate(outputRateHz) {}

    AudioStreamFormat outputFormat() const override
    {
        return outputRate > 0 ? AudioStreamFormat{outputRate, 2} : AudioStreamFormat{0, 0};
    }
    void setSource(AudioRenderFunction r, void* c, double rate, std::uint32_t maxFrames,
                   const std::uint32_t* counted = nullptr) override
    {
        std::lock_guard guard(renderLock);
        render = r;
        context = c;
        countedFrames = counted;
        sourceRate = rate;
        maxFramesPerCall = maxFrames;
    }
    void clearSource() override
    {
        std::lock_guard guard(renderLock);
        render = nullptr;
        context = nullptr;
    }
    bool hasSource() const override { return render != nullptr; }
    void setVarispeedRate(float rate) override { varispeed = rate; }
    float varispeedRate() const override { return varispeed; }
    void playGrain(std::vector<float> left, std::vector<float> right, double rate) override
    {
        grainLeft = std::move(left);
        grainRight = std::move(right);
        grainRate = rate;
        ++grainsPlayed;
    }
    void stopGrain() override {}
    void start() override
    {
        if (askAfresh) {
            // As a device graph asks its server before it refuses: its format till now
            // was only what it last saw.
            const std::optional<double> answer = askAfresh();
            comingUp = !answer;
            if (comingUp)
                throw AudioOutputPending();
            outputRate = *answer;
        }
        if (!(outputRate > 0))
            throw AudioOutputError("no audio output device");
        running = true;
        ++starts;
    }
    bool outputComingUp() const override { return comingUp; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    std::optional<std::string> deviceName() const override
    {
        return outputRate > 0 ? std::optional<std::string>("Test Output") : std::nullopt;
    }
    double presentationLatencySeconds() const override { return latency; }
    void setOnConfigurationChange(std::function<void()> handler) override { onChange = std::move(handler); }
    std::uint64_t outputUnderflows() const override { return underflows; }
    std::uint64_t outputPaceBreaks() const override { return underflows + ranAhead; }
    double outputBufferSeconds() const override { return bufferSeconds; }
    void setOnOutputUnderflow(std::function<void()> handler) override { onUnderflow = std::move(handler); }

    // Cuts of the queue, asked and made as a test scripts them: each ask (whether for a
    // stop), the serials cancelled, and the latest made.
    std::uint64_t dropQueuedSound(QueuedSoundCut kind) override
    {
        cutsAsked.push_back(kind);
        return cutsAsked.size();
    }
    std::optional<RewindOffer> rewindOffered() const override { return offer; }
    void rewound(std::uint64_t serial) override
    {
        rewoundSerials.push_back(serial);
        offer.reset();
    }
    bool cancelDrop(std::uint64_t serial) override
    {
        if (cut.serial >= serial)
            return false;
        cancelled.push_back(serial);
        return true;
    }
    OutputCut lastOutputCut() const override { return cut; }

    // The device played `holes` holes; the buffer grew to `seconds`. Tells the handler
    // as the device graph does, on the main thread (the caller's).
    void underflow(std::uint64_t holes, double seconds)
    {
        underflows += holes;
        bufferSeconds = seconds;
        if (onUnderflow)
            onUnderflow();
    }

    // The render thread: one callback of n frames. The lock only stands in for
    // the device's own guarantee that clearSource waits for the callback.
    bool pull(float* left, float* right, std::uint32_t n)
    {
        std::lock_guard guard(renderLock);
        if (render == nullptr) {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            return true;
        }
        return render(context, left, right, n);
    }

    double outputRate;
    // The output's rate as the server has it now, asked at each start; none: it has not
    // answered yet. Unset, the output is what outputRate says.
    std::function<std::optional<double>()> askAfresh;
    bool comingUp = false;
    // Nothing queued unless a test says so: what is rendered is heard at once.
    double latency = 0;
    std::mutex renderLock;
    AudioRenderFunction render = nullptr;
    void* context = nullptr;
    const std::uint32_t* countedFrames = nullptr;
    double sourceRate = 0;
    std::uint32_t maxFramesPerCall = 0;
    float varispeed = 1.0f;
    bool running = false;
    int starts = 0;
    std::vector<float> grainLeft, grainRight;
    double grainRate = 0;
    int grainsPlayed = 0;
    std::function<void()> onChange;
    std::uint64_t underflows = 0;
    // Times the server's timing showed the sink ran ahead of its pace.
    std::uint64_t ranAhead = 0;
    double bufferSeconds = 0;
    std::function<void()> onUnderflow;
    std::vector<QueuedSoundCut> cutsAsked;
    std::vector<std::uint64_t> cancelled;
    OutputCut cut;
    // A re-rendering cut offered to the source's next renders, until it takes it.
    std::optional<RewindOffer> offer;
    std::vector<std::uint64_t> rewoundSerials;
};

// The test thread plays the main thread: posted work waits until pumped.
using PumpedMainQueue = testsupport::WaitingMainQueue;

// An activated essence cache in a scratch folder with staged 16-bit WAVE files.
struct StagedEssences {
    stagingtest::ScratchFolder scratch;
    std::shared_ptr<EssenceCacheRetirementTracker> tracker = std::make_shared<EssenceCacheRetirementTracker>();
    std::shared_ptr<EssenceCache> cache = EssenceCache::create(tracker, scratch.path() / "Turnvale");

    StagedEssences() { cache->activate(); }
    ~StagedEssences() { cache->dispose(true); }

    void stage(std::int64_t index, std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& interleaved)
    {
        const auto path = cache->directoryURL / ("essence_" + std::to_string(index) + ".aafcache");
        stagingtest::writeWave16(path, rate, channels, interleaved);
        cache->withRecords([&](turnvale::EssenceCache::Records& records) {
            records.entries[index] = CachedEssence{index, path, rate, channels, 16, interleaved.size() / channels,
                                                  44 + interleaved.size() * 2};
        });
    }
    // A mono essence holding one constant value.
    void stageConstant(std::int64_t index, std::uint32_t rate, std::int64_t frames, std::int16_t value)
    {
        stage(index, rate, 1, std::vector<std::int16_t>(static_cast<std::size_t>(frames), value));
    }
    // A mono essence whose frame k holds (k mod 32768).
    void stageRamp(std::int64_t index, std::uint32_t rate, std::int64_t frames)
    {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames));
        for (std::int64_t k = 0; k < frames; ++k)
            samples[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k % 32768);
        stage(index, rate, 1, samples);
    }
};

inline float s16(std::int64_t value)
{
    return static_cast<float>(value) / 32768.0f;
}

// A clip of frames [start, start + length) at `rate` reading essence `essence`
// from source frame `sourceStart`.
inline TimelineClip clipAt(std::int64_t start, std::int64_t length, std::int64_t rate, std::int64_t essence,
                           std::int64_t sourceStart = 0)
{
    TimelineClip clip;
    clip.timelineRange = TimelineTimeRange{RationalTime(start, rate), RationalTime(length, rate)};
    clip.sourceStart = RationalTime(sourceStart, rate);
    TimelineSourceReference reference;
    reference.essenceIndex = essence;
    reference.essenceChannel = 1;
    clip.sourceReferences.push_back(reference);
    return clip;
}

inline TimelineTrack trackOf(std::int64_t id, std::vector<TimelineClip> clips, std::optional<std::string> name = std::nullopt,
                             std::int64_t channels = 1)
{
    TimelineTrack track;
    track.id = id;
    track.index = id;
    track.trackNumber = static_cast<std::uint32_t>(id + 1);
    track.name = std::move(name);
    track.clips = std::move(clips);
    track.channelCount = channels;
    return track;
}

inline TimelineEssence essenceAt(std::int64_t index, std::uint32_t rate)
{
    TimelineEssence essence;
    essence.id = index;
    essence.index = index;
    essence.sampleRateHz = rate;
    essence.sampleRate = TimelineRational{rate, 1};
    return essence;
}

} // namespace playbacktest

namespace playbacktest {

// The engine's steady clock in these tests: it stands still unless a test
// moves it, so the clock read between callbacks is the count itself.
inline std::atomic<std::int64_t>& testClockNanos()
{
    static std::atomic<std::int64_t> nanos{1'000'000'000};
    return nanos;
}
inline std::int64_t testClock() noexcept { return testClockNanos().load(); }

// An engine on a DirectAudioGraph and a pumped main queue. Tearing down waits
// (by pumping) until the last producer has finished.
struct EngineHarness {
    PumpedMainQueue queue;
    DirectAudioGraph* graph = nullptr;
    std::unique_ptr<RingBufferPlaybackEngine> engine;

    explicit EngineHarness(double outputRate = 48000)
    {
        auto owned = std::make_unique<DirectAudioGraph>(outputRate);
        graph = owned.get();
        engine = std::make_unique<RingBufferPlaybackEngine>(std::move(owned), queue);
        engine->setClockNanosForTesting(&testClock);
    }
    ~EngineHarness()
    {
        std::shared_ptr<ProducerTask> last = engine->butlerTask();
        engine->teardown();
        if (last)
            queue.runUntil([&] { return last->isFinished(); });
        engine.reset();
        queue.runPending();
    }
    RingBufferPlaybackEngine* operator->() { return engine.get(); }

    // Pumps the producer until every ring holds `frames` frames ahead of its reader.
    bool fillAhead(std::int64_t frames)
    {
        return queue.runUntil([&] {
            for (const auto& ring : engine->rings()) {
                const auto w = ring->writeIdx.load();
                const auto r = ring->readIdx.load();
                if (w < r || static_cast<std::int64_t>(w - r) < frames)
                    return false;
            }
            return true;
        });
    }

    // Pulls `total` frames in blocks of `block` into left / right.
    void pull(std::int64_t total, std::uint32_t block, std::vector<float>& left, std::vector<float>& right)
    {
        left.assign(static_cast<std::size_t>(total), 0.0f);
        right.assign(static_cast<std::size_t>(total), 0.0f);
        for (std::int64_t done = 0; done < total;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(block, total - done));
            graph->pull(left.data() + done, right.data() + done, n);
            done += n;
        }
    }

    // What the engine gives of a play from `from`, `total` frames of it in blocks of the
    // device's period, the producer keeping ahead (stereo, interleaved): what a device
    // is given of the same play.
    std::vector<float> played(RationalTime from, std::int64_t total)
    {
        constexpr std::int64_t kAhead = 9600;
        engine->seek(from);
        EXPECT_TRUE(fillAhead(kAhead));
        engine->play();
        std::vector<float> interleaved;
        std::vector<float> left;
        std::vector<float> right;
        for (std::int64_t done = 0; done < total; done += kAhead) {
            EXPECT_TRUE(fillAhead(kAhead));
            pull(std::min(kAhead, total - done), 512, left, right);
            for (std::size_t k = 0; k < left.size(); ++k) {
                interleaved.push_back(left[k]);
                interleaved.push_back(right[k]);
            }
        }
        return interleaved;
    }
};

} // namespace playbacktest
