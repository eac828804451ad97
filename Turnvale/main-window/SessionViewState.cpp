/*
 * Supplies what the window derives from an open session: its starting view state, the document in
 * the user's track order, and the header values. Both caches are keyed by session ID, and the
 * reordered document by its track order too. A call without a session returns an empty result and
 * leaves the cache untouched.
 */
#include "Turnvale/main-window/SessionViewState.h"

#include "Turnvale/main-window/StatusTexts.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"

namespace turnvale {

SessionViewState::SessionViewState(const Uuid& sessionID, const TimelineDocument& document)
    : sessionID(sessionID), viewport(TimelineViewport::fitted(&document))
{
}

std::optional<DisplayedDocument::Resolved> DisplayedDocument::resolve(
    const DocumentSession* session, const std::optional<std::vector<std::int64_t>>& storedOrder)
{
    if (!session)
        return std::nullopt;
    const TimelineDocument& document = *session->document;
    // An order that does not cover the document is ignored, and one equal to document order needs
    // no copy; both fall through to the session's own document.
    if (storedOrder && TimelineTrackOrder::coversDocument(document, *storedOrder)
        && !TimelineTrackOrder::matchesDocument(document, *storedOrder)) {
        if (!(cached_ && sessionID_ == session->id && order_ && order_->trackIDs == *storedOrder)) {
            auto reordered =
                std::make_shared<const TimelineDocument>(TimelineTrackOrder::apply(*storedOrder, document));
            // The index is built from the reordered copy, since the session's index belongs to the
            // original document.
            auto index = std::make_shared<const TimelineLookupIndex>(buildLookupIndex(*reordered));
            // Replacing the entry does not harm earlier results, which share ownership of their
            // document and index.
            cached_.emplace(Cached{std::move(reordered), std::move(index),
                                   DisplayedDocumentIdentity{session->id, *storedOrder}});
            sessionID_ = session->id;
            order_ = TimelineTrackOrder{*storedOrder};
        }
        return Resolved{cached_->document, cached_->lookupIndex, cached_->identity};
    }
    return Resolved{session->document, session->lookupIndex,
        DisplayedDocumentIdentity{session->id, TimelineTrackOrder::documentTrackIDs(document)}};
}

SessionDerivedValues::Values SessionDerivedValues::values(const DocumentSession* session, const Compute& compute)
{
    if (!session)
        return {};
    // Only the session ID is compared, so a different compute function for the same session still
    // gets the cached values.
    if (sessionID_ == session->id)
        return cached_;
    cached_ = compute(*session);
    sessionID_ = session->id;
    return cached_;
}

SessionDerivedValues::Values SessionDerivedValues::compute(const DocumentSession& session)
{
    const TimelineDocument& document = *session.document;
    Values values;
    values.headerItems =
        documentSummaryItems(document, session.essenceCache ? session.essenceCache->heldFormats() : nullptr);
    for (const auto& track : document.tracks) {
        for (const auto& clip : track.clips) {
            if (clip.renderedEffect) {
                values.hasRenderedEffects = true;
                // One rendered effect settles the flag, and the header items are already filled
                // in.
                return values;
            }
        }
    }
    return values;
}

} // namespace turnvale
