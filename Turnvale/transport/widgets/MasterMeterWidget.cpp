/*
 * Shows the master level as two bars, using the driver's calls to apply as its clock and ignoring
 * the texts they carry. While playing, each such call runs the drain through the model, and a
 * repaint is requested only if the lanes changed. The class's own update hides QWidget::update, so
 * repaints name the base class.
 */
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
    , driver_(driver)
    , now_([] { return MasterMeterModel::Clock::now(); })
{
    // Two bars of 7 with a gap of 2 make the height of 16; paintEvent places them at 0 and 9 by
    // fixed numbers.
    setFixedSize(294, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(QStringLiteral("Master output level — peak, left over right"));
    if (driver)
        driver->registerTarget(this, this);
}

MasterMeterWidget::~MasterMeterWidget()
{
    if (auto driver = driver_.lock())
        driver->unregisterTarget(this);
}

void MasterMeterWidget::update(MasterMeterDrain drain, bool isPlaying)
{
    drain_ = std::move(drain);
    // Must be worked out before isPlaying_ is overwritten. On the change from playing to stopped
    // the lanes go back to the floor here, because apply returns early from then on and the bars
    // would stay at their last level.
    const bool stopped = isPlaying_ && !isPlaying;
    isPlaying_ = isPlaying;
    if (stopped) {
        model_.reset();
        lanes_ = {};
        ++repaints_;
        QWidget::update();
    }
}

void MasterMeterWidget::apply(const std::optional<TransportCounterTexts>&)
{
    if (!isPlaying_ || !drain_)
        return;
    // The model has to run before the comparison, since its levels depend on time as well as on
    // the drained peaks.
    const MasterMeterModel::Lanes lanes = model_.update(now_(), drain_);
    if (lanes == lanes_)
        return;
    lanes_ = lanes;
    ++repaints_;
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
    // A fill width of 0 means too thin to draw, so the fill is left unset; the same goes for a
    // tick without a peak.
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
    drawMasterMeterBar(painter, QRectF(0, 0, width(), 7), lanes_.left.displayDB, lanes_.left.peakDB, appearance);
    drawMasterMeterBar(painter, QRectF(0, 9, width(), 7), lanes_.right.displayDB, lanes_.right.peakDB, appearance);
}

} // namespace turnvale
