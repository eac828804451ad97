#include "Turnvale/timeline-view/CanvasScrollMath.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "tests/Turnvale/playback/HeardClipSound.h"
#include "tests/Turnvale/timeline-view/TimelineCanvasTestSupport.h"
#include "tests/support/LinkedSourceTurnover.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace turnvale {
namespace {

using canvastest::application;
using canvastest::generatedFixture;
using canvastest::OpenedFixture;

// `color` painted over an opaque `ground`, as the canvas composites it.
QColor over(const QColor& ground, const QColor& color)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 1, 1), color);
    painter.end();
    return image.pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether x lies in one of the track's crossfades (drawn over both clips).
bool underCrossfade(const TimelineTrack& track, const TimelineLayout& layout, int x)
{
    for (const TimelineFade& fade : track.crossfades)
        for (const TimelineClip& clip : track.clips)
            if (fade.nextClipIndex && *fade.nextClipIndex == clip.index && fade.duration && clip.timelineRange) {
                const double x0 = layout.xPosition(clip.timelineRange->start) - 3;
                const double x1 = layout.xPosition(clip.timelineRange->start + *fade.duration) + 3;
                if (x >= x0 && x <= x1)
                    return true;
            }
    return false;
}

QRectF bodyArea(const QRectF& clip)
{
    return clip.height() >= 22 ? QRectF(clip.left(), clip.top() + 16, clip.width(), clip.height() - 16) : clip;
}

class TimelineCanvasRenderingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(generatedFixture("mc_turnover_25fps")))
            GTEST_SKIP() << "generated AAF fixtures not found under " << TURNVALE_FIXTURES_DIR;
        application();
        fixture = std::make_unique<OpenedFixture>(generatedFixture("mc_turnover_25fps"));
        canvas = std::make_unique<TimelineCanvasView>();
        canvas->resize(1500, 820);
        canvas->setDocument(fixture->document, fixture->lookupIndex);
        canvas->setWaveformStore(fixture->store);
        canvas->setTrackMonitorStates(TrackMonitorState::makeStates(*fixture->document));
        // Half-height waveforms leave the top and bottom of each body bare.
        TimelineCanvasDisplaySettings settings;
        settings.waveformAmplitudeScale = 0.5;
        settings.showClipGainInfo = false;
        canvas->setDisplaySettings(settings);
    }

    QImage paint()
    {
        QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        canvas->render(&image);
        return image;
    }

    QColor laneGround(const TimelineTrack& track) const
    {
        return track.index % 2 != 0 ? CanvasColors::canvasBackground(false)
                                    : CanvasColors::alternateLaneBackground(false);
    }

    std::unique_ptr<OpenedFixture> fixture;
    std::unique_ptr<TimelineCanvasView> canvas;
};

// Every clip shows its track's colour inside the rectangle the layout gives
// it, both in its header strip and in the body above the waveform.
TEST_F(TimelineCanvasRenderingTest, EachClipIsPaintedInItsColourInsideItsLayoutRectangle)
{
    const QImage image = paint();
    const TimelineLayout layout = canvas->makeLayout();
    const TimelineDocument& document = *fixture->document;
    ASSERT_EQ(document.tracks.size(), 4u);
    int checked = 0;
    for (const TimelineTrack& track : document.tracks) {
        const ClipColors colors = clipColors(track, false, false, false);
        for (const TimelineClip& clip : track.clips) {
            SCOPED_TRACE("track " + std::to_string(track.index) + " clip " + std::to_string(clip.id));
            const auto rect = layout.clipRect(track, clip);
            ASSERT_TRUE(rect.has_value());
            ASSERT_GE(rect->height(), 22);
            // From the right end leftwards, the first column that neither a
            // later clip nor a crossfade covers (the name sits at the left).
            int x = static_cast<int>(rect->right() - 12);
            const auto covered = [&](int column) {
                if (underCrossfade(track, layout, column))
                    return true;
                bool later = false;
                for (const TimelineClip& other : track.clips)
                    if (later) {
                        if (const auto otherRect = layout.clipRect(track, other);
                            otherRect && column >= otherRect->left() - 2 && column <= otherRect->right() + 2)
                            return true;
                    } else {
                        later = other.id == clip.id;
                    }
                return false;
            };
            while (x > rect->left() + 60 && covered(x))
                --x;
            ASSERT_FALSE(covered(x));
            const QColor strip = image.pixelColor(x, static_cast<int>(rect->top() + 12));
            // The strip is laid over the body fill.
            const QColor expectedStrip = over(over(laneGround(track), colors.bodyFill), colors.headerFill);
            EXPECT_TRUE(near(strip, expectedStrip))
                << strip.name().toStdString() << " vs " << expectedStrip.name().toStdString();
            const QRectF body = bodyArea(*rect);
            const QColor bodyPixel = image.pixelColor(x, static_cast<int>(body.top() + 3));
            EXPECT_TRUE(near(bodyPixel, over(laneGround(track), colors.bodyFill)))
                << bodyPixel.name().toStdString();
            // Just outside the clip's left edge lies the lane (or an earlier clip).
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6);
}

// Headers: each lane's header carries its track name (ink in the name area
// that disappears when the name is empty) and the mute and solo tooltips.
TEST_F(TimelineCanvasRenderingTest, LaneHeadersShowTheTrackNames)
{
    const QImage named = paint();
    const TimelineLayout layout = canvas->makeLayout();
    const auto& config = layout.configuration;
    auto unnamed = std::make_shared<TimelineDocument>(*fixture->document);
    for (TimelineTrack& track : unnamed->tracks) {
        EXPECT_EQ(trackHeaderName(track), "A" + std::to_string(track.index + 1));
        track.name = std::string();
    }
    for (const TimelineTrack& track : fixture->document->tracks) {
        const auto& entries = canvas->renderer().headerTooltipEntries.at(track.id);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0].label, "Mute track\nShift+M mutes every track that has a selected clip");
        EXPECT_EQ(entries[1].label, "Solo track\nShift+S solos every track that has a selected clip");
        EXPECT_EQ(entries[3].label, trackHeaderHint());
    }
    canvas->setDocument(unnamed, fixture->lookupIndex);
    const QImage blank = paint();
    for (const TimelineTrack& track : fixture->document->tracks) {
        const QRectF lane = layout.laneRect(track.index);
        const QRect nameArea(static_cast<int>(config.trackNumberGutterWidth + 10), static_cast<int>(lane.top() + 4),
                             60, static_cast<int>(lane.height() - 8));
        int inkNamed = 0;
        int inkBlank = 0;
        const QColor ground = CanvasColors::videoLaneHeaderBackground(false);
        for (int y = nameArea.top(); y <= nameArea.bottom(); ++y)
            for (int x = nameArea.left(); x <= nameArea.right(); ++x) {
                inkNamed += near(named.pixelColor(x, y), ground, 8) ? 0 : 1;
                inkBlank += near(blank.pixelColor(x, y), ground, 8) ? 0 : 1;
            }
        EXPECT_GT(inkNamed, 20) << "track " << track.index;
        EXPECT_EQ(inkBlank, 0) << "track " << track.index;
    }
}

