#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineEssence.h"
#include "Turnvale/timeline-model/TimelineMarker.h"
#include "Turnvale/timeline-model/TimelineRational.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"
#include "Turnvale/timeline-model/TimelineTimecode.h"
#include "Turnvale/timeline-model/TimelineTrack.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The opened composition's timeline model. A plain value built once per open
// and copied into the session, the engine, the views and export; only the
// fields marked mutable are rewritten later. Holds no live objects, so copies
// may go to any thread.
struct TimelineDocument {
    // Essences by container, as the session's summary counts them.
    struct EssenceContainerCounts {
        std::int64_t embeddedPCM = 0;
        std::int64_t embeddedWAVE = 0;
        std::int64_t embeddedAIFC = 0;
        std::int64_t externalWAVE = 0;

        bool operator==(const EssenceContainerCounts&) const = default;
    };

    std::optional<std::filesystem::path> fileURL;
    std::optional<std::string> compositionName;
    std::optional<std::string> compositionMobIDHex; // mutable
    std::optional<std::int64_t> compositionStartEditUnits;
    std::optional<TimelineRational> compositionStartEditRate;
    // With a start timecode: the time of day at timeline position 0.
    std::optional<RationalTime> compositionStart;
    RationalTime timelineOrigin; // always zero
    std::optional<std::int64_t> timelineLengthEditUnits;
    std::optional<TimelineRational> timelineLengthEditRate;
    std::optional<RationalTime> timelineDuration;
    std::optional<TimelineRational> editRate; // for tracks without a rate of their own
    std::optional<TimelineTimecode> timecode;
    std::vector<TimelineTrack> tracks; // mutable: the main window reorders them
    std::vector<TimelineEssence> essences; // position == TimelineEssence::index
    std::vector<TimelineMarker> markers;   // ascending by position
    std::vector<std::string> mappingWarnings;
    // Sources whose description gives no essence (or, for an unreadable one,
    // may give none), by `sourceKey` of their source mob id, or of their
    // master's for a source mob that does not read.
    std::map<std::string, TimelineSourceDescription> unplayableSources;

    // A source mob id as `unplayableSources` keys it: hexadecimal, lower case.
    [[nodiscard]] static std::string sourceKey(std::string mobID);

    // An absolute time on the start timecode's clock as a timeline position.
    // A time just after midnight reaches a composition that started before
    // midnight. The result may lie outside the timeline; none only when the
    // composition ends before zero.
    [[nodiscard]] std::optional<RationalTime> resolvePosition(const RationalTime& absoluteTime) const;

    [[nodiscard]] std::int64_t totalClipCount() const;

    // Each essence by its essenceMediaKind; embedded sound of another type
    // name is not counted.
    [[nodiscard]] EssenceContainerCounts essenceContainerCounts() const;

    // The essences' whole-hertz rates above zero, ascending, without repeats.
    [[nodiscard]] std::vector<std::int64_t> distinctSampleRates() const;

    // The most frequent whole-hertz rate; the lower one wins a tie. An
    // essence whose description gives no usable rate counts with its media's
    // own, `mediaRate` of its index (0 when unknown), when that is given.
    [[nodiscard]] std::optional<std::int64_t> predominantSampleRate(
        const std::function<std::int64_t(std::int64_t essenceIndex)>& mediaRate = nullptr) const;

    // The `index` of the first track whose `id` is `trackID`.
    [[nodiscard]] std::optional<std::int64_t> findTrackIndex(std::int64_t trackID) const;
};

} // namespace turnvale
