#include "Turnvale/transport/widgets/LiveReadoutLabel.h"

#include <QFontMetricsF>
#include <QPainter>

namespace turnvale {

LiveReadoutLabel::LiveReadoutLabel(
    CounterField field, std::shared_ptr<LiveReadoutDriver> driver, const QString& accessibleName, QWidget* parent)
    : QWidget(parent)
    , field_(field)
    , color_(palette().color(QPalette::WindowText))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(accessibleName);
    setDriver(driver);
}

LiveReadoutLabel::~LiveReadoutLabel()
{
    if (auto driver = driver_.lock())
        driver->unregisterTarget(this);
}

void LiveReadoutLabel::setDriver(const std::shared_ptr<LiveReadoutDriver>& driver)
{
    auto old = driver_.lock();
    if (old && old == driver)
        return;
    if (old)
        old->unregisterTarget(this);
    driver_ = driver;
    if (driver)
        driver->registerTarget(this, this);
}

void LiveReadoutLabel::setLabelFont(const QFont& font)
{
    if (font == font_)
        return;
    font_ = font;
    update();
}

void LiveReadoutLabel::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void LiveReadoutLabel::setStaticText(const QString& text)
{
    auto driver = driver_.lock();
    if (driver && driver->isRunning())
        return;
    setText(text);
}

void LiveReadoutLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    ++repaints_;
    update();
}

void LiveReadoutLabel::apply(const std::optional<TransportCounterTexts>& texts)
{
    // No texts: keep the last live text until a stopped update brings the
    // static one.
    if (!texts)
        return;
    setText(QString::fromStdString(counterText(*texts, field_)));
}

void LiveReadoutLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(font_);
    const double lineHeight = metrics.ascent() + metrics.descent() + metrics.leading();
    const QRectF line(0, (height() - lineHeight) * 0.5, width(), lineHeight);
    painter.setFont(font_);
    painter.setPen(color_);
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, line.width());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, shown);
}

} // namespace turnvale
