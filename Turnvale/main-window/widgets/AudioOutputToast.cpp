/*
 * Draws a floating notice card and drives its arrival, hover and departure. Two animated values
 * hold the visual state: presence sets both the opacity and the upward slide, and hover sets the
 * strength of the dismiss button. contentLayout gives the parts in their resting place; painting
 * and hit testing then shift them by the same slide, so clicks and tooltips follow the card as it
 * moves. A click on the button only calls the callback, and the card goes away once leave is
 * called.
 */
#include "Turnvale/main-window/widgets/AudioOutputToast.h"

#include "Turnvale/main-window/widgets/WindowAnimation.h"
#include "Turnvale/main-window/widgets/WindowIcons.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

// Room around the card for its shadow (radius 16, 6 down).
constexpr double kShadowMargin = 18;
// sizeHint adds up these sizes and contentLayout places parts by them. The bare 9 and 10 at the
// card's sides must agree in both as well, or the text gets a different room from the one
// measured.
constexpr double kIconSize = 30;
constexpr double kDismissSize = 18;
constexpr double kSpacing = 11;
constexpr int kHoverMilliseconds = 120;

// Measuring, layout and painting all take their fonts from these two functions. A font changed in
// one place alone would make the measured widths wrong for the drawn text.
QFont titleFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont hintFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(11.5);
    return font;
}

// `text` whole when it fits `room` by the measure sizeHint sizes the card by,
// else elided in the middle; elidedText's own measure is not asked whether a
// line the card was made wide enough for fits.
QString fittedLine(const QFontMetricsF& metrics, const QString& text, double room)
{
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    return metrics.elidedText(text, Qt::ElideMiddle, room);
}

QColor iconColour(const AudioOutputNotice& notice, const QPalette& palette)
{
    // Orange while there is no output to play on, coming up or not.
    if (notice.kind.kind != AudioOutputNotice::Kind::Case::changed)
        return roleColour(ColourRole::orange, isDarkAppearance());
    return palette.color(QPalette::Highlight);
}

} // namespace

AudioOutputToast::AudioOutputToast(AudioOutputNotice notice, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , notice_(std::move(notice))
    , onDismiss_(std::move(onDismiss))
{
    // Leaves the margin around the card see-through, so that the shadow falls on what lies
    // beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QString::fromStdString(notice_.message()));
    resize(sizeHint());
    presence_ = new AnimatedValue(
        0, kToastSpringMilliseconds, toastSpringCurve(), [this](double) { update(); }, this);
    // The signal comes at the end of the arrival too, so only the leaving flag makes it delete the
    // card. Deletion is deferred because this runs inside a signal of the card's own animation.
    connect(presence_, &QAbstractAnimation::finished, this, [this] {
        if (leaving_)
            deleteLater();
    });
    hover_ = new AnimatedValue(
        0, kHoverMilliseconds, easeOutCurve(), [this](double) { update(); }, this);
    presence_->animateTo(1);
}

void AudioOutputToast::leave()
{
    if (leaving_)
        return;
    // Set before the animation is turned round, so that a finished signal from the way out already
    // finds it.
    leaving_ = true;
    // From here on mouse events pass through to what lies under the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    presence_->animateTo(0);
    // With no animation running there is no later finished signal to count on. Asking twice for
    // deferred deletion does no harm.
    if (!presence_->isRunning()) // never arrived
        deleteLater();
}

// In a widget 76 high the card's bottom is at 52, so the full slide is 70 and half presence gives
// 35. A presence above 1 makes the offset negative and puts the card slightly below its place.
double AudioOutputToast::slideOffset() const
{
    // At 0 the whole card, shadow included, sits above the rectangle's top.
    return (1 - presence_->value()) * (cardRect().bottom() + kShadowMargin);
}

QSize AudioOutputToast::sizeHint() const
{
    const QFontMetricsF title(titleFont());
    const QFontMetricsF hint(hintFont());
    const double textWidth = std::max(title.horizontalAdvance(QString::fromStdString(notice_.title())),
                                      hint.horizontalAdvance(QString::fromStdString(notice_.hint())));
    const double textHeight = title.height() + 1 + hint.height();
    const double width = 9 + kIconSize + kSpacing + textWidth + kSpacing + kDismissSize + 10;
    const double height = 8 + std::max(kIconSize, textHeight) + 8;
    // Rounded up: a width rounded down (toSize rounds to nearest) left the
    // wider line a fraction of a pixel short of its room, and it was elided.
    return QSize(static_cast<int>(std::ceil(width + 2 * kShadowMargin)),
        static_cast<int>(std::ceil(height + 2 * kShadowMargin)));
}

QRectF AudioOutputToast::cardRect() const
{
    // Moved up by 6 within its margins, leaving 12 above and 24 below, because the shadow is drawn
    // 6 lower than the card.
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin - 6, -kShadowMargin, -kShadowMargin - 6);
}

