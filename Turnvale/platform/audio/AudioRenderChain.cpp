#include "Turnvale/platform/audio/AudioRenderChain.h"

#include "Turnvale/platform/PlayableSampleRates.h"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace turnvale {

namespace {

// Frames asked of the source per varispeed pull: small, so the clock the source keeps
// runs close to what is heard.
constexpr std::uint32_t kSourceBlockFrames = 512;
// Device frames converted per resampler call.
constexpr std::uint32_t kConvertChunkFrames = 1024;
// Leaving the resampler drops the input it holds; only do it once this much silent
// input has gone in, more than the converter can hold (block + filter reach at 4x).
constexpr std::uint64_t kSilentFramesBeforePassthrough = 16384;
// libsamplerate's ratio limits.
constexpr double kMinRatio = 1.0 / 256.0;
constexpr double kMaxRatio = 256.0;
// Every rate a description or a staged file may play at reaches any output
// rate within those limits, so nothing that plays is pitched by a clamp.
static_assert(static_cast<double>(kHighestPlayableSampleRateHz) / kLowestPlayableSampleRateHz <= kMaxRatio);
constexpr int kConverterType = SRC_SINC_MEDIUM_QUALITY;

bool isUsableRate(double rate)
{
    return std::isfinite(rate) && rate > 0;
}

std::vector<float> resampleChannel(const std::vector<float>& input, double ratio)
{
    const auto outputCapacity =
        static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * ratio)) + 64;
    std::vector<float> output(outputCapacity);
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = output.data();
    data.output_frames = static_cast<long>(outputCapacity);
    data.end_of_input = 1;
    data.src_ratio = ratio;
    if (src_simple(&data, kConverterType, 1) != 0)
        return {};
    output.resize(static_cast<std::size_t>(data.output_frames_gen));
    return output;
}

} // namespace

struct AudioRenderChain::Source {
    AudioRenderFunction render = nullptr;
    void* context = nullptr;
    double rateHz = 0;
    std::uint32_t maxFrames = 0;
    std::uint32_t blockFrames = 0;
    std::vector<float> blockLeft;
    std::vector<float> blockRight;
    std::vector<float> blockInterleaved;
    std::vector<float> converted;
    SRC_STATE* converter = nullptr;
    AudioRenderChain* chain = nullptr;
    // The frames of its own count the source's latest render covered; none: every frame
    // of a block it does not tell as silence.
    const std::uint32_t* countedFrames = nullptr;

    // Render thread only.
    bool resampling = false;
    std::uint64_t silentInputFrames = 0;
    double inputFramesGiven = 0;
    double inputFramesConsumed = 0;
    // The blocks pulled into the varispeed and not yet put out whole, oldest first, each
    // with the frames of them the source's clock counted: what it still holds of the count.
    struct Pulled {
        double frames = 0;
        double counted = 0;
    };
    static constexpr std::size_t kPulledKept = 64;
    std::array<Pulled, kPulledKept> pulled{};
    std::size_t pulledFirst = 0;
    std::size_t pulledCount = 0;

    ~Source()
    {
        if (converter != nullptr)
            src_delete(converter);
    }
};

struct AudioRenderChain::Grain {
    std::vector<float> left;
    std::vector<float> right;
    std::size_t position = 0; // render thread only
};

AudioRenderChain::AudioRenderChain(double deviceRateHz)
    : deviceRateHz_(deviceRateHz)
{
}

AudioRenderChain::~AudioRenderChain()
{
    delete source_.load();
    delete grain_.load();
}

void AudioRenderChain::setDeviceRate(double deviceRateHz)
{
    deviceRateHz_.store(deviceRateHz);
    stopGrain();
}

double AudioRenderChain::deviceRate() const
{
    return deviceRateHz_.load(std::memory_order_relaxed);
}

