/*
 * Checks how the progress of opening a session becomes what the user sees: a bar fraction, a stage
 * text, a byte readout and three pulsing dots. The first three tests call plain functions of a
 * state or a time and need no widget. The others build the overlay on a PreparingPlaybackState,
 * whose phase changes reach the widget at once, without the event loop. Time is passed in, read
 * from a clock the test sets, or put straight into an animation, so positions can be stated as
 * numbers.
 */
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/WindowAnimation.h"

#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace turnvale {
namespace {

using Phase = PreparingPlaybackState::Phase;

// The clock lambda captures this, so the state must stay beside the now it reads and must not
// outlive it. Time stands at 100 until a test changes it.
struct ClockedState {
    double now = 100;
    PreparingPlaybackState state;
    ClockedState() { state.setClock([this] { return now; }); }
};

// The expected values fix each stage's share: reading the file starts at 0 and spans 0.12,
// building the timeline starts at 0.40 and spans 0.08, and audio runs from 0.48 to 1. The first
// two stop at 95 percent of their span until the next stage begins.
TEST(PreparingPlaybackOverlayTest, TheBarSharesItsLengthUnevenlyBetweenTheStages)
{
    ClockedState s;
    EXPECT_EQ(preparingDisplayFraction(s.state, s.now), 0);

    s.state.setAafFileSizeBytes(1000);
    s.state.setPhase(Phase::readingFile);
    EXPECT_EQ(preparingDisplayFraction(s.state, s.now), 0); // no bytes yet
    s.state.reportReading(LoaderProgress::readingFile(500));
    // Half the bytes give half of 0.12. With all 1000 read the cap applies: 0.12 * 0.95 = 0.114.
    EXPECT_NEAR(preparingDisplayFraction(s.state, s.now), 0.06, 1e-12);
    s.state.reportReading(LoaderProgress::readingFile(1000));
    EXPECT_NEAR(preparingDisplayFraction(s.state, s.now), 0.114, 1e-12);

    s.state.reportReading(LoaderProgress::buildingTimeline());
    const double started = s.now;
    struct Row {
        double after;
        double fraction;
    };
    // This stage moves with the time since it began: 0.4 s adds 0.04, and from 0.76 s on it rests
    // at 0.40 + 0.08 * 0.95 = 0.476. A time before the start counts as no time at all.
    for (const Row row : {Row{-1, 0.40}, Row{0, 0.40}, Row{0.4, 0.44}, Row{0.76, 0.476}, Row{5, 0.476}})
        EXPECT_NEAR(preparingDisplayFraction(s.state, started + row.after), row.fraction, 1e-12) << row.after;

    s.state.setPhase(Phase::readingAudio);
    s.state.reportAudioProgress(3, 4, 10);
    // Three of four bytes: 0.48 + 0.52 * 0.75 = 0.87.
    EXPECT_NEAR(preparingDisplayFraction(s.state, s.now), 0.87, 1e-12);
    s.state.reportAudioProgress(0, 0, 10); // no total: the state's fraction, 0
    EXPECT_NEAR(preparingDisplayFraction(s.state, s.now), 0.48, 1e-12);
    // More bytes than the total must not push the bar past its end.
    s.state.reportAudioProgress(5, 4, 10);
    EXPECT_EQ(preparingDisplayFraction(s.state, s.now), 1);
}

TEST(PreparingPlaybackOverlayTest, StageTextsAndByteReadout)
{
    EXPECT_EQ(preparingStageText(Phase::idle), QString());
    EXPECT_EQ(preparingStageText(Phase::readingFile), QStringLiteral("Reading file\u2026"));
    EXPECT_EQ(preparingStageText(Phase::buildingTimeline), QStringLiteral("Building timeline\u2026"));
    EXPECT_EQ(preparingStageText(Phase::readingAudio), QStringLiteral("Reading audio\u2026"));

    // German writes decimals with a comma; the readout must keep its point under this C locale.
    testing_widgets::CLocaleGuard german("de_DE.UTF-8");
    ClockedState s;
    s.state.setPhase(Phase::readingAudio);
    EXPECT_EQ(preparingByteReadout(s.state), QStringLiteral(" ")); // keeps the line's height

    struct Row {
        std::uint64_t processed;
        std::uint64_t total;
        double rate;
        const char* text;
    };
    // Units are decimal, so 1'250'000'000 bytes are 1.25 GB, and trailing zeros are dropped. A
    // total of 0 means unknown and changes the wording to "read". A negative or NaN rate shows as
    // 0 MB/s.
    const Row rows[] = {
        {1'250'000'000, 2'500'000'000, 123'456'789.9, "1.25 GB of 2.5 GB \u00B7 123.5 MB/s"},
        {12'300'000, 0, 4'000'000, "12.3 MB read \u00B7 4 MB/s"},
        {1'000'000, 2'000'000, -5, "1 MB of 2 MB \u00B7 0 MB/s"},
        {1'000'000, 2'000'000, std::nan(""), "1 MB of 2 MB \u00B7 0 MB/s"},
    };
    for (const Row& row : rows) {
        s.state.reportAudioProgress(row.processed, row.total, row.rate);
        EXPECT_EQ(preparingByteReadout(s.state), QString::fromUtf8(row.text));
    }
}

TEST(PreparingPlaybackOverlayTest, TheDotPulseRunsAcrossTheThreeDotsEvery1point4Seconds)
{
    const auto start = preparingDotOpacities(0);
    EXPECT_NEAR(start[0], 1.0, 1e-12);
    EXPECT_LT(start[1], 0.5);
    EXPECT_NEAR(start[1], start[2], 1e-12); // both a third of the cycle away
    // A third of a cycle later the peak has moved on by one dot.
    const auto third = preparingDotOpacities(1.4 / 3);
    EXPECT_NEAR(third[1], 1.0, 1e-12);
    // Seven whole cycles bring the first dot back to its peak; the wider tolerance leaves room for
    // rounding in the larger time.
    const auto again = preparingDotOpacities(1.4 * 7);
    EXPECT_NEAR(again[0], 1.0, 1e-9);
    for (double opacity : preparingDotOpacities(0.3)) {
        EXPECT_GE(opacity, 0.25);
        EXPECT_LE(opacity, 1.0);
    }
}

TEST(PreparingPlaybackOverlayTest, WhileShownTheDotsPulseOnALoopAndANewStageFadesIn)
{
    testing_widgets::application();
    ClockedState s;
    PreparingPlaybackOverlay overlay(s.state, [] {});
    overlay.resize(800, 600);
    QVariantAnimation& pulse = *overlay.pulse();
    EXPECT_NE(pulse.state(), QAbstractAnimation::Running);
    overlay.show();
    ASSERT_EQ(pulse.state(), QAbstractAnimation::Running);
    EXPECT_EQ(pulse.duration(), 1400);
    EXPECT_EQ(pulse.loopCount(), -1);
    // The dots follow the animation's clock: the first lit at the start of a
    // cycle, the second a third of the way on.
    pulse.setCurrentTime(1400 * 5);
    EXPECT_NEAR(overlay.dotOpacities()[0], 1.0, 1e-3);
    // The integer division gives 466 ms, just short of the peak at 466.67, hence the looser
    // tolerance.
    pulse.setCurrentTime(1400 * 5 + 1400 / 3);
    EXPECT_NEAR(overlay.dotOpacities()[1], 1.0, 1e-2);
    EXPECT_LT(overlay.dotOpacities()[0], 0.5);

    AnimatedValue& fade = *overlay.stageFade();
    EXPECT_EQ(fade.duration(), 200);
    s.state.setPhase(Phase::readingFile);
    // No events are processed in between, so the fade must have been started inside setPhase.
    ASSERT_TRUE(fade.isRunning());
    fade.setCurrentTime(100);
    EXPECT_NEAR(fade.value(), 0.5, 1e-3); // ease-in-out: half-way at half time
    // The fade has to be over before the repeated phase below, or a fade still running would look
    // like a new one.
    fade.finish();
    EXPECT_EQ(fade.value(), 1);
    s.state.setPhase(Phase::readingFile); // the same stage again: no fade
    EXPECT_FALSE(fade.isRunning());

    overlay.hide();
    EXPECT_NE(pulse.state(), QAbstractAnimation::Running);
}

// The dots' phase is the overlay's monotonic clock's, whatever the calendar
// says: a showing starts mid-cycle where that clock stands, and a hide and a
// later show carry on from it rather than restarting.
TEST(PreparingPlaybackOverlayTest, TheDotsTakeTheirPhaseFromTheMonotonicClock)
{
    testing_widgets::application();
    ClockedState s;
    PreparingPlaybackOverlay overlay(s.state, [] {});
    overlay.resize(800, 600);
    double now = 1.4 * 1000 + 1.4 / 3; // the second dot's peak
    // Captured by reference, so adding to now later moves the overlay's clock too.
    overlay.setClock([&] { return now; });
    EXPECT_NEAR(overlay.dotOpacities()[1], 1.0, 1e-9) << "hidden: read from the clock";
    overlay.show();
    // The animation starts at the clock's place in the cycle: 1400.467 s is 1000 whole cycles and
    // 467 ms.
    EXPECT_NEAR(overlay.pulse()->currentTime(), 1400.0 / 3, 1);
    EXPECT_NEAR(overlay.dotOpacities()[1], 1.0, 1e-2);
    overlay.hide();
    now += 1.4 / 3; // on to the third dot while hidden
    overlay.show();
    EXPECT_NEAR(overlay.pulse()->currentTime(), 2 * 1400.0 / 3, 1);
    EXPECT_NEAR(overlay.dotOpacities()[2], 1.0, 1e-2);
    overlay.hide();
}

TEST(PreparingPlaybackOverlayTest, EscapeAndTheButtonCancelOnceEach)
{
    testing_widgets::application();
    ClockedState s;
    int cancels = 0;
    PreparingPlaybackOverlay overlay(s.state, [&] { ++cancels; });
    overlay.resize(1500, 820);
    overlay.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the overlay, so the result does not depend on which widget has the keyboard
    // focus.
    QCoreApplication::sendEvent(&overlay, &escape);
    EXPECT_EQ(cancels, 1);
    overlay.cancelButton()->click();
    // The callback is not used up by the first cancel: the button still reaches it after Escape.
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(overlay.cancelButton()->toolTip(), QStringLiteral("Stop opening this AAF (Esc)"));
}

TEST(PreparingPlaybackOverlayTest, PaintsTheBarFilledToItsFraction)
{
    testing_widgets::application();
    ClockedState s;
    PreparingPlaybackOverlay overlay(s.state, [] {});
    // A clock that stands still keeps the animated parts from depending on when the test runs.
    overlay.setClock([&] { return s.now; });
    overlay.resize(800, 600);
    s.state.setPhase(Phase::readingAudio);
    s.state.reportAudioProgress(1, 2, 0); // 0.48 + 0.26 = 0.74
    EXPECT_EQ(overlay.accessibleText(), QStringLiteral("Preparing playback. Reading audio\u2026"));

    // The image has the overlay's size and starts at its origin, so barRect can be used for pixel
    // positions directly.
    QImage image(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    overlay.render(&image);
    const QRectF bar = overlay.barRect();
    EXPECT_EQ(bar.width(), 640); // the column's widest
    const QColor accent = overlay.palette().color(QPalette::Highlight);
    const int y = static_cast<int>(bar.center().y());
    const auto filled = [&](double fraction) {
        return testing_widgets::near(image.pixelColor(static_cast<int>(bar.left() + bar.width() * fraction), y),
                                     accent, 12);
    };
    EXPECT_TRUE(filled(0.1));
    // The fill ends at 0.74 * 640, about 474 pixels in. The samples at 0.7 and 0.78 lie at 448 and
    // 499, close on either side of that edge.
    EXPECT_TRUE(filled(0.7));
    EXPECT_FALSE(filled(0.78));
    EXPECT_FALSE(filled(0.95));
}

} // namespace
} // namespace turnvale
