#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSourcesDetail.h"

// Ties clips' source references to the registered essences.
namespace keelson {

using namespace walkerdetail;

namespace {

bool isListOfMaps(const DictValue& value) {
    if (!value.isList()) {
        return false;
    }
    for (const DictValue& element : value) {
        if (!element.isMap()) {
            return false;
        }
    }
    return true;
}

// The list stored under `key` of an object when it is a list of maps; any
// other value there (or none) is replaced by an empty list first.
DictValue& listOfMapsAt(DictValue& map, DictKey key) {
    DictValue& slot = map[key];
    if (!isListOfMaps(slot)) {
        slot = DictValue::list();
    }
    return slot;
}

// Views into the tracks; made into the set's strings once each, at the end.
void addMasterHexes(const DictValue& references, std::vector<std::string_view>& hexes) {
    if (!references.isList()) {
        return;
    }
    for (const DictValue& reference : references) {
        if (std::optional<std::string_view> hex = mobHexViewAt(reference, "master_mob_id"_key)) {
            hexes.push_back(*hex);
        }
    }
}

} // namespace

std::set<std::string> Walker::usedMasterMobHexes(const DictValue& tracks) {
    std::set<std::string> hexes;
    if (!tracks.isList()) {
        return hexes;
    }
    std::vector<std::string_view> views;
    for (const DictValue& track : tracks) {
        if (!track.isMap()) {
            continue;
        }
        const auto clips = track.find("clips"_key);
        if (clips == nullptr || !isListOfMaps(*clips)) {
            continue;
        }
        for (const DictValue& clip : *clips) {
            const auto [refs, rendered] =
                findEach(clip, std::array<DictKey, 2>{"source_references"_key, "rendered_effect"_key});
            if (refs != nullptr) {
                addMasterHexes(*refs, views);
            }
            if (rendered != nullptr && rendered->isMap()) {
                if (const auto renderedRefs = rendered->find("source_references"_key); renderedRefs != nullptr) {
                    addMasterHexes(*renderedRefs, views);
                }
            }
        }
    }
    // Clips share a few masters: repeats are dropped by hash before the
    // distinct ones are sorted into the set.
    std::unordered_set<std::string_view> distinct;
    std::vector<std::string_view> sorted;
    for (const std::string_view hex : views) {
        if (distinct.insert(hex).second) sorted.push_back(hex);
    }
    std::sort(sorted.begin(), sorted.end());
    for (const std::string_view hex : sorted) {
        hexes.emplace_hint(hexes.end(), hex);
    }
    return hexes;
}

void Walker::registerEssence(DictValue essence) {
    const auto index = static_cast<std::int64_t>(essences.size());
    essence["index"_key] = index;
    std::optional<std::string> masterHex = mobHexAt(essence, "master_mob_id"_key);
    const std::optional<std::int64_t> masterSlot = integerAt(essence, "master_mob_slot_id"_key);
    std::optional<std::string> sourceHex = mobHexAt(essence, "source_mob_id"_key);
    const std::optional<std::int64_t> sourceSlot = integerAt(essence, "source_mob_slot_id"_key);
    essences.append(std::move(essence));
    // A later registration with the same key replaces the earlier one.
    if (masterHex && masterSlot) {
        essenceIndexByMaster[MobSlotKey{std::move(*masterHex), *masterSlot}] = index;
    }
    if (sourceHex && sourceSlot) {
        essenceIndexBySource[MobSlotKey{std::move(*sourceHex), *sourceSlot}] = index;
    }
}

const std::unordered_set<MobID>& Walker::embeddedSourceMobIDs() {
    if (!embeddedSourceMobIDs_) {
        std::unordered_set<MobID> ids;
        auto* root = exactCast<AAFRootObject>(document.object("/"));
        AAFHeader* header = root ? root->header() : nullptr;
        ContentStorage* content = header ? header->content() : nullptr;
        if (content != nullptr) {
            for (EssenceData* data : content->essenceData()) {
                if (std::optional<AAFValue> value = data->propertyValue(0x2701)) {
                    if (const auto* id = value->get<AAFValue::MobId>()) {
                        ids.insert(id->value);
                    }
                }
            }
        }
        embeddedSourceMobIDs_ = std::move(ids);
    }
    return *embeddedSourceMobIDs_;
}

void Walker::linkSourceReference(DictValue& reference) {
    if (!reference.isMap()) {
        return;
    }
    const auto [masterID, sourceID, masterSlotValue, sourceSlotValue] =
        findEach(std::as_const(reference), std::array<DictKey, 4>{"master_mob_id"_key, "source_mob_id"_key,
                                                                   "master_mob_slot_id"_key, "source_mob_slot_id"_key});
    const std::optional<std::string_view> masterHex = hexOfMobIDValue(masterID);
    const std::optional<std::string_view> sourceHex = hexOfMobIDValue(sourceID);
    const std::optional<std::int64_t> masterSlot = integerOf(masterSlotValue);
    const std::optional<std::int64_t> sourceSlot = integerOf(sourceSlotValue);
    std::optional<std::int64_t> found;
    if (masterHex && masterSlot) {
        if (auto it = essenceIndexByMaster.find(MobSlotKeyView{*masterHex, *masterSlot});
            it != essenceIndexByMaster.end()) {
            found = it->second;
        }
    }
    if (!found && sourceHex && sourceSlot) {
        if (auto it = essenceIndexBySource.find(MobSlotKeyView{*sourceHex, *sourceSlot});
            it != essenceIndexBySource.end()) {
            found = it->second;
        }
    }
    // Set only after the lookups: the views point into this reference.
    if (found) {
        reference["essence_index"_key] = *found;
    }
}

void Walker::linkSourceReferences(DictValue& tracks) {
    if (!tracks.isList()) {
        return;
    }
    for (DictValue& track : tracks) {
        if (!track.isMap()) {
            continue;
        }
        // Edited in place: copying each track's clip list dominated the walk.
        // A missing or malformed list is replaced by an empty one.
        DictValue& clips = listOfMapsAt(track, "clips"_key);
        for (DictValue& clip : clips) {
            auto [references, rendered] =
                findEach(clip, std::array<DictKey, 2>{"source_references"_key, "rendered_effect"_key});
            if (references == nullptr || !isListOfMaps(*references)) {
                // Added or replaced: the clip's entries may move.
                references = &listOfMapsAt(clip, "source_references"_key);
                rendered = clip.find("rendered_effect"_key);
            }
            for (DictValue& reference : *references) {
                linkSourceReference(reference);
            }

            if (rendered == nullptr || !rendered->isMap() || rendered->empty()) {
                continue;
            }
            const auto renderedRefs = rendered->find("source_references"_key);
            if (renderedRefs == nullptr || !isListOfMaps(*renderedRefs)) {
                continue; // left unchanged
            }
            // Linking only adds keys; a half-linked list is dropped with its effect below.
            bool complete = !renderedRefs->empty();
            for (DictValue& reference : *renderedRefs) {
                linkSourceReference(reference);
                complete = complete && integerAt(reference, "essence_index"_key).has_value();
            }
            if (!complete) {
                // Never kept half-linked: the clip falls back to its own source.
                clip.erase("rendered_effect"_key);
            }
        }
    }
}

} // namespace keelson
