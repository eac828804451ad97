/*
 * Checks how a timeline view turns its size, visible time range and tracks into rectangles, hit
 * results and ruler marks, mostly against pixel values worked out by hand. One helper builds the
 * layouts with their origin at 0,0. At scale 1 the time area starts 224 from the left, ends 12
 * before the right edge and sits 23 below the top when there are no markers, while tracks repeat
 * every 62 (a lane of 60 and a gap of 2). The later tests follow times through the ruler's tick
 * steps into label text, and from that text back through the counter parser to the exact frame.
 */
#include "Turnvale/timeline-view/TimelineLayout.h"

#include "Turnvale/timeline-view/TimeFormatters.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <vector>

namespace turnvale {
namespace {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;

// Keeps only the pointer to the document, so the document must outlive the returned layout. A null
// pointer is accepted, which lets tests cover a view with nothing loaded. The optional parts
// (lookup index, scroll offset, video lane) stay at their defaults until a test sets them.
TimelineLayout layoutFor(const TimelineDocument* document, double width, double height, RationalTime visStart,
    RationalTime visDur, double scale = 1)
{
    TimelineLayout layout;
    layout.document = document;
    layout.bounds = QRectF(0, 0, width, height);
    layout.visibleRange = {visStart, visDur};
    layout.configuration = TimelineLayoutConfiguration::standard(scale);
    return layout;
}

TEST(TimelineLayoutTest, StandardConfigurationFollowsTheScale)
{
    struct Row {
        double scale, lane, inset;
    };
    // The lane is 60 times the scale but not under 8, which is also what a zero or NaN scale
    // gives. The inset is rounded and stops at 5: at 1.25 it is 2.5 and becomes 3, at 3 it would
    // be 6 and becomes 5.
    for (const Row row : {Row{1, 60, 2}, Row{0.5, 30, 1}, Row{1.25, 75, 3}, Row{3, 180, 5}, Row{0, 8, 0},
             Row{std::nan(""), 8, 0}}) {
        SCOPED_TRACE(row.scale);
        const auto c = TimelineLayoutConfiguration::standard(row.scale);
        EXPECT_EQ(c.laneHeight, row.lane);
        EXPECT_EQ(c.clipVerticalInset, row.inset);
        // The header column and the auto-pan fraction keep the same value at every scale in the
        // table.
        EXPECT_EQ(c.leftColumnWidth, 224);
        EXPECT_EQ(c.dragAutoPanVisibleFraction, 0.035);
    }
}

TEST(TimelineLayoutTest, HeaderVideoLaneAndContentHeight)
{
    TimelineDocument three = documentWithTracks({{}, {}, {}});
    TimelineLayout layout = layoutFor(&three, 1224, 600, secs(0), secs(10));
    EXPECT_EQ(layout.headerHeight(), 23);
    EXPECT_EQ(layout.markerStripRect().height(), 0);
    // 217 is the header of 23, three lanes of 60, two gaps of 2 between them, and 10 more.
    EXPECT_EQ(layout.contentHeight(), 217);
    three.markers.push_back(TimelineMarker{});
    // The first marker brings in the marker strip, which adds 18 to the header.
    EXPECT_EQ(layout.headerHeight(), 41);

    const TimelineDocument empty;
    // A document without tracks still gets the height of a single lane: 23 + 60 + 10. With no
    // document at all the height of the bounds is used.
    EXPECT_EQ(layoutFor(&empty, 1224, 600, secs(0), secs(10)).contentHeight(), 93);
    EXPECT_EQ(layoutFor(nullptr, 1224, 600, secs(0), secs(10)).contentHeight(), 600);

    TimelineDocument one = documentWithTracks({{}});
    // The video lane pushes track 0 down by its own height and the gap. At scale 1 that is 60 + 2,
    // but at scale 3 it is 152 where a full track lane plus the gap would be 182, so the video
    // lane stops growing earlier than the tracks do.
    for (const auto& [scale, offset] : std::vector<std::pair<double, double>>{{1, 62}, {3, 152}}) {
        TimelineLayout video = layoutFor(&one, 1224, 600, secs(0), secs(10), scale);
        video.videoLanePresent = true;
        EXPECT_EQ(video.laneRect(0).y() - video.contentRect().y(), offset);
        // The button is 24 wide and starts 32 before the column's right edge, so 8 stay free
        // beside it. It is centred vertically in the video lane, hence half of what its height of
        // 18 leaves over.
        const QRectF button = *video.videoLaneButtonRect();
        EXPECT_EQ(button, QRectF(224 - 32, 23 + (video.videoLaneHeight() - 18) / 2, 24, 18));
    }
    // Degenerate bounds keep a one-point content area.
    const TimelineLayout tiny = layoutFor(&one, 10, 5, secs(0), secs(10));
    EXPECT_EQ(tiny.contentRect().width(), 1);
    EXPECT_EQ(tiny.contentRect().height(), 1);
}

TEST(TimelineLayoutTest, TrackAndGapUnderThePointer)
{
    const TimelineDocument doc = documentWithTracks({{}, {}, {}});
    const TimelineLayout layout = layoutFor(&doc, 1224, 600, secs(0), secs(10));
    const double top = layout.contentRect().y();
    // A lane's bottom edge at 60 still belongs to it, 61 falls in the gap, and 62 opens the next
    // lane. A gap or a position past the last track gives no index rather than the nearest track.
    EXPECT_EQ(layout.trackIndexAtY(top + 60), 0);
    EXPECT_EQ(layout.trackIndexAtY(top + 61), std::nullopt);
    EXPECT_EQ(layout.trackIndexAtY(top + 62), 1);
    EXPECT_EQ(layout.trackIndexAtY(top - 1), std::nullopt);
    EXPECT_EQ(layout.trackIndexAtY(top + 62 * 3), std::nullopt);
    EXPECT_EQ(layout.trackIndexAtY(std::nan("")), std::nullopt);
    // Far too large for an integer index, so the range has to be checked before the quotient is
    // converted.
    EXPECT_EQ(layout.trackIndexAtY(1e300), std::nullopt);

    // The insertion index changes halfway through the 62 pitch: at 31 the drop goes after track 0,
    // at 30.9 before it. Unlike the hit test above, positions outside the tracks are clamped, to 0
    // or to the track count, which means after the last one.
    EXPECT_EQ(layout.reorderInsertionIndex(top + 31), 1);
    EXPECT_EQ(layout.reorderInsertionIndex(top + 30.9), 0);
    EXPECT_EQ(layout.reorderInsertionIndex(top + 1e6), 3);
    EXPECT_EQ(layout.reorderInsertionIndex(-1e6), 0);
    EXPECT_EQ(layout.reorderInsertionIndex(1e300), 3);

    // The end of the range is exclusive, so {0, 3} covers tracks 0 to 2.
    EXPECT_EQ(layout.visibleTrackRange(), (TrackIndexRange{0, 3}));
    EXPECT_EQ(layout.visibleTrackRange(QRectF(0, top + 70, 10, 10)), (TrackIndexRange{1, 3})); // rounding down the bottom may take one more
    TimelineLayout scrolled = layout;
    // Two pitches of 62, which brings track 2 to the top of the content area.
    scrolled.verticalTrackOffset = 124;
    EXPECT_EQ(scrolled.laneRect(2).y(), top);
    EXPECT_EQ(scrolled.trackIndexAtY(top + 1), 2);
    EXPECT_EQ(scrolled.visibleTrackRange(), (TrackIndexRange{2, 3}));
    EXPECT_TRUE(layoutFor(nullptr, 1224, 600, secs(0), secs(10)).visibleTrackRange().isEmpty());
}

TEST(TimelineLayoutTest, TimesAndPositions)
{
    const TimelineDocument doc = documentWithTracks({{}});
    const TimelineLayout layout = layoutFor(&doc, 1236, 600, secs(10), secs(10)); // content 1000 wide
    // Five of the ten visible seconds are half of 1000, plus the column of 224.
    EXPECT_EQ(layout.xPosition(secs(15)), 724);
    EXPECT_EQ(layout.xPosition(secs(5)), -276); // not clamped
    EXPECT_EQ(layout.timeAtX(724), secs(15));
    // The way back from a position does clamp, to the two ends of the visible range.
    EXPECT_EQ(layout.timeAtX(0), secs(10));
    EXPECT_EQ(layout.timeAtX(5000), secs(20));
    // A zero-length range would divide by zero. Every time then maps to the left edge, every
    // position to the range start, and the ruler stays empty.
    const TimelineLayout flat = layoutFor(&doc, 1236, 600, secs(10), secs(0));
    EXPECT_EQ(flat.xPosition(secs(15)), 224);
    EXPECT_EQ(flat.timeAtX(800), secs(10));
    EXPECT_TRUE(flat.rulerMarks(0).empty());
}

TEST(TimelineLayoutTest, VisibleClipsNeighboursAndHits)
{
    // Track 0: a clip ending at the window start, two overlapping clips, a
    // very short clip, one starting at the window end.
    TimelineDocument doc = documentWithTracks({{
        clipAt(1, secs(0), secs(10)),
        clipAt(2, secs(10), secs(5)),
        clipAt(3, secs(12), secs(5)),
        clipAt(4, secs(18), secs(1, 1000)),
        clipAt(5, secs(20), secs(3)),
        clipAt(6, secs(11), secs(0)),
    }});
    doc.tracks[0].clips.push_back(TimelineClip{}); // no range
    doc.tracks[0].clips.back().id = 7;
    // Built after the last change to the clips, so that the index describes the same list the scan
    // walks.
    const TimelineLookupIndex index = buildLookupIndex(doc);
    TimelineLayout layout = layoutFor(&doc, 1236, 600, secs(10), secs(10));

    // Both ways of finding clips must agree, so the same expectations run without and with the
    // index. The cast gives the braced list a single pointer type, which the loop needs to deduce
    // it.
    for (const TimelineLookupIndex* idx : {static_cast<const TimelineLookupIndex*>(nullptr), &index}) {
        SCOPED_TRACE(idx ? "indexed" : "scanned");
        layout.lookupIndex = idx;
        std::vector<std::int64_t> ids;
        for (const TimelineClip* clip : layout.visibleClips(doc.tracks[0])) ids.push_back(clip->id);
        // Ranges are half-open: clip 1 ends exactly at 10 s and clip 5 starts exactly at 20 s, so
        // neither is visible, though both are found as neighbours below. Clip 6 has no length and
        // clip 7 no range.
        EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 4}));
        const auto [previous, next] = layout.neighbouringClips(doc.tracks[0]);
        ASSERT_TRUE(previous && next);
        EXPECT_EQ(previous->id, 1);
        EXPECT_EQ(next->id, 5);

