#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Keelson/storage/AAFParsedDiagnostic.h"
#include "Keelson/storage/AAFPropertyError.h"

namespace keelson {

// Kind of object owning a failed property stream or index, as passed with a
// property failure (raw values are part of the contract).
enum class PropertyFailureOwnerKind : std::uint8_t {
    header = 0,
    selectedComposition = 1,
    selectedSlot = 2,
    mobOrSlot = 3,
    component = 4,
    other = 5,
};

// Collects the coded diagnostics of one parse: de-duplicated by code and
// place, at most 64 per code and 512 in all (forced entries excepted), plus
// one overflow notice per refused code while fewer than 520 entries exist.
// Not locked: owned and used by the one parse task.
class DiagnosticsSink final {
public:
    static constexpr int maxEntriesPerCode = 64;
    static constexpr std::size_t maxEntries = 512;
    static constexpr std::size_t maxEntriesWithOverflow = 520;

    struct PropertyFailureLedger {
        std::vector<std::string> headerCodes;
        std::optional<std::string> selectedCompositionCode;
        int selectedSlotCount = 0;
        std::vector<std::string> selectedSlotCodes;
        std::vector<std::string> selectedSlotPaths;      // at most 8
        int walkComponentCount = 0;
        std::vector<std::string> walkComponentCodes;
        std::vector<std::string> walkComponentPaths;     // at most 8
        std::optional<std::string> lastCountedPath;
        std::vector<std::string> componentIndexOwnersOutsideWalk; // at most 8, distinct

        bool operator==(const PropertyFailureLedger&) const = default;
    };

    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;

    // True when the diagnostic was added; false for a duplicate (code, at) or
    // when the caps refused it.
    bool record(const std::string& code, const std::string& at, const std::string& message,
                const std::map<std::string, std::string>& detail = {}, bool force = false);

    // Records the error as a "property." diagnostic at `at` (an object's
    // storage path) and updates the ledger with the same code.
    void recordPropertyFailure(const AAFPropertyError& error, const std::string& at,
                               const std::string& className, PropertyFailureOwnerKind ownerKind,
                               bool walkActive);

    void updateLedger(const std::string& code, const std::string& path,
                      PropertyFailureOwnerKind ownerKind, bool walkActive);

    void noteIndexOwnerOutsideWalk(const std::string& path);

    // Adds the forced Header and sequence summaries; a second call adds nothing.
    void emitRequiredObjectSummary(const std::optional<std::string>& compositionPath,
                                   bool slotsIndexUnreadable,
                                   const std::vector<std::string>& indexOwnerPaths);

    // A JSON array of objects with exactly "code", "layer", "at", "message"
    // (texts) and "detail" (text to text), in recording order.
    nlohmann::json exportDictionaries() const;

    const std::vector<AAFParsedDiagnostic>& entries() const { return entries_; }
    const std::unordered_set<std::string>& seen() const { return seen_; }
    const std::unordered_map<std::string, int>& countByCode() const { return countByCode_; }
    int droppedCount() const { return droppedCount_; }
    const PropertyFailureLedger& ledger() const { return ledger_; }

    // The layer of a code: the text before its first "." (the whole code
    // without one), "property" reported as "object".
    static std::string layerForCode(const std::string& code);

private:
    std::vector<AAFParsedDiagnostic> entries_;
    std::unordered_set<std::string> seen_;
    std::unordered_map<std::string, int> countByCode_;
    int droppedCount_ = 0;
    PropertyFailureLedger ledger_;
    std::string keyScratch_; // record()'s look-up key, kept for its capacity
};

} // namespace keelson