// The waveform: along the body's centre line nearly every column of a clip
// carries waveform ink (the sources are continuous tones); between clips,
// where the track is silent, the lane shows none.
TEST_F(TimelineCanvasRenderingTest, WaveformsAreDrawnWhereThereIsSoundAndNotWhereTheTrackIsSilent)
{
    const QImage image = paint();
    const TimelineLayout layout = canvas->makeLayout();
    const TimelineDocument& document = *fixture->document;
    for (const TimelineTrack& track : document.tracks) {
        const ClipColors colors = clipColors(track, false, false, false);
        const QColor body = over(laneGround(track), colors.bodyFill);
        for (const TimelineClip& clip : track.clips) {
            const QRectF rect = *layout.clipRect(track, clip);
            const QRectF area = bodyArea(rect);
            const int y = static_cast<int>(area.center().y());
            int inked = 0;
            int columns = 0;
            for (int x = static_cast<int>(rect.left()) + 3; x < static_cast<int>(rect.right()) - 3; ++x) {
                if (underCrossfade(track, layout, x))
                    continue;
                ++columns;
                inked += image.pixelColor(x, y).lightness() > body.lightness() + 20 ? 1 : 0;
            }
            ASSERT_GT(columns, 50);
            EXPECT_GT(inked, columns * 9 / 10) << "track " << track.index << " clip " << clip.id;
        }
    }
    // The first track is silent from frame 50 to 75 (2 s to 3 s).
    const TimelineTrack& first = document.tracks.front();
    const QRectF lane = layout.laneRect(first.index);
    const int y = static_cast<int>(lane.center().y() + 8);
    const int from = static_cast<int>(layout.xPosition(RationalTime(2, 1))) + 3;
    const int to = static_cast<int>(layout.xPosition(RationalTime(3, 1))) - 3;
    ASSERT_LT(from, to);
    for (int x = from; x < to; ++x)
        ASSERT_TRUE(near(image.pixelColor(x, y), laneGround(first), 8)) << "x " << x;
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// Waveform sources by strategy: unity-gain clips are cut from the cached
// whole-essence image, the half-gain clip from a clip image; a repeat draw
// hits the caches. The performance line follows a draw that looked up
// waveforms, at most once per 0.2 s.
TEST_F(TimelineCanvasRenderingTest, WaveformsComeFromCachedImagesAndAreLoggedAtMostEvery200ms)
{
    std::vector<std::string> lines;
    canvas->perfLogSink = [&](const std::string& line) { lines.push_back(line); };
    std::uint64_t nowNanos = 1'000'000'000;
    canvas->perfLogClock = [&] { return nowNanos; };
    paint();
    WaveformPeakStore::Counters first;
    {
        std::lock_guard guard(fixture->store->lock);
        first = fixture->store->counters;
    }
    EXPECT_GT(first.essenceBitmapMisses, 0);
    EXPECT_GT(first.bitmapMisses, 0); // the clip at half gain
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[TurnvalePerf] canvas draw: ", 0), 0u);
    EXPECT_NE(lines[0].find(" \u00B7 essenceCache hits="), std::string::npos) << lines[0];
    canvas->invalidateDrawing(); // a repaint alone copies the canvas's own image
    paint();
    WaveformPeakStore::Counters second;
    {
        std::lock_guard guard(fixture->store->lock);
        second = fixture->store->counters;
    }
    EXPECT_GT(second.essenceBitmapHits, first.essenceBitmapHits);
    EXPECT_EQ(second.essenceBitmapRenders, first.essenceBitmapRenders);
    EXPECT_EQ(lines.size(), 1u); // no time has passed

    // 0.2 s after the last line is still too soon; just past it is not.
    nowNanos += 200'000'000;
    canvas->invalidateDrawing();
    paint();
    EXPECT_EQ(lines.size(), 1u);
    nowNanos += 1;
    canvas->invalidateDrawing();
    paint();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[TurnvalePerf] canvas draw: ", 0), 0u);
}

// After a change the canvas shows its cached image with only the changed
// part drawn again: that must be what a whole draw of the new inputs gives,
// pixel for pixel.
TEST_F(TimelineCanvasRenderingTest, AfterAChangeTheCachedCanvasMatchesAWholeDraw)
{
    const TimelineDocument& document = *fixture->document;
    const TimelineTrack& first = document.tracks.front();
    ASSERT_FALSE(first.clips.empty());
    const TimelineViewport fitted = TimelineViewport::fitted(&document);
    canvas->setViewport(fitted);
    paint(); // the cache holds the first draw
    struct Row {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Row> rows = {
        {"mute",
            [&] {
                auto states = TrackMonitorState::makeStates(document);
                states.front().isMuted = true;
                canvas->setTrackMonitorStates(states);
            }},
        {"clip selection",
            [&] {
                canvas->setSelectedClips({TimelineClipSelection{first.id, first.clips.front().id}});
            }},
        {"zoom",
            [&] {
                TimelineViewport zoomed = fitted;
                zoomed.visibleDuration = rationalFromSeconds(fitted.visibleDuration.seconds() / 3);
                zoomed.normalize();
                canvas->setViewport(zoomed);
            }},
        {"pan by whole points: the drawn lanes move along",
            [&] {
                // As the scroll view moves only the visible window.
                const TimelineViewport from = *canvas->inputs().viewport;
                const auto panned = canvasScrollPan(from, canvas->makeLayout(), -40);
                ASSERT_TRUE(panned);
                canvas->renderer().inputs.viewport = *panned;
                canvas->windowMoved(from);
                EXPECT_TRUE(canvas->isDrawn(QRect(400, 0, 600, canvas->height()))); // moved, not drawn again
            }},
        {"pan back by whole points",
            [&] {
                const TimelineViewport from = *canvas->inputs().viewport;
                const auto panned = canvasScrollPan(from, canvas->makeLayout(), 24);
                ASSERT_TRUE(panned);
                canvas->renderer().inputs.viewport = *panned;
                canvas->windowMoved(from);
                EXPECT_TRUE(canvas->isDrawn(QRect(400, 0, 600, canvas->height())));
            }},
        {"pan by a fraction of a point: drawn again",
            [&] {
                const TimelineViewport from = *canvas->inputs().viewport;
                TimelineViewport panned = from;
                panned.visibleStart = panned.visibleStart + rationalFromSeconds(panned.visibleDuration.seconds() / 7);
                canvas->renderer().inputs.viewport = panned;
                canvas->windowMoved(from);
                EXPECT_FALSE(canvas->isDrawn(QRect(400, 0, 600, canvas->height())));
            }},
        {"time selection",
            [&] {
                canvas->setTimeSelection(TimelineTimeSelection{rationalFromSeconds(1), rationalFromSeconds(3)});
            }},
    };
    for (const Row& row : rows) {
        row.change();
        const std::uint64_t draws = canvas->drawCount();
        const QImage cached = paint();
        EXPECT_GT(canvas->drawCount(), draws) << row.what;
        TimelineCanvasRenderer whole;
        whole.inputs = canvas->inputs();
        QImage expected(canvas->size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::black);
        QPainter painter(&expected);
        whole.draw(painter, QRectF(canvas->rect()), QRectF(canvas->rect()));
        painter.end();
        int differing = 0;
        QRect where;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (cached.pixel(x, y) != expected.pixel(x, y)) {
                    ++differing;
                    where |= QRect(x, y, 1, 1);
                }
        EXPECT_EQ(differing, 0) << row.what << ": differs in " << where.x() << "," << where.y() << " " << where.width()
                                << "x" << where.height();
    }
    // Painting again without a change only copies.
    const std::uint64_t draws = canvas->drawCount();
    paint();
    EXPECT_EQ(canvas->drawCount(), draws);
}

// The reference-video lane sits above the first track with its block, its
// header and three buttons whose tooltips follow the window's state.
TEST_F(TimelineCanvasRenderingTest, VideoLaneShowsItsBlockAndButtons)
{
    canvas->setVideoLane(TimelineVideoLane {"picture.mov", 1.0, 4.0});
    canvas->setVideoState(true, false, false);
    const QImage image = paint();
    const TimelineLayout layout = canvas->makeLayout();
    ASSERT_TRUE(layout.videoLaneRect().has_value());
    const QRectF lane = *layout.videoLaneRect();
    // Between the grid lines of whole seconds.
    const double x = layout.xPosition(RationalTime(5, 2));
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(x), static_cast<int>(lane.center().y() + 12)),
                     QColor::fromRgbF(0.22f, 0.28f, 0.36f), 4));
    const double before = layout.xPosition(RationalTime(1, 2));
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(before), static_cast<int>(lane.center().y())),
                     CanvasColors::canvasBackground(false), 4));
    std::vector<std::string> labels;
    for (const auto& entry : canvas->renderer().generalTooltipEntries)
        labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string> {"Timecode overlay settings", "Remove reference video",
                                                 "Show the video window"}));
    // The lanes moved down by the video lane.
    EXPECT_GE(layout.laneRect(0).top(), lane.bottom());
}