        const double y = layout.laneRect(0).center().y();
        // At 13 s clips 2 (10 to 15 s) and 3 (12 to 17 s) overlap and the later one wins. At 11 s
        // only clip 2 is hit, since the empty clip 6 placed there cannot be.
        EXPECT_EQ(layout.hitTestClip(layout.xPosition(secs(13)), y), (TimelineClipSelection{10, 3}));
        EXPECT_EQ(layout.hitTestClip(layout.xPosition(secs(11)), y), (TimelineClipSelection{10, 2}));
        // One millisecond at 100 pixels per second is 0.1 pixel. The clip is widened to 2 pixels,
        // so 1.5 past its start hits and 2.5 misses.
        const double shortX = layout.xPosition(secs(18));
        EXPECT_EQ(layout.hitTestClip(shortX + 1.5, y), (TimelineClipSelection{10, 4}));
        EXPECT_EQ(layout.hitTestClip(shortX + 2.5, y), std::nullopt);
        EXPECT_EQ(layout.hitTestClip(100, y), std::nullopt); // header column
        EXPECT_EQ(layout.hitTestClip(layout.xPosition(secs(13)), layout.laneRect(0).y() + 0.5), std::nullopt); // inset
    }
    const auto rect = layout.clipRect(doc.tracks[0], doc.tracks[0].clips[3]);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width(), 2);
    // The lane of 60 less the inset of 2 above and below.
    EXPECT_EQ(rect->height(), 56);
    EXPECT_FALSE(layout.clipRect(doc.tracks[0], doc.tracks[0].clips[5]));
}

