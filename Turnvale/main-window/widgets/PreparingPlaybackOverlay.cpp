/*
 * Turns a PreparingPlaybackState into texts, a bar fraction and dot opacities with free functions,
 * and paints them in a widget laid over the window. Signals from the state, the looping pulse and
 * the stage fade lead to repaints, and each paint reads the state afresh instead of keeping a copy
 * of its numbers. One layout function gives the rectangles for painting, for the bar and for the
 * Cancel button, so they cannot drift apart. Cancel and Esc end in the same callback.
 */
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/WindowAnimation.h"
#include "Turnvale/platform/SteadyClock.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace turnvale {

namespace {

// The column is at most 640 wide and keeps 40 free at each side: a widget 1000 wide gives a column
// of 640 from x = 180, one 400 wide gives 320 from x = 40.
constexpr double kColumnMaxWidth = 640;
constexpr double kSideMargin = 40;
constexpr double kPartSpacing = 18;
constexpr double kHeadlineSpacing = 6;
constexpr double kBarHeight = 12;
// 30 repaints a second at most while shown.
constexpr int kFrameMilliseconds = 33;
// Has to stay equal to the 1.4 s in preparingDotOpacities(): with another period the end of one
// loop would not meet the start of the next and the dots would jump.
constexpr int kPulseMilliseconds = 1400;
constexpr int kStageFadeMilliseconds = 200;

QFont headlineFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(22);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont bodyFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(13);
    return font;
}

QFont readoutFont()
{
    // Digits of one width so the readout does not jitter as it counts.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    return font;
}

