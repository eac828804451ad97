#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFObject.h"
#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"

namespace keelson {

class CompositionMob;
class MasterMob;
class Mob;
class MobSlot;
class OperationDef;
class OperationGroup;
class TaggedValue;

// A set of 32-bit keys in one flat open-addressed table: the descents make
// one per clip or track, so a node per key and a bucket array per set were
// most of their cost. The first few keys are searched in line.
class FlatKeySet {
public:
    // False when `key` was in the set.
    bool insert(std::uint32_t key) {
        if (table_.empty()) {
            for (std::uint32_t i = 0; i < inlineCount_; ++i) {
                if (inline_[i] == key) return false;
            }
            if (inlineCount_ < inlineCapacity) {
                inline_[inlineCount_++] = key;
                return true;
            }
            spill();
        }
        if ((size_ + 1) * 2 > table_.size()) grow();
        if (!place(key)) return false;
        ++size_;
        return true;
    }
    // Room for `keys` keys without growing, for a descent that knows its size.
    void reserve(std::size_t keys) {
        if (keys <= inlineCapacity) return;
        const std::size_t wanted = std::max<std::size_t>(32, std::bit_ceil((keys + 1) * 2));
        if (table_.size() >= wanted) return;
        rebuild(wanted);
    }
    void clear() {
        inlineCount_ = 0;
        hasEmptyKey_ = false;
        size_ = 0;
        // A large table is dropped rather than wiped: a set cleared once per
        // clip must not cost the largest descent it ever held each time.
        if (table_.size() > 256) {
            std::vector<std::uint32_t>().swap(table_);
        } else if (!table_.empty()) {
            std::fill(table_.begin(), table_.end(), empty);
        }
    }

private:
    static constexpr std::uint32_t inlineCapacity = 8;
    static constexpr std::uint32_t empty = 0xFFFFFFFFu;

    static std::size_t slotOf(std::uint32_t key, std::size_t mask) {
        return static_cast<std::size_t>((key * 0x9E3779B1u) >> 7) & mask;
    }
    // The key that marks a free slot is kept beside the table.
    bool place(std::uint32_t key) {
        if (key == empty) {
            if (hasEmptyKey_) return false;
            hasEmptyKey_ = true;
            return true;
        }
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
            if (table_[i] == key) return false;
            if (table_[i] == empty) {
                table_[i] = key;
                return true;
            }
        }
    }
    void spill() { rebuild(32); }
    // Moves the keys, in line or in the table, into a free table of `size`
    // slots (a power of two).
    void rebuild(std::size_t size) {
        std::vector<std::uint32_t> old(size, empty);
        old.swap(table_);
        // In line, the free-slot key is one of the keys there.
        size_ = hasEmptyKey_ ? 1 : 0;
        for (std::uint32_t i = 0; i < inlineCount_; ++i) {
            if (place(inline_[i])) ++size_;
        }
        inlineCount_ = 0;
        for (const std::uint32_t key : old) {
            if (key != empty && place(key)) ++size_;
        }
    }
    void grow() {
        std::vector<std::uint32_t> old(table_.size() * 2, empty);
        old.swap(table_);
        const bool hadEmptyKey = hasEmptyKey_;
        for (const std::uint32_t key : old) {
            if (key != empty) place(key);
        }
        hasEmptyKey_ = hadEmptyKey;
    }

    std::uint32_t inline_[inlineCapacity] = {};
    std::uint32_t inlineCount_ = 0;
    std::vector<std::uint32_t> table_;
    std::size_t size_ = 0;
    bool hasEmptyKey_ = false;
};

// Storages already entered by one descent, by directory entry (objects made
// without one by identity). Valid files reach every storage through exactly one
// strong reference, so a second visit means a looping or shared directory: the
// descents use this to stay linear in the file's size on hostile input.
class StorageVisitSet {
public:
    // False when the object's storage was entered before.
    bool insert(const AAFObject& object) {
        if (const DirEntry* entry = object.storageDirEntry()) {
            return entries_.insert(entry->dirID());
        }
        return objects_.insert(&object).second;
    }
    void reserve(std::size_t storages) { entries_.reserve(storages); }
    void clear() {
        entries_.clear();
        if (!objects_.empty()) objects_.clear();
    }

private:
    FlatKeySet entries_;
    std::unordered_set<const AAFObject*> objects_;
};

