/*
 * Checks the zoom rules and the commands that apply them through a host interface. A command reads
 * the current state from the host, computes the new one and writes it back, and some also show a
 * status text. The fake host keeps that state in public fields and records viewport pushes, status
 * texts and track height writes, so a test can tell an ignored command from one that wrote an
 * equal value.
 */
#include "Turnvale/main-window/ZoomCommands.h"

#include "tests/Turnvale/main-window/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_handlers::secs;

class FakeZoomHost final : public ZoomHost {
public:
    std::optional<TimelineViewport> viewport;
    RationalTime playhead;
    std::vector<TimelineViewport> pushed;
    TrackHeightZoom trackHeight;
    WaveformZoom waveform;
    // Counted separately, because writing the same height again would leave trackHeight unchanged
    // and go unnoticed.
    int trackHeightWrites = 0;
    std::vector<std::string> statuses;

    std::optional<TimelineViewport> effectiveViewport() override { return viewport; }
    RationalTime currentPlayheadPosition() override { return playhead; }
    void pushViewport(const TimelineViewport& next) override
    {
        pushed.push_back(next);
        // Storing the pushed viewport lets a following command start from it, as it would with a
        // live host.
        viewport = next;
    }
    TrackHeightZoom trackHeightZoom() override { return trackHeight; }
    void setTrackHeightZoom(const TrackHeightZoom& zoom) override
    {
        trackHeight = zoom;
        ++trackHeightWrites;
    }
    WaveformZoom waveformZoom() override { return waveform; }
    void setWaveformZoom(const WaveformZoom& zoom) override { waveform = zoom; }
    void showStatus(const std::string& text) override { statuses.push_back(text); }
};

// A fitted viewport of a document `seconds` long showing [start, start + span).
TimelineViewport window(std::int64_t seconds, std::int64_t start, std::int64_t span)
{
    TimelineDocument document;
    document.timelineDuration = secs(seconds);
    // Fitting first gives the viewport the document's full length. Start and span are then
    // narrowed to the wanted window.
    TimelineViewport viewport = TimelineViewport::fitted(&document);
    viewport.visibleStart = secs(start);
    viewport.visibleDuration = secs(span);
    return viewport;
}

TEST(ZoomCommandsTest, AnchorIsThePlayheadOnlyWhenVisible)
{
    // The window runs from 20 to 60 s with its centre at 40. The start belongs to it and the end
    // does not.
    const TimelineViewport v = window(100, 20, 40);
    EXPECT_EQ(ZoomRules::zoomAnchor(v, secs(30)), secs(30));
    EXPECT_EQ(ZoomRules::zoomAnchor(v, secs(20)), secs(20));
    EXPECT_EQ(ZoomRules::zoomAnchor(v, secs(60)), secs(40)); // the end is outside
    EXPECT_EQ(ZoomRules::zoomAnchor(v, secs(5)), secs(40));

    // A quarter into the window stays a quarter in after zooming in.
    const TimelineViewport in = ZoomRules::zoomed(v, 0.5, secs(30));
    // The factor scales the visible span: 40 * 0.5 = 20. The anchor at 30 sits (30 - 20) / 40 =
    // 0.25 into the window, so the new start is 30 - 0.25 * 20 = 25.
    EXPECT_EQ(in.visibleDuration, secs(20));
    EXPECT_EQ(in.visibleStart, secs(25));
    // Outside: centred on the window's centre.
    const TimelineViewport centred = ZoomRules::zoomed(v, 0.5, secs(90));
    // The playhead at 90 is not visible, so 40 is the anchor: 40 - 20 / 2 = 30.
    EXPECT_EQ(centred.visibleStart, secs(30));
}

TEST(ZoomCommandsTest, CommandsPushAndReport)
{
    FakeZoomHost host;
    ZoomCommands commands(host);
    commands.zoomTimeline(2.0); // no viewport: nothing, no text
    commands.zoomToPreset(3);
    commands.zoomToFit();
    EXPECT_TRUE(host.pushed.empty());
    EXPECT_TRUE(host.statuses.empty());

    testing_handlers::withGermanLocale([&] {
        host.viewport = window(30, 10, 10);
        host.playhead = secs(0);
        // A factor above 1 widens the view, so this is reported as zooming out, from 10 to 20 s.
        commands.zoomTimeline(2.0);
        host.viewport = window(160, 0, 160);
        commands.zoomToPreset(3);
        // Presets 0 and 6 are out of range: they push no viewport and show no text, which leaves
        // two pushes.
        commands.zoomToPreset(0);
        commands.zoomToPreset(6);
    });
    ASSERT_EQ(host.pushed.size(), 2u);
    EXPECT_EQ(host.pushed[0].visibleDuration, secs(20));
    EXPECT_EQ(host.pushed[1].visibleDuration, secs(10));
    EXPECT_EQ(host.statuses,
        (std::vector<std::string>{"Timeline zoom out: visible 20.000s.", "Zoom 3: visible 10.000s."}));

    TimelineViewport scrolled = window(160, 40, 10);
    // Fitting resets the horizontal range only, so the vertical scroll position has to come
    // through unchanged.
    scrolled.verticalTrackOffset = 75;
    host.viewport = scrolled;
    commands.zoomToFit();
    EXPECT_EQ(host.viewport->visibleStart, secs(0));
    EXPECT_EQ(host.viewport->visibleDuration, secs(160));
    EXPECT_EQ(host.viewport->verticalTrackOffset, 75);
}

TEST(ZoomCommandsTest, TrackHeightStepsStopAtTheEnds)
{
    struct Row {
        int index;
        int in;
        int out;
    };
    // Indices run from 0 to 6, and a step beyond either end returns the same index.
    for (const Row& row : std::vector<Row>{{0, 1, 0}, {2, 3, 1}, {5, 6, 4}, {6, 6, 5}}) {
        EXPECT_EQ(ZoomRules::trackHeightIndexIn(row.index), row.in) << row.index;
        EXPECT_EQ(ZoomRules::trackHeightIndexOut(row.index), row.out) << row.index;
    }

    FakeZoomHost host;
    ZoomCommands commands(host);
    host.trackHeight = TrackHeightZoom::at(6);
    commands.trackHeightZoomIn();
    host.trackHeight = TrackHeightZoom::at(0);
    commands.trackHeightZoomOut();
    EXPECT_EQ(host.trackHeightWrites, 0); // nothing written at either end
    // From index 0 a step in is possible, so this one is written.
    commands.trackHeightZoomIn();
    EXPECT_EQ(host.trackHeight.index, 1);
    // Resetting is checked by its scale of 1.0, which is not the lowest step's index.
    commands.resetTrackHeightZoom();
    EXPECT_EQ(host.trackHeight.scale(), 1.0);

    host.waveform = WaveformZoom::at(7);
    commands.resetWaveformZoom();
    EXPECT_EQ(host.waveform.scale(), 1.0);
}

} // namespace
} // namespace turnvale
