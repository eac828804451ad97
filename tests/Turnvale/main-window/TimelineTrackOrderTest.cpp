/*
 * Checks how a user's track order is computed, validated, applied and displayed. A move yields a
 * list of track ids, and that list counts only if it covers the document's tracks exactly.
 * Applying it gives a reordered copy with renumbered tracks and clips, while the session's
 * document stays as it was. DisplayedDocument sits on top: it hands out the session's own document
 * when no reordering is needed and keeps a built copy otherwise.
 */
#include "Turnvale/main-window/SessionViewState.h"
#include "Turnvale/main-window/TimelineTrackOrder.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

using namespace turnvale;
using namespace turnvale::testing_window;

namespace {

// Each track holds one clip, so renumbering can be checked on clips as well as on tracks.
TimelineDocument fiveTracks()
{
    auto document = documentWithTracks({{clipAt(1, secs(0), secs(1))},
                                        {clipAt(2, secs(0), secs(1))},
                                        {clipAt(3, secs(0), secs(1))},
                                        {clipAt(4, secs(0), secs(1))},
                                        {clipAt(5, secs(0), secs(1))}});
    // Ids 1..5 to read like the examples.
    for (std::size_t i = 0; i < document.tracks.size(); ++i)
        document.tracks[i].id = static_cast<std::int64_t>(i + 1);
    return document;
}

} // namespace

TEST(TimelineTrackOrderTest, MovingKeepsTheMovedTracksTogetherAtTheInsertionPoint)
{
    struct Row {
        std::set<std::int64_t> moved;
        std::int64_t offset;
        std::vector<std::int64_t> expected;
    };
    const std::vector<std::int64_t> list{1, 2, 3, 4, 5};
    // The offset is a gap in the old list, so moved ids in front of it must be discounted. For {1}
    // to offset 3, the gap lies after 1, 2, 3. Taking 1 out leaves 2, 3 before the gap, and 1
    // lands behind them: 2, 3, 1, 4, 5.
    const std::vector<Row> rows{
        {{2, 4}, 5, {1, 3, 5, 2, 4}},
        {{2, 4}, 0, {2, 4, 1, 3, 5}},
        {{4, 2}, 1, {1, 2, 4, 3, 5}}, // relative order is the list's, not the set's
        {{5}, 2, {1, 2, 5, 3, 4}},
        {{1}, 3, {2, 3, 1, 4, 5}},    // offset counts in the old list
        {{}, 3, {1, 2, 3, 4, 5}},
        {{9}, 0, {1, 2, 3, 4, 5}},    // nothing of the list: unchanged
        {{3}, -7, {3, 1, 2, 4, 5}},   // a negative offset acts as 0
        {{3}, 99, {1, 2, 4, 5, 3}},   // past the end acts as the length
        {{3, 9}, 0, {3, 1, 2, 4, 5}}, // unknown ids are ignored
    };
    for (const auto& row : rows)
        EXPECT_EQ(TimelineTrackOrder::moving(row.moved, row.offset, list), row.expected) << "offset " << row.offset;
}

TEST(TimelineTrackOrderTest, CoverageAndMatchCompareWithTheDocument)
{
    const auto document = fiveTracks();
    // Matching asks for the same ids in the same order. Covering asks only for the same ids, so
    // the full reversal below covers but does not match.
    EXPECT_TRUE(TimelineTrackOrder::matchesDocument(document, {1, 2, 3, 4, 5}));
    EXPECT_FALSE(TimelineTrackOrder::matchesDocument(document, {2, 1, 3, 4, 5}));
    EXPECT_TRUE(TimelineTrackOrder::coversDocument(document, {5, 4, 3, 2, 1}));
    EXPECT_FALSE(TimelineTrackOrder::coversDocument(document, {1, 2, 3, 4}));       // one missing
    EXPECT_FALSE(TimelineTrackOrder::coversDocument(document, {1, 2, 3, 4, 5, 6})); // one extra
    // The length is right here, so comparing lengths or looking up each id would not be enough:
    // track 2 is missing.
    EXPECT_FALSE(TimelineTrackOrder::coversDocument(document, {1, 1, 3, 4, 5}));    // a duplicate
}