// Turns one opened document into the document dictionary. One walker per parse,
// used by the parse task only; nothing here is locked. The parse front end owns
// the document, which must outlive the walker.
//
// Walk order (the front end calls the steps in this order): walkIdentifications,
// walkHeader, the top-level choice (WalkerTracks.h), walkCompositionInfos; with a
// chosen composition and the document's walk flag on: walkAudioTracks; flag off:
// walkedMasterMobHexes, walkEssences, linkWalkedSourceReferences,
// postProcessProToolsClips, walkLinkedSources; flag on: walkComposition with
// addDominantSampleRate, walkVideoTracks, walkMarkers; flag off. Without a
// composition: walkEssences(nullopt) and recordNoComposition. Last: `errors` goes
// under "_walker_errors", then attachDiagnostics.
class Walker {
public:
    // Essences are indexed by (canonical mob hex, slot id).
    struct MobSlotKey {
        std::string mobHex;
        std::int64_t slotID = 0;

        bool operator==(const MobSlotKey&) const = default;
    };
    // A key to look up without building the text.
    struct MobSlotKeyView {
        std::string_view mobHex;
        std::int64_t slotID = 0;
    };
    struct MobSlotKeyHash {
        using is_transparent = void;
        std::size_t operator()(const MobSlotKeyView& key) const noexcept {
            // Canonical hexes share their leading label: the last sixteen
            // characters (the material number) tell mobs apart, and hashing
            // only them spares a pass over the whole text per lookup.
            const std::string_view text = key.mobHex;
            std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
            if (text.size() >= 16) {
                std::uint64_t low = 0;
                std::uint64_t high = 0;
                std::memcpy(&low, text.data() + text.size() - 16, 8);
                std::memcpy(&high, text.data() + text.size() - 8, 8);
                h = (h ^ low) * 0xFF51AFD7ED558CCDull;
                h = (h ^ high) * 0xC4CEB9FE1A85EC53ull;
            } else {
                for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
            }
            h = (h ^ static_cast<std::uint64_t>(key.slotID)) * 0xFF51AFD7ED558CCDull;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
        std::size_t operator()(const MobSlotKey& key) const noexcept {
            return (*this)(MobSlotKeyView{key.mobHex, key.slotID});
        }
    };
    struct MobSlotKeyEqual {
        using is_transparent = void;
        static MobSlotKeyView view(const MobSlotKey& key) noexcept { return {key.mobHex, key.slotID}; }
        static MobSlotKeyView view(const MobSlotKeyView& key) noexcept { return key; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            const MobSlotKeyView x = view(a);
            const MobSlotKeyView y = view(b);
            return x.slotID == y.slotID && x.mobHex == y.mobHex;
        }
    };
    using EssenceIndexMap = std::unordered_map<MobSlotKey, std::int64_t, MobSlotKeyHash, MobSlotKeyEqual>;

    explicit Walker(AAFDocument& document);
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    AAFDocument& document;
    // Walker-error records {"_pyaaf2_error", "_at"}, in recording order (a list).
    DictValue errors = DictValue::list();
    // Essence dictionaries in registration order; an essence's index is its position.
    DictValue essences = DictValue::list();
    EssenceIndexMap essenceIndexByMaster;
    EssenceIndexMap essenceIndexBySource;
    std::unordered_map<MobID, DictValue> physicalSourceByMobID;
    // Storages entered by the current segment descent (reset at each depth-0 call).
    StorageVisitSet segmentDescentVisits;