TEST(TimelineLayoutTest, FullRangeAndRangeHelpers)
{
    TimelineDocument doc = documentWithTracks({{TimelineClip{}}});
    // With no clip range to measure, as with no document, the range falls back to one second and
    // so never has zero length.
    EXPECT_EQ(timelineFullRange(&doc), (TimelineTimeRange{secs(0), secs(1)}));
    EXPECT_EQ(timelineFullRange(nullptr), (TimelineTimeRange{secs(0), secs(1)}));
    doc.tracks[0].clips.push_back(clipAt(2, secs(5), secs(7)));
    doc.timelineDuration = secs(10);
    // The longer of the two wins: the clip ends at 5 + 7 = 12 s, past the stated 10 s. With 30 s
    // stated, the clip no longer matters.
    EXPECT_EQ(timelineFullRange(&doc).duration, secs(12));
    doc.timelineDuration = secs(30);
    EXPECT_EQ(timelineFullRange(&doc).duration, secs(30));

    EXPECT_EQ(intersectTimeRanges({secs(0), secs(5)}, {secs(3), secs(5)}), (TimelineTimeRange{secs(3), secs(2)}));
    // Ranges that only touch at 5 s share no time, so the result is absent rather than an empty
    // range.
    EXPECT_EQ(intersectTimeRanges({secs(0), secs(5)}, {secs(5), secs(5)}), std::nullopt);
    EXPECT_EQ(maxRationalTime({}), std::nullopt);
    EXPECT_EQ(maxRationalTime({secs(1), secs(6, 2), secs(3)}), secs(3));
}

