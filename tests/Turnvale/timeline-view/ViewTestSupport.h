/*
 * Builds small timeline documents for the view tests from nothing more than clip ids and times.
 * Clips are made first, and the document builder then fills in the indices that tie them to their
 * tracks.
 */
#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace turnvale::testing_views {

inline RationalTime secs(std::int64_t n, std::int64_t d = 1) { return RationalTime(n, d); }

// A clip from `start` for `duration` seconds (exact fractions).
inline TimelineClip clipAt(std::int64_t id, RationalTime start, RationalTime duration)
{
    TimelineClip clip;
    clip.id = id;
    // The clip's own index and its track index are left for documentWithTracks to set.
    clip.timelineRange = TimelineTimeRange{start, duration};
    return clip;
}

// Tracks with ids 10, 11, ... at indices 0, 1, ...; clip indices from 1.
inline TimelineDocument documentWithTracks(std::vector<std::vector<TimelineClip>> tracks)
{
    TimelineDocument document;
    std::int64_t position = 0;
    for (auto& clips : tracks) {
        TimelineTrack track;
        track.id = 10 + position;
        track.index = position;
        track.trackNumber = static_cast<std::uint32_t>(position + 1);
        std::int64_t clipIndex = 1;
        // Stamping happens in place, before the vector is moved into the track. An empty list
        // still yields a track and uses up an id.
        for (TimelineClip& clip : clips) {
            clip.index = clipIndex++;
            clip.trackIndex = position;
        }
        track.clips = std::move(clips);
        document.tracks.push_back(std::move(track));
        ++position;
    }
    return document;
}

} // namespace turnvale::testing_views
