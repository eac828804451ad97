#include "Turnvale/transport/widgets/LiveReadoutLabel.h"

#include <QFontMetricsF>
#include <QPainter>

namespace turnvale {

LiveReadoutLabel::LiveReadoutLabel(
    CounterField field, std::shared_ptr<LiveReadoutDriver> driver, const QString& accessibleName, QWidget* parent)
    : QWidget(parent)
    , m_field(field)
    , m_color(palette().color(QPalette::WindowText))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(accessibleName);
    setDriver(driver);
}

LiveReadoutLabel::~LiveReadoutLabel()
{
    if (auto driver = m_driver.lock())
        driver->unregisterTarget(this);
}

void LiveReadoutLabel::setDriver(const std::shared_ptr<LiveReadoutDriver>& driver)
{
    auto old = m_driver.lock();
    if (old && old == driver)
        return;
    if (old)
        old->unregisterTarget(this);
    m_driver = driver;
    if (driver)
        driver->registerTarget(this, this);
}

void LiveReadoutLabel::setLabelFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    update();
}

void LiveReadoutLabel::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void LiveReadoutLabel::setStaticText(const QString& text)
{
    auto driver = m_driver.lock();
    if (driver && driver->isRunning())
        return;
    setText(text);
}

void LiveReadoutLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    ++m_repaints;
    update();
}

void LiveReadoutLabel::apply(const std::optional<TransportCounterTexts>& texts)
{
    // No texts: keep the last live text until a stopped update brings the
    // static one.
    if (!texts)
        return;
    setText(QString::fromStdString(counterText(*texts, m_field)));
}

void LiveReadoutLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(m_font);
    const double lineHeight = metrics.ascent() + metrics.descent() + metrics.leading();
    const QRectF line(0, (height() - lineHeight) * 0.5, width(), lineHeight);
    painter.setFont(m_font);
    painter.setPen(m_color);
    const QString shown = metrics.elidedText(m_text, Qt::ElideRight, line.width());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, shown);
}

} // namespace turnvale
