#pragma once

#include "Turnvale/transport/MetadataTiles.h"

#include <QWidget>

#include <vector>

namespace turnvale {

// The session's facts as rows of small tiles.
class MetadataTileGridWidget final : public QWidget {
public:
    explicit MetadataTileGridWidget(QWidget* parent = nullptr);

    void setItems(std::vector<TransportHeaderItem> items);
    const std::vector<TransportHeaderItem>& items() const { return items_; }
    void setMetrics(const MetadataTileGridMetrics& metrics);

    // Where each tile goes, in item order, for the current width; a null
    // rectangle for a tile left out, its column having no room.
    std::vector<QRectF> tileRects() const;
    // The value as drawn in a tile of `tileWidth`: cut in the middle, or for
    // a time, whole or empty.
    QString shownValue(const TransportHeaderItem& item, double tileWidth) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The columns whose tiles stand whole in `available`, at most the
    // metrics' count.
    int shownColumns(double available) const;
    double tileWidth(double available) const;
    double tileContentHeight() const;

    std::vector<TransportHeaderItem> items_;
    MetadataTileGridMetrics metrics_;
};

// The notice above the header row (damage found, mixed sample rates).
class SessionNoticeStrip final : public QWidget {
public:
    explicit SessionNoticeStrip(const EngineFallbackInfo& info, QWidget* parent = nullptr);

    void setInfo(const EngineFallbackInfo& info);
    const EngineFallbackInfo& info() const { return info_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF detailRect(double width) const;

    EngineFallbackInfo info_;
};

} // namespace turnvale
