/*
 * Builds lookup indexes from small hand-made tracks and from seeded random ones, then checks their
 * sorted clip lists and window queries. A document goes through buildLookupIndex, and the
 * resulting lists, keyed by track index, answer clipsIntersecting, neighbouringClips and
 * lowerBound. Windows and clips are half-open, so clips that only touch a window's edge are its
 * neighbours. The table cases fix the edge rules by hand, and the random case compares both search
 * paths with a plain scan that spells those rules out.
 */
#include "Turnvale/timeline-model/PlaybackCandidate.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"
#include "tests/Turnvale/timeline-model/TimelineModelTestBuilders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using test::t;

using test::ClipSpec;
using test::makeTrack;
using test::range;

std::vector<std::int64_t> clipIndices(const std::vector<TimelineIndexedClip>& clips)
{
    std::vector<std::int64_t> indices;
    for (const auto& clip : clips)
        indices.push_back(clip.clipIndex);
    return indices;
}

// Clips sort by start and then by clip index. Counting is separate from indexing: the tracks hold
// 4 + 3 + 1 = 8 clips, but the three of the second track have no positive range and stay out of
// its list.
TEST(TimelineLookupIndexTest, BuildsSortedListsAndCountsEveryClip)
{
    const TimelineLookupIndex empty = buildLookupIndex(TimelineDocument{});
    EXPECT_EQ(empty.totalClipCount, 0);
    EXPECT_TRUE(empty.clipsByTrackIndex.empty());
    EXPECT_EQ(empty.maximumClipDuration, RationalTime::zero);

    TimelineDocument document;
    document.tracks = {
        // all three start together: listed by clip index, not track order
        makeTrack(0, 0, {{3, range(0, 1)}, {1, range(0, 2)}, {2, range(0, 3)}, {4, range(-5, 1)}}),
        // no ranges, a zero and a negative duration: counted, never indexed
        makeTrack(1, 1, {{1, std::nullopt}, {2, range(5, 0)}, {3, range(5, -2)}}),
        // the longest clip sets the search reach of every track
        makeTrack(2, 9, {{1, range(0, 7)}}),
    };
    const TimelineLookupIndex index = buildLookupIndex(document);
    EXPECT_EQ(index.totalClipCount, 8);
    EXPECT_EQ(index.maximumClipDuration, t(7));
    // A track without indexable clips still has its key, with an empty list, so at(1) does not
    // throw.
    ASSERT_EQ(index.clipsByTrackIndex.count(1), 1u);
    EXPECT_TRUE(index.clipsByTrackIndex.at(1).empty());
    EXPECT_EQ(clipIndices(index.clipsByTrackIndex.at(0)), (std::vector<std::int64_t>{4, 1, 2, 3}));
    const auto& first = index.clipsByTrackIndex.at(0).front();
    EXPECT_EQ(first.trackID, 0);
    EXPECT_EQ(first.trackNumber, 1u);
    EXPECT_EQ(first.clipID, 4);
    EXPECT_EQ(first.clip->index, 4);
    EXPECT_EQ(first.timelineRange, range(-5, 1));

    // Both tracks claim index 3. The later one replaces the list of the earlier one, yet the count
    // still includes both: 1 + 2 = 3.
    TimelineDocument duplicated;
    duplicated.tracks = {makeTrack(0, 3, {{1, range(0, 1)}}), makeTrack(1, 3, {{1, range(4, 1)}, {2, range(6, 1)}})};
    const TimelineLookupIndex replaced = buildLookupIndex(duplicated);
    EXPECT_EQ(replaced.totalClipCount, 3);
    ASSERT_EQ(replaced.clipsByTrackIndex.size(), 1u);
    EXPECT_EQ(replaced.clipsByTrackIndex.at(3).front().trackID, 1);
}

