/*
 * Lays out and paints two header widgets: a grid of metadata tiles and a notice strip whose detail
 * text wraps. Their setters store the new data, then ask for a new layout and a repaint. In the
 * grid, painting and tooltips share one list of rectangles that runs parallel to the items; in the
 * strip, painting and height share one detail rectangle. Measuring and drawing use the same fonts
 * and spacings, so a change to one side has to be made on the other too.
 */
#include "Turnvale/transport/widgets/HeaderWidgets.h"

#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

// Both shownValue, which subtracts these, and paintEvent, which steps across the tile by them,
// rely on the same padding, gap and dot size.
constexpr double tilePadX = 10, tilePadY = 6, tileGap = 6, dotSize = 7;
QFont tileCaptionFont() { return deckFont(9, QFont::DemiBold, 0.4); }
QFont tileValueFont() { return deckFont(11, QFont::Medium); }

} // namespace

MetadataTileGridWidget::MetadataTileGridWidget(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MetadataTileGridWidget::setItems(std::vector<TransportHeaderItem> items)
{
    // Setting equal items again costs neither a layout pass nor a repaint.
    if (items == items_)
        return;
    items_ = std::move(items);
    // The number of rows decides the height, so the parent layout has to ask for it again; a
    // repaint alone would keep the old size.
    updateGeometry();
    update();
}

void MetadataTileGridWidget::setMetrics(const MetadataTileGridMetrics& metrics)
{
    metrics_ = metrics;
    updateGeometry();
    update();
}

// n tiles need n widths but only n - 1 gaps, so one gap is added before dividing. With a least
// width of 100 and a gap of 8, 320 gives 328 / 108 and three columns, while 315 gives 323 / 108
// and two. The result can be 0.
int MetadataTileGridWidget::shownColumns(double available) const
{
    // Tiles never narrower than the least width: a header without room for
    // all the columns leaves the last ones out rather than cut them at its edge.
    const double fitting =
        std::floor((available + metrics_.columnSpacing) / (metrics_.columnWidthMin + metrics_.columnSpacing));
    return static_cast<int>(std::clamp(fitting, 0.0, static_cast<double>(std::max(metrics_.columnCount, 1))));
}

double MetadataTileGridWidget::tileWidth(double available) const
{
    // At least one column, so the division below holds when nothing fits. Three columns with gaps
    // of 8 in 320 get (320 - 16) / 3, about 101.3 each, before the limits apply.
    const int columns = std::max(shownColumns(available), 1);
    const double share = (available - (columns - 1) * metrics_.columnSpacing) / columns;
    return std::clamp(share, metrics_.columnWidthMin, metrics_.columnWidthMax);
}

double MetadataTileGridWidget::tileContentHeight() const
{
    const QFontMetricsF value(tileValueFont());
    return value.ascent() + value.descent() + 2 * tilePadY;
}

// Callers use an index here to look up items_, so a tile left out still adds a null rectangle. If
// a row holds four tiles and three fit, the fourth entry is null and the next row starts at index
// 4.
std::vector<QRectF> MetadataTileGridWidget::tileRects() const
{
    std::vector<QRectF> rects;
    const double w = tileWidth(width());
    const auto columns = static_cast<std::size_t>(shownColumns(width()));
    // Rows are split by the configured column count, not by the columns that fit. Narrowing the
    // widget therefore hides tiles instead of wrapping them into more rows.
    const auto rows = metadataTileRows(items_, metrics_.columnCount);
    double y = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The configured row height gives way when the value font and its padding need more.
        const double h = std::max(r == 0 ? metrics_.topRowHeight : metrics_.bottomRowHeight, tileContentHeight());
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            rects.push_back(c < columns ? QRectF(double(c) * (w + metrics_.columnSpacing), y, w, h) : QRectF());
        y += h + metrics_.rowSpacing;
    }
    return rects;
}

// The width is ignored because it does not change the rows. The sum has to match the steps in
// tileRects, with spacing only between rows: heights of 30 and 24 with a spacing of 6 give 60.
// Without rows the height is 0.
int MetadataTileGridWidget::heightForWidth(int) const
{
    const auto rows = metadataTileRows(items_, metrics_.columnCount);
    double h = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        h += std::max(r == 0 ? metrics_.topRowHeight : metrics_.bottomRowHeight, tileContentHeight());
        if (r > 0)
            h += metrics_.rowSpacing;
    }
    return static_cast<int>(std::ceil(h));
}

