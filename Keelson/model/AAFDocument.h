#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Keelson/model/AAFClassRegistry.h"
#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/DirEntry.h"
#include "Keelson/storage/HugePageMemory.h"
#include "Keelson/storage/MetaDictionaryData.h"
#include "Keelson/storage/MobID.h"
#include "Keelson/storage/PropertyCatalog.h"
#include "Keelson/storage/PropertyDecodeContext.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "Keelson/storage/WeakRefKey.h"

namespace keelson {

class CompositionMob;
class MasterMob;
class SourceMob;
class Mob;
class MobSlot;

// The pids from the root object to the strong-reference collection that holds
// the targets of one class of weak references.
struct WeakRefPidPath {
    std::vector<std::uint16_t> pids;

    bool operator==(const WeakRefPidPath&) const = default;
};

// One opened AAF file: the container, its decoding tables and the object layer
// over it. Owns the compound file, class registry, catalog, meta-dictionary and
// the object cache (the typedef registry is the process's built-in one); every object and stream refers back to it and must not outlive
// it. Not movable (objects hold its address). One task at a time, unlocked.
class AAFDocument final : public PropertyDecodeContext {
public:
    // Throws the container's CFBError unchanged. `diagnostics` is the parse's
    // sink, shared with the compound file; it must outlive the document.
    static std::unique_ptr<AAFDocument> open(const std::filesystem::path& url, DiagnosticsSink& diagnostics);

    ~AAFDocument() override;
    AAFDocument(const AAFDocument&) = delete;
    AAFDocument& operator=(const AAFDocument&) = delete;

    const std::filesystem::path& url() const { return url_; }

    // PropertyDecodeContext
    const CompoundFile& compoundFile() const override { return *compoundFile_; }
    // For holders that read streams after the document has gone: the compound
    // file costs a fraction of the object layer over it.
    std::shared_ptr<const CompoundFile> sharedCompoundFile() const { return compoundFile_; }
    const PropertyCatalog& propertyCatalog() const override { return propertyCatalog_; }
    PropertyCatalog& mutablePropertyCatalog() override;
    const TypedefRegistry& typedefRegistry() const override { return typedefRegistry_; }
    DiagnosticsSink* diagnostics() override { return diagnostics_; }
    bool sequenceWalkActive() const override { return sequenceWalkActive_; }
    std::optional<CachedObject> cachedObject(const std::string& storagePath) const override;
    void setSlotsIndexUnreadable(const std::string& storagePath) override;
    void setMetaDictionary(MetaDictionaryData metaDictionary) override;
    std::span<const std::uint8_t> indexStreamBytes(const OwnerPath& ownerPath, const std::string& collectionName,
                                                   std::vector<std::uint8_t>& scratch) override;
    const TypedefRegistry::Entry* dataTypedef(std::uint16_t pid, const PropertyCatalog& catalog,
                                              const TypedefRegistry& registry) override;

    // dataTypedef() with the document's own catalog and registry, with the
    // entry's in-line kind; once the catalog is settled a pid met before
    // costs one probe, in line, and no look at the entry.
    struct PidTypedef {
        const TypedefRegistry::Entry* entry = nullptr;
        InlineDecode inlineDecode = InlineDecode::none;
    };
    PidTypedef pidTypedef(std::uint16_t pid) {
        if (catalogSettled_ && !typedefSlots_.empty()) {
            const std::uint32_t key = std::uint32_t{pid} + 1;
            const std::size_t mask = typedefSlots_.size() - 1;
            for (std::size_t at = typedefSlotOf(key, mask); typedefSlots_[at].key != 0; at = (at + 1) & mask) {
                if (typedefSlots_[at].key == key) return {typedefSlots_[at].entry, typedefSlots_[at].inlineDecode};
            }
        }
        const TypedefRegistry::Entry* entry = dataTypedef(pid, propertyCatalog_, typedefRegistry_);
        return {entry, entry != nullptr ? entry->inlineDecode : InlineDecode::none};
    }

