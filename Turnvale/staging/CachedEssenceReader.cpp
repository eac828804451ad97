/*
 * Reads one channel of a staged essence as 32-bit float samples, into a new PCMRawChunk or
 * straight into the caller's buffer. Both ways refuse an empty request, get the essence's shared
 * state from openFile, hold that state's lock while using its file, clip the request to the file's
 * length and leave the reading to readChannel. stateLock is held only around the map of open
 * files, so a long read of one essence does not block another's.
 */
#include "Turnvale/staging/CachedEssenceReader.h"

#include "Turnvale/staging/AudioPlaybackError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace turnvale {

namespace {

// Fills in the request and the output layout before anything is read, so a request past the end
// can return this chunk as it is. The rate is clamped to 32 bits before the cast; 44099.6 becomes
// 44100.
PCMRawChunk chunkOfOneFloatChannel(std::uint64_t start, std::uint64_t count, double sampleRate)
{
    PCMRawChunk chunk;
    chunk.sampleOffset = start;
    chunk.requestedSampleCount = count;
    // Verified staged files hold 1 .. 768000 Hz; std::lround rounds halves away from zero.
    chunk.sampleRateHz = static_cast<std::uint32_t>(std::lround(std::clamp(sampleRate, 0.0, 4294967295.0)));
    chunk.channelCount = 1;
    chunk.bitsPerSample = 32;
    chunk.bytesPerSample = 4;
    chunk.isLittleEndian = true;
    chunk.isFloat = true;
    chunk.isInterleaved = true;
    return chunk;
}

} // namespace

std::shared_ptr<CachedEssenceReader::PerEssenceState> CachedEssenceReader::openFile(std::int64_t essenceIndex)
{
    {
        // Released before the file is opened, so a slow open does not hold up readers of essences
        // already in the map.
        std::lock_guard guard(stateLock);
        if (const auto found = perEssence.find(essenceIndex); found != perEssence.end())
            return found->second;
    }
    const EssenceVerdict verdict = cache_->verdict(essenceIndex);
    if (const EssenceCacheSkipReason* reason = verdict.skipReason())
        throw AudioPlaybackError::bridgeFailed("essence " + std::to_string(essenceIndex) + " not in cache ("
                                               + reason->message() + ")");
    const CachedEssence* essence = verdict.cachedEssence();
    if (essence == nullptr)
        throw AudioPlaybackError::bridgeFailed("essence " + std::to_string(essenceIndex) + " not in cache");

    // Nothing enters the map until the open succeeds, so after a failure the next read tries
    // again.
    auto state = std::make_shared<PerEssenceState>();
    try {
        state->avFile = AudioFile::openForReading(essence->cacheURL);
    } catch (const AudioFileError& error) {
        throw AudioPlaybackError::externalWAVUnreadable(essence->cacheURL.string(),
                                                        std::string("cache open failed: ") + error.what());
    }
    std::lock_guard guard(stateLock);
    // A concurrent first open may have won; its state is the one kept.
    const auto [position, inserted] = perEssence.emplace(essenceIndex, state);
    return position->second;
}