std::string trimmedDecimal(double value, int decimals)
{
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// Caps a count at the largest signed 64-bit value; smaller counts pass unchanged.
std::uint64_t clampedToSigned(std::uint64_t value)
{
    return std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t wholeRate(double rate)
{
    if (!(rate > 0)) // negative, zero or not a number
        return 0;
    // As a double this literal rounds to 2^63. With >=, that value, larger ones and infinity get
    // the integer maximum and do not reach the cast below, which is undefined for numbers too
    // large for its type.
    constexpr double limit = 9223372036854775807.0;
    if (rate >= limit)
        return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::uint64_t>(rate);
}

} // namespace

QString preparingStageText(PreparingPlaybackState::Phase phase)
{
    switch (phase) {
    case PreparingPlaybackState::Phase::idle: return {};
    case PreparingPlaybackState::Phase::readingFile: return QStringLiteral("Reading file\u2026");
    case PreparingPlaybackState::Phase::buildingTimeline: return QStringLiteral("Building timeline\u2026");
    case PreparingPlaybackState::Phase::readingAudio: return QStringLiteral("Reading audio\u2026");
    }
    return {};
}

// Gives each phase its own band of the bar: reading the file 0 to 0.114, building the timeline
// 0.40 to 0.476, reading audio 0.48 to 1. Half the file read gives 0.06, 0.4 s of building gives
// 0.44 and half the audio gives 0.74.
double preparingDisplayFraction(const PreparingPlaybackState& state, double moment)
{
    switch (state.phase()) {
    case PreparingPlaybackState::Phase::idle: return 0;
    case PreparingPlaybackState::Phase::readingFile: {
        double r = 0;
        // An unknown total leaves the ratio at 0 and avoids a division by zero.
        if (state.bytesTotal() != 0)
            r = std::min(static_cast<double>(state.bytesProcessed()) / static_cast<double>(state.bytesTotal()), 1.0);
        return 0.12 * std::min(r, 0.95);
    }
    case PreparingPlaybackState::Phase::buildingTimeline: {
        double t = 0;
        // The building phase has no byte count here, so its band fills with time, over 0.8 s.
        // `moment` must be on the clock of startedAt(); a moment before the start counts as 0.
        if (const auto started = state.startedAt())
            t = std::min(std::max(moment - *started, 0.0) / 0.8, 1.0);
        return 0.40 + 0.08 * std::min(t, 0.95);
    }
    case PreparingPlaybackState::Phase::readingAudio: {
        const double f = state.bytesTotal() != 0
            ? static_cast<double>(state.bytesProcessed()) / static_cast<double>(state.bytesTotal())
            : state.fractionComplete();
        // A complete read returns exactly 1, and a ratio above 1 cannot push the bar past its end.
        if (f < 1)
            return 0.48 + 0.52 * std::max(f, 0.0);
        return 1;
    }
    }
    return 0;
}

// Examples: 1500000 gives "1.5 MB", 999940000 gives "999.9 MB", and 999950000, which would round
// to 1000 megabytes, gives "1 GB".
QString preparingByteCountText(std::uint64_t bytes)
{
    const double value = static_cast<double>(bytes);
    // Gigabytes from the point where megabytes would read 1000.
    if (value >= 999.95e6)
        return QString::fromStdString(trimmedDecimal(value / 1e9, 2) + " GB");
    return QString::fromStdString(trimmedDecimal(value / 1e6, 1) + " MB");
}

// With 50 of 200 million bytes done at 10 million a second the line is "50 MB of 200 MB · 10
// MB/s"; with no total it is "50 MB read · 10 MB/s".
QString preparingByteReadout(const PreparingPlaybackState& state)
{
    const QString processed = preparingByteCountText(clampedToSigned(state.bytesProcessed()));
    const QString rate = preparingByteCountText(wholeRate(state.throughputBytesPerSecond()));
    if (state.bytesTotal() != 0)
        return processed + QStringLiteral(" of ") + preparingByteCountText(clampedToSigned(state.bytesTotal()))
            + QStringLiteral(" \u00B7 ") + rate + QStringLiteral("/s");
    if (state.bytesProcessed() == 0)
        return QStringLiteral(" "); // keeps the line's height
    return processed + QStringLiteral(" read \u00B7 ") + rate + QStringLiteral("/s");
}

// Each dot has a bell curve of brightness, from about 0.25 up to 1, around its own third of the
// cycle. At 0.7 s the cycle is at 0.5, so the first dot has about 0.27 and the other two, equally
// near, about 0.74.
std::array<double, 3> preparingDotOpacities(double seconds)
{
    const double cycle = seconds / 1.4;
    const double p = cycle - std::floor(cycle);
    std::array<double, 3> opacities {};
    for (std::size_t i = 0; i < opacities.size(); ++i) {
        const double d0 = std::abs(p - static_cast<double>(i) / 3.0);
        // The distance is taken round the cycle: at 0.95 the first dot is 0.05 away, not 0.95, so
        // it brightens smoothly across the wrap.
        const double d = std::min(d0, 1.0 - d0);
        opacities[i] = 0.25 + 0.75 * std::exp(-d * d / 0.0648);
    }
    return opacities;
}

// The state is held by reference and read in every paint, so it must outlive the overlay. The
// button and the animations are children of the overlay and go with it.
PreparingPlaybackOverlay::PreparingPlaybackOverlay(PreparingPlaybackState& state, std::function<void()> onCancel,
                                                   QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , onCancel_(std::move(onCancel))
    , clock_(steadySeconds)
{
    setFocusPolicy(Qt::StrongFocus);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setToolTip(QStringLiteral("Stop opening this AAF (Esc)"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });

    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(0.0);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(kPulseMilliseconds);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { pulseStep(); });
    // Set without a fade: previousStage_ is still empty, so no old text is painted until the stage
    // first changes.
    stage_ = preparingStageText(state_.phase());
    stageFade_ = new AnimatedValue(
        1, kStageFadeMilliseconds, easeInOutCurve(), [this](double) { update(); }, this);
    connect(&state_, &PreparingPlaybackState::phaseChanged, this, [this] { stageChanged(); });
    // Qt merges update() calls made before the next paint, so a burst of progress signals costs
    // one repaint.
    connect(&state_, &PreparingPlaybackState::progressChanged, this, qOverload<>(&QWidget::update));
    setAccessibleName(accessibleText());
}

QString PreparingPlaybackOverlay::accessibleText() const
{
    return QStringLiteral("Preparing playback. ") + preparingStageText(state_.phase());
}

// Hides QWidget::geometry() inside this class. The parts are stacked from the top of a centred
// column; when the widget is too short the column starts at y = 0 and runs out at the bottom, so
// the headline stays visible.
PreparingPlaybackOverlay::Geometry PreparingPlaybackOverlay::geometry() const
{
    const QFontMetricsF headline(headlineFont());
    const QFontMetricsF body(bodyFont());
    const QFontMetricsF readout(readoutFont());
    const QSizeF button = cancel_->sizeHint();
    const double headlineHeight = headline.height();
    const double stageHeight = body.height();
    const double readoutHeight = readout.height();
    const double total = headlineHeight + kHeadlineSpacing + stageHeight + kPartSpacing + kBarHeight + kPartSpacing
        + readoutHeight + kPartSpacing + button.height();
    const double width = std::max(0.0, std::min(kColumnMaxWidth, static_cast<double>(this->width()) - 2 * kSideMargin));
    const double left = (static_cast<double>(this->width()) - width) / 2;
    double y = std::max(0.0, (static_cast<double>(height()) - total) / 2);

    Geometry g;
    g.column = QRectF(left, y, width, total);
    g.headline = QRectF(left, y, width, headlineHeight);
    y += headlineHeight + kHeadlineSpacing;
    g.stage = QRectF(left, y, width, stageHeight);
    y += stageHeight + kPartSpacing;
    g.bar = QRectF(left, y, width, kBarHeight);
    y += kBarHeight + kPartSpacing;
    g.readout = QRectF(left, y, width, readoutHeight);
    y += readoutHeight + kPartSpacing;
    g.button = QRectF(left + (width - button.width()) / 2, y, button.width(), button.height());
    return g;
}

QRectF PreparingPlaybackOverlay::barRect() const { return geometry().bar; }

// toAlignedRect() rounds outwards, so the button never gets less than its size hint.
void PreparingPlaybackOverlay::layoutButton() { cancel_->setGeometry(geometry().button.toAlignedRect()); }

void PreparingPlaybackOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutButton();
}

void PreparingPlaybackOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layoutButton();
    // The cycle takes its phase from the monotonic clock, not from this
    // showing, so a hide and show does not restart it.
    lastPulseFrame_ = -1;
    pulse_->start();
    // start() rewinds a stopped animation, so the phase is set after it. At 10 s on the clock the
    // remainder by 1.4 is 0.2, and the cycle goes on from about 200 ms.
    pulse_->setCurrentTime(static_cast<int>(std::fmod(clock_(), kPulseMilliseconds / 1000.0) * 1000));
    setFocus(Qt::OtherFocusReason); // Esc reaches the overlay, not the blurred window
}

void PreparingPlaybackOverlay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // No repaints are driven while hidden; dotOpacities() then works from the clock.
    pulse_->stop();
}

void PreparingPlaybackOverlay::pulseStep()
{
    // The animation steps at the display's rate; the overlay repaints at most
    // every 33 ms of it.
    const qint64 frame =
        (qint64{pulse_->currentLoop()} * kPulseMilliseconds + pulse_->currentLoopTime()) / kFrameMilliseconds;
    // Counting whole loops keeps the frame number rising past the end of a cycle. 100 ms into the
    // second loop is 1500 ms, frame 45, and every step from 1485 to 1517 ms shares that frame and
    // is skipped after the first.
    if (frame == lastPulseFrame_)
        return;
    lastPulseFrame_ = frame;
    update();
}

