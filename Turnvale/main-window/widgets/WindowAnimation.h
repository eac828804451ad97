#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

#include <functional>

namespace turnvale {

// The timing curves of the main window's animations.
// Ease-in-out and ease-out are the cubic curves (0.42, 0, 0.58, 1) and
// (0, 0, 0.58, 1).
QEasingCurve easeInOutCurve();
QEasingCurve easeOutCurve();
// The toast's spring: one undamped period of 0.32 s, damping fraction 0.86,
// laid over kToastSpringMilliseconds (by then it has settled within 0.05 %).
// Overshoots 1 by about 0.5 % on the way, and ends at exactly 1.
QEasingCurve toastSpringCurve();
inline constexpr int kToastSpringMilliseconds = 500;

// One number that moves to each new target over a fixed time along a curve,
// handing every step to `apply`. A new target starts from wherever the value
// is now, so a reversal half-way is smooth. Tests jump to the end with
// finish() instead of waiting. Main thread.
class AnimatedValue final : public QVariantAnimation {
public:
    AnimatedValue(double initial, int milliseconds, const QEasingCurve& curve, std::function<void(double)> apply,
        QObject* parent);

    void animateTo(double target);
    // Sets the value at once, stopping any animation.
    void setNow(double value);
    // Jumps a running animation to its end; the last step is applied.
    void finish();

    double value() const { return value_; }
    double target() const { return target_; }
    bool isRunning() const { return state() == QAbstractAnimation::Running; }

protected:
    void updateCurrentValue(const QVariant& value) override;

private:
    std::function<void(double)> apply_;
    double value_;
    double target_;
};

} // namespace turnvale