TEST(TimelineTrackOrderTest, ApplyRenumbersTracksAndClipsAndKeepsTheSourcePosition)
{
    const auto document = fiveTracks();
    // Track 3 moves to the front, so its index becomes 0 while its sourceIndex stays 2, its place
    // in the document.
    const auto once = TimelineTrackOrder::apply({3, 1, 2, 4, 5}, document);
    // A second reorder is always applied to the session's own document.
    const auto twice = TimelineTrackOrder::apply({5, 3, 4, 1, 2}, document);
    for (const auto* reordered : {&once, &twice}) {
        for (std::size_t position = 0; position < reordered->tracks.size(); ++position) {
            const auto& track = reordered->tracks[position];
            EXPECT_EQ(track.index, static_cast<std::int64_t>(position));
            // Stops the test before the dereference below if no source position was set.
            ASSERT_TRUE(track.sourceIndex);
            EXPECT_EQ(*track.sourceIndex, track.id - 1); // its place in document order
            for (const auto& clip : track.clips)
                EXPECT_EQ(clip.trackIndex, static_cast<std::int64_t>(position));
        }
    }
    // Starting from the document rather than from the first result keeps sourceIndex meaningful:
    // it would otherwise record a place in an earlier reordering.
    EXPECT_EQ(twice.tracks.front().id, 5);
    // Incomplete or document orders change nothing.
    EXPECT_EQ(TimelineTrackOrder::apply({3, 1}, document).tracks, document.tracks);
    EXPECT_EQ(TimelineTrackOrder::apply({1, 2, 3, 4, 5}, document).tracks, document.tracks);
}

TEST(TimelineTrackOrderTest, ChangeKindTellsSessionAndOrderChanges)
{
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    // An identity is a session id plus the displayed track order.
    const DisplayedDocumentIdentity first{a, {1, 2}};
    EXPECT_EQ(DisplayedDocumentIdentity::changeKind(std::nullopt, std::nullopt), DisplayedDocumentChange::none);
    // Going from nothing to a document, or back, counts as a session change.
    EXPECT_EQ(DisplayedDocumentIdentity::changeKind(std::nullopt, first), DisplayedDocumentChange::session);
    EXPECT_EQ(DisplayedDocumentIdentity::changeKind(first, std::nullopt), DisplayedDocumentChange::session);
    EXPECT_EQ(DisplayedDocumentIdentity::changeKind(first, DisplayedDocumentIdentity{a, {1, 2}}),
        DisplayedDocumentChange::none);
    EXPECT_EQ(DisplayedDocumentIdentity::changeKind(first, DisplayedDocumentIdentity{a, {2, 1}}),
        DisplayedDocumentChange::trackOrder);
    // The order is equal here, so the session id alone must be enough to report a session change.
    EXPECT_EQ(DisplayedDocumentIdentity::changeKind(first, DisplayedDocumentIdentity{b, {1, 2}}),
        DisplayedDocumentChange::session);
}

TEST(TimelineTrackOrderTest, DisplayedDocumentUsesTheSessionInDocumentOrderAndCachesAUserOrder)
{
    auto session = sessionFor(fiveTracks());
    // One instance serves the whole test, because its cache has to survive from one resolve call
    // to the next.
    DisplayedDocument displayed;
    EXPECT_FALSE(displayed.resolve(nullptr, std::nullopt));

    // No order, the document's own order and an incomplete order all lead to the session's
    // document. The incomplete one is ignored rather than applied in part.
    for (const auto& order : {std::optional<std::vector<std::int64_t>>{},
                              std::optional<std::vector<std::int64_t>>{{1, 2, 3, 4, 5}},
                              std::optional<std::vector<std::int64_t>>{{1, 2, 3}}}) {
        const auto resolved = displayed.resolve(&session, order);
        ASSERT_TRUE(resolved);
        // Addresses are compared, not contents, since an equal copy would pass a comparison by
        // value.
        EXPECT_EQ(&resolved->document(), session.document.get()); // no copy in document order
        EXPECT_EQ(&resolved->lookupIndex(), session.lookupIndex.get());
        // The identity lists all five ids even when the order passed in was empty or too short, so
        // these three cases do not look like order changes.
        EXPECT_EQ(resolved->identity, (DisplayedDocumentIdentity{session.id, {1, 2, 3, 4, 5}}));
        EXPECT_FALSE(displayed.hasCached());
    }

    const std::vector<std::int64_t> user{2, 1, 3, 4, 5};
    const auto first = displayed.resolve(&session, user);
    const auto second = displayed.resolve(&session, user);
    ASSERT_TRUE(first && second);
    // The same address from both calls shows that the second one reused the reordered document.
    EXPECT_EQ(&first->document(), &second->document()); // built once per (session, order)
    EXPECT_EQ(first->document().tracks.front().id, 2);
    EXPECT_EQ(first->identity.trackOrder, user);

    // This session has the same track ids and gets the same order, so a cache keyed by order alone
    // would answer with the previous session's identity.
    auto another = sessionFor(fiveTracks());
    const auto third = displayed.resolve(&another, user);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->identity.sessionID, another.id);
}
