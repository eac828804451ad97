/*
 * Opens a compound file and serves it as a graph of AAF objects, each made on first request and
 * kept in a table indexed by directory entry, so repeated requests return the same pointer. open()
 * depends on its order: compound file, meta-dictionary, weak-reference table, then the flag that
 * lets typedef lookups be remembered. Callers go from the root to mobs, children and
 * weak-reference targets, while decoding code comes here for property bytes, index streams and
 * facts about objects already made. Mobs, weak targets, parameter names and selected slots have
 * caches filled on demand.
 */
#include "Keelson/model/AAFDocument.h"

#include <algorithm>
#include <utility>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/MetaDictionary.h"

namespace keelson {

namespace {

// The two storage error types are tested first, since their text comes from description(), which
// std::exception does not have.
std::string errorDescription(const std::exception& error) {
    if (const auto* p = dynamic_cast<const AAFPropertyError*>(&error)) {
        return p->description();
    }
    if (const auto* c = dynamic_cast<const CFBError*>(&error)) {
        return c->description();
    }
    return error.what();
}

} // namespace

std::unique_ptr<AAFDocument> AAFDocument::open(const std::filesystem::path& url, DiagnosticsSink& diagnostics) {
    // This stands outside the try block: an exception from opening the compound file leaves
    // open(), while a bad meta-dictionary is only recorded and the document is still returned.
    auto compound = std::make_shared<CompoundFile>(url, &diagnostics);
    std::unique_ptr<AAFDocument> document(new AAFDocument(url, std::move(compound), diagnostics));
    try {
        MetaDictionary::load(*document);
    } catch (const std::exception& error) {
        // The load throws before it changes anything: no meta-dictionary, and
        // the catalog keeps only its built-in rows.
        diagnostics.record("dictionary.definition_unreadable", "/MetaDictionary-1",
                           "MetaDictionary bootstrap failed: " + errorDescription(error),
                           {{"path", "/MetaDictionary-1"}});
    }
    document->loadReferencedProperties();
    // Set last, because the meta-dictionary load may change the property catalog, and
    // dataTypedef() must not remember answers before that is over.
    document->catalogSettled_ = true;
    return document;
}

AAFDocument::AAFDocument(
    std::filesystem::path url, std::shared_ptr<CompoundFile> compoundFile, DiagnosticsSink& diagnostics)
    : url_(std::move(url)), compoundFile_(std::move(compoundFile)), diagnostics_(&diagnostics)
{
    propertyCatalog_.registerBuiltins();
    classRegistry_.registerBuiltins();
    // One slot per directory entry, null until its object is made, so a directory ID is the index.
    objectsByID_.assign(compoundFile_->dirEntries().size(), nullptr);
}

// Objects go before the compound file they read through and the arena
// they live in.
AAFDocument::~AAFDocument() {
    // The objects were built by placement new, so their destructors have to be called by hand; the
    // arena only gives back memory. Null slots are entries nobody asked for.
    for (AAFObject* object : objectsByID_) {
        if (object != nullptr) object->~AAFObject();
    }
}

// Starts a new 64 KiB chunk and retries there. Requests above 8192 bytes, empty ones and ones
// aligned beyond max_align_t go straight to the arena and leave the current chunk in use. The new
// chunk begins at max_align_t alignment, so any request that gets this far fits in it. What was
// left of the old chunk is given up.
void* AAFDocument::allocateChunked(std::size_t bytes, std::size_t alignment) {
    // Small enough that the tail a chunk leaves unused stays small too.
    constexpr std::size_t chunkBytes = std::size_t{64} << 10;
    if (bytes == 0 || bytes > chunkBytes / 8 || alignment > alignof(std::max_align_t)) {
        return arena_.allocate(bytes, alignment);
    }
    chunkCursor_ = static_cast<std::byte*>(arena_.allocate(chunkBytes, alignof(std::max_align_t)));
    chunkEnd_ = chunkCursor_ + chunkBytes;
    return allocateSmall(bytes, alignment);
}

// Marks `owner` as the object being decoded for the life of the scope. The previous owner is kept
// because scopes can nest, and the destructor puts it back even when an exception unwinds the
// decode.
AAFDocument::DecodeScope::DecodeScope(AAFDocument& document, AAFObject& owner)
    : document_(document), previousOwner_(document.decodingOwner_) {
    document.decodingOwner_ = &owner;
}

AAFDocument::DecodeScope::~DecodeScope() { document_.decodingOwner_ = previousOwner_; }

// Looks only at objects already made and does not make one, so asking about a storage here does
// not create its object. The owner being decoded is compared by path first, which spares the
// directory lookup.
AAFObject* AAFDocument::cachedAt(const std::string& storagePath) const {
    if (decodingOwner_ != nullptr && decodingOwner_->storagePath() == storagePath) {
        return decodingOwner_;
    }
    const auto id = compoundFile_->entryID(storagePath);
    return id && *id < objectsByID_.size() ? objectsByID_[*id] : nullptr;
}

std::optional<PropertyDecodeContext::CachedObject> AAFDocument::cachedObject(const std::string& storagePath) const {
    const AAFObject* found = cachedAt(storagePath);
    if (found == nullptr) {
        return std::nullopt;
    }
    const AAFObject& object = *found;
    CachedObject cached;
    cached.className = std::string(object.typeName());
    cached.failureOwnerKind = object.failureOwnerKind(sequenceWalkActive_);
    cached.isCompositionMob = object.classKind() == AAFClassKind::compositionMob;
    cached.isComponent = object.isA(AAFClassKind::component);
    return cached;
}

void AAFDocument::setSlotsIndexUnreadable(const std::string& storagePath) {
    AAFObject* found = cachedAt(storagePath);
    // The exact-kind test is what makes the static_cast valid; a storage whose object is not yet
    // made, or is of another class, is left alone.
    if (found == nullptr || found->classKind() != AAFClassKind::compositionMob) {
        return;
    }
    static_cast<CompositionMob&>(*found).slotsIndexUnreadable = true;
}

// Finds the owner's stream named after the collection, so "Slots" leads to "Slots index". The
// result is a view in place if the file can give one, else a copy in `scratch`, so the caller must
// leave `scratch` alone while using the span.
std::span<const std::uint8_t> AAFDocument::indexStreamBytes(const OwnerPath& ownerPath,
                                                            const std::string& collectionName,
                                                            std::vector<std::uint8_t>& scratch) {
    // The owner being decoded is looked up by its directory entry, without
    // making its path when it came as itself; anything else (and every
    // failure, for its message) goes by path.
    const bool isDecodingOwner =
        decodingOwner_ != nullptr && (ownerPath.owner() != nullptr ? ownerPath.owner() == decodingOwner_
                                                                    : decodingOwner_->storagePath() == ownerPath.str());
    const DirEntry* owner = isDecodingOwner ? decodingOwner_->storageDirEntry() : nullptr;
    if (owner != nullptr) {
        indexNameScratch_.assign(collectionName).append(" index");
        if (const auto id = compoundFile_->childID(*owner, indexNameScratch_)) {
            const DirEntry& entry = compoundFile_->dirEntries()[*id];
            if (entry.objectType() == CFBObjectType::stream) {
                if (const auto view = compoundFile_->streamBytesInPlace(entry)) return *view;
                scratch = CFBStream(*compoundFile_, entry).readAll();
                return scratch;
            }
        }
    }
    return PropertyDecodeContext::indexStreamBytes(ownerPath, collectionName, scratch);
}

PropertyCatalog& AAFDocument::mutablePropertyCatalog() {
    // Whoever changes the catalog may do so at any later moment.
    catalogSettled_ = false;
    // Answers remembered so far may be wrong after the change, so they go now, and dataTypedef()
    // uses the plain lookup until catalogSettled_ is true again.
    typedefSlots_.clear();
    typedefSlotsUsed_ = 0;
    return propertyCatalog_;
}

// Remembers typedef lookups in an open-addressing table. The property ID alone is the key, so the
// table serves only this document's own catalog and registry, and only while the catalog is
// settled; other calls go to the base lookup.
const TypedefRegistry::Entry* AAFDocument::dataTypedef(std::uint16_t pid, const PropertyCatalog& catalog,
                                                       const TypedefRegistry& registry) {
    if (!catalogSettled_ || &catalog != &propertyCatalog_ || &registry != &typedefRegistry_) {
        return PropertyDecodeContext::dataTypedef(pid, catalog, registry);
    }
    // Growing comes before probing, so the free slot found below still belongs to the current
    // table. An empty table gets 64 slots and one with 32 used goes to 128, which leaves free
    // slots for a probe to end on.
    if (typedefSlotsUsed_ * 2 >= typedefSlots_.size()) {
        std::vector<TypedefSlot> grown(std::max<std::size_t>(64, typedefSlots_.size() * 2));
        for (const TypedefSlot& slot : typedefSlots_) {
            if (slot.key == 0) continue;
            std::size_t at = typedefSlotOf(slot.key, grown.size() - 1);
            while (grown[at].key != 0) at = (at + 1) & (grown.size() - 1);
            grown[at] = slot;
        }
        typedefSlots_ = std::move(grown);
    }
    // Key 0 marks a free slot, so IDs are shifted by one: 0 becomes 1 and 0xFFFF becomes 65536,
    // which is why the key is 32 bits wide.
    const std::uint32_t key = std::uint32_t{pid} + 1;
    const std::size_t mask = typedefSlots_.size() - 1;
    std::size_t at = typedefSlotOf(key, mask);
    while (typedefSlots_[at].key != 0) {
        if (typedefSlots_[at].key == key) return typedefSlots_[at].entry;
        at = (at + 1) & mask;
    }
    const TypedefRegistry::Entry* entry = PropertyDecodeContext::dataTypedef(pid, catalog, registry);
    // A null answer is stored too, so an ID without a typedef is not searched for again while the
    // table stands.
    typedefSlots_[at] = TypedefSlot{key, entry != nullptr ? entry->inlineDecode : InlineDecode::none, entry};
    ++typedefSlotsUsed_;
    return entry;
}

void AAFDocument::setMetaDictionary(MetaDictionaryData metaDictionary) { metaDictionary_ = std::move(metaDictionary); }

// Reads the table that weak references index into: 16-bit words from byte 7, where a zero word
// closes a path of property IDs. The words 5, 6, 0, 7, 0 give the paths {5, 6} and {7}. If the
// stream is missing, too short or starts with another byte, the table is left as it was.
void AAFDocument::loadReferencedProperties() {
    const std::optional<DirEntry> entry = compoundFile_->entry("/referenced properties");
    if (!entry || entry->objectType() != CFBObjectType::stream) {
        return;
    }
    std::vector<std::uint8_t> read;
    std::span<const std::uint8_t> data;
    if (const auto view = compoundFile_->streamBytesInPlace(*entry)) {
        data = *view;
    } else {
        read = CFBStream(*compoundFile_, *entry).readAll();
        data = read;
    }
    // Seven bytes cover the 32-bit word count at offsets 3 to 6; the words start right after it.
    if (data.size() < 7 || data[0] != 0x4C) {
        return;
    }
    const std::span<const std::uint8_t> bytes(data);
    const std::uint32_t slotCount = readUInt32LE(bytes, 3);
    std::vector<WeakRefPidPath> table;
    WeakRefPidPath current;
    // The declared count is trusted only as far as the bytes go.
    for (std::size_t i = 0; i < slotCount; ++i) {
        // Word i ends at byte 9 + 2 * i, so a 13-byte stream yields words 0, 1 and 2, whatever
        // count it declares.
        if (data.size() < 9 + 2 * i) {
            break;
        }
        const std::uint16_t pid = readUInt16LE(bytes, 7 + 2 * i);
        if (pid != 0) {
            current.pids.push_back(pid);
        } else {
            // An empty path is added as well, because references find their path by position and
            // dropping one would shift the later ones. IDs left at the end without a closing zero
            // are not added.
            table.push_back(std::move(current));
            current = WeakRefPidPath{};
        }
    }
    referencedPropertiesTable_ = std::move(table);
}

// Tries the storage's own entry first. A child that is absent or not a stream falls through to the
// lookup by path, which decides the error. A null result comes with `failure` set, and
// propertiesStream() relies on that when it throws.
std::optional<CFBStream> AAFDocument::findPropertiesStream(
    const AAFObject& object, std::optional<CFBError>& failure) const
{
    if (const std::optional<DirEntry>& storage = object.storageEntry()) {
        if (std::optional<DirEntry> child = compoundFile_->findChild(*storage, "properties");
            child && child->objectType() == CFBObjectType::stream) {
            return CFBStream(*compoundFile_, std::move(*child));
        }
    }
    const std::string path = object.storagePath() == "/" ? "/properties" : object.storagePath() + "/properties";
    const std::optional<DirEntry> entry = compoundFile_->entry(path);
    if (!entry) {
        failure = CFBError::notFound(path);
        return std::nullopt;
    }
    if (entry->objectType() != CFBObjectType::stream) {
        failure = CFBError::notAStream(path);
        return std::nullopt;
    }
    return CFBStream(*compoundFile_, *entry);
}

CFBStream AAFDocument::propertiesStream(const AAFObject& object) const
{
    std::optional<CFBError> failure;
    std::optional<CFBStream> stream = findPropertiesStream(object, failure);
    if (!stream)
        throw *failure;
    return std::move(*stream);
}

std::span<const std::uint8_t> AAFDocument::propertiesBytes(const AAFObject& object,
                                                           std::vector<std::uint8_t>& scratch) const {
    std::optional<CFBError> failure;
    const std::span<const std::uint8_t> bytes = propertiesBytes(object, scratch, failure);
    if (failure)
        throw *failure;
    return bytes;
}

// Goes from cheapest to dearest: a view through the directory entry, a view through the stream,
// then a copy into `scratch`, which must outlive the span. An empty span can mean an empty stream
// or an error, so callers must look at `failure`; it is not cleared here and has to come in empty.
std::span<const std::uint8_t> AAFDocument::propertiesBytes(
    const AAFObject& object, std::vector<std::uint8_t>& scratch, std::optional<CFBError>& failure) const
{
    if (const DirEntry* storage = object.storageDirEntry()) {
        if (const auto id = compoundFile_->childID(*storage, "properties")) {
            const DirEntry& entry = compoundFile_->dirEntries()[*id];
            if (entry.objectType() == CFBObjectType::stream) {
                if (const auto view = compoundFile_->streamBytesInPlace(entry)) return *view;
            }
        }
    }
    std::optional<CFBStream> stream = findPropertiesStream(object, failure);
    if (!stream)
        return {};
    if (const auto view = stream->bytesInPlace())
        return *view;
    stream->seek(0);
    scratch = stream->read();
    return scratch;
}

AAFObject* AAFDocument::object(std::string_view storagePath) {
    const auto id = compoundFile_->entryID(storagePath);
    if (!id) {
        return nullptr;
    }
    if (AAFObject* known = objectsByID_[*id]) {
        return known;
    }
    return makeObjectAt(std::string(storagePath), *id);
}

// For callers that already hold the directory entry, so no lookup by path is needed; the path
// matters only if the object has still to be made.
AAFObject* AAFDocument::makeObject(const std::string& storagePath, const DirEntry& entry) {
    if (entry.dirID() >= objectsByID_.size()) {
        return nullptr;
    }
    if (AAFObject* known = objectsByID_[entry.dirID()]) {
        return known;
    }
    return makeObjectAt(storagePath, entry.dirID());
}

std::string AAFDocument::childPath(const AAFObject& parent, std::uint32_t dirID) const {
    const std::string& parentPath = parent.storagePath();
    const std::string_view name = compoundFile_->entryName(dirID);
    std::string path;
    path.reserve(parentPath.size() + 1 + name.size());
    if (parentPath != "/") path.append(parentPath);
    path.push_back('/');
    path.append(name);
    return path;
}

// Does not look in objectsByID_ before writing there, so callers must check the slot first: a
// second object for the same entry would replace the first, whose destructor would then not run.
// With a `parent`, storagePath comes in empty, and childPath() builds it here only if the
// diagnostic needs it.
AAFObject* AAFDocument::makeObjectAt(std::string storagePath, std::uint32_t dirID, const AAFObject* parent) {
    AUID classAUID;
    try {
        const std::array<std::uint8_t, 16> clsid = compoundFile_->clsid(dirID);
        classAUID = AUID(std::span<const std::uint8_t>(clsid));
    } catch (const std::exception& error) {
        if (parent != nullptr) storagePath = childPath(*parent, dirID);
        diagnostics_->record("object.class_id_unreadable", storagePath,
                             "storage CLSID could not be decoded: " + errorDescription(error),
                             {{"path", storagePath}});
        // A default AUID lets the storage still get an object, so one unreadable class ID does not
        // stop the caller.
        classAUID = AUID();
    }
    AAFObject* made = classRegistry_.makeObject(arena_, classAUID, std::move(storagePath), *this);
    made->dirID_ = dirID;
    if (!made->ownsPath_) made->pathOrParent_ = parent;
    objectsByID_[dirID] = made;
    ++objectCount_;
    return made;
}

// Steps from parent to child through directory entries, without building a path string. It shares
// objectsByID_ with object(), so both ways give the same pointer. A parent without an entry, or a
// name not found under it, is tried again by full path.
AAFObject* AAFDocument::childObject(AAFObject& parent, std::string_view name) {
    if (const DirEntry* storage = parent.storageDirEntry()) {
        if (const auto id = compoundFile_->childID(*storage, name)) {
            if (AAFObject* known = objectsByID_[*id]) return known;
            // Named after its parent when someone asks: the entry's name is `name`.
            return makeObjectAt(std::string(), *id, &parent);
        }
    }
    const std::string& parentPath = parent.storagePath();
    std::string path;
    path.reserve(parentPath.size() + 1 + name.size());
    if (parentPath != "/") path.append(parentPath);
    path.push_back('/');
    path.append(name);
    return object(path);
}

// Follows root, header and content storage; a missing link gives an empty list, not an error. The
// root has to be exactly of kind rootObject.
std::vector<Mob*> AAFDocument::contentMobs() {
    auto* root = aafCast<AAFRootObject>(object("/"));
    if (root == nullptr || root->classKind() != AAFClassKind::rootObject) {
        return {};
    }
    AAFHeader* header = root->header();
    ContentStorage* content = header ? header->content() : nullptr;
    if (content == nullptr) {
        return {};
    }
    return content->mobs();
}

// Filters by exact kind, which makes the static_cast valid, and keeps the order of contentMobs().
// masterMobs() and sourceMobs() work the same way.
std::vector<CompositionMob*> AAFDocument::compositionMobs() {
    std::vector<CompositionMob*> out;
    for (Mob* mob : contentMobs()) {
        if (mob->classKind() == AAFClassKind::compositionMob) {
            out.push_back(static_cast<CompositionMob*>(mob));
        }
    }
    return out;
}

std::vector<MasterMob*> AAFDocument::masterMobs() {
    std::vector<MasterMob*> out;
    for (Mob* mob : contentMobs()) {
        if (mob->classKind() == AAFClassKind::masterMob) {
            out.push_back(static_cast<MasterMob*>(mob));
        }
    }
    return out;
}

std::vector<SourceMob*> AAFDocument::sourceMobs() {
    std::vector<SourceMob*> out;
    for (Mob* mob : contentMobs()) {
        if (mob->classKind() == AAFClassKind::sourceMob) {
            out.push_back(static_cast<SourceMob*>(mob));
        }
    }
    return out;
}

// Indexes the mobs by MobID on first use. The size is a power of two, from 16 up and at least
// twice the mob count, so 9 mobs get 32 slots and a probe meets a free one. With no mobs the table
// still has 16 slots, so it does not look unbuilt on the next call. Mobs without a MobID are left
// out.
Mob* AAFDocument::mob(const MobID& mobID) {
    if (mobByMobID_.empty()) {
        const std::vector<Mob*> mobs = contentMobs();
        std::size_t size = 16;
        while (size < 2 * mobs.size()) size *= 2;
        mobByMobID_.resize(size);
        for (Mob* m : mobs) {
            const std::optional<MobID> id = m->mobID();
            if (!id) continue;
            std::size_t at = std::hash<MobID>{}(*id) & (size - 1);
            while (mobByMobID_[at].mob != nullptr && !(mobByMobID_[at].id == *id)) at = (at + 1) & (size - 1);
            mobByMobID_[at] = MobByID{*id, m}; // a later mob with the same MobID wins
        }
    }
    const std::size_t mask = mobByMobID_.size() - 1;
    for (std::size_t at = std::hash<MobID>{}(mobID) & mask; mobByMobID_[at].mob != nullptr; at = (at + 1) & mask) {
        if (mobByMobID_[at].id == mobID) return mobByMobID_[at].mob;
    }
    return nullptr;
}

// Walks from the root along all but the last property ID; the last one is the collection that
// findReferencedMember() searches. For {5, 6, 7} it follows 5, then 6, and returns the object that
// should hold 7. Each step must be a single strong reference, else the result is null.
AAFObject* AAFDocument::weakReferenceContainer(const WeakRefPidPath& path) {
    AAFObject* current = object("/");
    if (current == nullptr || current->classKind() != AAFClassKind::rootObject) {
        return nullptr;
    }
    if (path.pids.size() <= 1) {
        return current;
    }
    for (std::size_t i = 0; i + 1 < path.pids.size(); ++i) {
        const AAFPropertyMap map = current->properties();
        const auto it = map.find(path.pids[i]);
        if (it == map.end()) {
            return nullptr;
        }
        const auto* ref = it->second.get<AAFValue::StrongRef>();
        if (ref == nullptr) {
            return nullptr;
        }
        current = childObject(*current, ref->storageName);
        if (current == nullptr) {
            return nullptr;
        }
    }
    return current;
}

// Tries the cheapest way first: a path already resolved, then a remembered target, then a walk to
// the container and a search of its members. An index beyond the table gives null, like any other
// miss.
AAFObject* AAFDocument::resolveWeakReference(const WeakRefKey& reference) {
    if (reference.resolvedPath) {
        return object(*reference.resolvedPath);
    }
    if (reference.weakrefIndex >= referencedPropertiesTable_.size()) {
        return nullptr;
    }
    // A target once found stays the answer: objects are made once, and the
    // container's members are settled when it was searched. Misses are not
    // kept (a container may have been in the middle of its decode).
    const AUID* key = reference.key.asAUID();
    // Only AUID keys are remembered; references by MobID are searched each time. The path index is
    // compared too, because one AUID may be a key in more than one collection.
    if (key != nullptr && !weakTargets_.empty()) {
        const std::size_t mask = weakTargets_.size() - 1;
        for (std::size_t at = weakTargetSlot(reference.weakrefIndex, *key, mask); weakTargets_[at].target != nullptr;
             at = (at + 1) & mask) {
            const WeakTarget& known = weakTargets_[at];
            if (known.weakrefIndex == reference.weakrefIndex && known.key == *key) return known.target;
        }
    }
    const WeakRefPidPath& path = referencedPropertiesTable_[reference.weakrefIndex];
    AAFObject* container = weakReferenceContainer(path);
    if (container == nullptr) {
        return nullptr;
    }
    const std::optional<std::uint16_t> pid =
        path.pids.empty() ? std::nullopt : std::optional<std::uint16_t>(path.pids.back());
    AAFObject* target = findReferencedMember(reference.key, *container, pid);
    if (target != nullptr && key != nullptr && container->hasPropertyMap() && !container->loading_) {
        rememberWeakTarget(reference.weakrefIndex, *key, target);
    }
    return target;
}

// Keeps the table at most half full: 64 slots take 32 targets, and the 33rd doubles it. The nested
// calls enter and count the kept targets again and find room without growing. A pair already
// present is left as it is.
void AAFDocument::rememberWeakTarget(std::uint32_t weakrefIndex, const AUID& key, AAFObject* target) {
    if ((weakTargetsUsed_ + 1) * 2 > weakTargets_.size()) {
        std::vector<WeakTarget> old(std::max<std::size_t>(64, weakTargets_.size() * 2));
        old.swap(weakTargets_);
        weakTargetsUsed_ = 0;
        for (const WeakTarget& kept : old) {
            if (kept.target != nullptr) rememberWeakTarget(kept.weakrefIndex, kept.key, kept.target);
        }
    }
    const std::size_t mask = weakTargets_.size() - 1;
    std::size_t at = weakTargetSlot(weakrefIndex, key, mask);
    while (weakTargets_[at].target != nullptr) {
        if (weakTargets_[at].weakrefIndex == weakrefIndex && weakTargets_[at].key == key) return;
        at = (at + 1) & mask;
    }
    weakTargets_[at] = WeakTarget{key, target, weakrefIndex};
    ++weakTargetsUsed_;
}

// Goes through a strong-reference vector or set in stored order and takes the first member whose
// key has the same type and value; an AUID does not match a MobID. Keys are compared in the
// reference list itself, so only the matching member is made into an object.
AAFObject* AAFDocument::findReferencedMember(const WeakRefKey::Key& key, AAFObject& container,
                                             std::optional<std::uint16_t> pid) {
    if (!pid) {
        return nullptr;
    }
    const AAFPropertyMap map = container.properties();
    const auto it = map.find(*pid);
    if (it == map.end()) {
        return nullptr;
    }
    const std::vector<AAFRef>* refs = nullptr;
    if (const auto* v = it->second.get<AAFValue::StrongRefVector>()) {
        refs = &v->refs;
    } else if (const auto* s = it->second.get<AAFValue::StrongRefSet>()) {
        refs = &s->refs;
    }
    if (refs == nullptr) {
        return nullptr;
    }
    for (const AAFRef& member : *refs) {
        if (!member.key) {
            continue;
        }
        bool matches = false;
        if (const AUID* wanted = key.asAUID()) {
            const AUID* have = member.key->asAUID();
            matches = have != nullptr && *have == *wanted;
        } else if (const MobID* wanted = key.asMobID()) {
            const MobID* have = member.key->asMobID();
            matches = have != nullptr && *have == *wanted;
        }
        if (matches) {
            return childObject(container, member.storageName);
        }
    }
    return nullptr;
}

// Reads the parameter definitions into a map on the first call. The optional, not the map's size,
// tells that this was done, so a file without a dictionary is not searched again. A definition
// needs both an AUID and a name to be entered, and a later one with the same AUID replaces the
// earlier.
std::optional<std::string> AAFDocument::parameterDefinitionName(const AUID& identification) {
    if (!parameterDefNamesByAUID_) {
        std::unordered_map<AUID, std::string> names;
        auto* root = aafCast<AAFRootObject>(object("/"));
        AAFHeader* header = root ? root->header() : nullptr;
        AAFDictionary* dictionary = header ? header->dictionary() : nullptr;
        if (dictionary != nullptr) {
            for (AAFObject* definition : dictionary->strongReferences(0x2604)) {
                if (definition->classKind() != AAFClassKind::parameterDef) {
                    continue;
                }
                const std::optional<AUID> id = definition->auidProperty(0x1B01);
                const std::optional<std::string> name = definition->stringProperty(0x1B02);
                if (id && name) {
                    names.insert_or_assign(*id, *name);
                }
            }
        }
        parameterDefNamesByAUID_ = std::move(names);
    }
    const auto it = parameterDefNamesByAUID_->find(identification);
    return it == parameterDefNamesByAUID_->end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Compares by address, which works because a directory entry has one object. The set of slots is
// built on first use and rebuilt when another composition is selected; with none selected the
// answer is false.
bool AAFDocument::isSelectedSlot(const MobSlot& slot) {
    if (selectedComposition_ == nullptr) {
        return false;
    }
    if (!selectedSlots_ || selectedSlots_->composition != selectedComposition_) {
        SelectedSlots built;
        built.composition = selectedComposition_;
        built.objects = selectedComposition_->slots();
        for (const MobSlot* s : built.objects) {
            built.identities.insert(s);
        }
        selectedSlots_ = std::move(built);
    }
    return selectedSlots_->identities.contains(&slot);
}

} // namespace keelson
