/*
 * Answers how many bytes a frame takes, cuts a buffer into frames with that answer, and maps
 * compression IDs to label text and back. The scan parses a header at each offset, and the size
 * found there decides where the next header is expected. Lookups that find nothing return an empty
 * optional, while the scan throws. The tables are function-local statics, built on first use and
 * constant afterwards.
 */
#include "Keelson/mxf/DNXFrames.h"

#include "Keelson/mxf/DNXFrameError.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace keelson {
namespace {

const std::map<std::int64_t, std::int64_t>& dnxFrameSizes() {
    static const std::map<std::int64_t, std::int64_t> table{
        {1235, 917504}, {1237, 606208}, {1238, 917504}, {1241, 917504}, {1242, 606208},
        {1243, 917504}, {1244, 606208}, {1250, 458752}, {1251, 458752}, {1252, 303104},
        {1253, 188416}, {1256, 1835008}, {1258, 212992}, {1259, 417792}, {1260, 835584},
    };
    return table;
}

// Bytes per 16x16 macroblock as numerator / denominator.
const std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>& dnxhrPacketScales() {
    static const std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> table{
        {1270, {57344, 255}}, {1271, {28672, 255}}, {1272, {28672, 255}},
        {1273, {18944, 255}}, {1274, {5888, 255}},
    };
    return table;
}

} // namespace

namespace DNXFrames {

std::optional<std::int64_t> frameSize(std::int64_t compressionID, std::optional<std::int64_t> width,
                                      std::optional<std::int64_t> height) {
    // IDs with a fixed size are answered here, so width and height may be absent for them.
    if (const auto fixed = dnxFrameSizes().find(compressionID); fixed != dnxFrameSizes().end()) {
        return fixed->second;
    }
    const auto scale = dnxhrPacketScales().find(compressionID);
    if (scale == dnxhrPacketScales().end() || !width || !height) return std::nullopt;

    // Sizes from a header fit easily; caller-supplied extremes give no size
    // rather than an overflowed one.
    std::int64_t rows = 0, columns = 0, macroblocks = 0, scaled = 0, total = 0;
    // Picture sides are rounded up to whole macroblocks. For 1271 at 1920x1080, 120 columns by 68
    // rows give 8160 macroblocks; times 28672 / 255 that is 917504, and adding 2048 gives 919552.
    // Multiplying before dividing keeps the fraction.
    if (__builtin_add_overflow(*height, 15, &rows) || __builtin_add_overflow(*width, 15, &columns) ||
        __builtin_mul_overflow(rows / 16, columns / 16, &macroblocks) ||
        __builtin_mul_overflow(macroblocks, scale->second.first, &scaled) ||
        __builtin_add_overflow(scaled / scale->second.second, 2048, &total)) {
        return std::nullopt;
    }
    // Adding 2048 and then cutting to a multiple of 4096 rounds to the nearest multiple: 919552
    // becomes 917504. Totals below 12288 give the minimum of 8192.
    if (total < 12288) return 8192;
    return total / 4096 * 4096;
}

std::vector<DNXFrameRange> scan(std::span<const std::uint8_t> bytes, std::optional<std::size_t> maximumFrames) {
    std::vector<DNXFrameRange> ranges;
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::int64_t offset = 0;
    while (size - offset >= DNXFrameHeader::minimumSize) {
        if (maximumFrames && ranges.size() >= *maximumFrames) break;
        const auto header = DNXFrameHeader::parse(bytes.subspan(static_cast<std::size_t>(offset)));
        // An ID without a known size leaves no way to find the next frame. The lower bound also
        // guarantees that the offset moves forward by at least one header per pass.
        if (!header.frameSize || *header.frameSize < DNXFrameHeader::minimumSize) {
            throw DNXFrameError::unknownPrefix(0);
        }
        // A last frame cut short by the end of the buffer is kept, with its range clipped.
        // Comparing with the bytes left avoids adding first and overflowing.
        const std::int64_t end = *header.frameSize > size - offset ? size : offset + *header.frameSize;
        ranges.push_back({header, {offset, end}});
        if (end == size) break; // the next offset would lie past the end anyway
        offset = end;
    }
    return ranges;
}

bool isKnownPrefix(std::uint64_t prefix) {
    // This form has 1 in byte 4, so the general test below would reject it.
    if (prefix == 0x000002800100ULL) return true;
    // Index 0 is the most significant of the six bytes. For 0x000003880300, bytes 2 and 3 give
    // 0x0388, which is in range and divisible by 4, so the prefix is accepted.
    const auto byteAt = [prefix](int index) { return (prefix >> (8 * (5 - index))) & 0xFF; };
    if (byteAt(0) != 0 || byteAt(1) != 0 || byteAt(4) != 3 || byteAt(5) != 0) return false;
    const std::uint64_t dataOffset = (byteAt(2) << 8) | byteAt(3);
    return dataOffset >= 0x0280 && dataOffset <= 0x2170 && dataOffset % 4 == 0;
}

const std::map<std::int64_t, std::string>& compressionLabels() {
    static const std::map<std::int64_t, std::string> table = [] {
        std::map<std::int64_t, std::string> labels;
        const auto add = [&labels](std::int64_t first, std::int64_t last) {
            for (std::int64_t cid = first; cid <= last; ++cid) {
                // The ID's distance from 1234 becomes two hex digits: 1235 gives 7101 with ending
                // 0a, 1270 gives 7124 with ending 0d.
                labels[cid] = fmt::format("04010202-71{:02x}-0000-060e-2b34040101{}", cid - 1234,
                                          cid <= 1260 ? "0a" : "0d");
            }
        };
        add(1235, 1238);
        add(1241, 1244);
        add(1250, 1253);
        add(1256, 1260);
        add(1270, 1274);
        return labels;
    }();
    return table;
}

std::optional<std::int64_t> compressionID(std::string_view labelText) {
    std::string lowered(labelText);
    // The table text is lower case, so the input is folded first. Only ASCII letters change,
    // whatever the locale.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [cid, text] : compressionLabels()) {
        if (text == lowered) return cid;
    }
    return std::nullopt;
}

} // namespace DNXFrames
} // namespace keelson