QSize MetadataTileGridWidget::sizeHint() const
{
    const int columns = std::max(metrics_.columnCount, 1);
    // The preferred width has each configured column at its greatest width: four of 150 with gaps
    // of 8 make 624.
    const double w = columns * metrics_.columnWidthMax + (columns - 1) * metrics_.columnSpacing;
    return {static_cast<int>(w), heightForWidth(static_cast<int>(w))};
}

QString MetadataTileGridWidget::shownValue(const TransportHeaderItem& item, double width) const
{
    // Takes off what paintEvent puts before the value. A tile 160 wide with a dot keeps 160 - 20 -
    // 13 = 127, less the caption and its gap.
    double room = width - 2 * tilePadX;
    if (tileDotColor(item.kind))
        room -= dotSize + tileGap;
    if (!item.label.empty())
        room -= QFontMetricsF(tileCaptionFont()).horizontalAdvance(QString::fromStdString(tileCaption(item))) + tileGap;
    const QFontMetricsF metrics(tileValueFont());
    const QString value = QString::fromStdString(item.value);
    // A time with its middle cut out could be misread, so one that does not fit gives an empty
    // string.
    if (isTimeValue(item.value))
        return metrics.horizontalAdvance(value) <= room ? value : QString();
    // Room can be negative in a tile with a long caption, hence the floor of 0.
    return metrics.elidedText(value, Qt::ElideMiddle, std::max(room, 0.0));
}

void MetadataTileGridWidget::paintEvent(QPaintEvent*)
{
    const Appearance appearance = appearanceOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto rects = tileRects();
    const QFontMetricsF captionMetrics(tileCaptionFont());
    const QFontMetricsF valueMetrics(tileValueFont());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].isNull())
            continue;
        const TransportHeaderItem& item = items_[i];
        // The border is stroked around the path's centre line. Half a pixel of inset leaves room
        // for the outer 0.375 of the 0.75 pen within the tile.
        const QRectF tile = rects[i].adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = roundedPath(tile, {6, 6, 6, 6});
        QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
        fill.setColorAt(0, toQColor(deck_palette::tileFillTop, appearance));
        fill.setColorAt(1, toQColor(deck_palette::tileFillBottom, appearance));
        painter.fillPath(shape, fill);
        painter.strokePath(shape, QPen(toQColor(deck_palette::tileBorder, appearance), 0.75));

        double x = rects[i].left() + tilePadX;
        const double midY = rects[i].center().y();
        if (const auto dot = tileDotColor(item.kind)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(toQColor(*dot, appearance));
            painter.drawEllipse(QRectF(x, midY - dotSize / 2, dotSize, dotSize));
            x += dotSize + tileGap;
        }
        if (!item.label.empty()) {
            const QString caption = QString::fromStdString(tileCaption(item));
            painter.setFont(tileCaptionFont());
            painter.setPen(toQColor(deck_palette::tileLabelText, appearance));
            // drawText at a point takes the baseline, not the top. With an ascent of 10 and a
            // descent of 3 it lies 3.5 below the middle, so the line reaches 6.5 either way.
            painter.drawText(QPointF(x, midY + (captionMetrics.ascent() - captionMetrics.descent()) / 2), caption);
            x += captionMetrics.horizontalAdvance(caption) + tileGap;
        }
        painter.setFont(tileValueFont());
        painter.setPen(toQColor(tileValueColor(item.kind), appearance));
        // shownValue expects the full tile width and takes off the padding itself, so it gets
        // rects[i] and not the inset tile.
        painter.drawText(QPointF(x, midY + (valueMetrics.ascent() - valueMetrics.descent()) / 2),
            shownValue(item, rects[i].width()));
    }
}

bool MetadataTileGridWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto rects = tileRects();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // A null rectangle contains no point, so tiles left out cannot answer. Passing the
            // tile's rectangle to showText makes the tip go away once the pointer leaves that
            // tile.
            if (rects[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), QString::fromStdString(tileHelp(items_[i])), this,
                    rects[i].toAlignedRect());
                return true;
            }
        }
        QToolTip::hideText();
        // Between tiles the ignored event can still travel to the parent widget, which may have a
        // tip of its own.
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