// Gain pills: every wide clip is labelled, the half-gain clip at -6 dB;
// automation lanes replace them.
TEST_F(TimelineCanvasRenderingTest, GainLabelsOrAutomationLanes)
{
    TimelineCanvasDisplaySettings settings;
    canvas->setDisplaySettings(settings);
    paint();
    int pills = 0;
    for (const auto& entry : canvas->renderer().generalTooltipEntries)
        pills += entry.label == "Clip gain (static) \u2014 fades and automation apply on top" ? 1 : 0;
    EXPECT_EQ(pills, 6);
    settings.showAutomationLanes = true;
    canvas->setDisplaySettings(settings);
    paint();
    EXPECT_TRUE(canvas->renderer().generalTooltipEntries.empty());
    // The third track's clip carries gain automation with breakpoints.
    EXPECT_FALSE(canvas->renderer().automationTooltipEntries.empty());
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

constexpr std::int64_t kClipFrames = 48000; // one second at 48 kHz

// A fixture file's sound at each of its frames, from -1 to 1.
using FixtureSound = std::function<double(std::int64_t frame)>;

// A 440 Hz tone, loud (0.9) for its first 0.1 s and quiet (0.1) after, so the
// step down is a transient every drawing shows. The quiet tone falls silent
// for 20 ms before 0.2 s and 0.45 s, where it starts again with a 1 ms burst
// of 3 kHz (0.3): flat runs and onsets a drawing must keep in place.
double loudStartSound(std::int64_t frame)
{
    const double t = static_cast<double>(frame) / 48000.0;
    for (const std::int64_t onset : {kClipFrames / 5, kClipFrames * 45 / 100}) {
        if (frame >= onset - kClipFrames / 50 && frame < onset)
            return 0;
        if (frame >= onset && frame < onset + kClipFrames / 1000)
            return 0.3 * std::sin(2 * std::numbers::pi * 3000 * static_cast<double>(frame - onset) / 48000.0);
    }
    return (frame < kClipFrames / 10 ? 0.9 : 0.1) * std::sin(2 * std::numbers::pi * 440 * t);
}

// `sound`'s first `frames` frames written over the samples of `file`, a
// linked 16-bit mono WAVE file's bytes, from its frame `at` on.
void writeSound(std::vector<std::uint8_t>& file, std::int64_t at, std::int64_t frames, const FixtureSound& sound)
{
    const std::size_t start = testsupport::LinkedSourceTurnover::soundOffset;
    if (file.size() < start + 2 * static_cast<std::size_t>(at + frames))
        throw std::logic_error("unexpected WAVE layout");
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sound(i) * 32767)));
        const std::size_t byte = start + 2 * static_cast<std::size_t>(at + i);
        file[byte] = static_cast<std::uint8_t>(sample & 0xFF);
        file[byte + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
}

// One track of one 1 s clip over "dialog.wav", 48 kHz 16-bit mono, of
// `sound`. With `cut`, the file holds only the sound's first `cut` frames,
// its header still declaring them all. With `silence`, that many frames of
// silence come before the sound in the file.
std::filesystem::path writeOneClipTurnover(const std::filesystem::path& folder, std::optional<std::int64_t> cut,
    std::int64_t silence, const FixtureSound& sound)
{
    testsupport::LinkedSourceTurnover turnover;
    testsupport::LinkedSourceTurnover::Source dialog;
    dialog.name = "dialog";
    dialog.frames = silence + kClipFrames;
    turnover.sources = {dialog};
    turnover.tracks = {{{{0}, kClipFrames}}};
    std::vector<std::uint8_t> file = turnover.waveFile(0);
    if (file.size() != testsupport::LinkedSourceTurnover::soundOffset + 2 * static_cast<std::size_t>(dialog.frames))
        throw std::logic_error("unexpected WAVE layout");
    writeSound(file, 0, silence, [](std::int64_t) { return 0.0; });
    writeSound(file, silence, kClipFrames, sound);
    if (cut)
        file.resize(testsupport::LinkedSourceTurnover::soundOffset + 2 * static_cast<std::size_t>(silence + *cut));
    testsupport::writeBytes(folder / "dialog.wav", file);
    const std::filesystem::path aaf = folder / "Reel 1.aaf";
    testsupport::writeBytes(aaf, turnover.build());
    return aaf;
}

// The clip of a fixture opened from writeOneClipTurnover, with a gain.
struct OneClipFixture {
    testsupport::ScratchFolder folder {"turnvale-short-wave"};
    std::unique_ptr<canvastest::OpenedFixture> opened;

    // The rate the canvas is told the session plays at; 0: none told.
    std::int64_t sessionRateHz = 0;