    // ---- shared helpers ----
    void recordError(const std::string& message, const std::string& at);
    // ParameterDef names of the document's Dictionary, built once on first use.
    std::optional<std::string> parameterDefinitionName(const AUID& auid);
    std::unordered_map<AUID, std::string> collectParameterDefinitionNames();
    // Local pid of the component attribute list; resolved afresh on every call.
    std::optional<std::uint16_t> calPID();
    // Local pid of the slot attribute list; resolved once.
    std::optional<std::uint16_t> tmalPID();
    // The TaggedValues of an object's component attribute list, in stored order.
    std::vector<TaggedValue*> componentAttributes(AAFObject& object);
    // Registered essence of (mob, slot): by master first, then by source.
    // `mobID` is the id the caller read from `mob`, if any.
    std::optional<std::int64_t> essenceIndex(Mob* mob, const std::optional<MobID>& mobID, std::int64_t slotID);
    // mobIDDictionary's value or null, built once per MobID for this walk:
    // every clip names its mobs again.
    DictValue mobIDRecordOrNull(const std::optional<MobID>& mobID);
    // The definition's name (none for null), read once per definition: a
    // definition whose properties fail to read is left empty for good, so a
    // second read could tell nothing new.
    const std::optional<std::string>& operationDefinitionName(OperationDef* definition);
    // The name of the group's operation definition, as above.
    const std::optional<std::string>& operationName(OperationGroup& group);
    // neutralEnvelopeRecord(), made once for this walk: a clip carries four,
    // and copies share the one array until changed.
    DictValue neutralEnvelope();

    // What a clip's source reference says of the master or source mob it
    // names and that mob's slot: the same for every clip naming the pair.
    struct MobSlotReference {
        DictValue sourceMobRecord;  // mobIDRecordOrNull of the source mob
        DictValue masterMobRecord;  // mobIDRecordOrNull of the master mob
        DictValue slotEditRate;     // the master slot's edit rate or null
        std::int64_t slotOrigin = 0;
        std::int64_t slotID = 0;
        // Its place among the kept answers; uncachedPlace when read afresh.
        std::uint32_t place = uncachedPlace;
        static constexpr std::uint32_t uncachedPlace = 0xFFFFFFFFu;
    };
    // Read from the objects on every call, except while the document's walk
    // flag is on: then objects read once keep their values (a failed read
    // leaves them empty for good), so the answer is kept per pair.
    const MobSlotReference& mobSlotReference(Mob& mob, std::uint32_t slotID);

    // ---- walk steps, in walk order ----
    // Identifications and header.
    DictValue walkIdentifications();
    // Null when the document has no header.
    std::optional<DictValue> walkHeader();
    // Composition list; `chosen` is the top-level choice or null.
    DictValue walkCompositionInfos(CompositionMob* chosen);
    // Audio tracks of the chosen composition (list of track dictionaries).
    DictValue walkAudioTracks(CompositionMob& composition);
    DictValue walkAudioTrack(MobSlot& slot, std::int64_t number, std::int64_t slotIndex);
    // Canonical hexes of the master mobs that the tracks' source references name.
    static std::set<std::string> usedMasterMobHexes(const DictValue& tracks);
    // Essences of the used master mobs; every MasterMob when `masterMobHexes` is none.
    void walkEssences(const std::optional<std::set<std::string>>& masterMobHexes);
    void registerEssence(DictValue essence);
    const std::unordered_set<MobID>& embeddedSourceMobIDs();
    // Does the file hold a mob whose MobID does not read? Such a mob is then
    // the likely one a source reference names and finds no mob for.
    bool holdsUnreadableMob();
    void linkSourceReference(DictValue& reference);
    void linkSourceReferences(DictValue& tracks);
    // usedMasterMobHexes and linkSourceReferences for the tracks that the last
    // walkAudioTracks returned, unchanged since: from what the clip builders
    // noted, without going over every clip again. Any other tracks give wrong
    // answers. Falls back to the full passes when the walk could not note all.
    std::set<std::string> walkedMasterMobHexes(const DictValue& tracks) const;
    void linkWalkedSourceReferences(DictValue& tracks);
    // For the clip builders: `reference` (built from `about`) now lies in a
    // clip of the walk and stays there; an effect rendering's reference from
    // `about` was given to at least one clip.
    void noteWalkedReference(DictValue& reference, const MobSlotReference& about);
    void noteRenderedReference(const MobSlotReference& about);
    // Folds Pro Tools fade and sample-accurate-edit clips into their neighbours.
    void postProcessProToolsClips(DictValue& tracks);
    static std::set<std::string> usedSourceMobHexes(const DictValue& essences);
    DictValue walkLinkedSources(const std::set<std::string>& usedSourceMobHexes);
    DictValue walkComposition(CompositionMob& composition);
    void addDominantSampleRate(DictValue& compositionRecord);
    DictValue walkVideoTracks(CompositionMob& composition);
    DictValue walkMarkers(CompositionMob& composition);
    // Only when no composition was chosen; `documentDictionary` is only read.
    void recordNoComposition(const DictValue& documentDictionary);
    // The last step of every parse.
    void attachDiagnostics(CompositionMob* chosen, DictValue& documentDictionary);

private:
    std::optional<std::uint16_t> resolveAttributeListPID(const AUID& auid) const;

