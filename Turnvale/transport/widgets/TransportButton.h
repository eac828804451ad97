#pragma once

#include "Turnvale/transport/TransportButtonChrome.h"

#include <QAbstractButton>

#include <functional>
#include <string>

namespace turnvale {

// The deck's one key: paints its chrome from the style and the live
// enabled/pressed/hover state; the rounded corners are not clickable.
class TransportButton final : public QAbstractButton {
public:
    explicit TransportButton(QWidget* parent = nullptr);

    void setStyle(const TransportButtonStyle& style);
    const TransportButtonStyle& buttonStyle() const { return style_; }

    // The label: a glyph name, drawn in the glyph colour. A custom painter
    // replaces it (the loop mark, the fx text, the Open label).
    void setSymbol(const std::string& symbol);
    const std::string& symbol() const { return symbol_; }
    using LabelPainter = std::function<void(QPainter&, const QRectF&, const QColor& glyph)>;
    void setLabelPainter(LabelPainter painter);

    bool isHovering() const { return hovering_; }
    TransportButtonColors currentColors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF keyRect() const;

    TransportButtonStyle style_;
    std::string symbol_;
    LabelPainter labelPainter_;
    bool hovering_ = false;
};

} // namespace turnvale