    explicit OneClipFixture(
        std::optional<std::int64_t> cut, std::int64_t silence = 0, const FixtureSound& sound = loudStartSound)
    {
        opened = std::make_unique<canvastest::OpenedFixture>(writeOneClipTurnover(folder.path(), cut, silence, sound));
    }
    // The turnover `write` puts into the folder it is given, its path answered.
    explicit OneClipFixture(const std::function<std::filesystem::path(const std::filesystem::path&)>& write)
    {
        opened = std::make_unique<canvastest::OpenedFixture>(write(folder.path()));
    }

    enum class Gain { unity, half, varyingWithAFadeOut, varyingWithAFadeIn };
    // The canvas drawn at `viewport`, the clip at `gain`, its span starting
    // `lead` frames before the media's frame 0; without the store, no
    // waveform at all.
    QImage paint(const TimelineViewport& viewport, Gain gain, bool withWaveforms, std::int64_t lead = 0) const
    {
        auto document = std::make_shared<TimelineDocument>(*opened->document);
        TimelineClip& clip = document->tracks.at(0).clips.at(0);
        clip.sourceStartEditUnits -= lead;
        clip.sourceStart = clip.sourceStart->subtract(RationalTime(lead, 48000));
        if (gain == Gain::half) {
            TimelineGain half;
            half.isConstant = true;
            half.constantMultiplier = TimelineRational {1, 2};
            clip.staticGain = half;
        } else if (gain == Gain::varyingWithAFadeOut || gain == Gain::varyingWithAFadeIn) {
            TimelineGain ramp;
            ramp.isVariable = true;
            ramp.role = TimelineGainRole::clipGain;
            ramp.interpolation = TimelineInterpolation::linear();
            ramp.automationPoints = {{TimelineRational {0, 1}, TimelineRational {1, 1}},
                {TimelineRational {1, 1}, TimelineRational {1, 2}}};
            clip.gainAutomation = ramp;
            // The last 0.3 s, or the first 0.5 s, drawn as a fade's outline.
            TimelineFade fade;
            fade.interpolation = TimelineInterpolation::linear();
            if (gain == Gain::varyingWithAFadeOut) {
                fade.kind = TimelineFadeKind::fadeOut();
                fade.duration = RationalTime(3, 10);
                clip.fadeOut = fade;
            } else {
                fade.kind = TimelineFadeKind::fadeIn();
                fade.duration = RationalTime(1, 2);
                clip.fadeIn = fade;
            }
        }
        TimelineCanvasRenderer renderer;
        renderer.inputs.document = document;
        renderer.inputs.lookupIndex = std::make_shared<TimelineLookupIndex>(buildLookupIndex(*document));
        renderer.inputs.viewport = viewport;
        renderer.inputs.trackMonitorStates = TrackMonitorState::makeStates(*document);
        renderer.inputs.showClipGainInfo = false;
        renderer.inputs.sessionSampleRateHz = sessionRateHz;
        if (withWaveforms)
            renderer.inputs.waveformStore = opened->store;
        QImage image(1500, 160, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        renderer.draw(painter, QRectF(image.rect()), QRectF(image.rect()));
        painter.end();
        return image;
    }
    TimelineLayout layout(const TimelineViewport& viewport) const
    {
        TimelineCanvasRenderer renderer;
        renderer.inputs.document = opened->document;
        renderer.inputs.lookupIndex = opened->lookupIndex;
        renderer.inputs.viewport = viewport;
        return renderer.makeLayout(QRectF(0, 0, 1500, 160), viewport);
    }
};

// The zooms a clip's waveform is checked at: about 50 and 570 frames a column
// (from samples and from peak files), a clip of under 31 columns, and under a
// frame and about 9 frames a column around where the media starts or ends.
struct WaveformZoom {
    const char* name;
    double seconds;     // visible span
    bool aroundTheEdge; // centred on the frame where the media starts or ends, else from 0
};
constexpr WaveformZoom waveformZooms[] = {{"the clip in view", 1.3, false}, {"15 s in view", 15, false},
    {"60 s in view", 60, false}, {"20 ms around where the media starts or ends", 0.02, true},
    {"0.25 s around where the media starts or ends", 0.25, true}};
// At 0.25 s in view a file cut at half (or a quarter) would fit the
// whole-essence image's width and the whole file does not.
constexpr const WaveformZoom& imageLimitZoom = waveformZooms[4];

TimelineViewport waveformViewport(const TimelineDocument& document, const WaveformZoom& zoom, std::int64_t edgeFrame)
{
    TimelineViewport viewport = TimelineViewport::fitted(&document);
    viewport.minimumVisibleDuration = rationalFromSeconds(0.001);
    viewport.maximumVisibleDuration = rationalFromSeconds(3600);
    viewport.visibleDuration = rationalFromSeconds(zoom.seconds);
    viewport.visibleStart = zoom.aroundTheEdge
        ? rationalFromSeconds(std::max(0.0, static_cast<double>(edgeFrame) / 48000.0 - zoom.seconds / 2))
        : RationalTime::zero;
    return viewport;
}

// The clip's body in `layout`, and its columns in view clear of its edges.
struct WaveformColumns {
    QRectF body;
    int left = 0;
    int right = 0;
};

WaveformColumns waveformColumns(const TimelineDocument& document, const TimelineLayout& layout)
{
    const TimelineTrack& track = document.tracks.at(0);
    const QRectF clip = layout.clipRect(track, track.clips.at(0)).value();
    const QRectF content = layout.contentRect();
    return {bodyArea(clip), static_cast<int>(std::ceil(std::max(clip.left(), content.left()))) + 2,
        static_cast<int>(std::min(clip.right(), content.right())) - 3};
}

// What a row's columns from `left` to `right` show, each held (the media
// plays there), empty, or left out (none: the media's first or last frames
// may fill part of a column): how many columns differ from what is expected
// there (`heldExpected` where held, when given; `bare` where empty), and how
// many of each kind show sound in `heldInk` and in `emptyInk`.
struct ColumnScan {
    int heldColumns = 0;
    int emptyColumns = 0;
    int heldInk = 0;
    int emptyInk = 0;
    int differing = 0;
    std::string first; // the first pixel that differs
};

ColumnScan scanColumns(const WaveformColumns& row, const std::function<std::optional<bool>(double)>& heldAt,
    const QImage& drawn, const QImage* heldExpected, const QImage& bare, const QImage& heldInk, const QImage& emptyInk)
{
    ColumnScan scan;
    for (int x = row.left; x <= row.right; ++x) {
        const std::optional<bool> held = heldAt(static_cast<double>(x) + 0.5);
        if (!held)
            continue;
        const QImage* expected = *held ? heldExpected : &bare;
        const QImage& inked = *held ? heldInk : emptyInk;
        bool ink = false;
        for (int y = static_cast<int>(row.body.top()) + 1; y < static_cast<int>(row.body.bottom()) - 1; ++y) {
            ink = ink || inked.pixel(x, y) != bare.pixel(x, y);
            if (expected && drawn.pixel(x, y) != expected->pixel(x, y) && scan.differing++ == 0)
                scan.first = std::to_string(x) + "," + std::to_string(y) + (*held ? " (held)" : " (not held)");
        }
        (*held ? scan.heldColumns : scan.emptyColumns) += 1;
        (*held ? scan.heldInk : scan.emptyInk) += ink ? 1 : 0;
    }
    return scan;
}

// The first and last of a row's columns where `drawn` shows sound a quarter
// of the body above its centre, which only the tone's loud part reaches at
// unity gain: where the loud part starts and ends; the row's first column for
// both when it shows nowhere.
std::pair<int, int> loudPart(const QImage& drawn, const QImage& bare, const WaveformColumns& row)
{
    const int loudY = static_cast<int>(row.body.center().y() - row.body.height() / 4);
    std::optional<int> first;
    int last = row.left;
    for (int x = row.left; x <= row.right; ++x)
        if (drawn.pixel(x, loudY) != bare.pixel(x, loudY)) {
            first = first.value_or(x);
            last = x;
        }
    return {first.value_or(row.left), last};
}

// The last frame where loudStartSound rises that far above the line: its
// loud part's last positive peak, just before 0.1 s.
std::int64_t lastLoudFrame()
{
    std::int64_t frame = kClipFrames / 10 - 1;
    while (frame > 0 && !(loudStartSound(frame) > 0.5)) --frame;
    return frame;
}

using WaveformGain = OneClipFixture::Gain;
constexpr WaveformGain waveformGains[] = {
    WaveformGain::unity, WaveformGain::half, WaveformGain::varyingWithAFadeOut, WaveformGain::varyingWithAFadeIn};

// Whether a row's `inked` of `columns` columns show sound enough: each of
// them, flat runs as the centre line, unless a fade's curve and outline,
// drawn over the waveform, may cover some (then half).
bool inkedEnough(int inked, int columns, WaveformGain gain)
{
    const bool fade = gain == WaveformGain::varyingWithAFadeOut || gain == WaveformGain::varyingWithAFadeIn;
    return fade ? 2 * inked >= columns : inked == columns;
}

std::string gainName(WaveformGain gain)
{
    const char* const names[] = {"unity gain", "half gain", "varying gain, a fade-out", "varying gain, a fade-in"};
    return names[static_cast<int>(gain)];
}

// A clip whose media ends early draws every frame the media holds at the
// frame's own time, exactly as the whole file draws it, and nothing where the
// media holds nothing: at every zoom, through every way a row is drawn (the
// whole-essence image at unity gain, the clip image at a constant gain, the
// column strokes of a varying gain, of a fade's outline and of rows too wide
// for an image), also where what the cut file holds would fit the
// whole-essence image and the whole file does not.
TEST(ShortClipWaveform, EachFrameIsDrawnAtItsOwnTimeAndNothingWhereTheMediaEnds)
{
    canvastest::application();
    const OneClipFixture whole(std::nullopt);
    using Gain = OneClipFixture::Gain;
    const std::int64_t cuts[] = {0, kClipFrames / 4, kClipFrames / 2, kClipFrames - 1};
    for (const std::int64_t cut : cuts) {
        const OneClipFixture shortClip(cut);
        for (const WaveformZoom& zoom : waveformZooms) {
            const TimelineViewport viewport = waveformViewport(*whole.opened->document, zoom, cut);
            const TimelineLayout layout = whole.layout(viewport);
            const WaveformColumns row = waveformColumns(*whole.opened->document, layout);
            const double cutX = layout.xPosition(RationalTime(cut, 48000));
            if (&zoom == &imageLimitZoom && cut == kClipFrames / 2) {
                const double pointsPerSecond = layout.contentRect().width() / layout.visibleRange.duration.seconds();
                const auto spp = static_cast<std::int64_t>(std::round(48000 / pointsPerSecond));
                ASSERT_LE((cut + spp - 1) / spp, WaveformPeakStore::maxEssenceBitmapWidth);
                ASSERT_GT((kClipFrames + spp - 1) / spp, WaveformPeakStore::maxEssenceBitmapWidth);
            }
            for (const Gain gain : waveformGains) {
                SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + zoom.name + ", " + gainName(gain));
                const QImage drawn = shortClip.paint(viewport, gain, true);
                const QImage full = whole.paint(viewport, gain, true);
                const QImage bare = whole.paint(viewport, gain, false);
                const ColumnScan scan = scanColumns(
                    row, [cutX](double x) { return std::abs(x - cutX) < 2.5 ? std::nullopt : std::optional(x < cutX); },
                    drawn, &full, bare, full, full);
                EXPECT_EQ(scan.differing, 0) << "first at " << scan.first << "; media ends at x " << cutX;
                // Both sides of the cut are tested where they are in view, and
                // the whole file draws sound on each of them.
                EXPECT_TRUE(inkedEnough(scan.heldInk, scan.heldColumns, gain))
                    << scan.heldInk << " of " << scan.heldColumns << " columns";
                EXPECT_TRUE(inkedEnough(scan.emptyInk, scan.emptyColumns, gain))
                    << scan.emptyInk << " of " << scan.emptyColumns << " columns";
                EXPECT_GT(scan.heldColumns + scan.emptyColumns, 8);
                // The loud part ends just before 0.1 s, not where the cut
                // file's frames spread over the clip would put it.
                if (&zoom == &waveformZooms[0] && gain == Gain::unity && cut > kClipFrames / 10) {
                    EXPECT_NEAR(
                        loudPart(drawn, bare, row).second, layout.xPosition(RationalTime(lastLoudFrame(), 48000)), 2);
                }
            }
        }
    }
    // Every path was taken.
    std::lock_guard guard(whole.opened->store->lock);
    EXPECT_GT(whole.opened->store->counters.essenceBitmapRenders, 0);
    EXPECT_GT(whole.opened->store->counters.bitmapRenders, 0);
    EXPECT_GT(whole.opened->store->counters.essenceBitmapOversized, 0);
}

