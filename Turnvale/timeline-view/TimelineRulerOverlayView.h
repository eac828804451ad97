#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-view/CachedLayer.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineOverlayView.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace turnvale {

// The 9-point semibold caption of a header-column band, centred in `rect`
// ("TIMELINE", "MARKERS").
void drawHeaderColumnLabel(QPainter& painter, const QString& text, const QRectF& rect, bool dark);

// The time ruler along the top of the timeline: background, the "TIMELINE"
// caption, separators, ticks and labels. Never takes clicks. Main thread.
class TimelineRulerOverlayView : public TimelineOverlayView {
public:
    struct Tick {
        double x = 0; // on a half point
        double length = 0;
        TimelineRulerMark::Style style = TimelineRulerMark::Style::micro;
    };
    struct Label {
        QRectF rect;
        std::string text;
        bool bold = false;
        double tickX = 0; // the tick it names
    };
    // The least room between two labels; the first one drawn keeps its place
    // and a later one closer than this gives way.
    static constexpr double labelClearance = 6;
    // What drawTicks draws, computed apart so that tests read it.
    struct TickDrawing {
        double baselineY = 0;
        std::vector<Tick> ticks;
        std::vector<Label> labels;
    };

    explicit TimelineRulerOverlayView(QWidget* parent = nullptr);

    TickDrawing tickDrawing(const TimelineLayout& layout) const;
    void paintOverlay(QPainter& painter) const;

    static QFont labelFont(bool bold);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void inputsChanged() override;

    CachedLayer cache_;
};

} // namespace turnvale
