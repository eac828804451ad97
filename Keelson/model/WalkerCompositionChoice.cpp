/*
 * Picks one top-level composition out of a document. topLevelCompositionCandidates first narrows
 * the list by usage code; chooseComposition then prefers those that declare a top-level usage and
 * settles what remains by slot count and total length. The walker serves only to report an
 * ambiguous choice, so passing null changes the reporting and not the result.
 */
#include "Keelson/model/WalkerTracks.h"

#include <string>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {


bool declaresTopLevel(Mob& mob) {
    std::optional<std::string> usage = mob.usageCode();
    return usage && !usage->empty() && usage->find("TopLevel") != std::string::npos;
}

CompositionMob* bestByRank(const std::vector<CompositionMob*>& mobs) {
    // The list must not be empty; chooseComposition ensures this before each call.
    CompositionMob* best = mobs.front();
    auto bestKey = slotCountAndLength(*best);
    for (std::size_t i = 1; i < mobs.size(); ++i) {
        auto key = slotCountAndLength(*mobs[i]);
        // Pairs compare slot count first and length second, so 4 slots of total 100 beat 3 slots
        // of total 900. A full tie keeps the earlier mob.
        if (bestKey < key) {
            best = mobs[i];
            bestKey = key;
        }
    }
    return best;
}

} // namespace

// ---- top-level composition choice ----

std::pair<std::int64_t, std::int64_t> slotCountAndLength(Mob& mob) {
    const std::vector<MobSlot*> slots = mob.slots();
    std::int64_t total = 0;
    for (MobSlot* slot : slots) {
        if (Segment* segment = slot->segment()) {
            // Uses the segment's own length alone; unlike slotLength, it does not sum the
            // components of a Sequence whose length is 0.
            total = wrappingAdd(total, segment->length());
        }
    }
    return {static_cast<std::int64_t>(slots.size()), total};
}

std::vector<CompositionMob*> topLevelCompositionCandidates(AAFDocument& document) {
    std::vector<CompositionMob*> all = document.compositionMobs();
    std::vector<CompositionMob*> kept;
    for (CompositionMob* mob : all) {
        std::optional<std::string> usage = mob->usageCode();
        // A mob without a usage code stays a candidate, though declaresTopLevel does not accept
        // it.
        if (!usage || usage->empty() || usage->find("TopLevel") != std::string::npos) {
            kept.push_back(mob);
        }
    }
    // If the filter removes everything, all compositions are offered, so the result is empty only
    // when the document has none.
    return kept.empty() ? all : kept;
}

CompositionMob* chooseComposition(const std::vector<CompositionMob*>& candidates, Walker* walker) {
    if (candidates.empty()) {
        return nullptr;
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    std::vector<CompositionMob*> declaring;
    for (CompositionMob* mob : candidates) {
        if (declaresTopLevel(*mob)) {
            declaring.push_back(mob);
        }
    }
    if (declaring.empty()) {
        return bestByRank(candidates);
    }
    if (declaring.size() == 1) {
        return declaring.front();
    }
    if (walker != nullptr) {
        std::string names;
        for (std::size_t i = 0; i < declaring.size(); ++i) {
            if (i > 0) {
                names += ", ";
            }
            names += declaring[i]->name().value_or("<unnamed>");
        }
        const std::string count = std::to_string(declaring.size());
        walker->recordError("AmbiguousTopLevel: " + count + " compositions declare Usage_TopLevel (" + names +
                                "); picked by slot count",
                            "compositions");
        walker->document.diagnosticsSink().record("sequence.ambiguous_top_level", "compositions",
                                                  count + " compositions declare Usage_TopLevel; picked by slot count",
                                                  {{"count", count}, {"names", names}});
    }
    return bestByRank(declaring);
}

} // namespace keelson