AudioOutputToast::Layout AudioOutputToast::contentLayout() const
{
    Layout layout;
    layout.card = cardRect();
    const QRectF& card = layout.card;
    layout.icon = QRectF(card.left() + 9, card.center().y() - kIconSize / 2, kIconSize, kIconSize);
    layout.dismiss =
        QRectF(card.right() - 10 - kDismissSize, card.center().y() - kDismissSize / 2, kDismissSize, kDismissSize);
    const QFontMetricsF title(titleFont());
    const QFontMetricsF hint(hintFont());
    const double textHeight = title.height() + 1 + hint.height();
    const double textLeft = layout.icon.right() + kSpacing;
    // Held at 0, so a card narrower than its fixed parts does not get a text area of negative
    // width.
    layout.text = QRectF(textLeft, card.center().y() - textHeight / 2,
        std::max(layout.dismiss.left() - kSpacing - textLeft, 0.0), textHeight);
    layout.titleLine = QRectF(layout.text.topLeft(), QSizeF(layout.text.width(), title.height()));
    layout.title = fittedLine(title, QString::fromStdString(notice_.title()), layout.text.width());
    layout.hint = fittedLine(hint, QString::fromStdString(notice_.hint()), layout.text.width());
    // A difference from the full title means that it was elided, and only then is there a tooltip
    // for it.
    if (layout.title != QString::fromStdString(notice_.title()))
        layout.titleToolTip = QString::fromStdString(notice_.title());
    return layout;
}

QString AudioOutputToast::toolTipAt(QPointF position) const
{
    // dismissRect already includes the slide, while the title line below is in its resting place
    // and has to be shifted here.
    if (dismissRect().contains(position))
        return QStringLiteral("Dismiss");
    const Layout layout = contentLayout();
    if (!layout.titleToolTip.isEmpty() && layout.titleLine.translated(0, -slideOffset()).contains(position))
        return layout.titleToolTip;
    return {};
}

QRectF AudioOutputToast::dismissRect() const { return contentLayout().dismiss.translated(0, -slideOffset()); }

void AudioOutputToast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double presence = presence_->value();
    if (presence <= 0)
        return;
    // Capped because a presence above 1 may move the card but must not count as more than opaque.
    painter.setOpacity(std::min(presence, 1.0));
    // Sliding in from the top edge: drawn higher, and cut at the rectangle.
    const Layout layout = contentLayout();
    // Moves the painter rather than the layout, so everything below draws in resting coordinates.
    painter.translate(0, -slideOffset());
    const QRectF& card = layout.card;
    const QPalette& pal = palette();
    const QColor primary = pal.color(QPalette::WindowText);

    // Soft shadow: a few widening translucent rounds, 6 down.
    for (int i = 8; i >= 1; --i) {
        const double spread = i * 2.0;
        // The widest round is drawn first and is the faintest. Alpha grows from 1 at i = 8 to 15
        // at i = 1, and the overlapping rounds add up to a shadow that darkens towards the card.
        QColor shadow(0, 0, 0, static_cast<int>(0.28 * 255 / 8.0 * (9 - i) / 4.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        // Each round reaches i beyond the card on every side, and its corner radius grows by the
        // same amount to keep the corners parallel.
        painter.drawRoundedRect(card.translated(0, 6).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                12 + spread / 2, 12 + spread / 2);
    }
    QColor material = pal.color(QPalette::Window);
    material.setAlphaF(0.94f);
    painter.setBrush(material);
    painter.drawRoundedRect(card, 12, 12);
    QColor border = primary;
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the line lies within the card's edge.
    painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);

    const QColor tint = iconColour(notice_, pal);
    QColor disc = tint;
    disc.setAlphaF(0.16f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(layout.icon);
    drawWindowIcon(painter, notice_.iconName(), layout.icon.adjusted(7, 7, -7, -7), tint);

    const QFontMetricsF title(titleFont());
    const QFontMetricsF hint(hintFont());
    painter.setFont(titleFont());
    painter.setPen(primary);
    // Text drawn at a point sits on its baseline there, hence the ascent added to the line's top.
    painter.drawText(QPointF(layout.text.left(), layout.text.top() + title.ascent()), layout.title);
    painter.setFont(hintFont());
    QColor secondary = primary;
    secondary.setAlphaF(0.6f);
    painter.setPen(secondary);
    painter.drawText(QPointF(layout.text.left(), layout.text.top() + title.height() + 1 + hint.ascent()), layout.hint);

    const QRectF& dismiss = layout.dismiss;
    const double hover = hover_->value();
    // Replaces the card's opacity for the button alone: 0.35 at rest, 0.675 halfway and 1 when
    // hovered, each multiplied by the presence so that it fades with the card.
    painter.setOpacity(std::min(presence, 1.0) * (0.35 + 0.65 * hover));
    if (hover > 0) {
        QColor circle = primary;
        circle.setAlphaF(static_cast<float>(0.08 * hover));
        painter.setPen(Qt::NoPen);
        painter.setBrush(circle);
        painter.drawEllipse(dismiss);
    }
    drawWindowIcon(painter, "xmark", dismiss.adjusted(6, 6, -6, -6), secondary);
}

void AudioOutputToast::mousePressEvent(QMouseEvent* event)
{
    const QPointF centre = dismissRect().center();
    const QPointF offset = event->position() - centre;
    // Compares squared distances, so only the round button counts and not the corners of its
    // rectangle. The centre includes the slide.
    if (offset.x() * offset.x() + offset.y() * offset.y() <= (kDismissSize / 2) * (kDismissSize / 2)) {
        if (onDismiss_)
            onDismiss_();
        event->accept();
        return;
    }
    event->accept(); // the card itself is not part of the canvas
}

void AudioOutputToast::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The flag changes at once, while the animated value takes its time to follow.
    hovering_ = true;
    hover_->animateTo(1);
}

void AudioOutputToast::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovering_ = false;
    hover_->animateTo(0);
}

bool AudioOutputToast::event(QEvent* event)
{
    // Tooltips are answered here because the text depends on the position. Where there is none, a
    // tip still showing from another part is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const QString tip = toolTipAt(help->pos()); !tip.isEmpty())
            QToolTip::showText(help->globalPos(), tip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace turnvale
