#pragma once

#include "Turnvale/export/BWFSampleFormat.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// How much of each clip's source an audio export writes.
struct ClipExportExtent {
    enum class Kind { timelineExtent, fullSource };
    Kind kind = Kind::timelineExtent;
    std::int64_t handleMilliseconds = 0; // timelineExtent only

    static ClipExportExtent timeline(std::int64_t handleMilliseconds) { return {Kind::timelineExtent, handleMilliseconds}; }
    static ClipExportExtent fullSourceExtent() { return {Kind::fullSource, 0}; }
    bool operator==(const ClipExportExtent&) const = default;
};

enum class ExportBitDepth { sameAsSource, int16, int24, float32 };

struct ExportSampleRate {
    enum class Kind { fixed, sameAsSource };
    Kind kind = Kind::sameAsSource;
    std::int64_t hz = 0; // fixed only

    static ExportSampleRate fixedRate(std::int64_t hz) { return {Kind::fixed, hz}; }
    static ExportSampleRate sameAsSourceRate() { return {Kind::sameAsSource, 0}; }
    bool operator==(const ExportSampleRate&) const = default;
};

enum class ExportChannelLayout { interleaved, separateMono };

// The options of an audio export; the main window starts with one-second
// handles and everything as the source.
struct AudioExportOptions {
    ClipExportExtent extent = ClipExportExtent::timeline(1000);
    ExportBitDepth bitDepth = ExportBitDepth::sameAsSource;
    ExportSampleRate sampleRate = ExportSampleRate::sameAsSourceRate();
    ExportChannelLayout channels = ExportChannelLayout::interleaved;

    bool operator==(const AudioExportOptions&) const = default;
};

// What an export may read of one staged essence.
struct StagedEssence {
    std::filesystem::path url;
    std::int64_t sampleRateHz = 0;
    std::int64_t channelCount = 0;
    std::int64_t bitsPerSample = 0;
    std::int64_t frameCount = 0;
    std::int64_t declaredFrameCount = 0; // what the media's own header declares; 0: nothing
    // Samples its record holds that are not sound, staged (and so written) as silence.
    std::int64_t silencedSamples = 0;

    bool operator==(const StagedEssence&) const = default;

    StagedSoundLength soundLength() const { return {sampleRateHz, frameCount, declaredFrameCount}; }
};

// One channel of an output file.
struct ClipExportChannelSource {
    std::int64_t essenceIndex = 0;
    std::filesystem::path url;
    std::int64_t essenceChannel = 1; // 1-based channel in the staged file
    std::int64_t trackChannel = 0;   // 0-based position in the output file
    // How much of the clip's sound this channel's media cannot give: the file
    // holds what there is, and says so.
    std::optional<ClipSoundShortfall> soundShortfall = std::nullopt;
    // Its media's samples that are not sound, written as silence.
    std::int64_t silencedSamples = 0;

    bool operator==(const ClipExportChannelSource&) const = default;
};

// One output file of an audio export. Frames count at sampleRateHz in the
// staged files; the time reference counts at outputSampleRateHz.
struct ClipExportPlan {
    std::int64_t trackID = 0;
    std::int64_t clipID = 0;
    std::string clipName;
    std::vector<ClipExportChannelSource> channels; // ascending trackChannel; never empty
    std::int64_t sampleRateHz = 0;
    std::int64_t bitsPerSample = 0;
    std::int64_t outputSampleRateHz = 0;
    BWFSampleFormat outputFormat = BWFSampleFormat::int24;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0; // exclusive
    bool usedRenderedEssence = false;
    std::int64_t requestedHandleFrames = 0;
    std::int64_t grantedLeadingHandleFrames = 0;
    std::int64_t grantedTrailingHandleFrames = 0;
    std::int64_t timeReferenceFrames = 0;
    std::string fileName; // empty until named
    std::vector<std::int64_t> droppedChannelPositions; // 1-based, in the source reference list

    bool operator==(const ClipExportPlan&) const = default;

    // The channel whose media gives least of the clip's sound; none when every
    // channel gives all of it.
    std::optional<ClipSoundShortfall> soundShortfall() const;
    // The samples not sound in the media of its channels, each medium once.
    std::int64_t silencedSamples() const;
};

// A selected clip that yields no file.
struct ClipExportExclusion {
    struct Reason {
        enum class Kind {
            essenceNotStaged,
            noSourceReference,
            noSourceStart,
            unusableSampleRate,
            mixedChannelRates,
            emptyExtent,
            unplayableDescription,
            soundMissing
        };
        Kind kind = Kind::noSourceReference;
        std::string stagingReason; // essenceNotStaged only
        TimelineSourceDescription description{}; // unplayableDescription only
        std::optional<ClipSoundShortfall> shortfall = std::nullopt; // soundMissing only: its media gives none of it

        // The text the sheet and the report show.
        std::string text() const;
        bool operator==(const Reason&) const = default;
    };

    std::int64_t trackID = 0;
    std::int64_t clipID = 0;
    std::string clipName;
    Reason reason;

    bool operator==(const ClipExportExclusion&) const = default;
};

struct ClipExportPlanSet {
    std::vector<ClipExportPlan> plans;
    std::vector<ClipExportExclusion> exclusions;

    bool operator==(const ClipExportPlanSet&) const = default;
};

} // namespace turnvale