// Drops the marks without a label, so an index into the result counts labels and not ticks.
std::vector<std::string> labels(const std::vector<TimelineRulerMark>& marks)
{
    std::vector<std::string> out;
    for (const auto& mark : marks) {
        if (mark.label)
            out.push_back(*mark.label);
    }
    return out;
}

TEST(TimelineLayoutTest, RulerMarksWithoutTimecode)
{
    const TimelineDocument doc = documentWithTracks({{}});
    const auto marks = layoutFor(&doc, 1236, 600, secs(0), secs(10)).rulerMarks(0);
    // Ticks every 0.1 s, minor every 0.5 s, labelled majors every second.
    ASSERT_GE(marks.size(), 101u);
    EXPECT_NEAR(marks[1].timeSeconds, 0.1, 1e-9);
    EXPECT_EQ(marks[0].style, TimelineRulerMark::Style::major);
    EXPECT_EQ(marks[5].style, TimelineRulerMark::Style::minor);
    EXPECT_EQ(marks[3].style, TimelineRulerMark::Style::micro);
    const auto texts = labels(marks);
    ASSERT_GE(texts.size(), 11u);
    EXPECT_EQ(texts[0], "0:00.00");
    EXPECT_EQ(texts[1], "0:01.00");

    // A narrow window: half the span caps the major step at the minor one.
    const auto narrow = layoutFor(&doc, 436, 600, secs(0), secs(2, 5)).rulerMarks(0);
    for (const auto& mark : narrow) {
        // Counted in tenths and compared with a tolerance, because the times are doubles and a
        // multiple of 0.1 is seldom exact.
        const double tenths = mark.timeSeconds * 10;
        const bool onTenth = std::fabs(tenths - std::round(tenths)) < 1e-6;
        EXPECT_EQ(mark.style == TimelineRulerMark::Style::major, onTenth) << mark.timeSeconds;
    }
    EXPECT_NEAR(narrow[1].timeSeconds, 0.05, 1e-9);
}

