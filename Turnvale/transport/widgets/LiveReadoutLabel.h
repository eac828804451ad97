#pragma once

#include "Turnvale/transport/LiveReadoutDriver.h"

#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QWidget>

#include <memory>
#include <optional>

namespace turnvale {

// A counter's digits: shows a static text while the driver is stopped and
// the driver's pushed texts while it runs; repaints only on a change.
class LiveReadoutLabel final : public QWidget, public LiveReadoutTarget {
public:
    LiveReadoutLabel(CounterField field, std::shared_ptr<LiveReadoutDriver> driver, const QString& accessibleName,
        QWidget* parent = nullptr);
    ~LiveReadoutLabel() override;

    CounterField field() const { return field_; }
    void setField(CounterField field) { field_ = field; }
    // Moves the label to another driver (unregistering from the old one).
    void setDriver(const std::shared_ptr<LiveReadoutDriver>& driver);
    void setLabelFont(const QFont& font);
    void setColor(const QColor& color);
    // Ignored while the driver runs: the live texts own the label then.
    void setStaticText(const QString& text);

    const QString& text() const { return text_; }
    int repaintRequests() const { return repaints_; }

    void apply(const std::optional<TransportCounterTexts>& texts) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setText(const QString& text);
    // Whether the text was drawn whole without shaping it.
    bool drawUnshaped(QPainter& painter, const QPointF& baseline);

    CounterField field_;
    std::weak_ptr<LiveReadoutDriver> driver_;
    QFont font_;
    // font_'s glyphs, looked up when first needed.
    std::optional<QRawFont> rawFont_;
    QColor color_;
    QString text_;
    int repaints_ = 0;
};

} // namespace turnvale
