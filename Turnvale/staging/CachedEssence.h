#pragma once

#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace turnvale {

// One staged essence, as the extractor verified it. Plain value.
struct CachedEssence {
    std::int64_t essenceIndex = 0;  // index of the essence in the timeline document
    std::filesystem::path cacheURL; // the staged file
    std::uint32_t sampleRateHz = 0;
    std::uint16_t channelCount = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t frameCount = 0; // frames per channel
    std::uint64_t byteCount = 0;  // size of the staged file
    // Frames per channel the media's own header declares; above frameCount
    // when the media ends before its header says, 0 when it declares none.
    std::uint64_t declaredFrameCount = 0;
    bool floatSamples = false; // floating point, as the staged file's header says
    // Samples of a floating-point record that are not sound (not a number,
    // infinite, or far beyond any level), staged as silence.
    std::uint64_t silencedSamples = 0;
    // Bytes of an embedded stream past the frames its record lays out, not
    // read.
    std::uint64_t unreadBytes = 0;

    bool operator==(const CachedEssence&) const = default;

    // What the staged media holds, for the clips that play it.
    StagedSoundLength soundLength() const
    {
        constexpr std::uint64_t limit = std::uint64_t{1} << 62;
        return {static_cast<std::int64_t>(sampleRateHz), static_cast<std::int64_t>(std::min(frameCount, limit)),
            static_cast<std::int64_t>(std::min(declaredFrameCount, limit)),
            static_cast<std::int64_t>(std::min(unreadBytes, limit))};
    }
    // Its format, as read from the staged file.
    HeldSoundFormat heldFormat() const
    {
        return {sampleRateHz, channelCount, bitsPerSample, floatSamples,
            static_cast<std::int64_t>(std::min<std::uint64_t>(silencedSamples, std::uint64_t{1} << 62))};
    }
};

} // namespace turnvale
