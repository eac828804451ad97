#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-view/MeterBallistics.h"
#include "Turnvale/timeline-view/OverlayTicker.h"
#include "Turnvale/timeline-view/TimelineLayout.h"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace turnvale {

// The meter style shared by the track meters and the master meter.
struct MeterGradientStop {
    double location = 0;  // 0 to 1 along the meter
    int colourIndex = 0;  // into meterSegmentColors()
    bool operator==(const MeterGradientStop&) const = default;
};

const std::array<QColor, 3>& meterSegmentColors();
QColor meterClipColor();
QColor meterTroughColor(bool dark);
QColor meterOutlineColor(bool dark);
QColor meterTopEdgeColor(bool dark);
QColor meterBottomEdgeColor(bool dark);
QColor meterPeakHoldColor();

// The five stops: floor to -15.5 dB dark green into green, green to -8.5 dB,
// green into orange up to -3.5 dB, orange above.
std::vector<MeterGradientStop> meterGradientStops();
// The meter gradient from `from` (the quiet end) to `to`.
QLinearGradient makeMeterGradient(const QPointF& from, const QPointF& to);

// One vertical bar filling upward from its bottom edge.
void drawTrackMeterBar(QPainter& painter, const QRectF& rect, double displayDB, double peakDB, bool dark);

// The per-track peak meters in the header column, over the canvas's whole
// bounds. Never takes clicks; ticks at 1/60 s while playback runs. Main thread.
class TimelineTrackMeterView : public QWidget {
public:
    using Drain = std::function<std::vector<float>()>;

    // `ticker` drives the 1/60 s tick (a Qt timer when none); `uptimeNanos`
    // reads the monotonic clock.
    explicit TimelineTrackMeterView(QWidget* parent = nullptr, std::unique_ptr<OverlayTicker> ticker = nullptr,
        std::function<std::uint64_t()> uptimeNanos = nullptr);
    ~TimelineTrackMeterView() override;

    void setDocument(std::shared_ptr<const TimelineDocument> document);
    void setTrackHeightScale(double scale);
    void setVideoLanePresent(bool present);
    void setDrain(Drain drain) { drain_ = std::move(drain); }
    void setAnimating(bool animating);
    void setDarkAppearance(bool dark);

    bool isAnimating() const { return isAnimating_; }
    const std::vector<MeterBallistics>& ballistics() const { return ballistics_; }
    const std::vector<double>& displayDB() const { return displayDB_; }
    const std::vector<double>& peakDB() const { return peakDB_; }
    std::uint64_t lastTickNanos() const { return lastTickNanos_; }

    void tick();
    void ensureBallistics(std::size_t count);
    // The bars of one track with their meter slots (one, or two side by side
    // for a stereo track).
    std::vector<std::pair<QRectF, std::size_t>> barRects(const TimelineLayout& layout, const TimelineTrack& track) const;
    // Paints the tracks meeting `dirty` (as paintEvent does).
    void paintMeters(QPainter& painter, const QRectF& dirty);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAnimationState();
    void startTimer();
    void stopTimer();
    const TimelineLayout& layout();

    std::shared_ptr<const TimelineDocument> document_;
    double trackHeightScale_ = 1;
    bool videoLanePresent_ = false;
    Drain drain_;
    bool isAnimating_ = false;
    std::vector<MeterBallistics> ballistics_;
    std::vector<double> displayDB_;
    std::vector<double> peakDB_;
    std::optional<std::pair<QRectF, TimelineLayout>> cachedLayout_;
    std::uint64_t lastTickNanos_ = 0;
    bool dark_ = true;
    std::unique_ptr<OverlayTicker> ticker_;
    std::function<std::uint64_t()> uptimeNanos_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace turnvale