void AudioRenderChain::setSource(AudioRenderFunction render, void* context, double sampleRateHz,
                                 std::uint32_t maxFramesPerCall, const std::uint32_t* countedFrames)
{
    if (render == nullptr) {
        clearSource();
        return;
    }
    if (!isUsableRate(sampleRateHz))
        throw std::invalid_argument("audio source rate must be positive");
    auto source = std::make_unique<Source>();
    source->render = render;
    source->context = context;
    source->rateHz = sampleRateHz;
    source->maxFrames = std::max<std::uint32_t>(maxFramesPerCall, 1);
    source->blockFrames = std::min(source->maxFrames, kSourceBlockFrames);
    const std::size_t bufferFrames = std::max(source->maxFrames, kConvertChunkFrames);
    source->blockLeft.assign(bufferFrames, 0.0f);
    source->blockRight.assign(bufferFrames, 0.0f);
    source->blockInterleaved.assign(2 * std::size_t{source->blockFrames}, 0.0f);
    source->converted.assign(2 * std::size_t{kConvertChunkFrames}, 0.0f);
    source->chain = this;
    source->countedFrames = countedFrames;
    int error = 0;
    source->converter = src_callback_new(&AudioRenderChain::pullSourceBlock, kConverterType, 2,
                                         &error, source.get());
    if (source->converter == nullptr)
        throw std::runtime_error(std::string("varispeed: ") + src_strerror(error));

    Source* previous = source_.exchange(source.release());
    waitForRenderExit();
    delete previous;
}

void AudioRenderChain::clearSource()
{
    Source* previous = source_.exchange(nullptr);
    waitForRenderExit();
    delete previous;
    varispeedDelaySeconds_.store(0.0, std::memory_order_relaxed);
}

bool AudioRenderChain::hasSource() const
{
    return source_.load() != nullptr;
}

void AudioRenderChain::setVarispeedRate(float rate)
{
    varispeedRate_.store(rate, std::memory_order_relaxed);
}

float AudioRenderChain::varispeedRate() const
{
    return varispeedRate_.load(std::memory_order_relaxed);
}

void AudioRenderChain::playGrain(std::vector<float> left, std::vector<float> right, double sampleRateHz)
{
    const std::size_t frames = std::min(left.size(), right.size());
    const double deviceRate = deviceRateHz_.load();
    if (frames == 0 || !isUsableRate(sampleRateHz) || !isUsableRate(deviceRate)) {
        stopGrain();
        return;
    }
    left.resize(frames);
    right.resize(frames);
    auto grain = std::make_unique<Grain>();
    if (sampleRateHz == deviceRate) {
        grain->left = std::move(left);
        grain->right = std::move(right);
    } else {
        const double ratio = std::clamp(deviceRate / sampleRateHz, kMinRatio, kMaxRatio);
        grain->left = resampleChannel(left, ratio);
        grain->right = resampleChannel(right, ratio);
        const std::size_t length = std::min(grain->left.size(), grain->right.size());
        grain->left.resize(length);
        grain->right.resize(length);
    }
    Grain* previous = grain_.exchange(grain.release());
    waitForRenderExit();
    delete previous;
}

void AudioRenderChain::stopGrain()
{
    Grain* previous = grain_.exchange(nullptr);
    waitForRenderExit();
    delete previous;
}

double AudioRenderChain::varispeedDelaySeconds() const
{
    return varispeedDelaySeconds_.load(std::memory_order_relaxed);
}

std::uint64_t AudioRenderChain::sourceFramesRendered() const
{
    return sourceFramesRendered_.load(std::memory_order_relaxed);
}

void AudioRenderChain::waitForRenderExit() const
{
    // Pairs with render(): the epoch goes odd before the render thread loads the
    // pointers (both sequentially consistent), so a render that could still see the
    // old pointer shows an odd epoch here and we wait for it to move on.
    const std::uint64_t epoch = renderEpoch_.load();
    if ((epoch & 1U) == 0)
        return;
    while (renderEpoch_.load() == epoch)
        std::this_thread::yield();
}

