/*
 * Declares the exception that carries a refused slot order, both as data for code and as text for
 * developers. Objects come from the static factories, and kind() tells which of the accessors hold
 * something. It can be thrown or returned as a plain value, as the order validation does.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace keelsonwrite {

// Why a requested track order cannot be written. Every list is ascending, each
// SlotID once. description() is a developer text; users read the public export error.
class SlotOrderFailure : public std::exception {
public:
    enum class Kind { mismatch, notReorderable, slotIDShared, dataKindUnknown, recordUnreadable, trackNumberingAmbiguous };

    // The factories store the lists as given and neither sort nor remove repeats, so callers have
    // to pass them ascending and unique. In this code they come from walking a std::set or
    // std::map.
    static SlotOrderFailure mismatch(std::vector<std::uint32_t> missing, std::vector<std::uint32_t> extra,
        std::vector<std::uint32_t> duplicated);
    static SlotOrderFailure notReorderable(std::vector<std::uint32_t> slotIDs);
    static SlotOrderFailure slotIDShared(std::vector<std::uint32_t> slotIDs);
    static SlotOrderFailure dataKindUnknown(std::vector<std::uint32_t> slotIDs);
    static SlotOrderFailure recordUnreadable(std::uint32_t slotID, std::string detail);
    static SlotOrderFailure trackNumberingAmbiguous(std::vector<std::uint32_t> slotIDs);

    Kind kind() const noexcept { return kind_; }
    // mismatch
    const std::vector<std::uint32_t>& missing() const noexcept { return missing_; }
    const std::vector<std::uint32_t>& extra() const noexcept { return extra_; }
    const std::vector<std::uint32_t>& duplicated() const noexcept { return duplicated_; }
    // notReorderable, slotIDShared, dataKindUnknown, trackNumberingAmbiguous
    const std::vector<std::uint32_t>& slotIDs() const noexcept { return slotIDs_; }
    // recordUnreadable
    std::uint32_t slotID() const noexcept { return slotID_; }
    const std::string& detail() const noexcept { return detail_; }

    const std::string& description() const noexcept { return description_; }
    // The pointer belongs to this object and is valid only while it lives unchanged.
    const char* what() const noexcept override { return description_.c_str(); }

    // description_ is left out because it is derived entirely from the fields compared here.
    bool operator==(const SlotOrderFailure& other) const
    {
        return kind_ == other.kind_ && missing_ == other.missing_ && extra_ == other.extra_
            && duplicated_ == other.duplicated_ && slotIDs_ == other.slotIDs_ && slotID_ == other.slotID_
            && detail_ == other.detail_;
    }

private:
    // Private because an object made this way has no text until describe() has run.
    explicit SlotOrderFailure(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    std::vector<std::uint32_t> missing_;
    std::vector<std::uint32_t> extra_;
    std::vector<std::uint32_t> duplicated_;
    std::vector<std::uint32_t> slotIDs_;
    // Stays 0 for the kinds that do not set it, so check kind() before reading it as a SlotID.
    std::uint32_t slotID_ = 0;
    std::string detail_;
    std::string description_;
};

// "[1, 2]" — the list form every writer text uses.
std::string formatIDList(const std::vector<std::uint32_t>& ids);

} // namespace keelsonwrite
