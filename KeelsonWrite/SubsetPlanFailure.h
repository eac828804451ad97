/*
 * Exceptions that say why an export cannot go ahead with the source or the request it was given.
 * Each is built only through static factories, which compose the message once, so the accessors
 * and what() just hand out stored state. In a plan failure the kind decides which detail is
 * filled: the mob ID text or the slot list.
 */
#pragma once

#include "KeelsonWrite/SlotOrderFailure.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace keelsonwrite {

// The plan builder's refusal of the request itself: the composition or some SlotIDs
// are not in the source.
class SubsetPlanFailure : public std::exception {
public:
    enum class Kind { compositionNotFound, slotsNotFound };

    static SubsetPlanFailure compositionNotFound(std::string mobIDText)
    {
        SubsetPlanFailure f(Kind::compositionNotFound);
        f.mobIDText_ = std::move(mobIDText);
        // Built from the member, since the parameter has already been moved from and its content
        // can no longer be relied on.
        f.description_ = "composition not found: " + f.mobIDText_;
        return f;
    }
    static SubsetPlanFailure slotsNotFound(std::vector<std::uint32_t> slotIDs)
    {
        SubsetPlanFailure f(Kind::slotsNotFound);
        f.slotIDs_ = std::move(slotIDs);
        f.description_ = "slots not found: " + formatIDList(f.slotIDs_);
        return f;
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& mobIDText() const noexcept { return mobIDText_; }
    const std::vector<std::uint32_t>& slotIDs() const noexcept { return slotIDs_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit SubsetPlanFailure(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string mobIDText_;
    std::vector<std::uint32_t> slotIDs_;
    // Kept as a member so that what() can return a pointer without allocating; that pointer is
    // valid only while this exception object lives.
    std::string description_;
};

// The source could not be opened as a compound file; the text is the reader's.
class SubsetSourceError : public std::exception {
public:
    static SubsetSourceError unreadable(std::string text) { return SubsetSourceError(std::move(text)); }

    const std::string& text() const noexcept { return text_; }
    const std::string& description() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit SubsetSourceError(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace keelsonwrite
