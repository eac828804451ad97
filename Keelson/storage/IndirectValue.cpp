/*
 * Decodes values that carry their own type and registers the typedefs that hold them. Each decoder
 * registered here keeps a frozen copy of the registry and hands it to the decoding function, which
 * looks up the embedded type there to choose how the payload is read. Registration order therefore
 * matters: a typedef added later stays unknown inside an indirect value, and its payload is kept
 * raw.
 */
#include "Keelson/storage/IndirectValue.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AUID.h"

#include <memory>
#include <utility>
#include <string_view>

namespace keelson {

AAFValue decodeIndirectValue(std::span<const std::uint8_t> bytes, const std::string& typeName,
                             const TypedefRegistry& registry) {
    // Exactly 17 bytes pass and give an empty payload; the check also keeps both subspan calls
    // below in range.
    if (bytes.size() <= 16) {
        throw AAFPropertyError::badLength(17, static_cast<std::int64_t>(bytes.size()), typeName);
    }
    // The raw result holds the whole input, header included, so no byte is lost.
    if (bytes[0] != 0x4C) {
        return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    const AUID actualType(bytes.subspan(1, 16));
    const auto payload = bytes.subspan(17);
    // An entry without a decode function is treated like an unknown type.
    if (const auto* entry = registry.find(actualType); entry && entry->decode) {
        if (entry->inlineDecode != InlineDecode::none) {
            return AAFValue::Indirect{
                actualType, decodeInline(entry->inlineDecode, payload,
                                         [](auto&& inner) { return AAFValue(std::forward<decltype(inner)>(inner)); })};
        }
        return AAFValue::Indirect{actualType, entry->decode(payload)};
    }
    return AAFValue::Indirect{actualType,
                              AAFValue::raw(std::vector<std::uint8_t>(payload.begin(), payload.end()))};
}

void registerIndirectTypedefs(TypedefRegistry& registry) {
    constexpr std::pair<std::string_view, std::string_view> rows[] = {
        {"aafIndirect", "04100300-0000-0000-060e-2b3401040101"},
        {"aafOpaque", "04100400-0000-0000-060e-2b3401040101"},
    };
    // The second pass copies a registry that already holds aafIndirect, so an aafOpaque value can
    // decode an aafIndirect one nested in it.
    for (const auto& [name, text] : rows) {
        // The snapshot is shared by copies of the entry and never changes, so an
        // indirect value can only nest the typedefs registered before it.
        auto snapshot = std::make_shared<const TypedefRegistry>(registry);
        std::string typeName(name);
        registry.set(AUID::parse(text), TypedefRegistry::Entry{
            [typeName, snapshot](std::span<const std::uint8_t> bytes) {
                return decodeIndirectValue(bytes, typeName, *snapshot);
            },
            std::nullopt, typeName});
    }
}

} // namespace keelson
