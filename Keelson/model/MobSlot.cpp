/*
 * Reads slot properties by pid, with the segment reached through a strong reference and a checked
 * cast.
 */
#include "Keelson/model/MobSlot.h"

#include "Keelson/model/Component.h"

namespace keelson {

// A missing ID and a stored 0 both come back as 0.
std::uint32_t MobSlot::slotID() { return uint32Property(0x4801).value_or(0); }

std::optional<std::string> MobSlot::slotName() { return stringProperty(0x4802); }

Segment* MobSlot::segment() { return aafCast<Segment>(strongReference(0x4803)); }

std::optional<std::uint32_t> MobSlot::physicalTrackNumber() { return uint32Property(0x4804); }

std::optional<AAFRational> TimelineMobSlot::editRate() { return rationalProperty(0x4B01); }

std::int64_t TimelineMobSlot::origin() { return integerProperty(0x4B02); }

} // namespace keelson
