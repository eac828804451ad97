#include "Turnvale/transport/widgets/MasterMeterWidget.h"

#include "Turnvale/timeline-view/TimelineTrackMeterView.h"
#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace turnvale {

MasterMeterWidget::MasterMeterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent)
    , m_driver(driver)
    , m_now([] { return MasterMeterModel::Clock::now(); })
{
    setFixedSize(294, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(QStringLiteral("Master output level — peak, left over right"));
    if (driver)
        driver->registerTarget(this, this);
}

MasterMeterWidget::~MasterMeterWidget()
{
    if (auto driver = m_driver.lock())
        driver->unregisterTarget(this);
}

void MasterMeterWidget::update(MasterMeterDrain drain, bool isPlaying)
{
    m_drain = std::move(drain);
    const bool stopped = m_isPlaying && !isPlaying;
    m_isPlaying = isPlaying;
    if (stopped) {
        m_model.reset();
        m_lanes = {};
        ++m_repaints;
        QWidget::update();
    }
}

void MasterMeterWidget::apply(const std::optional<TransportCounterTexts>&)
{
    if (!m_isPlaying || !m_drain)
        return;
    const MasterMeterModel::Lanes lanes = m_model.update(m_now(), m_drain);
    if (lanes == m_lanes)
        return;
    m_lanes = lanes;
    ++m_repaints;
    QWidget::update();
}

void drawMasterMeterBar(QPainter& painter, const QRectF& rect, double displayDB, double peakDB, Appearance appearance)
{
    const double r = std::min(rect.height() * 0.5, 3.0);
    const QPainterPath shape = roundedPath(rect, {r, r, r, r});
    painter.fillPath(shape, toQColor(meter_palette::trough, appearance));

    const MasterMeterBarGeometry g = masterMeterBarGeometry(rect.left(), rect.width(), displayDB, peakDB);
    painter.save();
    painter.setClipPath(shape);
    if (g.fillWidth > 0) {
        // The gradient spans the whole bar so each colour keeps its level.
        QLinearGradient gradient(QPointF(rect.left(), rect.center().y()), QPointF(rect.right(), rect.center().y()));
        for (const MeterGradientStop& stop : meterGradientStops())
            gradient.setColorAt(stop.location, toQColor(meter_palette::segmentColors[std::size_t(stop.colourIndex)]));
        painter.fillRect(QRectF(rect.left(), rect.top(), g.fillWidth, rect.height()), gradient);
    }
    painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1.5), toQColor(meter_palette::topEdge, appearance));
    painter.fillRect(
        QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), toQColor(meter_palette::bottomEdge, appearance));
    if (g.peakTickX)
        painter.fillRect(QRectF(*g.peakTickX, rect.top(), 1.5, rect.height()), toQColor(meter_palette::peakHold, appearance));
    if (g.clipBand)
        painter.fillRect(QRectF(rect.right() - 6, rect.top(), 6, rect.height()), toQColor(meter_palette::clip, appearance));
    painter.restore();
    painter.strokePath(shape, QPen(toQColor(meter_palette::outline, appearance), 1));
}

void MasterMeterWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(*this);
    drawMasterMeterBar(painter, QRectF(0, 0, width(), 7), m_lanes.left.displayDB, m_lanes.left.peakDB, appearance);
    drawMasterMeterBar(painter, QRectF(0, 9, width(), 7), m_lanes.right.displayDB, m_lanes.right.peakDB, appearance);
}

} // namespace turnvale
