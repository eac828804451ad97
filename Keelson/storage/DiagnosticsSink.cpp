/*
 * Gathers the diagnostics of one parse into an ordered list and, beside it, a ledger of unreadable
 * property streams. Observations enter through record(), directly or by way of
 * recordPropertyFailure(), which also feeds the ledger through updateLedger(). At the end
 * emitRequiredObjectSummary() turns the ledger into at most two summary entries, so it has to run
 * after the failures it should cover. The set of seen keys is shared by record() and the
 * summaries, and it is what stops a repeated entry.
 */
#include "Keelson/storage/DiagnosticsSink.h"

#include <algorithm>

#include <fmt/format.h>

namespace keelson {

namespace {

// A control character between code and place keeps the two parts apart: "ab" at "c" and "a" at
// "bc" would otherwise give the same key.
constexpr char unitSeparator = '\x1F';
// Limits the paths that are listed, not the failures that are counted; with 20 failed slots the
// count says 20 and the list holds the first 8.
constexpr std::size_t maxLedgerPaths = 8;

// Must build the key exactly as record() does in its scratch string, because both look it up in
// the same set.
std::string dedupKey(const std::string& code, const std::string& at) {
    std::string key;
    key.reserve(code.size() + 1 + at.size());
    key += code;
    key += unitSeparator;
    key += at;
    return key;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void appendUnique(std::vector<std::string>& list, const std::string& value) {
    if (!contains(list, value)) list.push_back(value);
}

std::string joined(const std::vector<std::string>& list, const char* separator) {
    return fmt::format("{}", fmt::join(list, separator));
}

} // namespace

// For example, "property.stream_truncated" is cut at the dot and mapped to "object", while
// "header.required_object_unreadable" gives "header". The overflow notice does not go through
// here: its layer is set to "file" directly.
std::string DiagnosticsSink::layerForCode(const std::string& code) {
    const auto dot = code.find('.');
    std::string layer = dot == std::string::npos ? code : code.substr(0, dot);
    if (layer == "property") return "object";
    return layer;
}

bool DiagnosticsSink::record(const std::string& code, const std::string& at, const std::string& message,
                             const std::map<std::string, std::string>& detail, bool force) {
    // A damaged file repeats the same observation thousands of times: the
    // key of a duplicate is built in reused memory.
    keyScratch_.assign(code).append(1, unitSeparator).append(at);
    // Duplicates leave before the caps are looked at, so they do not raise the dropped count, and
    // force does not let them through.
    if (seen_.contains(keyScratch_))
        return false;

    const auto found = countByCode_.find(code);
    const int n = found == countByCode_.end() ? 0 : found->second;
    // Forced entries skip both caps but still raise the count of their code, which uses up room
    // for later unforced ones. With 64 entries of a code recorded, n is 64 and the next unforced
    // one is refused.
    if (force || (n < maxEntriesPerCode && entries_.size() < maxEntries)) {
        seen_.insert(keyScratch_);
        countByCode_[code] = n + 1;
        entries_.push_back(AAFParsedDiagnostic{code, layerForCode(code), at, message, detail});
        return true;
    }

    // The refused key is not put in the seen set, so the same observation made again is counted as
    // dropped again.
    ++droppedCount_;
    // The refused code takes the role of the place, which gives one notice per code. The eight
    // entries between 512 and 520 leave room for notices once the general cap is reached.
    keyScratch_.assign("diagnostics.overflow").append(1, unitSeparator).append(code);
    if (!seen_.contains(keyScratch_) && entries_.size() < maxEntriesWithOverflow) {
        seen_.insert(keyScratch_);
        entries_.push_back(AAFParsedDiagnostic{
            "diagnostics.overflow", "file", code,
            fmt::format("more than {} '{}' observations; further ones were not recorded", n, code),
            {{"code", code}, {"recorded", fmt::format("{}", n)}}});
    }
    return false;
}

void DiagnosticsSink::recordPropertyFailure(const AAFPropertyError& error, const std::string& at,
                                            const std::string& className, PropertyFailureOwnerKind ownerKind,
                                            bool walkActive) {
    std::string code;
    switch (error.kind()) {
    case AAFPropertyError::Kind::truncatedStream: {
        // This payload alternative belongs to the kind tested by the case, so the read must stay
        // inside it.
        const auto& e = std::get<AAFPropertyError::TruncatedStream>(error.payload());
        code = "property.stream_truncated";
        record(code, at, error.description(),
               {{"needed", fmt::format("{}", e.needed)},
                {"available", fmt::format("{}", e.available)},
                {"class", className}});
        break;
    }
    case AAFPropertyError::Kind::badPropertyHeader:
    case AAFPropertyError::Kind::unknownFormat:
        code = "property.format_unsupported";
        record(code, at, error.description(), {{"class", className}});
        break;
    default:
        code = "property.stream_unreadable";
        record(code, at, error.description(), {{"class", className}, {"error", error.description()}});
        break;
    }
    // Runs whatever record() returned: a failure that was a duplicate or was refused by the caps
    // still has to reach the ledger and its summary.
    updateLedger(code, at, ownerKind, walkActive);
}

// Sorts a failure by the kind of its owner. Header failures count with or without an active walk;
// composition, slot and component failures count only during one. The remaining kinds leave the
// ledger as it is.
void DiagnosticsSink::updateLedger(const std::string& code, const std::string& path,
                                   PropertyFailureOwnerKind ownerKind, bool walkActive) {
    auto& l = ledger_;
    switch (ownerKind) {
    case PropertyFailureOwnerKind::header:
        if (path == "/Header-2") appendUnique(l.headerCodes, code);
        break;
    case PropertyFailureOwnerKind::selectedComposition:
        // The first code is kept, since the composition is a single object and adds one to the
        // summary's total.
        if (walkActive && !l.selectedCompositionCode) l.selectedCompositionCode = code;
        break;
    case PropertyFailureOwnerKind::selectedSlot:
        // Slots and components share the last counted path, so several failures in a row at one
        // object count once.
        if (!walkActive || l.lastCountedPath == path) break;
        l.lastCountedPath = path;
        ++l.selectedSlotCount;
        appendUnique(l.selectedSlotCodes, code);
        if (l.selectedSlotPaths.size() < maxLedgerPaths) l.selectedSlotPaths.push_back(path);
        break;
    case PropertyFailureOwnerKind::component:
        if (!walkActive || l.lastCountedPath == path) break;
        l.lastCountedPath = path;
        // The component is now counted as a walked one, so it must not also stay listed as an
        // index owner outside the walk.
        std::erase(l.componentIndexOwnersOutsideWalk, path);
        ++l.walkComponentCount;
        appendUnique(l.walkComponentCodes, code);
        if (l.walkComponentPaths.size() < maxLedgerPaths) l.walkComponentPaths.push_back(path);
        break;
    default:
        break;
    }
}

void DiagnosticsSink::noteIndexOwnerOutsideWalk(const std::string& path) {
    auto& owners = ledger_.componentIndexOwnersOutsideWalk;
    if (owners.size() < maxLedgerPaths && !contains(owners, path)) owners.push_back(path);
}

// Adds its entries directly instead of through record(), so the caps cannot suppress them; the
// seen set is therefore checked and updated here by hand.
void DiagnosticsSink::emitRequiredObjectSummary(const std::optional<std::string>& compositionPath,
                                                bool slotsIndexUnreadable,
                                                const std::vector<std::string>& indexOwnerPaths) {
    const auto& l = ledger_;
    if (!l.headerCodes.empty()) {
        const std::string code = "header.required_object_unreadable";
        std::string key = dedupKey(code, "/Header-2");
        if (!seen_.contains(key)) {
            seen_.insert(std::move(key));
            ++countByCode_[code];
            entries_.push_back(AAFParsedDiagnostic{
                code, "header", "/Header-2",
                "the Header's property stream could not be read (" + joined(l.headerCodes, ", ") + ")",
                {{"codes", joined(l.headerCodes, ",")}}});
        }
    }

    // The header summary above does not depend on a composition, so it has to come before this
    // return.
    if (!compositionPath) return;
    // Long-lived counts are int; a sum past INT_MAX cannot arise from the
    // ledger's own increments, but the total is kept in 64 bits regardless.
    std::int64_t total = 0;
    std::vector<std::string> codes;
    std::vector<std::string> paths;
    // Merges one group into the summary: the count is added in full, while codes and paths are
    // merged without repeats and paths stop at eight. The total can thus exceed the number of
    // paths listed.
    auto addGroup = [&](std::int64_t count, const std::vector<std::string>& groupCodes,
                        const std::vector<std::string>& groupPaths) {
        total += count;
        for (const auto& c : groupCodes) appendUnique(codes, c);
        for (const auto& p : groupPaths) {
            if (paths.size() < maxLedgerPaths && !contains(paths, p)) paths.push_back(p);
        }
    };

    // The two causes exclude each other so that the composition counts once. With its code set, 2
    // slots, 3 components and 1 outside owner, the total becomes 7.
    if (l.selectedCompositionCode) {
        addGroup(1, {*l.selectedCompositionCode}, {*compositionPath});
    } else if (slotsIndexUnreadable) {
        addGroup(1, {"property.index_unreadable"}, {*compositionPath});
    }
    addGroup(l.selectedSlotCount, l.selectedSlotCodes, l.selectedSlotPaths);
    addGroup(l.walkComponentCount, l.walkComponentCodes, l.walkComponentPaths);
    std::vector<std::string> outsideOwners;
    for (const auto& p : indexOwnerPaths) {
        // Owners already listed among the walked components are left out, as the group above has
        // counted them.
        if (!contains(l.walkComponentPaths, p)) outsideOwners.push_back(p);
    }
    if (!outsideOwners.empty()) {
        addGroup(static_cast<std::int64_t>(outsideOwners.size()), {"property.index_unreadable"}, outsideOwners);
    }

    if (total < 1) return;
    const std::string code = "sequence.required_object_unreadable";
    std::string key = dedupKey(code, *compositionPath);
    if (seen_.contains(key)) return;
    seen_.insert(std::move(key));
    ++countByCode_[code];
    entries_.push_back(AAFParsedDiagnostic{
        code, "sequence", *compositionPath,
        fmt::format("a property stream of the selected composition, one of its slots, or a component visited by the "
                    "sequence walk could not be read ({} object(s))",
                    total),
        {{"codes", joined(codes, ",")}, {"paths", joined(paths, ",")}}});
}

// Starting from an explicit array makes an empty sink export as [] and not as null.
nlohmann::json DiagnosticsSink::exportDictionaries() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries_) list.push_back(entry);
    return list;
}

} // namespace keelson
