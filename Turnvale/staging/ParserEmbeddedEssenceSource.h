#pragma once

#include "Keelson/parse/AAFDocumentToken.h"
#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/staging/EmbeddedEssenceSource.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace turnvale {

// Embedded-essence reads straight from the reading library's parser. Holds a
// reference only: the parser (the process-wide one by default) outlives this
// object. Any thread; the parser serialises its own reads under its lock.
class ParserEmbeddedEssenceSource final : public EmbeddedEssenceSource {
public:
    explicit ParserEmbeddedEssenceSource(keelson::AAFNativeParser& parser = keelson::AAFNativeParser::shared())
        : parser_(parser)
    {
    }

    // Throws keelson::AAFNativeParserError (openFailed) for a token the
    // parser no longer caches.
    std::vector<std::uint8_t> readEmbeddedEssence(const keelson::AAFDocumentToken& token, std::int64_t essenceIndex,
        std::uint64_t offset, std::uint32_t byteCount) override;
    bool readsInPlace() const override { return true; }
    std::size_t readEmbeddedEssenceInto(const keelson::AAFDocumentToken& token, std::int64_t essenceIndex,
        std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::optional<std::uint64_t> embeddedEssenceSize(const keelson::AAFDocumentToken& token,
        std::int64_t essenceIndex) override;

private:
    keelson::AAFNativeParser& parser_;
};

} // namespace turnvale