// --- Notice strip ---------------------------------------------------------

namespace {
constexpr double noticeLead = 20, noticeTrail = 16, noticePadY = 8, noticeGap = 10, noticeIcon = 16;
QFont noticeTitleFont() { return deckFont(11, QFont::Bold, 0.6); }
QFont noticeDetailFont() { return deckFont(15, QFont::Medium); }
} // namespace

SessionNoticeStrip::SessionNoticeStrip(const EngineFallbackInfo& info, QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setInfo(info);
}

void SessionNoticeStrip::setInfo(const EngineFallbackInfo& info)
{
    info_ = info;
    // The hint serves twice, as tooltip and as accessible description, so both are refreshed with
    // the info.
    setToolTip(QString::fromStdString(info.recoveryHint));
    setAccessibleName(QString::fromStdString(noticeAccessibilityLabel(info)));
    setAccessibleDescription(QString::fromStdString(info.recoveryHint));
    updateGeometry();
    update();
}

QRectF SessionNoticeStrip::detailRect(double width) const
{
    // The title is measured in upper case because paintEvent draws it so; the detail's left edge
    // depends on that width.
    const QString title = QString::fromStdString(info_.title).toUpper();
    const double titleWidth = QFontMetricsF(noticeTitleFont()).horizontalAdvance(title);
    const double left = noticeLead + noticeIcon + noticeGap + titleWidth + noticeGap;
    // A title 120 wide puts the detail at 176, leaving 608 in a strip of 800. The floor of 40
    // keeps the wrapping width positive in a narrow strip, though the text then runs past the
    // right edge.
    const double room = std::max(width - left - noticeTrail, 40.0);
    // The huge height lets the text wrap to as many lines as it needs; just the resulting height
    // is kept.
    const QRectF bounds = QFontMetricsF(noticeDetailFont())
                              .boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap,
                                  QString::fromStdString(info_.detail));
    return {left, noticePadY, room, bounds.height()};
}

int SessionNoticeStrip::heightForWidth(int width) const
{
    // The extra 1 is the divider that paintEvent draws along the bottom: a detail 19 high gives 19
    // + 16 + 1 = 36.
    return static_cast<int>(std::ceil(detailRect(width).height() + 2 * noticePadY + 1));
}

QSize SessionNoticeStrip::sizeHint() const { return {800, heightForWidth(800)}; }
// The height follows the present width, since a narrow strip wraps to more lines; 800 stands in
// while the width is 0.
QSize SessionNoticeStrip::minimumSizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 800)}; }

void SessionNoticeStrip::paintEvent(QPaintEvent*)
{
    const Appearance appearance = appearanceOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), toQColor(deck_palette::warningAmber.resolve(appearance).withOpacity(0.14)));
    painter.fillRect(QRectF(0, height() - 1, width(), 1), toQColor(deck_palette::noticeDivider, appearance));

    const QRectF detail = detailRect(width());
    const QFontMetricsF detailMetrics(noticeDetailFont());
    // The detail is aligned to the top of its rectangle, so this is its first line's baseline.
    // Icon and title use it too, which lines up the two font sizes.
    const double baseline = detail.top() + detailMetrics.ascent();

    // A warning triangle sitting on the first baseline.
    const QColor amber = toQColor(deck_palette::warningAmber, appearance);
    QPainterPath triangle;
    triangle.moveTo(noticeLead + noticeIcon / 2, baseline - noticeIcon + 2);
    triangle.lineTo(noticeLead + noticeIcon, baseline);
    triangle.lineTo(noticeLead, baseline);
    triangle.closeSubpath();
    painter.fillPath(triangle, amber);

    painter.setFont(noticeTitleFont());
    painter.setPen(toQColor(deck_palette::strongText, appearance));
    painter.drawText(QPointF(noticeLead + noticeIcon + noticeGap, baseline), QString::fromStdString(info_.title).toUpper());

    painter.setFont(noticeDetailFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(detail, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(info_.detail));
}

} // namespace turnvale