// Positive sound is drawn above a row's centre line, on every path: a +0.95
// pulse in a file otherwise silent shows above the line at every zoom and
// gain, under a fade-in and a fade-out too, and nothing below it.
TEST(ClipWaveform, PositiveSoundIsDrawnAboveTheCentreLineOnEveryPath)
{
    canvastest::application();
    constexpr std::int64_t pulseFrames = kClipFrames / 1000;
    // Under the fade-in's first 0.5 s and the fade-out's last 0.3 s.
    constexpr std::int64_t pulseStarts[] = {kClipFrames * 3 / 10, kClipFrames * 85 / 100};
    const OneClipFixture pulses(std::nullopt, 0, [&](std::int64_t frame) {
        for (const std::int64_t start : pulseStarts)
            if (frame >= start && frame < start + pulseFrames)
                return 0.95 * std::sin(std::numbers::pi * static_cast<double>(frame - start) / pulseFrames);
        return 0.0;
    });
    for (const std::int64_t start : pulseStarts)
        for (const WaveformZoom& zoom : waveformZooms) {
            const TimelineViewport viewport = waveformViewport(*pulses.opened->document, zoom, start);
            const TimelineLayout layout = pulses.layout(viewport);
            const WaveformColumns row = waveformColumns(*pulses.opened->document, layout);
            const int from = std::max(static_cast<int>(layout.xPosition(RationalTime(start, 48000))) - 2, row.left);
            const int to =
                std::min(static_cast<int>(layout.xPosition(RationalTime(start + pulseFrames, 48000))) + 2, row.right);
            ASSERT_LE(from, to);
            const double centre = row.body.center().y();
            for (const WaveformGain gain : waveformGains) {
                SCOPED_TRACE("pulse at " + std::to_string(start) + ", " + zoom.name + ", " + gainName(gain));
                const QImage drawn = pulses.paint(viewport, gain, true);
                const QImage bare = pulses.paint(viewport, gain, false);
                int above = 0;
                int below = 0;
                for (int x = row.left; x <= row.right; ++x)
                    for (int y = static_cast<int>(row.body.top()); y < static_cast<int>(row.body.bottom()); ++y)
                        if (drawn.pixel(x, y) != bare.pixel(x, y)) {
                            above += x >= from && x <= to && y < centre - 2 ? 1 : 0;
                            below += y > centre + 1 ? 1 : 0;
                        }
                EXPECT_GT(above, 0);
                EXPECT_EQ(below, 0);
            }
        }
    // Every path was taken.
    std::lock_guard guard(pulses.opened->store->lock);
    EXPECT_GT(pulses.opened->store->counters.essenceBitmapRenders, 0);
    EXPECT_GT(pulses.opened->store->counters.bitmapRenders, 0);
    EXPECT_GT(pulses.opened->store->counters.essenceBitmapOversized, 0);
}

