#pragma once

#include "Turnvale/staging/CachedEssence.h"
#include "Turnvale/staging/EssenceCacheSkipReason.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace turnvale {

// What the cache knows of one essence index: staged, skipped, or nothing.
struct EssenceVerdict {
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    // Alternatives: cached, skipped, unknown.
    std::variant<CachedEssence, EssenceCacheSkipReason, Unknown> value = Unknown{};

    static EssenceVerdict cached(CachedEssence essence) { return {std::move(essence)}; }
    static EssenceVerdict skipped(EssenceCacheSkipReason reason) { return {std::move(reason)}; }
    static EssenceVerdict unknown() { return {Unknown{}}; }

    const CachedEssence* cachedEssence() const { return std::get_if<CachedEssence>(&value); }
    const EssenceCacheSkipReason* skipReason() const { return std::get_if<EssenceCacheSkipReason>(&value); }
    bool isUnknown() const { return std::holds_alternative<Unknown>(value); }
    // The staged media's own rate; 0 when it did not stage.
    std::int64_t stagedSampleRateHz() const
    {
        const CachedEssence* staged = cachedEssence();
        return staged ? static_cast<std::int64_t>(staged->sampleRateHz) : 0;
    }

    // The staged media's own format; none when it did not stage.
    std::optional<HeldSoundFormat> heldFormat() const
    {
        const CachedEssence* staged = cachedEssence();
        return staged ? std::optional(staged->heldFormat()) : std::nullopt;
    }

    // The described values that kept its sound from staging (the skip's
    // unusableFormat); empty when none did.
    std::vector<TimelineDescriptorRejection> unusableFormat() const
    {
        const EssenceCacheSkipReason* reason = skipReason();
        return reason ? reason->unusableFormat : std::vector<TimelineDescriptorRejection>{};
    }

    // Why essence `essenceIndex` (this verdict's) did not stage, in the words
    // every reader gives a skipped clip of it, and what staging found of its
    // media; none when it staged.
    std::optional<UnstagedEssence> unstagedReason(std::int64_t essenceIndex) const
    {
        if (const EssenceCacheSkipReason* reason = skipReason())
            return UnstagedEssence{reason->words(), reason->trouble(),
                reason->foundAt.empty() ? std::nullopt : std::optional<std::string>(reason->foundAt)};
        if (isUnknown())
            return UnstagedEssence{mediaTroubleWords(MediaTrouble::notStaged) + " (essence "
                    + std::to_string(essenceIndex) + " not in cache)",
                MediaTrouble::notStaged};
        return std::nullopt;
    }

    bool operator==(const EssenceVerdict&) const = default;
};

} // namespace turnvale