TEST(TimelineLayoutTest, RulerMarksWithTimecode)
{
    TimelineDocument doc = documentWithTracks({{}});
    doc.timecode = TimelineTimecode{0, 24, false, TimelineRational{24, 1}};
    // Ten hours. Mark times stay relative to the timeline, and only the labels are shifted by this
    // start.
    doc.compositionStart = secs(36000);
    const auto marks = layoutFor(&doc, 1236, 600, secs(0), secs(10)).rulerMarks(0);
    // Five frames do not divide a second at 24 fps: the ticks fall back to
    // two frames so that every second is reached, labelled.
    EXPECT_NEAR(marks[1].timeSeconds, 2.0 / 24, 1e-9);
    EXPECT_EQ(marks[1].style, TimelineRulerMark::Style::micro);
    // Twelve steps of two frames make 24 frames, the first full second after zero.
    EXPECT_EQ(marks[12].style, TimelineRulerMark::Style::major);
    const auto texts = labels(marks);
    // Seconds 0 to 10 with both ends included. The exact count also shows that no label lies
    // beyond the window when the margin is 0.
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0], "10:00:00:00");
    EXPECT_EQ(texts[1], "10:00:01:00");
    EXPECT_EQ(texts[10], "10:00:10:00");
    // Marks wider than the window when a margin is asked for.
    const auto wide = layoutFor(&doc, 1236, 600, secs(0), secs(10)).rulerMarks(1);
    EXPECT_GT(wide.size(), marks.size());
}

