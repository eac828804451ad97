#pragma once

#include "Turnvale/platform/Uuid.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace turnvale {

// The user's order of the tracks, top to bottom, by `TimelineTrack::id`.
// Values and pure functions.
struct TimelineTrackOrder {
    std::vector<std::int64_t> trackIDs;
    bool operator==(const TimelineTrackOrder&) const = default;

    static std::vector<std::int64_t> documentTrackIDs(const TimelineDocument& document);
    // The order is the document's own, element by element.
    static bool matchesDocument(const TimelineDocument& document, const std::vector<std::int64_t>& order);
    // The order names every track of the document exactly once (positions ignored).
    static bool coversDocument(const TimelineDocument& document, const std::vector<std::int64_t>& order);
    // Moves the tracks of `moved` (keeping their relative order) to `offset`,
    // an insertion point counted in the old list.
    static std::vector<std::int64_t> moving(const std::set<std::int64_t>& moved, std::int64_t offset,
                                            const std::vector<std::int64_t>& order);
    // The document with its tracks in the order's sequence; each track keeps
    // its document position as `sourceIndex` (so its colour follows it). An
    // order that does not cover the document, or matches it, changes nothing;
    // so does a document whose track ids are not unique.
    static TimelineDocument apply(const std::vector<std::int64_t>& order, const TimelineDocument& document);
};

// How the displayed document differs from the one shown before: not at all,
// the same session in another track order, or another session (a document
// appearing or disappearing counts as one).
enum class DisplayedDocumentChange { none, trackOrder, session };

// Which session is displayed and in which track order.
struct DisplayedDocumentIdentity {
    Uuid sessionID;
    std::vector<std::int64_t> trackOrder;
    bool operator==(const DisplayedDocumentIdentity&) const = default;

    static DisplayedDocumentChange changeKind(
        const std::optional<DisplayedDocumentIdentity>& shown, const std::optional<DisplayedDocumentIdentity>& next);
};

} // namespace turnvale