bool AudioRenderChain::render(float* left, float* right, std::uint32_t frameCount) noexcept
{
    renderEpoch_.fetch_add(1);
    bool quiet = true;
    soundingSpan_ = 0;
    Source* source = source_.load();
    if (source != nullptr) {
        if (flushSource_) {
            // What the stages after the source still hold is sound that was dropped.
            flushSource_ = false;
            source->resampling = false;
        }
        quiet = renderSource(*source, left, right, frameCount);
        sourceQuiet_ = quiet;
        if (dropSourceSound_) {
            std::memset(left, 0, sizeof(float) * frameCount);
            std::memset(right, 0, sizeof(float) * frameCount);
            quiet = true;
        }
    } else {
        sourceQuiet_ = true;
        std::memset(left, 0, sizeof(float) * frameCount);
        std::memset(right, 0, sizeof(float) * frameCount);
    }
    if (Grain* grain = grain_.load(); grain != nullptr && grain->position < grain->left.size()) {
        const std::size_t frames = std::min<std::size_t>(frameCount, grain->left.size() - grain->position);
        const float* grainLeft = grain->left.data() + grain->position;
        const float* grainRight = grain->right.data() + grain->position;
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] += grainLeft[i];
            right[i] += grainRight[i];
        }
        grain->position += frames;
        quiet = false;
    }
    renderEpoch_.fetch_add(1);
    // Whatever a source held, no sample that is not a number reaches the
    // output: it is heard as silence. The same pass tells a quiet render.
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        if (!std::isfinite(left[i]))
            left[i] = 0.0f;
        if (!std::isfinite(right[i]))
            right[i] = 0.0f;
        quiet = quiet && left[i] == 0.0f && right[i] == 0.0f;
    }
    return quiet;
}

bool AudioRenderChain::renderSource(Source& source, float* left, float* right, std::uint32_t frameCount) noexcept
{
    const double deviceRate = deviceRateHz_.load(std::memory_order_relaxed);
    float speed = varispeedRate_.load(std::memory_order_relaxed);
    if (!(std::isfinite(speed) && speed > 0))
        speed = 1.0f;
    const bool passthroughFits = source.rateHz == deviceRate && speed == 1.0f;

    if (!source.resampling && !passthroughFits) {
        src_reset(source.converter);
        source.resampling = true;
        source.silentInputFrames = 0;
        source.inputFramesGiven = 0;
        source.inputFramesConsumed = 0;
        source.pulledCount = 0;
        heardSourceFrames_ = static_cast<double>(soundingSourceFrames_);
    } else if (source.resampling && passthroughFits &&
               source.silentInputFrames >= kSilentFramesBeforePassthrough) {
        source.resampling = false;
    }

    if (!source.resampling) {
        bool silent = true;
        std::uint32_t done = 0;
        while (done < frameCount) {
            const std::uint32_t frames = std::min(frameCount - done, source.maxFrames);
            const bool blockSilent = source.render(source.context, left + done, right + done, frames);
            const std::uint64_t counted = countedOf(source, blockSilent, frames);
            soundingSourceFrames_ += counted;
            if (counted > 0)
                soundingSpan_ = done + static_cast<std::uint32_t>(counted);
            silent = blockSilent && silent;
            done += frames;
        }
        source.silentInputFrames = silent ? source.silentInputFrames + frameCount : 0;
        heardSourceFrames_ = static_cast<double>(soundingSourceFrames_);
        sourceFramesRendered_.store(sourceFramesRendered_.load(std::memory_order_relaxed) + frameCount,
                                    std::memory_order_relaxed);
        varispeedDelaySeconds_.store(0.0, std::memory_order_relaxed);
        return silent;
    }

    const double ratio =
        std::clamp(deviceRate / (source.rateHz * static_cast<double>(speed)), kMinRatio, kMaxRatio);
    std::uint32_t done = 0;
    while (done < frameCount) {
        const std::uint32_t wanted = std::min(frameCount - done, kConvertChunkFrames);
        const long got = src_callback_read(source.converter, ratio, wanted, source.converted.data());
        if (got <= 0)
            break;
        const float* interleaved = source.converted.data();
        for (long i = 0; i < got; ++i) {
            left[done + static_cast<std::uint32_t>(i)] = interleaved[2 * i];
            right[done + static_cast<std::uint32_t>(i)] = interleaved[2 * i + 1];
        }
        done += static_cast<std::uint32_t>(got);
        source.inputFramesConsumed += static_cast<double>(got) / ratio;
        putOut(source, static_cast<double>(got) / ratio);
    }
    if (done < frameCount) {
        std::memset(left + done, 0, sizeof(float) * (frameCount - done));
        std::memset(right + done, 0, sizeof(float) * (frameCount - done));
    }
    soundingSpan_ = done;
    const double ahead = std::max(0.0, source.inputFramesGiven - source.inputFramesConsumed);
    varispeedDelaySeconds_.store(ahead / source.rateHz, std::memory_order_relaxed);
    // The converter still holds what came before the silence until that much has passed.
    return source.silentInputFrames >= kSilentFramesBeforePassthrough;
}