// Loud columns of a row: the runs of its columns from `left` to `right` where
// `drawn` shows sound an eighth of the body above the centre line, as
// [first, last] pairs.
std::vector<std::pair<int, int>> loudRuns(const QImage& drawn, const QImage& bare, const WaveformColumns& row)
{
    const int loudY = static_cast<int>(row.body.center().y() - row.body.height() / 8);
    std::vector<std::pair<int, int>> runs;
    for (int x = row.left; x <= row.right; ++x) {
        bool loud = false;
        for (int y = static_cast<int>(row.body.top()) + 1; y <= loudY; ++y)
            loud = loud || drawn.pixel(x, y) != bare.pixel(x, y);
        if (!loud)
            continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// Every transient a clip plays is drawn at every zoom, also where the
// whole-essence image is drawn into a row narrower than the part it shows:
// 1 ms pulses, one in every sixth column of that image, the clip's start
// moved by 0 to 5 of its columns so that every column holds one, are drawn
// each where it plays at unity gain (the whole-essence image) as at half gain
// (the clip's image).
TEST(ClipWaveform, EveryShortPulseIsDrawnWhereverTheImageIsNarrowedToTheRow)
{
    canvastest::application();
    constexpr std::int64_t pulseFrames = kClipFrames / 1000;
    const WaveformZoom zooms[] = {{"1.3 s in view", 1.3, false}, {"2.5 s in view", 2.5, false},
        {"6 s in view", 6, false}, {"15 s in view", 15, false}, {"30 s in view", 30, false}};
    for (const WaveformZoom& zoom : zooms) {
        // The image's columns at this zoom, from a layout of any one clip.
        const OneClipFixture probe(std::nullopt);
        const TimelineViewport probeViewport = waveformViewport(*probe.opened->document, zoom, 0);
        const TimelineLayout probeLayout = probe.layout(probeViewport);
        const double pointsPerSecond = probeLayout.contentRect().width() / probeLayout.visibleRange.duration.seconds();
        const auto spp = static_cast<std::int64_t>(std::round(48000 / pointsPerSecond));
        ASSERT_GE(spp, pulseFrames);
        std::vector<std::int64_t> pulseStarts;
        for (std::int64_t column = 1; (column + 1) * spp <= kClipFrames; column += 6)
            pulseStarts.push_back(column * spp + (spp - pulseFrames) / 2);
        const OneClipFixture pulses(std::nullopt, 0, [&](std::int64_t frame) {
            const auto at = std::upper_bound(pulseStarts.begin(), pulseStarts.end(), frame);
            if (at == pulseStarts.begin() || frame >= *(at - 1) + pulseFrames)
                return 0.0;
            return 0.95 * std::sin(std::numbers::pi * (static_cast<double>(frame - *(at - 1)) + 0.5) / pulseFrames);
        });
        const TimelineViewport viewport = waveformViewport(*pulses.opened->document, zoom, 0);
        const TimelineLayout layout = pulses.layout(viewport);
        const WaveformColumns row = waveformColumns(*pulses.opened->document, layout);
        for (std::int64_t shift = 0; shift < 6; ++shift) {
            // The clip starts `shift` columns into its media.
            const std::int64_t lead = -shift * spp;
            const auto x = [&](std::int64_t frame) { return layout.xPosition(RationalTime(frame + lead, 48000)); };
            const auto inView = [&](std::int64_t start) {
                return x(start) > row.left + 3 && x(start + pulseFrames) < row.right - 3;
            };
            ASSERT_GT(std::count_if(pulseStarts.begin(), pulseStarts.end(), inView), 4);
            for (const WaveformGain gain : {WaveformGain::unity, WaveformGain::half}) {
                SCOPED_TRACE(std::string(zoom.name) + ", " + std::to_string(spp) + " frames a column, moved by "
                    + std::to_string(shift) + ", " + gainName(gain));
                WaveformPeakStore::Counters before;
                {
                    std::lock_guard guard(pulses.opened->store->lock);
                    before = pulses.opened->store->counters;
                }
                const QImage drawn = pulses.paint(viewport, gain, true, lead);
                WaveformPeakStore::Counters after;
                {
                    std::lock_guard guard(pulses.opened->store->lock);
                    after = pulses.opened->store->counters;
                }
                // Unity gain draws the whole-essence image, half gain the clip's.
                const std::int64_t essenceImages = after.essenceBitmapHits - before.essenceBitmapHits
                    + after.essenceBitmapMisses - before.essenceBitmapMisses;
                const std::int64_t clipImages =
                    after.bitmapHits - before.bitmapHits + after.bitmapMisses - before.bitmapMisses;
                EXPECT_EQ(essenceImages > 0 && clipImages == 0, gain == WaveformGain::unity);
                EXPECT_EQ(after.essenceBitmapOversized, before.essenceBitmapOversized);
                EXPECT_EQ(clipImages > 0, gain == WaveformGain::half);
                // Loud sound is drawn only where a pulse plays, and each
                // pulse in view is drawn there.
                const auto runs = loudRuns(drawn, pulses.paint(viewport, gain, false, lead), row);
                const auto at = [&](const std::pair<int, int>& run, std::int64_t start) {
                    return run.first + 0.5 > x(start) - 2.5 && run.second + 0.5 < x(start + pulseFrames) + 2.5;
                };
                for (const auto& run : runs) {
                    EXPECT_TRUE(std::any_of(
                        pulseStarts.begin(), pulseStarts.end(), [&](std::int64_t start) { return at(run, start); }))
                        << "loud from x " << run.first << " to " << run.second;
                }
                for (const std::int64_t start : pulseStarts) {
                    if (inView(start)) {
                        EXPECT_TRUE(
                            std::any_of(runs.begin(), runs.end(), [&](const auto& run) { return at(run, start); }))
                            << "the pulse from frame " << start << " at x " << x(start);
                    }
                }
            }
        }
    }
}

// A clip whose span starts before its media's frame 0 plays silence until
// then and the media's frames from there on, each at its own time. It draws
// nothing before the media starts and each frame where the same media
// placed after that much silence in a file of its own draws it: at every
// zoom, through every way a row is drawn, a fade-in's outline among them.
TEST(ShortClipWaveform, EachFrameIsDrawnAtItsOwnTimeAndNothingBeforeTheMediaStarts)
{
    canvastest::application();
    const OneClipFixture whole(std::nullopt);
    struct Row {
        std::int64_t lead; // frames of the clip before the media's frame 0
        std::optional<std::int64_t> cut;
    };
    const Row rows[] = {
        {kClipFrames / 4, std::nullopt}, {kClipFrames / 4, kClipFrames / 2}, {3 * kClipFrames / 4, std::nullopt}};
    for (const Row& row : rows) {
        const std::optional<OneClipFixture> cutClip =
            row.cut ? std::optional<OneClipFixture>(std::in_place, row.cut) : std::nullopt;
        const OneClipFixture& early = cutClip ? *cutClip : whole;
        const OneClipFixture placed(row.cut, row.lead);
        const std::int64_t mediaEnd = std::min(row.lead + row.cut.value_or(kClipFrames), kClipFrames);
        for (const WaveformZoom& zoom : waveformZooms) {
            const TimelineViewport viewport = waveformViewport(*whole.opened->document, zoom, row.lead);
            const TimelineLayout layout = whole.layout(viewport);
            const WaveformColumns columns = waveformColumns(*whole.opened->document, layout);
            const double startX = layout.xPosition(RationalTime(row.lead, 48000));
            const double endX = layout.xPosition(RationalTime(mediaEnd, 48000));
            for (const WaveformGain gain : waveformGains) {
                SCOPED_TRACE("span from " + std::to_string(row.lead) + " frames before the media, "
                    + (row.cut ? "cut at " + std::to_string(*row.cut) : std::string("whole")) + ", " + zoom.name + ", "
                    + gainName(gain));
                const QImage drawn = early.paint(viewport, gain, true, row.lead);
                const QImage there = placed.paint(viewport, gain, true);
                // The media drawn from the clip's start, where it does not play.
                const QImage misplaced = whole.paint(viewport, gain, true);
                const QImage bare = whole.paint(viewport, gain, false);
                const bool mediaEndsInClip = mediaEnd < kClipFrames;
                const ColumnScan scan = scanColumns(
                    columns,
                    [&](double x) -> std::optional<bool> {
                        if (std::abs(x - startX) < 2.5 || (mediaEndsInClip && std::abs(x - endX) < 2.5))
                            return std::nullopt;
                        return startX < x && (!mediaEndsInClip || x < endX);
                    },
                    drawn, nullptr, bare, drawn, misplaced);
                EXPECT_EQ(scan.differing, 0) << "drawn where the media holds nothing, first at " << scan.first
                                             << "; media from x " << startX << " to " << endX;
                // Sound is drawn where the media plays, and drawing the media
                // from the clip's start would put sound where it is not.
                EXPECT_TRUE(inkedEnough(scan.heldInk, scan.heldColumns, gain))
                    << scan.heldInk << " of " << scan.heldColumns << " columns";
                EXPECT_TRUE(inkedEnough(scan.emptyInk, scan.emptyColumns, gain))
                    << scan.emptyInk << " of " << scan.emptyColumns << " columns";
                EXPECT_GE(scan.heldColumns, 1);
                EXPECT_GE(scan.emptyColumns, 1);
                // The loud part starts and ends where it does in the media
                // placed there whole (zoomed in, its first rise shows after
                // the media's first frame).
                if (gain == WaveformGain::unity) {
                    const auto [loudStart, loudEnd] = loudPart(drawn, bare, columns);
                    const auto [wholeStart, wholeEnd] = loudPart(there, bare, columns);
                    EXPECT_NEAR(loudStart, wholeStart, 1);
                    if (!zoom.aroundTheEdge) {
                        EXPECT_NEAR(loudStart, startX, 2);
                        EXPECT_NEAR(loudEnd, wholeEnd, 1);
                        EXPECT_NEAR(loudEnd, layout.xPosition(RationalTime(row.lead + lastLoudFrame(), 48000)), 2);
                    }
                }
            }
        }
    }
    // Every path was taken.
    std::lock_guard guard(whole.opened->store->lock);
    EXPECT_GT(whole.opened->store->counters.essenceBitmapRenders, 0);
    EXPECT_GT(whole.opened->store->counters.bitmapRenders, 0);
    EXPECT_GT(whole.opened->store->counters.essenceBitmapOversized, 0);
}

// The waveform of a clip whose media is of another rate than the session's,
// or whose AAF gives it no usable rate, shows what the engine plays of it:
// each of the session's frames plays one of the media's, unconverted, so
// the media's frame F is drawn at the clip's time F / the session's rate,
// and nothing past where the rendered sound ends. In a 48 kHz session, at
// every zoom and through every way a row is drawn: 96 kHz media described as
// such, whole and cut short; 44.1 kHz media described as such, ending before
// the clip does; a description whose SampleRate is 0/1, over 96 kHz and over
// 48 kHz media, or -1/1 or -48000/1 (which no essence can play at) over 48 kHz
// media.
TEST(OtherRateClipWaveform, EachFrameIsDrawnWhereTheEngineMakesItHeard)
{
    canvastest::application();
    constexpr std::int64_t sessionRate = 48000;
    // Loud pulses (0.95) at these of the media's frames, a quiet tone (0.1)
    // elsewhere: the loud part of a drawing is where a pulse is drawn.
    constexpr std::int64_t pulseFrames = 48;
    constexpr std::int64_t pulseStarts[] = {5000, 17000, 29000, 41000, 53000, 65000, 77000, 89000};
    const FixtureSound pulses = [&](std::int64_t frame) {
        for (const std::int64_t start : pulseStarts)
            if (frame >= start && frame < start + pulseFrames)
                return 0.95 * std::sin(std::numbers::pi * (static_cast<double>(frame - start) + 0.5) / pulseFrames);
        return 0.1 * std::sin(2 * std::numbers::pi * static_cast<double>(frame) / 109);
    };
    struct Row {
        const char* name;
        std::uint32_t mediaRate;
        std::uint32_t describedRate;      // 0: SampleRate 0/1; above 2^31, a negative rate's bits
        std::int64_t frames;              // the media's length, as its header and the AAF declare it
        std::optional<std::int64_t> held; // the file cut short after this many frames
    };
    const Row rows[] = {
        {"96 kHz media described as 96 kHz", 96000, 96000, 96000, std::nullopt},
        {"96 kHz media described as 96 kHz, cut short", 96000, 96000, 96000, 30000},
        {"44.1 kHz media described as 44.1 kHz", 44100, 44100, 44100, std::nullopt},
        {"96 kHz media described as 0/1", 96000, 0, 96000, std::nullopt},
        {"48 kHz media described as 0/1", 48000, 0, 48000, std::nullopt},
        {"48 kHz media described as -1/1", 48000, 4294967295u, 48000, std::nullopt},
        {"48 kHz media described as -48000/1", 48000, static_cast<std::uint32_t>(-48000), 48000, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The clip's track first, then two silent tracks of 48 kHz media,
        // which make the session's rate 48 kHz.
        const auto write = [&](const std::filesystem::path& folder) {
            using Turnover = testsupport::LinkedSourceTurnover;
            Turnover turnover;
            Turnover::Source dialog{"dialog", Turnover::Descriptor::sound, row.frames};
            dialog.describedRate = row.describedRate;
            dialog.file.rate = row.mediaRate;
            dialog.file.heldFrames = row.held;
            turnover.sources = {
                dialog, {"music", Turnover::Descriptor::sound, 4800}, {"effects", Turnover::Descriptor::sound, 4800}};
            turnover.tracks = {{{{0}, kClipFrames}}, {{{1}, 4800}}, {{{2}, 4800}}};
            for (std::size_t i = 0; i < turnover.sources.size(); ++i) {
                std::vector<std::uint8_t> file = turnover.waveFile(i);
                const auto frames = static_cast<std::int64_t>((file.size() - Turnover::soundOffset) / 2);
                writeSound(file, 0, frames, i == 0 ? pulses : FixtureSound([](std::int64_t) { return 0.0; }));
                testsupport::writeBytes(folder / turnover.fileName(i), file);
            }
            testsupport::writeBytes(folder / "Reel 1.aaf", turnover.build());
            return folder / "Reel 1.aaf";
        };
        // What the engine renders of the clip, from a session of its own (the
        // engine retires the files it played): where each pulse is heard and
        // where the sound ends.
        heardtest::HeardClip heard;
        {
            const OneClipFixture played(write);
            const TimelineEssence& essence = played.opened->document->essences.at(0);
            // A rate no essence can play at is left out, as 0/1 is.
            ASSERT_EQ(essence.sampleRateHz.value_or(0), row.describedRate <= 768000 ? row.describedRate : 0);
            heard = heardtest::heardFirstClip(*played.opened->document, played.opened->cache, sessionRate);
        }
        ASSERT_EQ(heard.sessionRateHz, sessionRate);
        ASSERT_EQ(heard.clipFrames, kClipFrames);
        ASSERT_EQ(heard.level.size(), static_cast<std::size_t>(kClipFrames));
        std::vector<std::pair<std::int64_t, std::int64_t>> heardPulses; // [first, end) of the clip's frames
        for (std::int64_t k = 0; k < kClipFrames; ++k)
            if (heard.level[static_cast<std::size_t>(k)] > 0.2f) {
                if (heardPulses.empty() || heardPulses.back().second != k)
                    heardPulses.emplace_back(k, k);
                heardPulses.back().second = k + 1;
            }
        ASSERT_GE(heardPulses.size(), 2u);

        OneClipFixture clip(write);
        clip.sessionRateHz = sessionRate;
        const TimelineDocument& document = *clip.opened->document;
        for (const WaveformZoom& zoom : waveformZooms) {
            const TimelineViewport viewport = waveformViewport(document, zoom, heard.heardFrames);
            const TimelineLayout layout = clip.layout(viewport);
            const WaveformColumns columns = waveformColumns(document, layout);
            const auto x = [&layout](std::int64_t frame) { return layout.xPosition(RationalTime(frame, sessionRate)); };
            const double endX = x(heard.heardFrames);
            for (const WaveformGain gain : waveformGains) {
                SCOPED_TRACE(std::string(zoom.name) + ", " + gainName(gain));
                const QImage drawn = clip.paint(viewport, gain, true);
                const QImage bare = clip.paint(viewport, gain, false);
                // Not told the session's rate, the canvas takes the one the
                // engine chooses.
                if (&zoom == &waveformZooms[0]) {
                    clip.sessionRateHz = 0;
                    EXPECT_EQ(clip.paint(viewport, gain, true), drawn);
                    clip.sessionRateHz = sessionRate;
                }
                // Sound is drawn up to where the rendered sound ends, and
                // nothing after.
                const ColumnScan scan = scanColumns(
                    columns,
                    [endX](double at) { return std::abs(at - endX) < 2.5 ? std::nullopt : std::optional(at < endX); },
                    drawn, nullptr, bare, drawn, drawn);
                EXPECT_EQ(scan.emptyInk, 0) << "drawn past where the sound ends, at x " << endX;
                EXPECT_TRUE(inkedEnough(scan.heldInk, scan.heldColumns, gain))
                    << scan.heldInk << " of " << scan.heldColumns << " columns; the sound ends at x " << endX;
                EXPECT_GT(scan.heldColumns + scan.emptyColumns, 8);
                // Loud sound is drawn only where a pulse is heard, and every
                // pulse heard in view is drawn, at every gain (a fade may take
                // a pulse below the loud line: under one, not checked).
                std::vector<bool> shown(heardPulses.size(), false);
                int misplaced = 0;
                for (const auto& [first, last] : loudRuns(drawn, bare, columns))
                    for (int column = first; column <= last; ++column) {
                        bool heardThere = false;
                        for (std::size_t p = 0; p < heardPulses.size(); ++p)
                            if (column + 0.5 > x(heardPulses[p].first) - 2.5
                                && column + 0.5 < x(heardPulses[p].second) + 2.5)
                                heardThere = shown[p] = true;
                        misplaced += heardThere ? 0 : 1;
                    }
                EXPECT_EQ(misplaced, 0) << "loud columns where no pulse is heard";
                // The fade-in covers the clip's first 0.5 s, the fade-out its last 0.3 s.
                const bool fadeOut = gain == WaveformGain::varyingWithAFadeOut;
                const bool faded = fadeOut || gain == WaveformGain::varyingWithAFadeIn;
                const double fadeStart = fadeOut ? x(kClipFrames * 7 / 10) : x(0);
                const double fadeEnd = fadeOut ? x(kClipFrames) : x(kClipFrames / 2);
                for (std::size_t p = 0; p < heardPulses.size(); ++p) {
                    const bool underFade =
                        faded && x(heardPulses[p].second) + 2.5 > fadeStart && x(heardPulses[p].first) - 2.5 < fadeEnd;
                    if (!underFade && x(heardPulses[p].first) > columns.left + 3
                        && x(heardPulses[p].second) < columns.right - 3) {
                        EXPECT_TRUE(shown[p]) << "the pulse heard from frame " << heardPulses[p].first;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace turnvale
