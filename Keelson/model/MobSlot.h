/*
 * Models a mob's numbered slots, each leading to one segment. Only the timeline kind adds timing,
 * so code holding a MobSlot must cast before asking for a rate or origin.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Keelson/model/AAFObject.h"

namespace keelson {

class Segment;

class MobSlot : public AAFObject {
    KEELSON_AAF_CLASS(MobSlot, AAFObject, mobSlot)

    std::uint32_t slotID();                           // 0x4801, 0 when missing
    std::optional<std::string> slotName();            // 0x4802
    Segment* segment();                               // 0x4803
    std::optional<std::uint32_t> physicalTrackNumber(); // 0x4804
};

class TimelineMobSlot : public MobSlot {
    KEELSON_AAF_CLASS(TimelineMobSlot, MobSlot, timelineMobSlot)

    std::optional<AAFRational> editRate();            // 0x4B01
    // Counted in units of editRate(): an origin of 50 at 25/1 is 2 seconds.
    std::int64_t origin();                            // 0x4B02, edit units
};

class EventMobSlot : public MobSlot {
    KEELSON_AAF_CLASS(EventMobSlot, MobSlot, eventMobSlot)
};

class StaticMobSlot : public MobSlot {
    KEELSON_AAF_CLASS(StaticMobSlot, MobSlot, staticMobSlot)
};

} // namespace keelson
