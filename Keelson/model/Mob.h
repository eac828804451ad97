#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/MobID.h"

namespace keelson {

class MobSlot;
class TaggedValue;
class EssenceDescriptor;

// A mob: a composition, master or source of material. Abstract in AAF, but a
// storage carrying its class AUID is made as a plain Mob.
class Mob : public AAFObject {
    KEELSON_AAF_CLASS(Mob, AAFObject, mob)

    std::optional<MobID> mobID();                   // 0x4401
    std::optional<std::string> name();              // 0x4402
    std::vector<MobSlot*> slots();                  // 0x4403, vector
    // 0x4408 through the single-pid decode: an AUID's text, or an extensible
    // enumeration's label (else its AUID's text).
    std::optional<std::string> usageCode();
    std::vector<TaggedValue*> userComments();       // 0x4406, vector or set
};

class CompositionMob : public Mob {
    KEELSON_AAF_CLASS(CompositionMob, Mob, compositionMob)

    // Set by the index reader when the Slots index could not be read outside
    // the walk; read by the walker's diagnostics step.
    bool slotsIndexUnreadable = false;
};

class MasterMob : public Mob {
    KEELSON_AAF_CLASS(MasterMob, Mob, masterMob)
};

class SourceMob : public Mob {
    KEELSON_AAF_CLASS(SourceMob, Mob, sourceMob)

    EssenceDescriptor* essenceDescription();        // 0x4701
};

} // namespace keelson
