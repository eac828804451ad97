/*
 * Paints a small chip that tells how far a waveform run has come. Signals from the service lead to
 * refresh(), which reads both counts anew, sets visibility and texts, and starts the animations
 * when the running state flips. The fade drives opacity_ and the pulse drives pulsePhase_; their
 * new values schedule repaints, and paintEvent() combines both with the counts. A service that is
 * missing or destroyed reads as counts of 0.
 */
#include "Turnvale/staging/WaveformProgressChip.h"

#include "Turnvale/staging/WaveformComputeService.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace turnvale {

namespace {

constexpr int iconSize = 12;
constexpr int spacing = 6;
constexpr int paddingX = 8;
constexpr int paddingY = 4;
constexpr double cornerRadius = 5;

QString count(std::int64_t value)
{
    return QString::number(static_cast<qlonglong>(value));
}

// Used both to measure in sizeHint() and to draw in paintEvent(); if the two differed, the text
// could be cut off.
QFont chipFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    return font;
}

// A small waveform glyph drawn with paths, the same under every icon theme.
void drawWaveformIcon(QPainter& painter, const QRectF& box, const QColor& colour)
{
    static constexpr double heights[] = {0.35, 0.7, 1.0, 0.55, 0.85, 0.4};
    QPen pen(colour);
    pen.setWidthF(1.4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double step = box.width() / 6.0;
    for (int i = 0; i < 6; ++i) {
        // In a 12 px box the step is 2, so the bars stand at 1, 3, 5, 7, 9 and 11 px; the 0.7 bar
        // reaches 4.2 px above and below the centre.
        const double x = box.left() + step * (i + 0.5);
        const double half = box.height() * heights[i] / 2.0;
        painter.drawLine(QPointF(x, box.center().y() - half), QPointF(x, box.center().y() + half));
    }
}

} // namespace

WaveformProgressChip::WaveformProgressChip(WaveformComputeService* service, QWidget* parent)
    : QWidget(parent), service_(service)
{
    setAttribute(Qt::WA_TranslucentBackground);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(500);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
    pulseAnimation_ = new QVariantAnimation(this);
    connect(pulseAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulsePhase_ = value.toDouble();
        update();
    });
    if (service_) {
        connect(service_, &WaveformComputeService::completedEssenceCountChanged, this, [this] { refresh(); });
        connect(service_, &WaveformComputeService::totalEssenceCountChanged, this, [this] { refresh(); });
    }
    refresh();
}

QString WaveformProgressChip::label(std::int64_t completed, std::int64_t total)
{
    return QStringLiteral("Generating waveforms\u2026 ") + count(completed) + QStringLiteral(" / ") + count(total);
}

QString WaveformProgressChip::helpText(std::int64_t completed, std::int64_t total)
{
    return count(completed) + QStringLiteral(" of ") + count(total)
        + QStringLiteral(" essences processed. Waveforms appear as each finishes.");
}

QString WaveformProgressChip::accessibilityLabel(std::int64_t completed, std::int64_t total)
{
    return QStringLiteral("Generating waveforms, ") + count(completed) + QStringLiteral(" of ") + count(total)
        + QStringLiteral(" essences processed.");
}

QSize WaveformProgressChip::sizeHint() const
{
    const std::int64_t completed = service_ ? service_->completedEssenceCount() : 0;
    const std::int64_t total = service_ ? service_->totalEssenceCount() : 0;
    const QFontMetrics metrics(chipFont());
    const int textWidth = metrics.horizontalAdvance(label(completed, total));
    return {paddingX * 2 + iconSize + spacing + textWidth, paddingY * 2 + std::max(iconSize, metrics.height())};
}

void WaveformProgressChip::refresh()
{
    const std::int64_t completed = service_ ? service_->completedEssenceCount() : 0;
    const std::int64_t total = service_ ? service_->totalEssenceCount() : 0;
    // With 3 of 10 the chip is shown and running; with 10 of 10 it stays shown but no longer runs,
    // so it can fade out; a total of 0 hides it at once.
    const bool visible = total > 0;
    const bool running = visible && completed < total;
    // Absent while there is no run: hidden widgets take no room in layouts.
    setVisible(visible);
    setToolTip(visible ? helpText(completed, total) : QString());
    setAccessibleName(visible ? accessibilityLabel(completed, total) : QString());
    // The width follows the digits: going from 9 to 10 widens the text, so layouts must ask for
    // sizeHint() again.
    updateGeometry();
    if (running != running_) {
        running_ = running;
        fade_->stop();
        // Starts from the current opacity: a run that begins again while the chip is at 0.4 fades
        // from 0.4 to 1 without a jump.
        fade_->setStartValue(opacity_);
        fade_->setEndValue(running ? 1.0 : 0.0);
        fade_->start();
        updatePulse(running);
    } else if (running && opacity_ < 1.0 && fade_->state() != QAbstractAnimation::Running) {
        // No fade is started while the running state stays the same, so a value left below 1 would
        // otherwise persist.
        opacity_ = 1.0;
    }
    update();
}