// Every step lands on whole frames and each coarser one on the finer ones:
// major ticks are evenly spaced, fall on frames, and a 29.97 timecode's
// labelled seconds are its nominal 30 frames (1.001 s).
TEST(TimelineLayoutTest, RulerStepsNestOnWholeFramesAtEveryRate)
{
    struct Row {
        TimelineTimecode timecode;
        double width, span;
        double majorSeconds; // the expected major step
    };
    // The pixels available per second decide the step. At 29.97 fps, 550 pixels for 3.7 s give
    // majors one nominal second apart, while 900 pixels allow every 10 frames. In the row with 60
    // s on 200 pixels the major step is 30 s.
    const std::vector<Row> rows{
        {{0, 30, false, TimelineRational{30000, 1001}}, 786, 3.7, 1.001},
        {{0, 30, false, TimelineRational{30000, 1001}}, 1136, 3.7, 10 * 1.001 / 30},
        {{0, 30, true, TimelineRational{30000, 1001}}, 950, 3.7, 1.001},
        {{0, 24, false, TimelineRational{24000, 1001}}, 786, 3.7, 1.001},
        {{0, 25, false, TimelineRational{25, 1}}, 636, 4, 1},
        {{0, 24, false, TimelineRational{24, 1}}, 436, 60, 30},
        {{0, 60, true, TimelineRational{60000, 1001}}, 1236, 2, 10 * 1.001 / 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(
            ::testing::Message() << row.timecode.fps << " fps, width " << row.width << ", " << row.span << " s");
        TimelineDocument doc = documentWithTracks({{}});
        doc.timecode = row.timecode;
        // The real length of a frame, such as 1001/30000 s, not one over the nominal fps. Every
        // row therefore has to carry an edit rate.
        const double frame = static_cast<double>(row.timecode.editRate->denominator)
            / static_cast<double>(row.timecode.editRate->numerator);
        const auto marks = layoutFor(&doc, row.width, 600, secs(0), rationalFromSeconds(row.span)).rulerMarks(0);
        std::vector<double> majors;
        for (const auto& mark : marks) {
            const double frames = mark.timeSeconds / frame;
            EXPECT_NEAR(frames, std::round(frames), 1e-6) << mark.timeSeconds;
            if (mark.style == TimelineRulerMark::Style::major)
                majors.push_back(mark.timeSeconds);
        }
        // With fewer than two majors the spacing loop would compare nothing and pass.
        ASSERT_GE(majors.size(), 2u);
        for (std::size_t i = 1; i < majors.size(); ++i)
            EXPECT_NEAR(majors[i] - majors[i - 1], row.majorSeconds, 1e-9) << majors[i];
    }
}

TEST(TimelineLayoutTest, RulerLabels)
{
    // Negative and NaN times are shown as zero. The first argument adds hundredths of a second.
    EXPECT_EQ(rulerLabelText(true, std::nullopt, -5), "0:00.00");
    EXPECT_EQ(rulerLabelText(false, std::nullopt, std::nan("")), "0:00");
    EXPECT_EQ(rulerLabelText(false, std::nullopt, 3725.4), "1:02:05");
    EXPECT_EQ(rulerLabelText(true, std::nullopt, 3725.456), "1:02:05.46");
    EXPECT_EQ(rulerLabelText(false, std::nullopt, 59.6), "0:60"); // no carry into minutes
    const TimelineTimecode pal{0, 25, true, TimelineRational{25, 1}};
    EXPECT_EQ(rulerLabelText(false, pal, 60), "00:01:00;00"); // ";" but counted non-drop
    const TimelineTimecode df{0, 30, true, TimelineRational{30000, 1001}};
    // 60.06 s at 30000/1001 is frame 1800. Drop-frame counting skips the numbers 00 and 01 at the
    // start of this minute, so the label ends in 02.
    EXPECT_EQ(rulerLabelText(false, df, 60.06), "00:01:00;02");
    const TimelineTimecode ndf{0, 30, false, TimelineRational{30000, 1001}};
    EXPECT_EQ(rulerLabelText(false, ndf, 86400 * 1.001), "00:00:00:00"); // wraps at 24 h of frames
}

// A timecode label typed back into a counter lands on the frame it names, in
// every rate the application meets.
TEST(TimelineLayoutTest, LabelsTypedBackLandOnTheirFrame)
{
    struct Rate {
        std::uint16_t fps;
        bool dropFrame;
        TimelineRational rate;
    };
    const std::vector<Rate> rates{
        {24, false, {24000, 1001}}, {24, false, {24, 1}}, {25, false, {25, 1}}, {30, false, {30000, 1001}},
        {30, true, {30000, 1001}}, {30, false, {30, 1}}, {50, false, {50, 1}}, {60, true, {60000, 1001}},
        {60, false, {60, 1}},
    };
    for (const Rate& r : rates) {
        SCOPED_TRACE(testing::Message() << r.fps << (r.dropFrame ? " DF " : " ") << r.rate.description());
        const TimelineTimecode tc{0, r.fps, r.dropFrame, r.rate};
        // The values sit on both sides of minute changes (1799 and 1800 at 30 fps, 3599 and 3600
        // at 60) and on the drop-frame ten-minute and one-hour marks (17982 and 107892 at 30). The
        // largest stays below 24 h even at 24 fps, 2073600 frames, so no label wraps and loses its
        // frame.
        for (std::int64_t frame : {0LL, 1LL, 1799LL, 1800LL, 17982LL, 3599LL, 3600LL, 107892LL, 123457LL, 2000000LL}) {
            // Exact as a fraction, so the comparison below needs no tolerance even though the
            // label is made from a double.
            const RationalTime time(frame * r.rate.denominator, r.rate.numerator);
            const std::string text = rulerLabelText(false, tc, time.seconds());
            const auto typed = parseCounterEntry(text, r.fps, r.dropFrame, r.rate);
            ASSERT_TRUE(typed) << text;
            EXPECT_EQ(*typed, time) << text;
        }
    }
}

TEST(TimelineLayoutTest, LabelsIgnoreTheProcessLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    // The C locale and the C++ global locale are both switched, since number formatting may
    // consult either. German writes a decimal comma, so a label that followed the locale would end
    // in 5,46.
    const std::locale previousGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
    const std::string text = rulerLabelText(true, std::nullopt, 3725.456);
    // Both locales are restored before the check, so a failure cannot leave German formatting
    // behind for other tests. The C locale comes last because setting a named global C++ locale
    // also changes it.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previousC.c_str());
    EXPECT_EQ(text, "1:02:05.46");
}

} // namespace
} // namespace turnvale
