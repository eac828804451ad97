#include "Turnvale/main-window/widgets/WindowAnimation.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace turnvale {

namespace {

QEasingCurve cubicCurve(QPointF first, QPointF second)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

// A damped spring released from 0 towards 1, at `progress` of the curve's
// duration.
qreal toastSpringProgress(qreal progress)
{
    if (progress >= 1)
        return 1;
    constexpr double response = 0.32;
    constexpr double damping = 0.86;
    const double omega = 2 * std::numbers::pi / response;
    const double decay = damping * omega;
    const double ringing = omega * std::sqrt(1 - damping * damping);
    const double t = progress * kToastSpringMilliseconds / 1000.0;
    return 1 - std::exp(-decay * t) * (std::cos(ringing * t) + decay / ringing * std::sin(ringing * t));
}

} // namespace

QEasingCurve easeInOutCurve() { return cubicCurve(QPointF(0.42, 0), QPointF(0.58, 1)); }

QEasingCurve easeOutCurve() { return cubicCurve(QPointF(0, 0), QPointF(0.58, 1)); }

QEasingCurve toastSpringCurve()
{
    QEasingCurve curve;
    curve.setCustomType(toastSpringProgress);
    return curve;
}

AnimatedValue::AnimatedValue(
    double initial, int milliseconds, const QEasingCurve& curve, std::function<void(double)> apply, QObject* parent)
    : QVariantAnimation(parent), apply_(std::move(apply)), value_(initial), target_(initial)
{
    setDuration(milliseconds);
    setEasingCurve(curve);
}

void AnimatedValue::animateTo(double target)
{
    if (target == target_)
        return;
    target_ = target;
    stop();
    setStartValue(value_);
    setEndValue(target);
    start();
}

void AnimatedValue::setNow(double value)
{
    stop();
    target_ = value;
    value_ = value;
    apply_(value);
}

void AnimatedValue::finish()
{
    if (isRunning())
        setCurrentTime(duration()); // applies the end value and stops
}

void AnimatedValue::updateCurrentValue(const QVariant& value)
{
    // Setting the start and end values of a stopped animation reports them
    // too; only a running animation moves the value.
    if (state() != QAbstractAnimation::Running)
        return;
    value_ = value.toDouble();
    apply_(value_);
}

} // namespace turnvale
