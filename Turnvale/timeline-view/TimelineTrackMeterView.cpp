/*
 * Draws the track peak meters and animates them while playback runs. Each tick drains one peak per
 * meter slot, advances that slot's ballistics and copies the results into the display and peak
 * arrays; painting only reads those arrays, by the slot numbers that barRects assigns. A repaint
 * is requested only when a value changed. The layout is cached and rebuilt after a change of
 * document, height scale, video lane or widget size.
 */
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/timeline-view/MeterBar.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

QColor rgbF(double r, double g, double b)
{
    QColor c;
    c.setRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1.0f);
    return c;
}

} // namespace

const std::array<QColor, 3>& meterSegmentColors()
{
    static const std::array<QColor, 3> colours{rgbF(0.16, 0.42, 0.24), rgbF(0.38, 0.76, 0.44), rgbF(0.93, 0.55, 0.14)};
    return colours;
}

QColor meterClipColor() { return rgbF(0.92, 0.24, 0.22); }
QColor meterTroughColor(bool dark) { return whiteLevel(dark ? 0.07 : 0.66); }
QColor meterOutlineColor(bool dark) { return whiteLevel(0, dark ? 0.6 : 0.28); }
QColor meterTopEdgeColor(bool dark) { return whiteLevel(0, dark ? 0.55 : 0.24); }
QColor meterBottomEdgeColor(bool dark) { return whiteLevel(1, dark ? 0.10 : 0.55); }
QColor meterPeakHoldColor() { return whiteLevel(0.96); }

// The stops go through the same meterDeflection curve as the bar's height, so a colour change sits
// at the level it stands for. They must stay in ascending order. The upper boundary blends over
// 2.5 dB on both sides, while the lower one ramps all the way from the floor.
std::vector<MeterGradientStop> meterGradientStops()
{
    constexpr double lower = -18;
    constexpr double upper = -6;
    constexpr double blend = 2.5;
    return {{0, 0}, {meterDeflection(lower + blend), 1}, {meterDeflection(upper - blend), 1},
        {meterDeflection(upper + blend), 2}, {1, 2}};
}

