#pragma once

#include "Keelson/parse/AAFDocumentToken.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace turnvale {

// The reading library's embedded-essence reads by document token, as the
// extractor needs them. The open pipeline hands in the shared parser behind
// this interface; tests hand in a fake. Implementations serialise their own
// reads (the parser holds its lock through each read); the extractor calls
// from its staging task only.
class EmbeddedEssenceSource {
public:
    virtual ~EmbeddedEssenceSource() = default;

    // Up to `byteCount` bytes of the essence's embedded stream from `offset`:
    // fewer near the end, none at or past it, none for an index without a
    // stream or a count of 0. Throws for a token that is not cached; the
    // exception's what() is the error's case and payload (its default textual
    // description), which the extractor records as the skip detail.
    virtual std::vector<std::uint8_t> readEmbeddedEssence(const keelson::AAFDocumentToken& token,
        std::int64_t essenceIndex, std::uint64_t offset, std::uint32_t byteCount) = 0;

    // Whether readEmbeddedEssenceInto fills the caller's buffer itself; the
    // extractor then copies through one reused buffer, otherwise it takes
    // the chunks readEmbeddedEssence returns.
    virtual bool readsInPlace() const { return false; }
    // The same read into `out` (byteCount = out.size()); answers the bytes
    // read. The default reads through readEmbeddedEssence.
    virtual std::size_t readEmbeddedEssenceInto(const keelson::AAFDocumentToken& token, std::int64_t essenceIndex,
        std::uint64_t offset, std::span<std::uint8_t> out)
    {
        const std::vector<std::uint8_t> bytes =
            readEmbeddedEssence(token, essenceIndex, offset, static_cast<std::uint32_t>(out.size()));
        const std::size_t n = std::min(bytes.size(), out.size());
        std::copy_n(bytes.begin(), n, out.begin());
        return n;
    }

    // The byte size of the essence's embedded stream, or none when there is
    // no such stream. Throws like readEmbeddedEssence for an unknown token.
    virtual std::optional<std::uint64_t> embeddedEssenceSize(const keelson::AAFDocumentToken& token,
        std::int64_t essenceIndex) = 0;
};

} // namespace turnvale
