#pragma once

#include "Keelson/mxf/MXFByteCursor.h"
#include "Keelson/mxf/MXFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Typed readers for MXF header-metadata values. All are pure functions of their
// input and throw MXFError; values that are merely not recognised give nothing.
namespace keelson {

// A label or identifier from its first 16 file-order bytes, reordered so that
// AUID::description() shows the bytes in file order.
[[nodiscard]] AUID readMXFAUID(std::span<const std::uint8_t> bytes);

// The 16 file-order bytes of a label held as readMXFAUID made it.
[[nodiscard]] std::array<std::uint8_t, 16> mxfULBytes(const AUID& label);

// The label with its two 8-byte halves exchanged (the form AAF keeps data
// definition, container, codec and compression labels in).
[[nodiscard]] AUID swapMXFLabelHalves(const AUID& label);

// The AUID of the fixed label `text`; the all-zero AUID were the text rejected.
[[nodiscard]] AUID mxfLabel(std::string_view text);
const AUID& mxfZeroAUID();

[[nodiscard]] std::vector<AUID> readMXFRefBatch(MXFByteCursor& cursor);
[[nodiscard]] std::optional<MXFTimestamp> readMXFTimestamp(MXFByteCursor& cursor);
[[nodiscard]] std::vector<MXFPixelLayoutEntry> readMXFPixelLayout(MXFByteCursor& cursor);
[[nodiscard]] std::vector<std::int32_t> readMXFVideoLineMap(MXFByteCursor& cursor);

// UTF-16BE text up to the first U+0000.
[[nodiscard]] std::string readMXFUTF16String(std::span<const std::uint8_t> bytes);
// A package identifier from 32 file-order bytes, its material number rearranged
// into AAF storage order.
[[nodiscard]] MobID readMXFMobID(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<MXFIndirectValue> readMXFIndirectValue(std::span<const std::uint8_t> bytes);

// Decimal text with one "0" in front when the number is 9 or less.
[[nodiscard]] std::string zeroPaddedTwoDigits(std::int64_t number);

// Data-definition label text (swapped-halves form) -> name.
const std::unordered_map<std::string, std::string>& mxfDataDefinitionNames();

// UTF-16 in the given byte order to UTF-8; nothing for an odd byte count or an
// unpaired surrogate.
[[nodiscard]] std::optional<std::string> decodeMXFUTF16(std::span<const std::uint8_t> bytes, bool bigEndian);

} // namespace keelson