// Restarts the pulse for the current state on each show. When refresh() causes the show, running_
// may still hold the previous state; the comparison later in refresh() then starts the right
// pulse.
void WaveformProgressChip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updatePulse(running_);
}

// Both branches set up the same animation object, so each sets its own duration, keys, easing and
// loop count. A loop count of -1 left from a run would repeat the settling to 0 forever.
void WaveformProgressChip::updatePulse(bool running)
{
    pulseAnimation_->stop();
    if (running) {
        pulse_ = true;
        // Swings between the two glow values and back, forever.
        pulseAnimation_->setDuration(2 * 1150);
        // The first key is the phase at this moment, so the glow does not jump when the pulse
        // starts.
        pulseAnimation_->setKeyValueAt(0.0, pulsePhase_);
        pulseAnimation_->setKeyValueAt(0.5, 1.0);
        pulseAnimation_->setKeyValueAt(1.0, 0.0);
        pulseAnimation_->setEasingCurve(QEasingCurve::InOutSine);
        pulseAnimation_->setLoopCount(-1);
    } else {
        pulse_ = false;
        pulseAnimation_->setDuration(400);
        // Drops the key at 0.5 left from a run; with it the phase would rise to 1 again on its way
        // down to 0.
        pulseAnimation_->setKeyValues({});
        pulseAnimation_->setStartValue(pulsePhase_);
        pulseAnimation_->setEndValue(0.0);
        pulseAnimation_->setEasingCurve(QEasingCurve::OutCubic);
        pulseAnimation_->setLoopCount(1);
    }
    pulseAnimation_->start();
}

void WaveformProgressChip::paintEvent(QPaintEvent*)
{
    if (opacity_ <= 0.0 || !service_)
        return;
    const std::int64_t completed = service_->completedEssenceCount();
    const std::int64_t total = service_->totalEssenceCount();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);

    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QRectF chip = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(chip, cornerRadius, cornerRadius);

    if (running_) {
        // Glow: opacity 0.16 .. 0.5, radius 3 .. 6 px with the pulse.
        const double glowOpacity = 0.16 + (0.5 - 0.16) * pulsePhase_;
        const double radius = 3 + 3 * pulsePhase_;
        // Strokes are centred on the outline, so a pen of ring * 2 reaches ring pixels to each
        // side. At phase 0 the widths are 6, 4 and 2 px, each at alpha 0.16 / 3, and overlap to
        // about 0.15 at the outline.
        for (int ring = static_cast<int>(radius); ring >= 1; --ring) {
            QColor glow = accent;
            glow.setAlphaF(static_cast<float>(glowOpacity / radius));
            QPen pen(glow);
            pen.setWidthF(ring * 2.0);
            painter.setPen(pen);
            painter.drawPath(shape);
        }
    }
    QColor fill = secondary;
    fill.setAlphaF(0.08f);
    painter.fillPath(shape, fill);
    QColor border = running_ ? accent : secondary;
    // Halfway through the pulse the running border has alpha 0.25 + 0.30 * 0.5 = 0.40.
    border.setAlphaF(static_cast<float>(running_ ? 0.25 + (0.55 - 0.25) * pulsePhase_ : 0.18));
    QPen borderPen(border);
    borderPen.setWidthF(0.5);
    painter.setPen(borderPen);
    painter.drawPath(shape);

    const QRectF icon(paddingX, (height() - iconSize) / 2.0, iconSize, iconSize);
    drawWaveformIcon(painter, icon, running_ ? accent : secondary);
    painter.setFont(chipFont());
    painter.setPen(secondary);
    painter.drawText(QRectF(paddingX + iconSize + spacing, 0, width() - paddingX * 2 - iconSize - spacing, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label(completed, total));
}

} // namespace turnvale