TEST(TimelineLookupIndexTest, WindowQueries)
{
    TimelineDocument document;
    document.tracks = {
        makeTrack(0, 0, {{1, range(0, 10)}, {2, range(10, 2)}, {3, range(20, 5)}, {4, range(30, 1)}}),
        // one long clip: windows deep inside it must still find it
        makeTrack(1, 1, {{1, range(0, 1000)}, {2, range(100, 1)}, {3, range(500, 1)}, {4, range(2000, 1)}}),
        // two clips ending together: the later one in index order is the previous clip
        makeTrack(2, 2, {{1, range(0, 10)}, {2, range(8, 2)}}),
    };
    const TimelineLookupIndex index = buildLookupIndex(document);

    struct Row {
        const char* name;
        std::int64_t track;
        TimelineTimeRange window;
        std::vector<std::int64_t> intersecting;
        std::optional<std::int64_t> previous;
        std::optional<std::int64_t> next;
    };
    // On track 0 the clips cover 0-10, 10-12, 20-25 and 30-31. A window of 12-20 meets none: clip
    // 2 ends at 12 and clip 3 starts at 20, which makes them neighbours. The fractional window
    // ends at 19/2 + 1/3 = 59/6, still short of 10, so only clip 1 is found. For 600-610 on track
    // 1 the previous clip is 3, since clip 1 is still running.
    const std::vector<Row> rows = {
        {"gap touched on both sides", 0, range(12, 8), {}, 2, 3},
        {"inside the first clip", 0, range(5, 1), {1}, std::nullopt, 2},
        {"covers every clip", 0, range(0, 40), {1, 2, 3, 4}, std::nullopt, std::nullopt},
        {"spans two clips", 0, range(11, 10), {2, 3}, 1, 4},
        {"after the last clip", 0, range(50, 10), {}, 4, std::nullopt},
        {"before the first clip", 0, range(-10, 5), {}, std::nullopt, 1},
        {"zero duration", 0, range(5, 0), {}, std::nullopt, std::nullopt},
        {"negative duration", 0, range(5, -1), {}, std::nullopt, std::nullopt},
        {"fractional window", 0, {t(19, 2), t(1, 3)}, {1}, std::nullopt, 2},
        {"deep inside a long clip", 1, range(600, 10), {1}, 3, 4},
        {"long clip and a short one", 1, range(100, 1), {1, 2}, std::nullopt, 3},
        {"tie on end", 2, range(20, 1), {}, 2, std::nullopt},
        {"unknown track", 5, range(0, 100), {}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::int64_t> found;
        for (const auto* clip : index.clipsIntersecting(row.track, row.window))
            found.push_back(clip->clipIndex);
        EXPECT_EQ(found, row.intersecting);
        const auto neighbours = index.neighbouringClips(row.track, row.window);
        EXPECT_EQ(neighbours.previous ? std::optional(neighbours.previous->clipIndex) : std::nullopt, row.previous);
        EXPECT_EQ(neighbours.next ? std::optional(neighbours.next->clipIndex) : std::nullopt, row.next);
    }
}

// Random tracks with a few very long clips, queried through the index (with
// its end trees, and as a plain list without them) and checked against the
// queries' definitions.
TEST(TimelineLookupIndexTest, QueriesMatchTheirDefinitions)
{
    // The fixed seed gives the same tracks and queries on each run. Unsigned arithmetic wraps by
    // definition, and the shift drops the generator's weak low bits. The bound must be positive.
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    const auto next = [&seed](std::int64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(bound));
    };
    TimelineDocument document;
    for (std::int64_t trackID = 0; trackID < 4; ++trackID) {
        std::vector<ClipSpec> clips;
        const std::int64_t count = 1 + next(400);
        for (std::int64_t i = 1; i <= count; ++i) {
            // About one clip in 40 is long, 200 s to under 1200 s, against at most 20 s for the
            // rest. Quarter-second steps make equal starts, equal ends and touching edges likely.
            const bool isLong = next(40) == 0;
            const std::int64_t duration = isLong ? 800 + next(4000) : 1 + next(80);
            clips.push_back({i, TimelineTimeRange{t(next(4000) - 100, 4), t(duration, 4)}});
        }
        document.tracks.push_back(makeTrack(trackID, trackID, clips));
    }
    const TimelineLookupIndex index = buildLookupIndex(document);
    // Clearing the end trees of a copy sends its queries down the plain list path, with the same
    // clips.
    TimelineLookupIndex scanList = index;
    scanList.endTreesByTrackIndex.clear();
    // The const reference gives both addresses in the query loop one pointer type, which the
    // braced list needs to deduce its element type.
    const TimelineLookupIndex& scanOnly = scanList;

    for (int query = 0; query < 2000; ++query) {
        const std::int64_t track = next(4);
        const TimelineTimeRange window{t(next(4400) - 200, 4), t(next(240), 4)};
        const auto& list = index.clipsByTrackIndex.at(track);
        SCOPED_TRACE(std::to_string(track) + " " + window.start.description() + " +" + window.duration.description());

        std::vector<std::size_t> expected;
        std::optional<std::size_t> expectedNext;
        std::optional<std::size_t> expectedPrevious;
        if (window.duration > RationalTime::zero) {
            for (std::size_t position = 0; position < list.size(); ++position) {
                const auto& clip = list[position].timelineRange;
                if (clip.start < window.end() && clip.end() > window.start)
                    expected.push_back(position);
                // The list is sorted by start, so the first clip that starts at or after the
                // window's end is the nearest one.
                if (!expectedNext && clip.start >= window.end())
                    expectedNext = position;
                // Ends are not sorted, because a long clip can outlast later ones, so the scan
                // keeps the latest end. The >= lets the later position win a tie.
                if (clip.end() <= window.start && (!expectedPrevious || clip.end() >= list[*expectedPrevious].timelineRange.end()))
                    expectedPrevious = position;
            }
        }
        for (const TimelineLookupIndex* queried : {&index, &scanOnly}) {
            // The copy owns its own list, so positions are pointer distances from the start of the
            // queried index's list, not the other's.
            const auto* base = queried->clipsByTrackIndex.at(track).data();
            std::vector<std::size_t> found;
            for (const auto* clip : queried->clipsIntersecting(track, window))
                found.push_back(static_cast<std::size_t>(clip - base));
            ASSERT_EQ(found, expected);
            const auto neighbours = queried->neighbouringClips(track, window);
            const auto positionOf = [base](const TimelineIndexedClip* clip) {
                return clip ? std::optional(static_cast<std::size_t>(clip - base)) : std::nullopt;
            };
            ASSERT_EQ(positionOf(neighbours.previous), expectedPrevious);
            ASSERT_EQ(positionOf(neighbours.next), expectedNext);
        }
    }
}

// The result is the first position whose start is not before the time: 2 gives position 1, the
// first of two clips starting there, 5/2 gives 3, and 6 gives 4, the list's size.
TEST(TimelineLookupIndexTest, LowerBound)
{
    TimelineDocument document;
    document.tracks = {makeTrack(0, 0, {{1, range(0, 1)}, {2, range(2, 1)}, {3, range(2, 1)}, {4, range(5, 1)}})};
    const auto index = buildLookupIndex(document);
    const auto& list = index.clipsByTrackIndex.at(0);
    struct Row { RationalTime time; std::size_t expected; };
    for (const auto& row : std::vector<Row>{{t(-1), 0}, {t(0), 0}, {t(1), 1}, {t(2), 1}, {t(5, 2), 3}, {t(5), 3}, {t(6), 4}}) {
        SCOPED_TRACE(row.time.description());
        EXPECT_EQ(TimelineLookupIndex::lowerBound(list, row.time), row.expected);
    }
    EXPECT_EQ(TimelineLookupIndex::lowerBound({}, t(0)), 0u);
}

} // namespace
} // namespace turnvale