QLinearGradient makeMeterGradient(const QPointF& from, const QPointF& to)
{
    QLinearGradient gradient(from, to);
    for (const MeterGradientStop& stop : meterGradientStops())
        gradient.setColorAt(stop.location, meterSegmentColors()[static_cast<std::size_t>(stop.colourIndex)]);
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

void drawTrackMeterBar(QPainter& painter, const QRectF& rect, double displayDB, double peakDB, bool dark)
{
    static const auto segments = [] {
        std::array<QColor, 3> colours;
        for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = meterSegmentColors()[i];
        return colours;
    }();
    const MeterBarLook look{true, meterTroughColor(dark), meterOutlineColor(dark), meterTopEdgeColor(dark),
        meterBottomEdgeColor(dark), meterPeakHoldColor(), meterClipColor(), segments};
    MeterBarState state;
    // Height is the deflection times the bar's height, measured up from the bottom: a deflection
    // of 0.5 on an 80-pixel bar fills the lower 40. Half a pixel or less is not drawn.
    const double fill = meterDeflection(displayDB) * rect.height();
    if (fill > 0.5)
        state.fill = QRectF(rect.left(), rect.bottom() - fill, rect.width(), fill);
    if (peakDB > MeterBallistics::floorDB) {
        // The two clamps keep the 1.5-pixel tick inside the bar: a full-scale peak sits at the top
        // edge, a peak just above the floor rests on the bottom one.
        double y = std::max(rect.top(), rect.bottom() - meterDeflection(peakDB) * rect.height());
        y = std::min(y, rect.bottom() - 1.5);
        state.tick = QRectF(rect.left(), y, rect.width(), 1.5);
    }
    // Follows the held peak, not the current level, so the band stays lit until the hold falls
    // below 0 dB.
    state.clipBand = peakDB >= 0;
    drawMeterBar(painter, rect, state, look);
}

TimelineTrackMeterView::TimelineTrackMeterView(
    QWidget* parent, std::unique_ptr<OverlayTicker> ticker, std::function<std::uint64_t()> uptimeNanos)
    : QWidget(parent),
      ticker_(ticker ? std::move(ticker) : std::make_unique<QtOverlayTicker>()),
      uptimeNanos_(uptimeNanos ? std::move(uptimeNanos) : std::function<std::uint64_t()>([] {
          return static_cast<std::uint64_t>(steadyNanos());
      }))
{
    // Clicks pass through to the widgets beneath, and whatever is not painted here lets them show
    // through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    dark_ = isDarkAppearance();
}

// The flag is cleared before the ticker stops, so a callback that still arrives returns without
// touching the view.
TimelineTrackMeterView::~TimelineTrackMeterView()
{
    *alive_ = false;
    ticker_->stop();
}

void TimelineTrackMeterView::setDocument(std::shared_ptr<const TimelineDocument> document)
{
    document_ = std::move(document);
    cachedLayout_.reset();
    update();
}

void TimelineTrackMeterView::setTrackHeightScale(double scale)
{
    if (scale == trackHeightScale_)
        return;
    trackHeightScale_ = scale;
    cachedLayout_.reset();
    update();
}

void TimelineTrackMeterView::setVideoLanePresent(bool present)
{
    if (present == videoLanePresent_)
        return;
    videoLanePresent_ = present;
    cachedLayout_.reset();
    update();
}

void TimelineTrackMeterView::setAnimating(bool animating)
{
    if (animating == isAnimating_)
        return;
    isAnimating_ = animating;
    updateAnimationState();
}

void TimelineTrackMeterView::setDarkAppearance(bool dark)
{
    dark_ = dark;
    update();
}

void TimelineTrackMeterView::updateAnimationState()
{
    if (isAnimating_) {
        startTimer();
        return;
    }
    stopTimer();
    // Stopping drops the bars to the floor at once instead of letting them decay. The arrays keep
    // their size.
    for (std::size_t i = 0; i < ballistics_.size(); ++i) {
        ballistics_[i] = MeterBallistics{};
        displayDB_[i] = MeterBallistics::floorDB;
        peakDB_[i] = MeterBallistics::floorDB;
    }
    lastTickNanos_ = 0;
    update();
}

void TimelineTrackMeterView::startTimer()
{
    if (ticker_->isRunning())
        return;
    // Zero marks that there is no earlier tick, so the idle time before a start is not counted as
    // elapsed time. A ticker already running returns above and keeps its timing.
    lastTickNanos_ = 0;
    std::weak_ptr<bool> alive = alive_;
    ticker_->start([this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            tick();
    });
}

void TimelineTrackMeterView::stopTimer() { ticker_->stop(); }

// The three arrays grow together, since tick uses one index for all of them.
void TimelineTrackMeterView::ensureBallistics(std::size_t count)
{
    while (ballistics_.size() < count) {
        ballistics_.push_back(MeterBallistics{});
        displayDB_.push_back(MeterBallistics::floorDB);
        peakDB_.push_back(MeterBallistics::floorDB);
    }
}

void TimelineTrackMeterView::tick()
{
    if (!drain_)
        return;
    const std::vector<float> peaks = drain_();
    ensureBallistics(peaks.size());
    // Returning before the clock is read leaves the last tick time alone, so the next tick with
    // peaks measures from the last one that had any.
    if (peaks.empty())
        return;
    const std::uint64_t now = uptimeNanos_();
    // The first tick assumes 1/60 s. Later ones use the measured time, capped so that a 2 s stall
    // advances the meters by only 0.1 s.
    double dt = 1.0 / 60;
    if (lastTickNanos_ != 0)
        dt = std::min(static_cast<double>(now - lastTickNanos_) / 1e9, 0.1);
    lastTickNanos_ = now;
    bool moved = false;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        ballistics_[i].update(peaks[i], dt);
        // Must compare before the two copies below, which would otherwise hide every change.
        moved = moved || displayDB_[i] != ballistics_[i].displayDB || peakDB_[i] != ballistics_[i].peakHoldDB;
        displayDB_[i] = ballistics_[i].displayDB;
        peakDB_[i] = ballistics_[i].peakHoldDB;
    }
    // Only the meter column, as the standard layout places it, and only when a
    // bar moved: settled meters over silence cost no drawing.
    if (!moved)
        return;
    const QRect visible = visibleRegion().boundingRect();
    update(QRect(208, visible.y(), 16, visible.height()));
}