std::uint64_t AudioRenderChain::countedOf(const Source& source, bool silent, std::uint32_t frames) noexcept
{
    if (source.countedFrames != nullptr)
        return std::min(*source.countedFrames, frames);
    return silent ? 0 : frames;
}

void AudioRenderChain::putOut(Source& source, double frames) noexcept
{
    // The converter's output frame n stands for its input frame n / ratio: what it put
    // out of the count is taken from the oldest blocks pulled.
    while (frames > 0 && source.pulledCount > 0) {
        Source::Pulled& oldest = source.pulled[source.pulledFirst];
        const double taken = std::min(frames, oldest.frames);
        const double counted = oldest.frames > 0 ? oldest.counted * taken / oldest.frames : 0;
        heardSourceFrames_ += counted;
        oldest.counted -= counted;
        oldest.frames -= taken;
        frames -= taken;
        if (oldest.frames <= 1e-9) {
            source.pulledFirst = (source.pulledFirst + 1) % Source::kPulledKept;
            --source.pulledCount;
        }
    }
}

void AudioRenderChain::endSourceSoundDrop() noexcept
{
    if (!dropSourceSound_)
        return;
    dropSourceSound_ = false;
    flushSource_ = !sourceQuiet_;
}

long AudioRenderChain::pullSourceBlock(void* opaque, float** data)
{
    auto& source = *static_cast<Source*>(opaque);
    const std::uint32_t frames = source.blockFrames;
    const bool silent = source.render(source.context, source.blockLeft.data(), source.blockRight.data(), frames);
    source.silentInputFrames = silent ? source.silentInputFrames + frames : 0;
    const std::uint64_t counted = countedOf(source, silent, frames);
    source.chain->soundingSourceFrames_ += counted;
    if (source.pulledCount == Source::kPulledKept) {
        // Never reached (the converter holds a few blocks): the oldest counts as put out.
        source.chain->heardSourceFrames_ += source.pulled[source.pulledFirst].counted;
        source.pulledFirst = (source.pulledFirst + 1) % Source::kPulledKept;
        --source.pulledCount;
    }
    source.pulled[(source.pulledFirst + source.pulledCount) % Source::kPulledKept] =
        Source::Pulled{static_cast<double>(frames), static_cast<double>(counted)};
    ++source.pulledCount;
    float* interleaved = source.blockInterleaved.data();
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = source.blockLeft[i];
        interleaved[2 * i + 1] = source.blockRight[i];
    }
    source.inputFramesGiven += frames;
    auto& counter = source.chain->sourceFramesRendered_;
    counter.store(counter.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    *data = interleaved;
    return static_cast<long>(frames);
}

} // namespace turnvale
