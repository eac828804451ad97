#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/model/DocumentDictionary.h"

namespace keelson {

class EssenceDescriptor;
class MasterMob;
class MobSlot;
class Segment;
class SourceClip;
class SourceMob;
class Walker;

// The names an essence record's "missing_format" list gives the format
// properties the file does not carry (neither the descriptor nor its
// summary), so that a property left out is never told as a written 0.
namespace missingformat {
inline constexpr std::string_view sampleRate = "sample_rate";
inline constexpr std::string_view sampleSize = "sample_size";
inline constexpr std::string_view channelCount = "channel_count";
inline constexpr std::string_view length = "length";
} // namespace missingformat

// The essence walk: one essence record per used sound slot of a MasterMob,
// registered with the walker. Parse task only.

// The first SourceClip of a segment tree (through Sequences and
// OperationGroup inputs), at most 256 levels deep.
SourceClip* findSourceClip(Segment* segment, int depth);

// Builds and registers at most one essence record for that master slot.
void walkEssence(Walker& walker, MasterMob& master, MobSlot& slot);

// Result of following the chain of sources behind an essence's SourceMob.
struct SourceChain {
    std::optional<DictValue> timecode; // source-timecode dictionary
    std::optional<DictValue> physical; // physical-source dictionary
};

// Follows at most 32 mobs from the SourceMob through the clips of slot
// `slotID`, for the first timecode and (when `seekPhysical`) the last
// physical (tape, import) source met on the way.
SourceChain followSourceChain(Walker& walker, SourceMob& source, std::uint32_t slotID, bool seekPhysical);

// A start per hop of the chain, in the edit rate of the slot it came from.
struct ChainOffset {
    std::int64_t start = 0;
    std::optional<AAFRational> editRate;
};

// The sum of the hop starts converted into the timecode slot's rate,
// rounding halves away from zero; products and the sum wrap on overflow.
std::int64_t convertChainOffsets(const std::vector<ChainOffset>& offsets, const std::optional<AAFRational>& target);

// "TapeDescriptor", "ImportDescriptor", "PhysicalDescriptor", else the
// descriptor's class name; null without a descriptor.
DictValue physicalDescriptorKindName(EssenceDescriptor* descriptor);

} // namespace keelson
