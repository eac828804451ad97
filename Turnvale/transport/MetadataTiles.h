#pragma once

#include "Turnvale/transport/DeckPalette.h"

#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// One fact of the open session, shown as a tile in the header.
struct TransportHeaderItem {
    enum class Kind { ready, warning, error, neutral };

    std::string id;
    std::string label;
    std::string value;
    Kind kind = Kind::neutral;

    bool operator==(const TransportHeaderItem&) const = default;
};

struct MetadataTileGridMetrics {
    double columnWidthMin = 112;
    double columnWidthMax = 200;
    int columnCount = 3;
    double columnSpacing = 6;
    double rowSpacing = 6;
    double topRowHeight = 36;
    double bottomRowHeight = 30;
};

// Consecutive rows of `columnCount` items; the last holds the rest. A column
// count below 1 counts as 1.
std::vector<std::vector<TransportHeaderItem>> metadataTileRows(
    const std::vector<TransportHeaderItem>& items, int columnCount);

std::optional<DynamicColor> tileDotColor(TransportHeaderItem::Kind kind);
DynamicColor tileValueColor(TransportHeaderItem::Kind kind);

// A timecode or clock time ("10:00:00:00", "00:00:03.737"): digits parted by
// ":", ";" or ".". A tile shows such a value whole or not at all, as a time
// cut in the middle reads as another time.
bool isTimeValue(const std::string& value);

// The caption as shown (upper case), and the hover help ("Start 10:00:00:00").
std::string tileCaption(const TransportHeaderItem& item);
std::string tileHelp(const TransportHeaderItem& item);

// The words of one notice shown above the header.
struct EngineFallbackInfo {
    std::string title;
    std::string detail;
    std::string recoveryHint;

    bool operator==(const EngineFallbackInfo&) const = default;
};

std::string noticeAccessibilityLabel(const EngineFallbackInfo& info);

} // namespace turnvale