void PreparingPlaybackOverlay::stageChanged()
{
    setAccessibleName(accessibleText());
    const QString stage = preparingStageText(state_.phase());
    // Only a changed text fades. The old text is saved before it is overwritten, and the fade goes
    // back to 0 first; a change in mid-fade therefore shows the half-arrived text at full weight
    // as the old one.
    if (stage != stage_) {
        previousStage_ = stage_;
        stage_ = stage;
        stageFade_->setNow(0);
        stageFade_->animateTo(1);
    }
    update();
}

std::array<double, 3> PreparingPlaybackOverlay::dotOpacities() const
{
    if (pulse_->state() != QAbstractAnimation::Running)
        return preparingDotOpacities(clock_());
    // The value runs from 0 to 1, while the function wants seconds and divides by the period
    // again.
    return preparingDotOpacities(pulse_->currentValue().toDouble() * kPulseMilliseconds / 1000.0);
}

void PreparingPlaybackOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the window under the overlay takes no clicks
}

void PreparingPlaybackOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Does not hide the overlay or touch the state itself; that is left to whoever gave the callback.
void PreparingPlaybackOverlay::cancel()
{
    if (onCancel_)
        onCancel_();
}

void PreparingPlaybackOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry();
    const QPalette& pal = palette();
    QColor secondary = pal.color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);

    // A light veil over the blurred window keeps the texts readable.
    QColor veil = pal.color(QPalette::Window);
    veil.setAlphaF(0.45f);
    painter.fillRect(rect(), veil);

    // Headline: "Preparing playback" and three dots, centred as one line.
    const QFont headline = headlineFont();
    const QFontMetricsF hm(headline);
    const QString text = QStringLiteral("Preparing playback");
    const double dotWidth = hm.horizontalAdvance(QLatin1Char('.'));
    // A gap of 4 after the text, then three dots with 1 between them, which adds the 2. The steps
    // of x below must match this sum or the line is no longer centred.
    const double lineWidth = hm.horizontalAdvance(text) + 4 + 3 * dotWidth + 2;
    double x = g.headline.center().x() - lineWidth / 2;
    const double baseline = g.headline.top() + hm.ascent();
    painter.setFont(headline);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(QPointF(x, baseline), text);
    x += hm.horizontalAdvance(text) + 4;
    for (double opacity : dotOpacities()) {
        QColor dot = pal.color(QPalette::WindowText);
        dot.setAlphaF(static_cast<float>(opacity));
        painter.setPen(dot);
        painter.drawText(QPointF(x, baseline), QStringLiteral("."));
        x += dotWidth + 1;
    }

    // The new stage fades in over the old one.
    painter.setFont(bodyFont());
    const double fade = stageFade_->value();
    // The two weights add up to 1: at a fade of 0.25 the old text has alpha 0.45 and the new one
    // 0.15, out of the 0.6 of secondary text.
    for (const auto& [text, weight] : {std::pair(previousStage_, 1 - fade), std::pair(stage_, fade)}) {
        if (weight <= 0 || text.isEmpty())
            continue;
        QColor pen = secondary;
        pen.setAlphaF(static_cast<float>(secondary.alphaF() * weight));
        painter.setPen(pen);
        painter.drawText(g.stage, Qt::AlignHCenter | Qt::AlignVCenter, text);
    }

    // The bar: track, accent fill, hairline outline.
    const double fraction = std::clamp(preparingDisplayFraction(state_, clock_()), 0.0, 1.0);
    QPainterPath track;
    track.addRoundedRect(g.bar, 6, 6);
    QColor trackColour = pal.color(QPalette::WindowText);
    trackColour.setAlphaF(0.18f * 0.6f);
    painter.fillPath(track, trackColour);
    if (fraction > 0) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(g.bar.left(), g.bar.top(), g.bar.width() * fraction, g.bar.height()), 6, 6);
        painter.fillPath(fill, pal.color(QPalette::Highlight));
    }
    painter.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, so the outline stays within the bar.
    painter.drawRoundedRect(g.bar.adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);

    painter.setFont(readoutFont());
    painter.setPen(secondary);
    painter.drawText(g.readout, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, preparingByteReadout(state_));
}

} // namespace turnvale
