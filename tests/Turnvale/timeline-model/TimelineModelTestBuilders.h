/*
 * Shorthand that sets the fields a test varies and leaves the others at their defaults. The gain
 * builders mark a gain as constant or variable, and gp turns four integers into one point for the
 * latter. makeTrack expands a list of ClipSpec into a track whose numbering follows from its id
 * and index.
 */
#pragma once

// Builders of timeline-model values shared by the model's test files.

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineGain.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"
#include "Turnvale/timeline-model/TimelineTrack.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace turnvale::test {

inline TimelineGain constantGain(std::optional<TimelineRational> multiplier, std::optional<TimelineGainRole> role = std::nullopt)
{
    TimelineGain gain;
    gain.isConstant = true;
    gain.constantMultiplier = multiplier;
    gain.role = role;
    return gain;
}

inline TimelineGain variableGain(std::vector<TimelineGainPoint> points, std::optional<TimelineGainRole> role = std::nullopt)
{
    TimelineGain gain;
    gain.isVariable = true;
    gain.interpolation = TimelineInterpolation::power();
    gain.automationPoints = std::move(points);
    gain.role = role;
    return gain;
}

inline TimelineGainPoint gp(std::int64_t timeN, std::int64_t timeD, std::int64_t valueN, std::int64_t valueD)
{
    return {TimelineRational{timeN, timeD}, TimelineRational{valueN, valueD}};
}

// One clip for makeTrack; an empty range is passed on as a clip with no timeline range.
struct ClipSpec {
    std::int64_t index;
    std::optional<TimelineTimeRange> range;
    std::optional<std::int64_t> essenceIndex = std::nullopt;
};

inline TimelineTrack makeTrack(std::int64_t id, std::int64_t index, const std::vector<ClipSpec>& clips)
{
    TimelineTrack track;
    track.id = id;
    track.index = index;
    track.trackNumber = static_cast<std::uint32_t>(id + 1);
    for (const auto& wanted : clips) {
        TimelineClip clip;
        // Clip 3 of track 2 gets id 203. Ids stay distinct across tracks only while clip indexes
        // stay within 0 to 99.
        clip.id = id * 100 + wanted.index;
        clip.index = wanted.index;
        clip.trackIndex = index;
        clip.timelineRange = wanted.range;
        // Without an essence index the clip keeps an empty list of source references.
        if (wanted.essenceIndex) {
            TimelineSourceReference source;
            source.essenceIndex = wanted.essenceIndex;
            clip.sourceReferences.push_back(source);
        }
        track.clips.push_back(clip);
    }
    return track;
}

inline TimelineTimeRange range(std::int64_t start, std::int64_t duration) { return {t(start), t(duration)}; }

} // namespace turnvale::test
