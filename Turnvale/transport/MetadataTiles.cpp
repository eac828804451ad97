/*
 * Turns header items into what a grid of tiles needs: rows of items, colours by kind, and the
 * caption, help and accessibility strings. The functions do not call one another, keep no state
 * and work only on their arguments. Rows hold copies of the items, so they stay valid when the
 * source list changes.
 */
#include "Turnvale/transport/MetadataTiles.h"

#include <QString>

#include <algorithm>

namespace turnvale {

std::vector<std::vector<TransportHeaderItem>> metadataTileRows(
    const std::vector<TransportHeaderItem>& items, int columnCount)
{
    // At least 1, as a step of 0 would keep the loop below from ending.
    const std::size_t columns = static_cast<std::size_t>(std::max(columnCount, 1));
    std::vector<std::vector<TransportHeaderItem>> rows;
    for (std::size_t i = 0; i < items.size(); i += columns) {
        // Clamped so that the last row ends with the list: 7 items in 3 columns give rows of 3, 3
        // and 1, and an empty list gives none.
        const std::size_t end = std::min(items.size(), i + columns);
        rows.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return rows;
}

std::optional<DynamicColor> tileDotColor(TransportHeaderItem::Kind kind)
{
    switch (kind) {
    case TransportHeaderItem::Kind::ready: return deck_palette::playingDot;
    case TransportHeaderItem::Kind::warning: return deck_palette::warningAmber;
    case TransportHeaderItem::Kind::error: return deck_palette::errorRed;
    case TransportHeaderItem::Kind::neutral: return std::nullopt;
    }
    return std::nullopt;
}

DynamicColor tileValueColor(TransportHeaderItem::Kind kind)
{
    switch (kind) {
    case TransportHeaderItem::Kind::warning: return deck_palette::warningAmber;
    case TransportHeaderItem::Kind::error: return deck_palette::errorRed;
    default: return deck_palette::strongText;
    }
}

bool isTimeValue(const std::string& value)
{
    bool digit = false;
    bool separator = false;
    for (const char c : value) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == ':' || c == ';' || c == '.')
            separator = true;
        else
            return false;
    }
    // At least one colon is required, so "3.737" is no time while "00:03.737" is.
    return digit && separator && value.find(':') != std::string::npos;
}

std::string tileCaption(const TransportHeaderItem& item)
{
    return QString::fromStdString(item.label).toUpper().toStdString();
}

std::string tileHelp(const TransportHeaderItem& item)
{
    return item.label.empty() ? item.value : item.label + " " + item.value;
}

std::string noticeAccessibilityLabel(const EngineFallbackInfo& info) { return info.title + ". " + info.detail; }

} // namespace turnvale
