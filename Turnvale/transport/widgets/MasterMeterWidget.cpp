#include "Turnvale/transport/widgets/MasterMeterWidget.h"

#include "Turnvale/timeline-view/MeterBar.h"
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"
#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QPainter>
#include <array>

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
    std::array<QColor, 3> segments;
    for (std::size_t i = 0; i < segments.size(); ++i) segments[i] = toQColor(meter_palette::segmentColors[i]);
    const MeterBarLook look{false, toQColor(meter_palette::trough, appearance),
        toQColor(meter_palette::outline, appearance), toQColor(meter_palette::topEdge, appearance),
        toQColor(meter_palette::bottomEdge, appearance), toQColor(meter_palette::peakHold, appearance),
        toQColor(meter_palette::clip, appearance), segments};
    const MasterMeterBarGeometry g = masterMeterBarGeometry(rect.left(), rect.width(), displayDB, peakDB);
    MeterBarState state;
    if (g.fillWidth > 0)
        state.fill = QRectF(rect.left(), rect.top(), g.fillWidth, rect.height());
    if (g.peakTickX)
        state.tick = QRectF(*g.peakTickX, rect.top(), 1.5, rect.height());
    state.clipBand = g.clipBand;
    drawMeterBar(painter, rect, state, look);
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