    std::optional<std::unordered_set<MobID>> embeddedSourceMobIDs_;
    std::optional<bool> holdsUnreadableMob_;
    std::unordered_map<MobID, DictValue> mobIDRecords_;
    std::unordered_map<const OperationDef*, std::optional<std::string>> operationNames_;
    // mobSlotReference's answers: an open-addressed table of (mob, slot) to
    // a place in `mobSlotReferences_` (a deque: places never move).
    struct MobSlotPlace {
        const Mob* mob = nullptr;
        std::uint32_t slotID = 0;
        std::uint32_t index = 0;
    };
    std::vector<MobSlotPlace> mobSlotPlaces_;
    std::deque<MobSlotReference> mobSlotReferences_;
    // What walkAudioTracks's clip builders noted: each clip's own reference
    // by the place its essence index is written to (references never move
    // in the arena), and which answers' masters the tracks name.
    struct WalkedReference {
        DictValue* essenceIndex = nullptr;
        std::uint32_t place = 0;
    };
    std::vector<WalkedReference> walkedReferences_;
    std::vector<std::uint8_t> walkedPlaces_;
    bool notingReferences_ = false;
    bool walkedReferencesComplete_ = false;
    bool renderedEffectsWalked_ = false;
    MobSlotReference uncachedMobSlotReference_;
    DictValue neutralEnvelope_;
    std::optional<std::unordered_map<AUID, std::string>> parameterDefNameByAUID_;
    std::optional<std::uint16_t> calPID_;
    bool calPIDResolved_ = false;
    std::optional<std::uint16_t> tmalPID_;
    bool tmalPIDResolved_ = false;
};

// The object as T when its class is exactly T (no subclass); null otherwise.
template <class T>
T* exactCast(AAFObject* object) {
    return object != nullptr && object->classKind() == T::staticKind ? static_cast<T*>(object) : nullptr;
}

// An empty map with room for `keys` entries: records of known size are made
// at their size, so the arena keeps no outgrown arrays.
DictValue objectWithCapacity(std::size_t keys);
// {"raw": MobID text, "hex": canonical hex or null}; none for no MobID.
std::optional<DictValue> mobIDDictionary(const std::optional<MobID>& mobID);
// {"num", "den"} reduced, sign on the numerator; a zero denominator stays as is.
std::optional<DictValue> rationalDictionary(const std::optional<AAFRational>& rational);
std::int64_t greatestCommonDivisor(std::int64_t a, std::int64_t b);
// Nine significant digits, halves away from zero; none for none, NaN or infinity.
// Magnitudes below 1e-300 give 0.
std::optional<double> roundToSignificantDigits(std::optional<double> value);
// "2021-06-01T12:00:00Z" (whole seconds, UTC, C locale).
std::optional<std::string> formatISO8601UTC(const std::optional<AAFTimePoint>& date);

} // namespace keelson
