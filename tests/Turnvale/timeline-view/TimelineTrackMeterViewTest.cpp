/*
 * Drives the track meter view by hand and checks the whole path from drained peaks to painted
 * pixels. Each tick drains a vector of linear peaks, turns it into decibel levels per slot using
 * the time since the last tick, and painting then draws bars from those levels. A harness supplies
 * the ticker, the clock and the peaks, so a test sets them first and then calls the tick itself.
 * Animation is switched on before ticking, and switching it off returns the levels to their floor.
 */
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"

#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace testing_views;

// The callback given to start is discarded, so nothing ticks unless a test calls tick directly.
// Work posted once runs at once, inside the call. The running flag belongs to the harness, because
// the view owns the ticker and the test still needs to read its state.
class HandTicker final : public OverlayTicker {
public:
    explicit HandTicker(bool* running) : running_(running) {}
    void start(std::function<void()>) override { *running_ = true; }
    void stop() override { *running_ = false; }
    bool isRunning() const override { return *running_; }
    void postOnce(std::function<void()> work) override { work(); }

private:
    bool* running_;
};

// The view is declared last, so it is destroyed first, while the flag, clock and peaks that its
// ticker and lambdas point to still exist. The lambdas capture this, so a harness has to stay
// where it was built.
struct MeterHarness {
    bool running = false;
    std::uint64_t nanos = 5'000'000'000;
    std::vector<float> peaks;
    int drains = 0;
    std::shared_ptr<TimelineDocument> document;
    std::unique_ptr<TimelineTrackMeterView> view;

    MeterHarness()
    {
        overlayApplication();
        TimelineDocument doc = documentWithTracks({{}, {}});
        // Track 1 is made stereo so that both bar layouts can be tested with one document.
        doc.tracks[1].channelCount = 2;
        document = std::make_shared<TimelineDocument>(std::move(doc));
        view = std::make_unique<TimelineTrackMeterView>(
            nullptr, std::make_unique<HandTicker>(&running), [this] { return nanos; });
        view->resize(400, 200);
        view->setDocument(document);
        view->setDarkAppearance(true);
        view->setDrain([this] {
            ++drains;
            return peaks;
        });
    }
};

TEST(MeterGradientTest, StopsSitAtTheThresholds)
{
    const auto stops = meterGradientStops();
    ASSERT_EQ(stops.size(), 5u);
    const double locations[] = {0, 0.6125, 0.7875, 0.9125, 1};
    // Neighbouring stops with the same index hold one colour between them; the blends lie between
    // 0 and 0.6125 and between 0.7875 and 0.9125.
    const int colours[] = {0, 1, 1, 2, 2};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(stops[i].location, locations[i], 1e-12);
        EXPECT_EQ(stops[i].colourIndex, colours[i]);
    }
}

TEST(TimelineTrackMeterViewTest, TicksAdvanceTheSlotsAndStopResetsThem)
{
    MeterHarness h;
    h.view->setAnimating(true);
    EXPECT_TRUE(h.running);

    h.view->tick(); // empty drain: nothing changes
    EXPECT_TRUE(h.view->ballistics().empty());
    // The time stays at 0 after an empty drain, so the next tick with data still counts as the
    // first.
    EXPECT_EQ(h.view->lastTickNanos(), 0u);

    h.peaks = {1.0f, 0.5f, 0.0f, 0.1f};
    h.view->tick(); // first tick: dt = 1/60
    ASSERT_EQ(h.view->displayDB().size(), 4u);
    EXPECT_EQ(h.view->displayDB()[0], 0);
    // Half of full scale is 20 * log10(0.5), about -6.02 dB. Silence has no finite decibel value
    // and is held at the floor of -70.
    EXPECT_NEAR(h.view->displayDB()[1], -6.0206, 1e-3);
    EXPECT_EQ(h.view->displayDB()[2], -70);
    EXPECT_EQ(h.view->lastTickNanos(), 5'000'000'000u);

    // A second later, silence: the gap counts as 0.1 s, so 2.4 dB of decay.
    h.peaks = {0, 0, 0, 0};
    // The decay works out at 24 dB per second, so without the 0.1 s limit this gap would drop the
    // bar by 24 dB at once.
    h.nanos += 1'000'000'000;
    h.view->tick();
    EXPECT_NEAR(h.view->displayDB()[0], -2.4, 1e-9);
    EXPECT_EQ(h.view->peakDB()[0], 0); // still held

    h.view->setAnimating(false);
    EXPECT_FALSE(h.running);
    // Stopping leaves the slots in place at the floor, and clearing the time makes the next start
    // begin with a first tick again.
    for (double db : h.view->displayDB())
        EXPECT_EQ(db, -70);
    for (double db : h.view->peakDB())
        EXPECT_EQ(db, -70);
    EXPECT_EQ(h.view->lastTickNanos(), 0u);
}

TEST(TimelineTrackMeterViewTest, BarsFollowTheMeterIndexAndChannelCount)
{
    MeterHarness h;
    TimelineLayout layout;
    layout.bounds = QRectF(0, 0, 400, 200);
    layout.document = h.document.get();
    layout.visibleRange = timelineFullRange(h.document.get());
    layout.configuration = TimelineLayoutConfiguration::standard(1);

    const auto mono = h.view->barRects(layout, h.document->tracks[0]);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(mono[0].first, QRectF(208, 29, 8, 48));
    EXPECT_EQ(mono[0].second, 0u);

    const auto stereo = h.view->barRects(layout, h.document->tracks[1]);
    ASSERT_EQ(stereo.size(), 2u);
    // Two bars of 3.5 with a gap of 1 fill the 8 of a mono bar: the second runs from 212.5 to 216,
    // where the mono bar also ends.
    EXPECT_EQ(stereo[0].first.width(), 3.5);
    EXPECT_EQ(stereo[1].first.left(), 212.5);
    // Each track index owns two slots, so track 1 reads slots 2 and 3 even though track 0 uses
    // only one of its own. A source index replaces the track's position in this sum: 5 gives slot
    // 10.
    EXPECT_EQ(stereo[0].second, 2u);
    EXPECT_EQ(stereo[1].second, 3u);

    TimelineTrack sourced = h.document->tracks[0];
    sourced.sourceIndex = 5;
    EXPECT_EQ(h.view->barRects(layout, sourced)[0].second, 10u);
}

TEST(TimelineTrackMeterViewTest, PaintedBarsShowTheirLevel)
{
    MeterHarness h;
    h.view->setAnimating(true);
    h.peaks = {1.0f, 0, 0, 0}; // track 0 at full scale; track 1 silent
    h.view->tick();
    QImage image = blankImage(400, 200);
    {
        // The inner scope ends the painter before the image is read, as Qt expects painting on a
        // device to be finished first.
        QPainter painter(&image);
        h.view->paintMeters(painter, QRectF(0, 0, 400, 200));
    }
    // Track 0's bar spans y 29..77: the clip band at its top, the hot colour
    // below it, the quiet colour near the bottom.
    EXPECT_TRUE(near(pixel(image, 212, 30.5), meterClipColor(), 30));
    const QColor low = pixel(image, 212, 74);
    EXPECT_GT(low.green(), low.red());
    // Track 1 (lane from y 85) is empty: the trough.
    EXPECT_TRUE(near(pixel(image, 210, 110), meterTroughColor(true), 8));
}

} // namespace
} // namespace turnvale
