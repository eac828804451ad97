#pragma once

#include "Turnvale/opening/PreparingPlaybackState.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QPushButton;
class QVariantAnimation;

namespace turnvale {

// What the overlay shows for one moment, computed apart from painting so
// that tests read it. `moment` is on the state's clock (monotonic seconds).
QString preparingStageText(PreparingPlaybackState::Phase phase);
double preparingDisplayFraction(const PreparingPlaybackState& state, double moment);
QString preparingByteReadout(const PreparingPlaybackState& state);
// Decimal megabytes or gigabytes with the unit, C-locale digits.
QString preparingByteCountText(std::uint64_t bytes);
// The opacity of each of the three dots at `seconds`: one pulse runs across
// them every 1.4 s.
std::array<double, 3> preparingDotOpacities(double seconds);

class AnimatedValue;

// Covers the main window while a document opens: the pulsing headline, the
// stage, a progress bar, bytes and rate, and Cancel (also Esc). It only
// reads the state and calls onCancel. While shown, one looping animation
// pulses the dots and repaints the bar, at most 30 times a second; a new
// stage fades in over the old one. Main thread.
class PreparingPlaybackOverlay final : public QWidget {
public:
    PreparingPlaybackOverlay(PreparingPlaybackState& state, std::function<void()> onCancel,
                             QWidget* parent = nullptr);

    // The monotonic seconds the bar and dots are drawn for (steady clock by
    // default; the state's own clock in tests).
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    QPushButton* cancelButton() const { return cancel_; }
    // The column's progress bar, in this widget's coordinates.
    QRectF barRect() const;
    QString accessibleText() const;
    // The dots' cycle: 0 to 1 every 1.4 s, looping while shown.
    QVariantAnimation* pulse() const { return pulse_; }
    // The stage text's cross-fade, 0 (the old stage) to 1 (the new one).
    AnimatedValue* stageFade() const { return stageFade_; }
    std::array<double, 3> dotOpacities() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Geometry {
        QRectF column;
        QRectF headline;
        QRectF stage;
        QRectF bar;
        QRectF readout;
        QRectF button;
    };
    Geometry geometry() const;
    void layoutButton();
    void cancel();
    void stageChanged();
    void pulseStep();

    PreparingPlaybackState& state_;
    std::function<void()> onCancel_;
    std::function<double()> clock_;
    QPushButton* cancel_ = nullptr;
    QVariantAnimation* pulse_ = nullptr;
    qint64 lastPulseFrame_ = -1;
    AnimatedValue* stageFade_ = nullptr;
    QString stage_;
    QString previousStage_;
};

} // namespace turnvale
