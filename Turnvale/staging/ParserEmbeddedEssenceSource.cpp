/*
 * Passes embedded-essence calls unchanged to the parser held by reference. No bounds check, retry
 * or error handling is added, so results and exceptions are the parser's own.
 */
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"

namespace turnvale {

std::vector<std::uint8_t> ParserEmbeddedEssenceSource::readEmbeddedEssence(const keelson::AAFDocumentToken& token,
    std::int64_t essenceIndex, std::uint64_t offset, std::uint32_t byteCount)
{
    return parser_.readEmbeddedEssence(token, essenceIndex, offset, byteCount);
}

std::size_t ParserEmbeddedEssenceSource::readEmbeddedEssenceInto(const keelson::AAFDocumentToken& token,
    std::int64_t essenceIndex, std::uint64_t offset, std::span<std::uint8_t> out)
{
    // The parser gets the caller's span itself; no buffer is allocated here.
    return parser_.readEmbeddedEssenceInto(token, essenceIndex, offset, out);
}

std::optional<std::uint64_t> ParserEmbeddedEssenceSource::embeddedEssenceSize(const keelson::AAFDocumentToken& token,
    std::int64_t essenceIndex)
{
    return parser_.embeddedEssenceSize(token, essenceIndex);
}

} // namespace turnvale
