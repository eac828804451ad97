#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keelson {

class PropertyDecodeContext;

// Variable arrays: elements of one typedef back to back, the count implied by
// the byte count. Bytes after the last whole element are ignored.
namespace VarArrayDecoder {

// What an array decoder keeps of its element typedef's registry entry.
struct ElementEntry {
    std::optional<std::int64_t> byteSize;
    // Empty when the registry had no entry for the element typedef.
    TypedefDecoder decode;
};

// Registers the 11 built-in arrays; each binds its element entry now.
void registerBuiltins(TypedefRegistry& registry);

TypedefDecoder makeDecoder(const std::string& typeName, const AUID& elementTypedef,
                           const TypedefRegistry& registry);

// Compact cases for the common element types, `array` of decoded elements for
// any other sized element, raw otherwise. Throws badLength for an AUID array
// whose length is not a multiple of 16, or an element's failure.
AAFValue decode(std::span<const std::uint8_t> bytes, const std::string& typeName,
                const AUID& elementTypedef, const ElementEntry& element);

// NUL-terminated UTF-16LE strings; an unterminated tail is dropped.
std::vector<std::string> decodeStringArray(std::span<const std::uint8_t> bytes);

} // namespace VarArrayDecoder

// A weakRef value: weakrefIndex (2), keyPID (2), keySize (1), key. A 16- or
// 32-byte key gives weakRef; another key size gives raw; a short value throws
// badLength "WeakRef". The reference is never resolved here.
AAFValue decodeWeakRef(std::span<const std::uint8_t> bytes, PropertyDecodeContext* document = nullptr);

} // namespace keelson