// Needs state.lock held and room for n samples in out. A mono file is read straight into out; any
// other goes through the interleaved buffer, from which one channel is picked. Returns the frames
// the file delivered, which the callers pass on instead of n.
std::uint64_t CachedEssenceReader::readChannel(PerEssenceState& state, std::uint64_t startFrame, std::uint64_t n,
                                               std::uint16_t channel, float* out)
{
    AudioFile& file = *state.avFile;
    const std::uint32_t channels = file.channelCount();
    std::span<float> target(out, static_cast<std::size_t>(n));
    // One buffer per reading thread, not per essence: a document's essences
    // would each keep one as large as the largest read.
    thread_local std::vector<float> interleaved;
    if (channels != 1) {
        try {
            if (interleaved.size() < static_cast<std::size_t>(n) * channels)
                interleaved.resize(static_cast<std::size_t>(n) * channels);
        } catch (const std::bad_alloc&) {
            throw AudioPlaybackError::bufferCreationFailed();
        }
        // The buffer only grows, so it may be larger than this read; the span limits the read to n
        // frames.
        target = std::span<float>(interleaved.data(), static_cast<std::size_t>(n) * channels);
    }
    std::uint64_t frames = 0;
    try {
        file.seek(startFrame);
        frames = file.readFrames(target, n);
    } catch (const AudioFileError& error) {
        throw AudioPlaybackError::externalWAVUnreadable(file.url().string(), error.what());
    }
    if (channels != 1) {
        // 0 and 1 both read the first channel; beyond the file's count, the last.
        const std::uint32_t chosen = std::min<std::uint32_t>(channel, channels);
        // Channels count from 1 here. In a stereo file channel 2 starts at sample 1 and steps by
        // 2, taking samples 1, 3, 5; channel 5 is cut to 2 and reads the same.
        const float* in = interleaved.data() + (chosen == 0 ? 0 : chosen - 1);
        for (std::size_t i = 0; i < frames; ++i, in += channels)
            out[i] = *in;
    }
    return frames;
}

PCMRawChunk CachedEssenceReader::readFrames(std::int64_t essenceIndex, std::uint64_t startFrame,
                                            std::uint64_t frameCount, std::uint16_t channel)
{
    if (frameCount == 0)
        throw AudioPlaybackError::invalidRequestedDuration();
    const std::shared_ptr<PerEssenceState> state = openFile(essenceIndex);
    // Covers seek and read together: another thread on this essence could otherwise move the
    // file's position between them.
    std::lock_guard guard(state->lock);
    const AudioFile& file = *state->avFile;
    const std::uint64_t length = file.length();
    PCMRawChunk chunk = chunkOfOneFloatChannel(startFrame, frameCount, file.sampleRate());
    if (length == 0 || startFrame >= length)
        return chunk;
    // startFrame is below length here, so the subtraction cannot wrap, whereas startFrame +
    // frameCount could. With 1000 frames, a start of 900 and 300 asked for, n is 100.
    const std::uint64_t n = std::min(length - startFrame, frameCount);
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw AudioPlaybackError::invalidRequestedDuration();
    try {
        chunk.data.resize(static_cast<std::size_t>(n) * sizeof(float));
    } catch (const std::bad_alloc&) {
        throw AudioPlaybackError::bufferCreationFailed();
    }
    // operator new's alignment covers float.
    const std::uint64_t frames =
        readChannel(*state, startFrame, n, channel, reinterpret_cast<float*>(chunk.data.data()));
    // After a short read the tail was never filled, so it is cut off to keep data and both counts
    // in step: 90 frames leave 360 bytes.
    chunk.data.resize(static_cast<std::size_t>(frames) * sizeof(float));
    chunk.actualSampleCount = frames;
    chunk.byteCount = static_cast<std::int64_t>(chunk.data.size());
    return chunk;
}

// Works as readFrames does but allocates no chunk; the destination's size is the number of frames
// asked for. Only as many samples as the returned count are valid, and a start at or past the end
// gives 0.
std::uint64_t CachedEssenceReader::readFramesInto(std::int64_t essenceIndex, std::uint64_t startFrame,
                                                  std::span<float> destination, std::uint16_t channel)
{
    if (destination.empty())
        throw AudioPlaybackError::invalidRequestedDuration();
    const std::shared_ptr<PerEssenceState> state = openFile(essenceIndex);
    std::lock_guard guard(state->lock);
    const std::uint64_t length = state->avFile->length();
    if (length == 0 || startFrame >= length)
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(length - startFrame, destination.size());
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw AudioPlaybackError::invalidRequestedDuration();
    return readChannel(*state, startFrame, n, channel, destination.data());
}

} // namespace turnvale