    DiagnosticsSink& diagnosticsSink() const { return *diagnostics_; }
    const AAFClassRegistry& classRegistry() const { return classRegistry_; }
    const std::optional<MetaDictionaryData>& metaDictionary() const { return metaDictionary_; }
    const std::vector<WeakRefPidPath>& referencedPropertiesTable() const { return referencedPropertiesTable_; }
    std::size_t cachedObjectCount() const { return objectCount_; }
    // Where objects, their properties and resolved references live; freed
    // with the document.
    std::pmr::memory_resource& arena() { return arena_; }
    // Small blocks of the arena (property entries, resolved references),
    // cut in line from chunks of it instead of a call per block.
    void* allocateSmall(std::size_t bytes, std::size_t alignment) {
        const std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(chunkCursor_) + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(chunkEnd_);
        if (chunkCursor_ != nullptr && bytes != 0 && at <= end && end - at >= bytes) {
            chunkCursor_ = reinterpret_cast<std::byte*>(at + bytes);
            return reinterpret_cast<void*>(at);
        }
        return allocateChunked(bytes, alignment);
    }

    // One property decode of `owner`: the owner the index streams are looked
    // up under (decodes nest only through the document, a level at a time).
    class DecodeScope {
    public:
        DecodeScope(AAFDocument& document, AAFObject& owner);
        ~DecodeScope();
        DecodeScope(const DecodeScope&) = delete;
        DecodeScope& operator=(const DecodeScope&) = delete;

    private:
        AAFDocument& document_;
        AAFObject* previousOwner_;
    };

    // Walk state, set by the parse front end around the walker's phases.
    void setSequenceWalkActive(bool active) { sequenceWalkActive_ = active; }
    CompositionMob* selectedComposition() const { return selectedComposition_; }
    void setSelectedComposition(CompositionMob* composition) { selectedComposition_ = composition; }

    // The object's "properties" stream; throws CFBError notFound / notAStream.
    [[nodiscard]] CFBStream propertiesStream(const AAFObject& object) const;
    // Its bytes: a view of the file when they lie in place, else read into
    // `scratch`. Throws as propertiesStream().
    [[nodiscard]] std::span<const std::uint8_t> propertiesBytes(const AAFObject& object,
                                                                std::vector<std::uint8_t>& scratch) const;
    // The same, with the notFound / notAStream error set in `failure` (and no
    // bytes) instead of thrown: a damaged file meets it at every access.
    [[nodiscard]] std::span<const std::uint8_t> propertiesBytes(
        const AAFObject& object, std::vector<std::uint8_t>& scratch, std::optional<CFBError>& failure) const;

    // Objects by full storage path ("/" is the root), made once per
    // directory entry and cached by its ID; null when no entry has that path
    // (nothing is cached then).
    AAFObject* object(std::string_view storagePath);
    AAFObject* makeObject(const std::string& storagePath, const DirEntry& entry);
    // How every strong reference is followed.
    AAFObject* childObject(AAFObject& parent, std::string_view name);
    // The path of entry `dirID` as a child of `parent`.
    std::string childPath(const AAFObject& parent, std::uint32_t dirID) const;

    std::vector<CompositionMob*> compositionMobs();
    std::vector<MasterMob*> masterMobs();
    std::vector<SourceMob*> sourceMobs();
    // The last mob of the Mobs list with that MobID.
    Mob* mob(const MobID& mobID);

    AAFObject* resolveWeakReference(const WeakRefKey& reference);
    // The member of the container's strong-reference vector or set `pid` whose
    // set key equals `key`; local keys never match.
    AAFObject* findReferencedMember(const WeakRefKey::Key& key, AAFObject& container, std::optional<std::uint16_t> pid);
    std::optional<std::string> parameterDefinitionName(const AUID& identification);
    bool isSelectedSlot(const MobSlot& slot);

private:
    AAFDocument(std::filesystem::path url, std::shared_ptr<CompoundFile> compoundFile, DiagnosticsSink& diagnostics);

    std::optional<CFBStream> findPropertiesStream(const AAFObject& object, std::optional<CFBError>& failure) const;

