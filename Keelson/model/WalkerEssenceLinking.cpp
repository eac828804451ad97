#include <utility>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSourcesDetail.h"

// Ties clips' source references to the registered essences.
namespace keelson {

using namespace walkerdetail;

namespace {

bool isListOfMaps(const DocumentDictionary& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const DocumentDictionary& element : value) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

// The list stored under `key` of an object when it is a list of maps; any
// other value there (or none) is replaced by an empty list first.
DocumentDictionary& listOfMapsAt(DocumentDictionary& map, const char* key) {
    DocumentDictionary& slot = map[key];
    if (!isListOfMaps(slot)) {
        slot = DocumentDictionary::array();
    }
    return slot;
}

void addMasterHexes(const DocumentDictionary& references, std::set<std::string>& hexes) {
    if (!references.is_array()) {
        return;
    }
    for (const DocumentDictionary& reference : references) {
        if (std::optional<std::string> hex = mobHexAt(reference, "master_mob_id")) {
            hexes.insert(*hex);
        }
    }
}

} // namespace

std::set<std::string> Walker::usedMasterMobHexes(const DocumentDictionary& tracks) {
    std::set<std::string> hexes;
    if (!tracks.is_array()) {
        return hexes;
    }
    for (const DocumentDictionary& track : tracks) {
        if (!track.is_object()) {
            continue;
        }
        const auto clips = track.find("clips");
        if (clips == track.end() || !isListOfMaps(*clips)) {
            continue;
        }
        for (const DocumentDictionary& clip : *clips) {
            if (const auto refs = clip.find("source_references"); refs != clip.end()) {
                addMasterHexes(*refs, hexes);
            }
            if (const DocumentDictionary* rendered = mapAt(clip, "rendered_effect")) {
                if (const auto refs = rendered->find("source_references"); refs != rendered->end()) {
                    addMasterHexes(*refs, hexes);
                }
            }
        }
    }
    return hexes;
}

void Walker::registerEssence(DocumentDictionary essence) {
    const auto index = static_cast<std::int64_t>(essences.size());
    essence["index"] = index;
    const std::optional<std::string> masterHex = mobHexAt(essence, "master_mob_id");
    const std::optional<std::int64_t> masterSlot = integerAt(essence, "master_mob_slot_id");
    const std::optional<std::string> sourceHex = mobHexAt(essence, "source_mob_id");
    const std::optional<std::int64_t> sourceSlot = integerAt(essence, "source_mob_slot_id");
    essences.push_back(std::move(essence));
    // A later registration with the same key replaces the earlier one.
    if (masterHex && masterSlot) {
        essenceIndexByMaster[MobSlotKey{*masterHex, *masterSlot}] = index;
    }
    if (sourceHex && sourceSlot) {
        essenceIndexBySource[MobSlotKey{*sourceHex, *sourceSlot}] = index;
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

void Walker::linkSourceReference(DocumentDictionary& reference) {
    std::optional<std::string> masterHex = mobHexAt(reference, "master_mob_id");
    std::optional<std::string> sourceHex = mobHexAt(reference, "source_mob_id");
    const std::optional<std::int64_t> masterSlot = integerAt(reference, "master_mob_slot_id");
    const std::optional<std::int64_t> sourceSlot = integerAt(reference, "source_mob_slot_id");
    if (masterHex && masterSlot) {
        const MobSlotKey key{std::move(*masterHex), *masterSlot};
        if (auto it = essenceIndexByMaster.find(key); it != essenceIndexByMaster.end()) {
            reference["essence_index"] = it->second;
            return;
        }
    }
    if (sourceHex && sourceSlot) {
        const MobSlotKey key{std::move(*sourceHex), *sourceSlot};
        if (auto it = essenceIndexBySource.find(key); it != essenceIndexBySource.end()) {
            reference["essence_index"] = it->second;
        }
    }
}

void Walker::linkSourceReferences(DocumentDictionary& tracks) {
    if (!tracks.is_array()) {
        return;
    }
    for (DocumentDictionary& track : tracks) {
        if (!track.is_object()) {
            continue;
        }
        // Edited in place: copying each track's clip list dominated the walk.
        // A missing or malformed list is replaced by an empty one.
        DocumentDictionary& clips = listOfMapsAt(track, "clips");
        for (DocumentDictionary& clip : clips) {
            for (DocumentDictionary& reference : listOfMapsAt(clip, "source_references")) {
                linkSourceReference(reference);
            }

            const auto rendered = clip.find("rendered_effect");
            if (rendered == clip.end() || !rendered->is_object() || rendered->empty()) {
                continue;
            }
            const auto renderedRefs = rendered->find("source_references");
            if (renderedRefs == rendered->end() || !isListOfMaps(*renderedRefs)) {
                continue; // left unchanged
            }
            // Linking only adds keys; a half-linked list is dropped with its effect below.
            bool complete = !renderedRefs->empty();
            for (DocumentDictionary& reference : *renderedRefs) {
                linkSourceReference(reference);
                complete = complete && integerAt(reference, "essence_index").has_value();
            }
            if (!complete) {
                // Never kept half-linked: the clip falls back to its own source.
                clip.erase("rendered_effect");
            }
        }
    }
}

} // namespace keelson
