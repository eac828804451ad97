#pragma once

#include "KeelsonWrite/SlotOrderFailure.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace keelsonwrite {

struct KeptSlot;
class SubsetSource;

// One kept slot as the permutation sees it.
struct SlotOrderItem {
    enum class Role { marker, listed, fixed };

    std::uint32_t slotID = 0;
    Role role = Role::fixed;
    // marker only: the listed SlotID whose markers the event slot holds, when known.
    std::optional<std::uint32_t> describes;

    bool operator==(const SlotOrderItem&) const = default;
};

// What the slot order resolution answers.
struct SlotOrderResolution {
    // The kept slots' local keys in their new order; absent when nothing moves.
    std::optional<std::vector<std::uint32_t>> slotVectorLocalKeys;
    // The kept slots' SlotIDs in their final order.
    std::vector<std::uint32_t> keptSlotOrder;
    // Slot storage name -> the complete rewritten "properties" stream.
    std::map<std::string, std::vector<std::uint8_t>> rewrittenStreams;
};

// The two Sound data definitions as stored 16-byte keys.
inline constexpr std::array<std::uint8_t, 16> soundDataDefinitionKey{
    0x02, 0x02, 0x03, 0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> legacySoundDataDefinitionKey{
    0xe1, 0xeb, 0xe1, 0x78, 0xef, 0x6c, 0xd2, 0x11, 0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f};

// None when `order` is a permutation of `slotIDs`, else the mismatch (sorted lists).
std::optional<SlotOrderFailure> validateSlotOrder(const std::vector<std::uint32_t>& order,
    const std::set<std::uint32_t>& slotIDs);

// Indexes into `items` in their new order, or none when the listed slots already
// stand in `order`. Event slots right behind the slot they describe travel with it;
// every other unlisted slot keeps its place.
std::optional<std::vector<std::size_t>> planSlotPermutation(const std::vector<SlotOrderItem>& items,
    const std::vector<std::uint32_t>& order);

// The new PhysicalTrackNumbers of the reordered sound slots, given (SlotID, number)
// in the new order: the same set of numbers, dealt out in that order. Only changed
// numbers are answered. Throws SlotOrderFailure.trackNumberingAmbiguous.
std::map<std::uint32_t, std::uint32_t> reassignPhysicalTrackNumbers(
    const std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>& soundSlots);

// Text of a stored name or Name value: trailing zero pairs dropped, cut at the first
// NUL, surrogates outside valid UTF-16 become U+FFFD.
std::string decodeStorageName(const std::vector<std::uint8_t>& bytes);

// Resolves a requested order of the kept slots (in slot-vector order). Throws
// SlotOrderFailure, CFBWriteError, SourceStructureFailure.
SlotOrderResolution resolveSlotOrder(SubsetSource& source, const std::vector<KeptSlot>& keptSlots,
    const std::optional<std::vector<std::uint32_t>>& order);

} // namespace keelsonwrite
