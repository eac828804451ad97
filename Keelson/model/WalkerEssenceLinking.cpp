#include <algorithm>
#include <array>
#include <span>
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

// The distinct texts of `views`, as the set's strings.
std::set<std::string> hexSet(std::vector<std::string_view>& views) {
    std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());
    std::set<std::string> hexes;
    for (const std::string_view hex : views) {
        hexes.emplace_hint(hexes.end(), hex);
    }
    return hexes;
}

} // namespace

std::set<std::string> Walker::usedMasterMobHexes(const DictValue& tracks) {
    if (!tracks.isList()) {
        return {};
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
    return hexSet(views);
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

bool Walker::holdsUnreadableMob()
{
    if (!holdsUnreadableMob_) {
        const auto unreadable = [](const auto& mobs) {
            return std::any_of(mobs.begin(), mobs.end(), [](Mob* mob) { return !mob->mobID(); });
        };
        holdsUnreadableMob_ = unreadable(document.sourceMobs()) || unreadable(document.masterMobs());
    }
    return *holdsUnreadableMob_;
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

namespace {

// Essence indices found for (master hex, slot, source hex, slot), keyed by
// where the hex texts lie: references copy their mob-id records, so the
// same bytes come back for every clip of a master. Valid while no essence
// is registered, i.e. for one pass over the tracks.
class LinkMemo {
public:
    // Plain fields, compared whole: absent parts are null pointers and
    // cleared flags.
    struct Key {
        const char* masterHex = nullptr;
        const char* sourceHex = nullptr;
        std::int64_t masterSlot = 0;
        std::int64_t sourceSlot = 0;
        std::uint32_t masterHexSize = 0;
        std::uint32_t sourceHexSize = 0;
        std::uint32_t present = 0; // bits: master slot, source slot
        bool operator==(const Key&) const = default;
    };

    // The remembered answer for `key`, if any.
    const std::optional<std::int64_t>* find(const Key& key) const {
        const Slot& slot = slots_[indexOf(key)];
        return slot.used && slot.key == key ? &slot.found : nullptr;
    }
    void remember(const Key& key, std::optional<std::int64_t> found) {
        slots_[indexOf(key)] = Slot{key, found, true};
    }

private:
    struct Slot {
        Key key;
        std::optional<std::int64_t> found;
        bool used = false;
    };
    static std::size_t indexOf(const Key& key) {
        const auto a = reinterpret_cast<std::uintptr_t>(key.masterHex);
        const auto b = reinterpret_cast<std::uintptr_t>(key.sourceHex);
        const std::uint64_t h = ((a >> 3) * 0x9E3779B97F4A7C15ull) ^ ((b >> 3) * 0xC2B2AE3D27D4EB4Full) ^
                                static_cast<std::uint64_t>(key.masterSlot) ^
                                (static_cast<std::uint64_t>(key.sourceSlot) << 17);
        return static_cast<std::size_t>((h ^ (h >> 29)) % slotCount);
    }

    static constexpr std::size_t slotCount = 256;
    std::array<Slot, slotCount> slots_{};
};

std::optional<std::int64_t> lookUpEssence(const Walker& walker, const std::optional<std::string_view>& masterHex,
                                          const std::optional<std::int64_t>& masterSlot,
                                          const std::optional<std::string_view>& sourceHex,
                                          const std::optional<std::int64_t>& sourceSlot) {
    if (masterHex && masterSlot) {
        if (auto it = walker.essenceIndexByMaster.find(Walker::MobSlotKeyView{*masterHex, *masterSlot});
            it != walker.essenceIndexByMaster.end()) {
            return it->second;
        }
    }
    if (sourceHex && sourceSlot) {
        if (auto it = walker.essenceIndexBySource.find(Walker::MobSlotKeyView{*sourceHex, *sourceSlot});
            it != walker.essenceIndexBySource.end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

void linkReference(const Walker& walker, DictValue& reference, LinkMemo* memo) {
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
    if (memo != nullptr) {
        LinkMemo::Key key;
        if (masterHex) {
            key.masterHex = masterHex->data();
            key.masterHexSize = static_cast<std::uint32_t>(masterHex->size());
        }
        if (sourceHex) {
            key.sourceHex = sourceHex->data();
            key.sourceHexSize = static_cast<std::uint32_t>(sourceHex->size());
        }
        if (masterSlot) {
            key.masterSlot = *masterSlot;
            key.present |= 1u;
        }
        if (sourceSlot) {
            key.sourceSlot = *sourceSlot;
            key.present |= 2u;
        }
        // A missing hex is told from an empty one by its null data.
        const bool keyable = (!masterHex || masterHex->data() != nullptr) && (!sourceHex || sourceHex->data() != nullptr);
        if (const std::optional<std::int64_t>* known = keyable ? memo->find(key) : nullptr) {
            found = *known;
        } else {
            found = lookUpEssence(walker, masterHex, masterSlot, sourceHex, sourceSlot);
            if (keyable) memo->remember(key, found);
        }
    } else {
        found = lookUpEssence(walker, masterHex, masterSlot, sourceHex, sourceSlot);
    }
    // Set only after the lookups: the views point into this reference.
    if (found) {
        reference["essence_index"_key] = *found;
    }
}

} // namespace

void Walker::linkSourceReference(DictValue& reference) { linkReference(*this, reference, nullptr); }

namespace {

// Links every clip's references (its own ones only when `ownReferences`) and
// drops rendered effects that do not link whole.
void linkClipsOfTracks(const Walker& walker, DictValue& tracks, bool ownReferences) {
    if (!tracks.isList()) {
        return;
    }
    LinkMemo memo;
    for (DictValue& track : tracks) {
        if (!track.isMap()) {
            continue;
        }
        // Edited in place: copying each track's clip list dominated the walk.
        // A missing or malformed list is replaced by an empty one.
        const std::span<DictValue> items = listOfMapsAt(track, "clips"_key).items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i + prefetchDistance < items.size()) items[i + prefetchDistance].prefetchEntries(256);
            DictValue& clip = items[i];
            auto [references, rendered] =
                findEach(clip, std::array<DictKey, 2>{"source_references"_key, "rendered_effect"_key});
            if (references == nullptr || !isListOfMaps(*references)) {
                // Added or replaced: the clip's entries may move.
                references = &listOfMapsAt(clip, "source_references"_key);
                rendered = clip.find("rendered_effect"_key);
            }
            if (ownReferences) {
                for (DictValue& reference : *references) {
                    linkReference(walker, reference, &memo);
                }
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
                linkReference(walker, reference, &memo);
                complete = complete && integerAt(reference, "essence_index"_key).has_value();
            }
            if (!complete) {
                // Never kept half-linked: the clip falls back to its own source.
                clip.erase("rendered_effect"_key);
            }
        }
    }
}

} // namespace

void Walker::linkSourceReferences(DictValue& tracks) { linkClipsOfTracks(*this, tracks, true); }

void Walker::noteWalkedReference(DictValue& reference, const MobSlotReference& about) {
    if (!notingReferences_) {
        return;
    }
    const std::span<DictValue::Entry> entries = reference.entries();
    if (about.place == MobSlotReference::uncachedPlace || entries.empty() ||
        entries.front().key() != "essence_index"_key) {
        notingReferences_ = false; // the full passes will do
        return;
    }
    walkedReferences_.push_back(WalkedReference{&entries.front().value, about.place});
    if (walkedPlaces_.size() <= about.place) walkedPlaces_.resize(std::size_t{about.place} + 1, 0);
    walkedPlaces_[about.place] = 1;
}

void Walker::noteRenderedReference(const MobSlotReference& about) {
    if (!notingReferences_) {
        return;
    }
    if (about.place == MobSlotReference::uncachedPlace) {
        notingReferences_ = false;
        return;
    }
    renderedEffectsWalked_ = true;
    if (walkedPlaces_.size() <= about.place) walkedPlaces_.resize(std::size_t{about.place} + 1, 0);
    walkedPlaces_[about.place] = 1;
}

std::set<std::string> Walker::walkedMasterMobHexes(const DictValue& tracks) const {
    if (!walkedReferencesComplete_) {
        return usedMasterMobHexes(tracks);
    }
    // Every reference of the tracks copies the master record of the answer
    // it was built from.
    std::vector<std::string_view> views;
    for (std::size_t place = 0; place < walkedPlaces_.size(); ++place) {
        if (walkedPlaces_[place] == 0) continue;
        if (const auto hex = hexOfMobIDValue(&mobSlotReferences_[place].masterMobRecord)) views.push_back(*hex);
    }
    return hexSet(views);
}

void Walker::linkWalkedSourceReferences(DictValue& tracks) {
    if (!walkedReferencesComplete_) {
        linkSourceReferences(tracks);
        return;
    }
    // A reference's link depends only on the answer it was built from: its
    // master and source records and the one slot id.
    std::vector<std::optional<std::int64_t>> found(walkedPlaces_.size());
    for (std::size_t place = 0; place < walkedPlaces_.size(); ++place) {
        if (walkedPlaces_[place] == 0) continue;
        const MobSlotReference& about = mobSlotReferences_[place];
        found[place] = lookUpEssence(*this, hexOfMobIDValue(&about.masterMobRecord), about.slotID,
                                     hexOfMobIDValue(&about.sourceMobRecord), about.slotID);
    }
    for (const WalkedReference& walked : walkedReferences_) {
        if (const std::optional<std::int64_t>& index = found[walked.place]) *walked.essenceIndex = *index;
    }
    if (renderedEffectsWalked_) {
        linkClipsOfTracks(*this, tracks, false);
    }
    // Used once: the notes are given back.
    walkedReferences_ = {};
    walkedReferencesComplete_ = false;
}

} // namespace keelson
