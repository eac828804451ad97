/*
 * Builds the failures that refuse a slot order, each with a finished text. Every factory follows
 * the same path: construct with a kind, move the details in, call describe() and return the object
 * by value, leaving it to the caller to throw it or hand it back.
 */
#include "KeelsonWrite/SlotOrderFailure.h"

#include <fmt/format.h>

namespace keelsonwrite {

// An empty list gives "[]", so a mismatch text shows all three lists even when some hold nothing.
std::string formatIDList(const std::vector<std::uint32_t>& ids)
{
    return fmt::format("[{}]", fmt::join(ids, ", "));
}

SlotOrderFailure SlotOrderFailure::mismatch(std::vector<std::uint32_t> missing, std::vector<std::uint32_t> extra,
    std::vector<std::uint32_t> duplicated)
{
    SlotOrderFailure f(Kind::mismatch);
    f.missing_ = std::move(missing);
    f.extra_ = std::move(extra);
    f.duplicated_ = std::move(duplicated);
    // Has to follow the assignments, because describe() reads the fields and its text is not
    // refreshed later.
    f.describe();
    return f;
}


SlotOrderFailure SlotOrderFailure::notReorderable(std::vector<std::uint32_t> slotIDs)
{
    SlotOrderFailure f(Kind::notReorderable);
    f.slotIDs_ = std::move(slotIDs);
    f.describe();
    return f;
}

SlotOrderFailure SlotOrderFailure::slotIDShared(std::vector<std::uint32_t> slotIDs)
{
    SlotOrderFailure f(Kind::slotIDShared);
    f.slotIDs_ = std::move(slotIDs);
    f.describe();
    return f;
}

SlotOrderFailure SlotOrderFailure::dataKindUnknown(std::vector<std::uint32_t> slotIDs)
{
    SlotOrderFailure f(Kind::dataKindUnknown);
    f.slotIDs_ = std::move(slotIDs);
    f.describe();
    return f;
}

SlotOrderFailure SlotOrderFailure::recordUnreadable(std::uint32_t slotID, std::string detail)
{
    // The one kind that concerns a single slot, so it fills slotID_ and detail_ and leaves the
    // lists empty.
    SlotOrderFailure f(Kind::recordUnreadable);
    f.slotID_ = slotID;
    f.detail_ = std::move(detail);
    f.describe();
    return f;
}

SlotOrderFailure SlotOrderFailure::trackNumberingAmbiguous(std::vector<std::uint32_t> slotIDs)
{
    SlotOrderFailure f(Kind::trackNumberingAmbiguous);
    f.slotIDs_ = std::move(slotIDs);
    f.describe();
    return f;
}

// Formats the text up front so that what() can hand out a pointer without allocating or throwing.
// A new Kind needs its own case here, otherwise its description stays empty.
void SlotOrderFailure::describe()
{
    switch (kind_) {
    case Kind::mismatch:
        description_ = fmt::format("slot order mismatch: missing {}, extra {}, duplicated {}", formatIDList(missing_),
            formatIDList(extra_), formatIDList(duplicated_));
        break;
    case Kind::notReorderable: description_ = "slot order names slots that cannot move: " + formatIDList(slotIDs_); break;
    case Kind::slotIDShared: description_ = "slot order names shared SlotIDs: " + formatIDList(slotIDs_); break;
    case Kind::dataKindUnknown: description_ = "slot data kind unknown: " + formatIDList(slotIDs_); break;
    case Kind::recordUnreadable: description_ = fmt::format("slot {} record unreadable: {}", slotID_, detail_); break;
    case Kind::trackNumberingAmbiguous:
        description_ = "track numbering ambiguous: " + formatIDList(slotIDs_);
        break;
    }
}

} // namespace keelsonwrite
