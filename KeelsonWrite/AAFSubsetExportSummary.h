#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelsonwrite {

// A kept SourceMob whose media stays outside the new file: its descriptor
// carries a Locator and the file holds no essence for it. Or a kept Mob that
// could not be checked: part of its description does not read, so it may
// link its media. Plain value.
struct SourceLeftLinked {
    std::string mobIDHex;                // 64 lower-case hex digits
    std::optional<std::string> name;     // the Mob's Name
    std::optional<std::string> location; // the first Locator's URL or text
    bool unchecked = false;
    // Every descriptor that links describes picture.
    bool pictureOnly = false;

    bool operator==(const SourceLeftLinked&) const = default;
};

// The result of a successful subset export. Plain value.
struct AAFSubsetExportSummary {
    std::int64_t keptMobs = 0;
    std::int64_t totalMobs = 0;
    std::int64_t keptEssenceCount = 0;
    std::int64_t totalEssenceCount = 0;
    std::uint64_t keptEssenceBytes = 0;
    std::vector<std::uint32_t> keptSlotIDs;
    std::vector<std::uint32_t> keptSlotOrder; // as written
    std::vector<std::uint32_t> droppedSlotIDs;
    std::uint64_t outputFileBytes = 0;
    double elapsedSeconds = 0; // from the entry point's call to its end
    std::int64_t droppedClipCount = 0;
    std::int64_t embeddedEssenceCount = 0;
    std::uint64_t embeddedEssenceBytes = 0;
    std::int64_t linkedExternalSoundEssenceCount = 0;
    // Kept sources whose media the new file does not hold, in Mobs index order.
    std::vector<SourceLeftLinked> sourcesLeftLinked;
    // Sources whose media the new file embeds under a descriptor written from
    // that media's own format, not the source's record of it (64 lower-case
    // hex digits each, Mobs index order).
    std::vector<std::string> describedFromMedia;

    bool operator==(const AAFSubsetExportSummary&) const = default;
};

} // namespace keelsonwrite
