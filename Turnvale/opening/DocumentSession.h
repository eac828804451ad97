#pragma once

#include "Turnvale/opening/AAFParserSelector.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/ProtectedSourceSet.h"
#include "Turnvale/platform/FileIdentity.h"
#include "Turnvale/platform/Uuid.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/PinnedExternalSource.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace turnvale {

class EssenceCache;

// Why an export cannot prove that a destination is safe: the session's
// sources no longer check out. `reason` is a lower-case clause.
struct SourceProtectionUnavailable {
    std::string reason;
    bool operator==(const SourceProtectionUnavailable&) const = default;

    // The sentence export shows for it.
    std::string description() const;
};

// The loaded document as one value. Copies share the essence cache and the
// grant (reference objects), and the timeline and its index, which never
// change once built: the session, the engine and the views hold one of each
// instead of copies. The index points into that document. Read on the main
// thread; a copy may travel.
struct DocumentSession {
    std::filesystem::path url; // as given to the open
    std::shared_ptr<const TimelineDocument> document = std::make_shared<const TimelineDocument>();
    std::shared_ptr<const TimelineLookupIndex> lookupIndex = std::make_shared<const TimelineLookupIndex>();
    std::int64_t sampleRateHz = 0;
    std::optional<std::vector<std::int64_t>> mixedEssenceRates;
    std::map<std::string, std::int64_t> skippedClipReasons;
    // Clips that play but cannot play all of their sound, as the engine compiled them.
    std::vector<ShortClip> shortClips;
    std::vector<std::string> mappingWarnings;
    // The rejections that leave clips silent (silencingRejections): the
    // values that kept sound whose description is its only record from
    // staging, each named (a missing or zero one as 0); a rejected value of
    // an essence whose media staged is told in `damage`.
    std::vector<TimelineDescriptorRejection> descriptorRejections;
    OpenDamage damage;
    ParserPath parserPathUsed = ParserPath::keelsonNative;
    std::shared_ptr<EssenceCache> essenceCache;
    std::optional<FileIdentity> sourceIdentity; // absent: the open could not pin the file
    std::vector<PinnedExternalSource> pinnedExternalSources;
    std::filesystem::path canonicalSourceURL;
    std::shared_ptr<InputGrant> sourceGrant; // released exactly once when the session ends
    Uuid id;

    // Proves again, against the file system, that the opened AAF, its pinned
    // media, every staged file and the staging folder are the items this
    // session read, and returns them; the first failing proof refuses with
    // its reason. Takes the cache's lock only around each read of it.
    std::variant<ProtectedSourceSet, SourceProtectionUnavailable> exportProtectedSources() const;
};

} // namespace turnvale
