#pragma once

#include "Turnvale/platform/AudioFile.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/PCMRawChunk.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace turnvale {

// Reads a document's staged audio back as one channel of 32-bit floats over a
// frame range. Each essence's file is opened on first use and kept open;
// reads of one essence are serialised, different essences read in parallel.
// Any thread except the audio render thread. Holds the cache object alive but
// no lease: a caller that needs the folder to stay holds a lease itself.
class CachedEssenceReader final {
public:
    struct PerEssenceState {
        std::mutex lock; // serialises every use of avFile (its read position)
        std::unique_ptr<AudioFile> avFile;
        // Reused for files of more than one channel, so repeated reads allocate nothing.
    };

    explicit CachedEssenceReader(std::shared_ptr<EssenceCache> cache) : cache_(std::move(cache)) {}

    // channel is 1-based, 0 meaning the first; a channel above the file's
    // count reads the last. Throws AudioPlaybackError.
    PCMRawChunk readFrames(std::int64_t essenceIndex, std::uint64_t startFrame, std::uint64_t frameCount,
                           std::uint16_t channel);
    // As readFrames for destination.size() frames, decoded straight into
    // `destination`; answers the frames written (fewer at the end, 0 at or
    // past it). For callers that read long runs (waveforms) into one buffer.
    std::uint64_t readFramesInto(std::int64_t essenceIndex, std::uint64_t startFrame, std::span<float> destination,
                                 std::uint16_t channel);
    // The essence's open file, opening it on first use. Throws AudioPlaybackError.
    std::shared_ptr<PerEssenceState> openFile(std::int64_t essenceIndex);

    const std::shared_ptr<EssenceCache>& cache() const { return cache_; }

    // Guards perEssence only; never held while a file is opened or read. The
    // waveform computation erases an essence's entry after its last channel,
    // which closes the file once no read holds it.
    std::mutex stateLock;
    std::map<std::int64_t, std::shared_ptr<PerEssenceState>> perEssence;

private:
    // With the state's lock held: n frames (n >= 1, within the file) of one
    // channel from startFrame into out.
    static std::uint64_t readChannel(PerEssenceState& state, std::uint64_t startFrame, std::uint64_t n,
                                     std::uint16_t channel, float* out);

    const std::shared_ptr<EssenceCache> cache_;
};

} // namespace turnvale
