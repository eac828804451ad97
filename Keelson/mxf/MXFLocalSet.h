#pragma once

#include "Keelson/mxf/MXFObject.h"
#include "Keelson/storage/AUID.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

namespace keelson {

// A new set object of the class that a local-set key names; nothing for a key
// that no class knows.
[[nodiscard]] std::shared_ptr<MXFObject> makeMXFObject(const AUID& setKey);

// Feeds the items of the local set at [valueOffset, valueOffset + valueLength)
// to `object`. Item values are cut at the end of `fileBytes`, not at the end of
// the set; a tag header cut off by the end of the file throws MXFError.
void decodeLocalSet(std::span<const std::uint8_t> fileBytes, std::int64_t valueOffset, std::int64_t valueLength,
                    MXFObject& object, const std::unordered_map<std::uint16_t, AUID>& localTags);

// The same walk without decoding anything.
void skipLocalSet(std::span<const std::uint8_t> fileBytes, std::int64_t valueOffset, std::int64_t valueLength);

} // namespace keelson
