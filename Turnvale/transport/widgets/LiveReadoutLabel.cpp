/*
 * Shows one counter's text, which comes from the owner while the driver is stopped and from the
 * driver through apply while it runs. Both ways end in setText, which drops an unchanged text and
 * otherwise asks for a repaint. Painting first tries to place glyphs directly and falls back to
 * ordinary, elided text. The driver is held weakly, and the label unregisters itself when it
 * changes driver or is destroyed.
 */
#include "Turnvale/transport/widgets/LiveReadoutLabel.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>

namespace turnvale {

LiveReadoutLabel::LiveReadoutLabel(
    CounterField field, std::shared_ptr<LiveReadoutDriver> driver, const QString& accessibleName, QWidget* parent)
    : QWidget(parent), field_(field), color_(palette().color(QPalette::WindowText))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(accessibleName);
    setDriver(driver);
}

LiveReadoutLabel::~LiveReadoutLabel()
{
    // The driver may already be gone, in which case there is nothing left to unregister from.
    if (auto driver = driver_.lock())
        driver->unregisterTarget(this);
}

void LiveReadoutLabel::setDriver(const std::shared_ptr<LiveReadoutDriver>& driver)
{
    auto old = driver_.lock();
    // Setting the same live driver again must not register the label twice.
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
    // The cached glyph font belongs to the old font and would go on being drawn by drawUnshaped.
    rawFont_.reset();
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
    // Counts requests, not paints: Qt may merge several into one paint event.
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

bool LiveReadoutLabel::drawUnshaped(QPainter& painter, const QPointF& baseline)
{
    // While playing the text changes on every display frame: its glyphs are
    // looked up and placed by their advances instead of shaped. The counters'
    // faces are monospaced, with nothing for shaping to do.
    if (!rawFont_)
        rawFont_ = QRawFont::fromFont(font_);
    if (!rawFont_->isValid())
        return false;
    const QList<quint32> glyphs = rawFont_->glyphIndexesForString(text_);
    // Glyph 0 means the font lacks the character. The ordinary text path can take it from another
    // font.
    if (std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end())
        return false;
    const QList<QPointF> advances = rawFont_->advancesForGlyphIndexes(glyphs);
    QList<QPointF> positions;
    positions.reserve(advances.size());
    // Advances of 7, 7 and 7 give positions 0, 7 and 14, and x ends at 21, the total width.
    double x = 0;
    for (const QPointF& advance : advances) {
        positions.push_back(QPointF(x, 0));
        x += advance.x();
    }
    // Text too wide goes back to be elided. Nothing has been painted up to here, so the fallback
    // does not draw over a partial text.
    if (x > width())
        return false;
    QGlyphRun run;
    run.setRawFont(*rawFont_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(baseline, run);
    return true;
}

void LiveReadoutLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(font_);
    const double lineHeight = metrics.ascent() + metrics.descent() + metrics.leading();
    // Centres the line: a height of 20 with ascent 11, descent 3 and no leading puts the baseline
    // at 3 + 11 = 14.
    const QPointF baseline(0, (height() - lineHeight) * 0.5 + metrics.ascent());
    painter.setFont(font_);
    painter.setPen(color_);
    if (!drawUnshaped(painter, baseline))
        painter.drawText(baseline, metrics.elidedText(text_, Qt::ElideRight, width()));
}

} // namespace turnvale