// The returned reference holds only until a setter drops the cache or a resize rebuilds it. The
// layout carries a raw document pointer, which document_ keeps alive.
const TimelineLayout& TimelineTrackMeterView::layout()
{
    const QRectF bounds(0, 0, width(), height());
    if (!cachedLayout_ || cachedLayout_->first != bounds) {
        TimelineLayout built;
        built.document = document_.get();
        built.bounds = bounds;
        built.visibleRange = timelineFullRange(document_.get());
        built.configuration = TimelineLayoutConfiguration::standard(trackHeightScale_);
        built.videoLanePresent = videoLanePresent_;
        cachedLayout_.emplace(bounds, built);
    }
    cachedLayout_->second.document = document_.get();
    return cachedLayout_->second;
}

std::vector<std::pair<QRectF, std::size_t>> TimelineTrackMeterView::barRects(
    const TimelineLayout& layout, const TimelineTrack& track) const
{
    const auto& c = layout.configuration;
    const QRectF lane = layout.laneRect(track.index);
    // The bar ends 8 pixels short of the column's right edge and is inset 6 pixels at top and
    // bottom: a 60-pixel lane gives a 48-pixel bar, and a 10-pixel lane gives 1 instead of a
    // negative height.
    const QRectF bar(layout.bounds.left() + c.leftColumnWidth - 8 - c.trackMeterLaneWidth, lane.top() + 6,
        c.trackMeterLaneWidth, std::max(lane.height() - 12, 1.0));
    // Two slots are set aside per source index, even for mono, so the drained peaks must follow
    // the same order: index 3 owns slots 6 and 7, and a mono track reads only 6. The track's own
    // index stands in when there is no source index, and negatives count as 0.
    const std::int64_t k = std::max<std::int64_t>(track.sourceIndex.value_or(track.index), 0);
    const auto slot = static_cast<std::size_t>(2 * k);
    if (track.channelCount >= 2) {
        // One pixel separates the pair: a 9-pixel lane gives two bars of 4.
        const double w = (bar.width() - 1) / 2;
        return {{QRectF(bar.left(), bar.top(), w, bar.height()), slot},
            {QRectF(bar.left() + w + 1, bar.top(), w, bar.height()), slot + 1}};
    }
    return {{bar, slot}};
}

void TimelineTrackMeterView::paintMeters(QPainter& painter, const QRectF& dirty)
{
    if (!document_ || document_->tracks.empty())
        return;
    const TimelineLayout& current = layout();
    const TrackIndexRange range = current.visibleTrackRange(dirty);
    if (range.isEmpty())
        return;
    // Slots without a value yet, as before the first tick, read as the floor and draw an empty
    // bar.
    const auto valueAt = [](const std::vector<double>& values, std::size_t slot) {
        return slot < values.size() ? values[slot] : MeterBallistics::floorDB;
    };
    for (const TimelineTrack& track : document_->tracks) {
        // The range's upper end is exclusive.
        if (track.index < range.lower || track.index >= range.upper)
            continue;
        for (const auto& [rect, slot] : barRects(current, track))
            if (rect.adjusted(-1, -1, 1, 1).intersects(dirty))
                drawTrackMeterBar(painter, rect, valueAt(displayDB_, slot), valueAt(peakDB_, slot), dark_);
    }
}

void TimelineTrackMeterView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    paintMeters(painter, QRectF(event->rect()));
}

} // namespace turnvale
