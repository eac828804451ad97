#pragma once

#include "Turnvale/main-window/TimelineTrackOrder.h"
#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/platform/Uuid.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/timeline-view/TimelineViewport.h"
#include "Turnvale/transport/MetadataTiles.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace turnvale {

// The view state of one open session. The two boxes are shared by every copy,
// so writing into a box never changes the value. Main thread.
struct SessionViewState {
    Uuid sessionID;
    std::optional<TimelineViewport> viewport;
    TimelineSelection selection;
    std::optional<SelectionAnchor> selectionAnchor;
    bool followSuppressedThisPlaySpan = false;
    std::optional<TimelineTrackOrder> trackOrder;
    std::shared_ptr<FollowViewportBox> followViewport = std::make_shared<FollowViewportBox>();
    std::shared_ptr<SettlingViewportBox> scrollGestureViewport = std::make_shared<SettlingViewportBox>();

    // A fresh state: the whole document in view, nothing selected, document order.
    SessionViewState(const Uuid& sessionID, const TimelineDocument& document);
};

// The open session's document as displayed (user track order applied).
class DisplayedDocument final {
public:
    // Shares the session's document and index (document order) or this
    // cache's (a user order); holding them keeps them alive.
    struct Resolved {
        std::shared_ptr<const TimelineDocument> documentPointer;
        std::shared_ptr<const TimelineLookupIndex> lookupIndexPointer;
        DisplayedDocumentIdentity identity;
        const TimelineDocument& document() const { return *documentPointer; }
        const TimelineLookupIndex& lookupIndex() const { return *lookupIndexPointer; }
    };

    // In document order no copy is made: the session's own document and
    // index are returned. A complete user order other than document order is
    // applied once per (session, order) and cached.
    std::optional<Resolved> resolve(const DocumentSession* session,
                                    const std::optional<std::vector<std::int64_t>>& storedOrder);

    const std::optional<Uuid>& sessionID() const { return sessionID_; }
    bool hasCached() const { return cached_.has_value(); }

private:
    std::optional<Uuid> sessionID_;
    std::optional<TimelineTrackOrder> order_;
    struct Cached {
        std::shared_ptr<const TimelineDocument> document;
        std::shared_ptr<const TimelineLookupIndex> lookupIndex; // into `document`
        DisplayedDocumentIdentity identity;
    };
    std::optional<Cached> cached_;
};

// Values computed once per session from its document. Main thread.
class SessionDerivedValues final {
public:
    struct Values {
        std::vector<TransportHeaderItem> headerItems;
        bool hasRenderedEffects = false;
    };
    using Compute = std::function<Values(const DocumentSession&)>;

    Values values(const DocumentSession* session, const Compute& compute);
    // The header items (the summary tiles, the sample format as the staged
    // media holds it) and the rendered-effects scan.
    static Values compute(const DocumentSession& session);

private:
    std::optional<Uuid> sessionID_;
    Values cached_;
};

} // namespace turnvale
