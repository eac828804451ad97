#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Keelson/model/DocumentDictionary.h"

namespace keelson {

class AAFDocument;
class AAFObject;
class MobSlot;

// Markers of the chosen composition's event slots. Parse task only; nothing
// throws or records anything.

// Slot id to slot of a composition; a later slot with the same id wins.
using MarkerSlotMap = std::map<std::uint32_t, MobSlot*>;

// Local pids of the file's "CommentMarkerUser" (or "CommentMarkerUSer") and
// "CommentMarkerColor" properties, from the meta-dictionary; classes are
// searched in ascending AUID text so the answer is stable.
std::optional<std::uint16_t> commentMarkerUserPID(AAFDocument& document);
std::optional<std::uint16_t> commentMarkerColorPID(AAFDocument& document);

// DescribedSlots (0x6102) as slot ids. A raw value (no registry decoder)
// whose length is a multiple of 4 is read as little-endian UInt32 ids.
std::vector<std::uint32_t> describedSlotIDs(AAFObject& marker);

// "A2", "V1": the described slot's (else the event slot's) physical track
// number, lettered "V" when the described slot is a picture slot.
std::optional<std::string> markerTrack(AAFObject& marker, MobSlot& eventSlot, const MarkerSlotMap& slots);

// {"r", "g", "b"} from the colour property: raw bytes as three little-endian
// 16-bit values, or the first three integer fields of a record.
std::optional<DictValue> markerColor(AAFObject& marker, std::optional<std::uint16_t> pid);

} // namespace keelson