    void loadReferencedProperties();
    AAFObject* cachedAt(const std::string& storagePath) const;
    // A child made with an empty path and its parent is named on demand.
    AAFObject* makeObjectAt(std::string storagePath, std::uint32_t dirID, const AAFObject* parent = nullptr);
    AAFObject* weakReferenceContainer(const WeakRefPidPath& path);
    std::vector<Mob*> contentMobs();

    std::filesystem::path url_;
    std::shared_ptr<CompoundFile> compoundFile_;
    const TypedefRegistry& typedefRegistry_ = TypedefRegistry::builtins();
    PropertyCatalog propertyCatalog_;
    AAFClassRegistry classRegistry_;
    std::optional<MetaDictionaryData> metaDictionary_;
    std::vector<WeakRefPidPath> referencedPropertiesTable_;
    HugePageArenaResource arena_;
    std::byte* chunkCursor_ = nullptr;
    std::byte* chunkEnd_ = nullptr;
    void* allocateChunked(std::size_t bytes, std::size_t alignment);
    // Objects by directory ID, made in the arena; destroyed by the document.
    std::vector<AAFObject*> objectsByID_;
    std::size_t objectCount_ = 0;
    AAFObject* decodingOwner_ = nullptr;
    std::string indexNameScratch_;
    // Typedef of each pid met, once the catalog is settled (after the open):
    // open addressing over a power-of-two table, 0 marking a free slot.
    struct TypedefSlot {
        std::uint32_t key = 0; // pid + 1
        InlineDecode inlineDecode = InlineDecode::none;
        const TypedefRegistry::Entry* entry = nullptr;
    };
    // Pids share their low bits (0x0201, 0x1101, 0x1201): the slot comes
    // from the high half of the product.
    static std::size_t typedefSlotOf(std::uint32_t key, std::size_t mask) {
        return static_cast<std::size_t>((key * 0x9E3779B1u) >> 16) & mask;
    }
    std::vector<TypedefSlot> typedefSlots_;
    std::size_t typedefSlotsUsed_ = 0;
    bool catalogSettled_ = false;
    DiagnosticsSink* diagnostics_;
    bool sequenceWalkActive_ = false;
    CompositionMob* selectedComposition_ = nullptr;

    struct SelectedSlots {
        const CompositionMob* composition = nullptr;
        std::vector<MobSlot*> objects;
        std::unordered_set<const AAFObject*> identities;
    };
    std::optional<SelectedSlots> selectedSlots_;
    std::optional<std::unordered_map<AUID, std::string>> parameterDefNamesByAUID_;
    // Every clip looks its sources up here: open addressing over a
    // power-of-two table by std::hash<MobID>; built on first use.
    struct MobByID {
        MobID id;
        Mob* mob = nullptr; // null: a free slot
    };
    std::vector<MobByID> mobByMobID_;
    // Weak references by AUID key that resolved, by table entry and key:
    // every clip names the same few definitions, each found by a walk from
    // the root and a search of the container. Open addressing over a
    // power-of-two table; a null target marks a free slot.
    struct WeakTarget {
        AUID key;
        AAFObject* target = nullptr;
        std::uint32_t weakrefIndex = 0;
    };
    std::vector<WeakTarget> weakTargets_;
    std::size_t weakTargetsUsed_ = 0;
    static std::size_t weakTargetSlot(std::uint32_t weakrefIndex, const AUID& key, std::size_t mask) {
        return (std::hash<AUID>{}(key) ^ (std::size_t{weakrefIndex} * 0x9E3779B97F4A7C15ull)) & mask;
    }
    void rememberWeakTarget(std::uint32_t weakrefIndex, const AUID& key, AAFObject* target);
};

} // namespace keelson

template <>
struct std::hash<keelson::WeakRefPidPath> {
    std::size_t operator()(const keelson::WeakRefPidPath& path) const noexcept {
        std::size_t h = std::hash<std::size_t>{}(path.pids.size());
        for (std::uint16_t pid : path.pids) {
            h = h * 31 + pid;
        }
        return h;
    }
};
