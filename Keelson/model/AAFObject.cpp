/*
 * Gives typed, lazy access to the properties of one AAF storage. The first typed read reaches
 * loadProperties() through find() and properties(); it decodes the stream into the document's
 * arena, and later reads search that array. References found there are resolved to other objects
 * through the document, and the answers are kept in a second arena list once the properties are
 * settled. A failed decode goes through recordPropertyFailure(), which decides whether the object
 * becomes permanently empty or may try again. The loading_ and hasProperties_ flags tie these
 * paths together, so they must change in step with the stored entries.
 */
#include "Keelson/model/AAFObject.h"

#include <array>
#include <bitset>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/Log.h"
#include "Keelson/storage/PropertyStream.h"

namespace keelson {

namespace {

// Prefers the description() of the two storage error types to the generic what(). The argument
// must arrive as a reference to the original exception, since the casts look at its dynamic type.
std::string errorText(const std::exception& error) {
    if (const auto* p = dynamic_cast<const AAFPropertyError*>(&error)) {
        return p->description();
    }
    if (const auto* c = dynamic_cast<const CFBError*>(&error)) {
        return c->description();
    }
    return error.what();
}

} // namespace

// Returns a copy. An indirect whose inner pointer is null comes back unchanged, still as an
// indirect, so callers must be ready for that case. An indirect holding an indirect holding 5
// gives the inner indirect, not 5.
AAFValue unwrapIndirect(const AAFValue& value) {
    if (const auto* indirect = value.get<AAFValue::Indirect>()) {
        if (const AAFValue* inner = indirect->value.get()) {
            return *inner;
        }
    }
    return value;
}

AAFObject::AAFObject(std::string storagePath, AUID classAUID, AAFDocument& document)
    : AAFObject(std::move(storagePath), classAUID, document, AAFClassKind::object) {}

// The class is read back from the directory entry, which is where the
// document took it from.
AAFObject::AAFObject(std::string&& storagePath, AUID /*classAUID*/, AAFDocument& document, AAFClassKind kind)
    : document_(&document), kind_(kind) {
    // An empty path leaves the pointer null and ownsPath_ false, the state in which the field can
    // hold a parent instead. ownsPath_ alone tells which of the two types the untyped pointer has,
    // so both must change together.
    if (!storagePath.empty()) {
        pathOrParent_ = new std::string(std::move(storagePath));
        ownsPath_ = true;
    }
}

// Reached from storagePath() while no path is owned, so a non-null pointer here is the parent. The
// built path then takes the parent's place in the same field, and later calls return it directly.
// With no parent or no directory entry the answer is a shared empty string, and nothing is stored.
const std::string& AAFObject::namedStoragePath() const {
    if (pathOrParent_ == nullptr || dirID_ == noEntry) {
        static const std::string none;
        return none;
    }
    const auto* parent = static_cast<const AAFObject*>(pathOrParent_);
    const auto* path = new std::string(document_->childPath(*parent, dirID_));
    pathOrParent_ = path;
    ownsPath_ = true;
    return *path;
}

// dirID_ indexes the compound file's directory, so the noEntry sentinel has to be ruled out before
// the lookup.
const DirEntry* AAFObject::storageDirEntry() const {
    return dirID_ == noEntry ? nullptr : &document_->compoundFile().dirEntries()[dirID_];
}

AUID AAFObject::classAUID() const {
    if (dirID_ == noEntry) return AUID();
    const std::array<std::uint8_t, 16> clsid = document_->compoundFile().clsid(dirID_);
    return AUID(std::span<const std::uint8_t>(clsid));
}

// Paths decide when the entries are the same, when either object has no entry, or when the
// documents differ. Comparing paths may build and store them on both sides.
bool AAFObject::operator==(const AAFObject& other) const {
    if (this == &other) return true;
    // One object per directory entry in a document: distinct entries are
    // distinct storages, and their paths need not be made to tell.
    if (document_ == other.document_ && dirID_ != noEntry && other.dirID_ != noEntry && dirID_ != other.dirID_) {
        return false;
    }
    return storagePath() == other.storagePath();
}

// The arena releases memory without running destructors, so values that own heap data must be
// destroyed here. The Resolved nodes hold plain pointers and numbers and need no such step. An
// unowned pointer is the parent and must not be deleted.
AAFObject::~AAFObject() {
    dropProperties();
    if (ownsPath_) delete static_cast<const std::string*>(pathOrParent_);
}

namespace {

// Per case of AAFValue, whether its payload owns nothing: most entries
// (integers, identifiers) need no destructor run at teardown.
constexpr auto kTrivialValueCases = []<class... Cases>(std::type_identity<std::variant<Cases...>>) {
    // One flag per variant alternative, in declaration order. dropProperties() indexes the array
    // with kind(), so the kinds must keep the same order as the alternatives.
    return std::array<bool, sizeof...(Cases)>{std::is_trivially_destructible_v<Cases>...};
}(std::type_identity<AAFValue::Storage>{});

} // namespace

// Leaves hasProperties_ alone: each caller sets it for the state it is creating. Clearing the
// count makes a second call harmless. Views and value pointers handed out earlier are invalid
// afterwards.
void AAFObject::dropProperties() {
    for (std::uint16_t i = 0; i < propertyCount_; ++i) {
        if (!kTrivialValueCases[static_cast<std::size_t>(properties_[i].second.kind())]) std::destroy_at(properties_ + i);
    }
    properties_ = nullptr;
    propertyCount_ = 0;
}

// An empty map that has been stored counts as loaded and is returned as is. If a failure left
// hasProperties_ unset, the next call decodes, and reports, again.
AAFPropertyMap AAFObject::properties() {
    if (hasProperties_) {
        return AAFPropertyMap(properties_, propertyCount_);
    }
    return loadProperties();
}

// Compacts the array in place and adopts it as the map. For stream pids 5, 7, 5 the memory holds
// the later 5, then 7, then the earlier 5: the first two are kept, the third slot is destroyed and
// the count becomes 2.
void AAFObject::keepLastOccurrences(AAFPropertyMap::value_type* entries, std::uint32_t count) {
    using Entry = AAFPropertyMap::value_type;
    // The entries lie last first: keep first sightings. A few entries are
    // checked against those kept; a long (malformed) stream against a
    // bitmap, so that it costs no quadratic time.
    const bool longStream = count > 32;
    // One bit for each possible 16-bit pid, 8 KiB in all, so it is put on the heap and made just
    // for long streams.
    std::unique_ptr<std::bitset<65536>> seen = longStream ? std::make_unique<std::bitset<65536>>() : nullptr;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t pid = entries[i].first;
        const bool repeat = longStream ? seen->test(pid)
                                       : std::any_of(entries, entries + kept, [pid](const Entry& e) { return e.first == pid; });
        if (repeat) continue;
        if (longStream) seen->set(pid);
        // Closes the gap left by a dropped repeat. The slot moved from still holds a live object,
        // which the loop below destroys together with the repeats.
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    for (std::uint32_t i = kept; i < count; ++i) std::destroy_at(entries + i);
    properties_ = entries;
    propertyCount_ = static_cast<std::uint16_t>(kept);
}

// Decodes into fresh arena space and replaces the current entries only once the whole stream has
// been read. A truncated stream or an exception therefore leaves no partial map behind. Calling
// this directly on a loaded object decodes again and invalidates earlier views.
AAFPropertyMap AAFObject::loadProperties() {
    // A decode that reaches this object again through the document (possible
    // only in a malformed file) sees no properties rather than recursing.
    if (loading_) {
        return AAFPropertyMap();
    }
    loading_ = true;
    // A missing or undecodable stream comes back as a value, not thrown: a
    // damaged file meets it at every access, and unwinding cost more than
    // the rest of the decode.
    std::optional<CFBError> notStored;
    std::optional<AAFPropertyError> undecodable;
    try {
        AAFDocument::DecodeScope scope(*document_, *this);
        std::vector<std::uint8_t> assembled;
        const std::span<const std::uint8_t> bytes = document_->propertiesBytes(*this, assembled, notStored);
        if (!notStored)
            undecodable = PropertyStreamIndex::headerError(bytes);
        if (!notStored && !undecodable) {
            const PropertyStreamIndex index(bytes);
            // Decoded straight into the arena, last entry first, so that the
            // last occurrence of a pid is the first one met.
            using Entry = AAFPropertyMap::value_type;
            const auto count = static_cast<std::uint32_t>(index.count());
            // An object with no properties takes no arena space; its map is then a null pointer
            // with count 0, which iterates as empty.
            Entry* entries = count == 0
                ? nullptr
                : static_cast<Entry*>(document_->allocateSmall(count * sizeof(Entry), alignof(Entry)));
            // The finished entries occupy the slots from count - made up to count. With count 3,
            // the first stream entry goes to slot 2, the second to slot 1 and the third to slot 0.
            std::uint32_t made = 0;
            // Pids hashed to six bits: no bit met twice, no pid repeated. (Their
            // low bits repeat within a class: 0x0201, 0x1101, 0x1201.)
            std::uint64_t pidBits = 0;
            // A false result proves that the pids are distinct. A true one may be a mere hash
            // collision, which costs a needless pass through keepLastOccurrences() but changes
            // nothing in the result.
            bool mayRepeat = false;
            // Collections read their index streams through this object's entry;
            // its path is made only if one of them fails and is reported.
            const OwnerPath path(this, [](const void* owner) -> const std::string& {
                return static_cast<const AAFObject*>(owner)->storagePath();
            });
            const auto destroyMade = [&] {
                for (std::uint32_t i = count - made; i < count; ++i) std::destroy_at(entries + i);
            };
            try {
                undecodable = index.forEachUntilTruncated(
                    [&](std::uint16_t pid, std::uint16_t formatRaw, std::span<const std::uint8_t> valueBytes) {
                        Entry* slot = entries + (count - 1 - made);
                        // Plain data carries no type of its own in the entry, so its decoding is
                        // chosen by the pid's typedef. Other formats go through
                        // decodeStoredValue(), which also receives the owner's path for its
                        // reports.
                        if (formatRaw == static_cast<std::uint16_t>(AAFPropertyFormat::data)) {
                            // The common kinds are built in place, without a call through the typedef.
                            const AAFDocument::PidTypedef typed = document_->pidTypedef(pid);
                            if (typed.inlineDecode != InlineDecode::none) {
                                decodeInline(typed.inlineDecode, valueBytes,
                                    [&](auto&& payload) { new (slot) Entry(pid, std::move(payload)); });
                            } else {
                                new (slot) Entry(pid, decodeDataValue(typed.entry, valueBytes));
                            }
                        } else {
                            const std::optional<AAFPropertyFormat> format = propertyFormatFromCode(formatRaw);
                            new (slot) Entry(pid,
                                decodeStoredValue(pid, format, valueBytes, document_->propertyCatalog(),
                                    document_->typedefRegistry(), document_, &path));
                        }
                        // Counted only after construction has succeeded. If a decoder throws,
                        // destroyMade() then skips the slot that never became an object.
                        ++made;
                        // The product wraps at 32 bits and the shift leaves its top six, a number
                        // from 0 to 63. Pids 0x0201, 0x1101 and 0x1201 all have 1 in their low six
                        // bits, yet give bits 3, 19 and 33.
                        const std::uint64_t bit = std::uint64_t{1} << ((pid * 0x9E3779B1u) >> 26);
                        mayRepeat = mayRepeat || (pidBits & bit) != 0;
                        pidBits |= bit;
                    });
            } catch (...) {
                // The arena will not destroy these entries, so heap data they own would leak if
                // the exception left without this.
                destroyMade();
                throw;
            }
            if (undecodable) {
                // Truncation discards the entries that did decode: a stream is taken whole or not
                // at all.
                destroyMade();
            } else {
                // Destroys the entries of an earlier load before the fields that lead to them are
                // overwritten.
                dropProperties();
                hasProperties_ = true;
                if (mayRepeat) {
                    keepLastOccurrences(entries + (count - made), made);
                } else {
                    properties_ = entries + (count - made);
                    propertyCount_ = static_cast<std::uint16_t>(made);
                }
                // Cleared here on success and in failedLoad() on failure. Left set, it would make
                // later loads return an empty map.
                loading_ = false;
                return AAFPropertyMap(properties_, propertyCount_);
            }
        }
    } catch (const std::exception& error) {
        return failedLoad(error);
    }
    if (notStored)
        return failedLoad(*notStored);
    // Reached when the stream was stored but its header or an entry was bad, so this optional is
    // known to be filled.
    return failedLoad(*undecodable);
}

// The map is read after recordPropertyFailure(), because that call may have emptied the object.
// Otherwise the entries of an earlier successful load, if there are any, are still returned.
AAFPropertyMap AAFObject::failedLoad(const std::exception& error)
{
    loading_ = false;
    Log::error("Objects", "AAFObject(" + storagePath() + "): property decode failed: " + errorText(error));
    recordPropertyFailure(error);
    return AAFPropertyMap(properties_, propertyCount_);
}

// Returns a copy, so the result stays valid when the map is dropped. Without a map, each call
// reads the stream again; many reads of one object are cheaper through properties(). A failure can
// store an empty map, after which calls answer from that.
std::optional<AAFValue> AAFObject::propertyValue(std::uint16_t pid) {
    if (hasProperties_) {
        const AAFPropertyMap map(properties_, propertyCount_);
        const auto it = map.find(pid);
        return it == map.end() ? std::nullopt : std::optional<AAFValue>(it->second);
    }
    if (loading_) {
        return std::nullopt;
    }
    // As in loadProperties(), the failures a damaged file repeats come back
    // as values.
    std::optional<CFBError> notStored;
    std::optional<AAFPropertyError> undecodable;
    try {
        AAFDocument::DecodeScope scope(*document_, *this);
        std::vector<std::uint8_t> assembled;
        const std::span<const std::uint8_t> bytes = document_->propertiesBytes(*this, assembled, notStored);
        if (!notStored)
            undecodable = PropertyStreamIndex::headerError(bytes);
        if (!notStored && !undecodable) {
            return decodeSingleProperty(
                bytes, pid, document_->propertyCatalog(), document_->typedefRegistry(), document_, storagePath());
        }
    } catch (const std::exception& error) {
        recordPropertyFailure(error);
        return std::nullopt;
    }
    if (notStored) {
        recordPropertyFailure(*notStored);
    } else {
        // Nothing was returned or thrown and the stream was found, so the header error is the
        // remaining cause.
        recordPropertyFailure(*undecodable);
    }
    return std::nullopt;
}

// Works from the stream even when a decoded map exists. Failures are neither logged nor recorded
// here, so propertiesFailed() does not reflect them.
std::optional<std::vector<std::uint8_t>> AAFObject::storedValueBytes(std::uint16_t pid)
{
    if (loading_) {
        return std::nullopt;
    }
    std::optional<CFBError> notStored;
    try {
        AAFDocument::DecodeScope scope(*document_, *this);
        std::vector<std::uint8_t> assembled;
        const std::span<const std::uint8_t> bytes = document_->propertiesBytes(*this, assembled, notStored);
        if (notStored || PropertyStreamIndex::headerError(bytes)) {
            return std::nullopt;
        }
        std::optional<std::vector<std::uint8_t>> found;
        const std::optional<AAFPropertyError> truncated = PropertyStreamIndex(bytes).forEachUntilTruncated(
            [&](std::uint16_t entryPID, std::uint16_t, std::span<const std::uint8_t> value) {
                if (entryPID == pid) {
                    // Copied because the span views the stream's bytes, which need not outlive
                    // this call. The walk goes on after a match so that a later entry with the
                    // same pid replaces it and truncation further on is still noticed.
                    found.emplace(value.begin(), value.end());
                }
            });
        // A value already found is given up too, in line with loadProperties(), which rejects a
        // truncated stream as a whole.
        if (truncated) {
            return std::nullopt;
        }
        return found;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Relies on resolveList() leaving a null where an element does not resolve. Lists of another form
// and streams that failed to decode also come out empty and give true; propertiesFailed() tells
// the latter apart.
bool AAFObject::listResolvesInFull(std::uint16_t pid, ListForm form)
{
    std::vector<Member> unsettled;
    const std::span<const Member> members = resolveList(pid, form, unsettled);
    return std::none_of(members.begin(), members.end(), [](const Member member) { return member == nullptr; });
}

void AAFObject::recordPropertyFailure(const std::exception& error) {
    propertiesFailed_ = true;
    // Read once, so that the owner kind, the sink's records and the decision to empty the object
    // all rest on the same state.
    const bool walk = document_->sequenceWalkActive();
    const PropertyFailureOwnerKind kind = failureOwnerKind(walk);
    const std::string className(typeName());
    DiagnosticsSink& sink = document_->diagnosticsSink();
    if (const auto* propertyError = dynamic_cast<const AAFPropertyError*>(&error)) {
        sink.recordPropertyFailure(*propertyError, storagePath(), className, kind, walk);
    } else {
        // Container errors (a missing or non-stream "properties") are the
        // sink's "any other error" case.
        const std::string text = errorText(error);
        const std::string code = "property.stream_unreadable";
        sink.record(code, storagePath(), text, {{"class", className}, {"error", text}});
        sink.updateLedger(code, storagePath(), kind, walk);
    }
    // Components, slots and mobs that fail outside the walk keep hasProperties_ as it was, so an
    // unloaded one is decoded again at its next access. In the cases below, the stored empty map
    // stops further attempts and repeated reports.
    if (walk || kind == PropertyFailureOwnerKind::header || kind == PropertyFailureOwnerKind::other) {
        dropProperties();
        hasProperties_ = true;
    }
}

// The selected kinds are reported only during the walk; at other times a selected slot or
// composition counts as an ordinary mobOrSlot. The header test compares the exact kind, where the
// tests above it accept subclasses.
PropertyFailureOwnerKind AAFObject::failureOwnerKind(bool walkActive) const {
    if (isA(AAFClassKind::component)) {
        return PropertyFailureOwnerKind::component;
    }
    if (isA(AAFClassKind::mobSlot)) {
        if (walkActive && document_->isSelectedSlot(static_cast<const MobSlot&>(*this))) {
            return PropertyFailureOwnerKind::selectedSlot;
        }
        return PropertyFailureOwnerKind::mobOrSlot;
    }
    if (isA(AAFClassKind::mob)) {
        if (walkActive && document_->selectedComposition() == this) {
            return PropertyFailureOwnerKind::selectedComposition;
        }
        return PropertyFailureOwnerKind::mobOrSlot;
    }
    if (kind_ == AAFClassKind::header) {
        return PropertyFailureOwnerKind::header;
    }
    return PropertyFailureOwnerKind::other;
}

// May decode the whole stream. The pointer leads to the arena entry, not into the local map, which
// is just a view, and holds until the properties are dropped or reloaded. Null covers both a
// missing pid and a failed decode.
const AAFValue* AAFObject::find(std::uint16_t pid) {
    const AAFPropertyMap map = properties();
    const auto it = map.find(pid);
    return it == map.end() ? nullptr : &it->second;
}

// A stored 0, a missing pid and a value that is no integer all give 0; optionalIntegerProperty()
// tells a stored 0 from the rest.
std::int64_t AAFObject::integerProperty(std::uint16_t pid) {
    return optionalIntegerProperty(pid).value_or(0);
}

std::optional<std::int64_t> AAFObject::optionalIntegerProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    return value ? integerValue(*value) : std::nullopt;
}

// Accepts the exact case alone: a stored uint16 or int32 gives no value here, though
// optionalIntegerProperty() would widen it.
std::optional<std::uint32_t> AAFObject::uint32Property(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::UInt32>() : nullptr;
    return v ? std::optional<std::uint32_t>(v->value) : std::nullopt;
}

std::optional<std::string> AAFObject::stringProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Utf16String>() : nullptr;
    return v ? std::optional<std::string>(v->text) : std::nullopt;
}

std::optional<AUID> AAFObject::auidProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Auid>() : nullptr;
    return v ? std::optional<AUID>(v->value) : std::nullopt;
}

// A zero denominator is passed on as stored, so callers must check it before dividing.
std::optional<AAFRational> AAFObject::rationalProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Rational>() : nullptr;
    return v ? std::optional<AAFRational>(AAFRational{v->numerator, v->denominator}) : std::nullopt;
}

std::optional<AAFTimePoint> AAFObject::dateProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Timestamp>() : nullptr;
    return v ? std::optional<AAFTimePoint>(v->time) : std::nullopt;
}

std::optional<AAFValue> AAFObject::unwrappedValueProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    return value ? std::optional<AAFValue>(unwrapIndirect(*value)) : std::nullopt;
}

// A node with a null target is a remembered "nothing there", while a null return means the
// question has not been answered yet. The form is part of the key: one pid asked for as vector and
// as either has two nodes.
const AAFObject::Resolved* AAFObject::findResolved(std::uint16_t pid, Resolved::What what) const {
    for (const Resolved* known = resolved_; known != nullptr; known = known->next) {
        if (known->pid == pid && known->what == what) return known;
    }
    return nullptr;
}

// The count of 0 lets a null answer serve lists as well, since members() then yields an empty
// span.
void AAFObject::remember(std::uint16_t pid, Resolved::What what, AAFObject* single) {
    keep(pid, what, single, 0);
}

// Pushes the node at the front; resolveList() depends on this when it reads its answer back from
// resolved_.
void AAFObject::keep(std::uint16_t pid, Resolved::What what, const void* target, std::size_t count) {
    void* storage = document_->allocateSmall(sizeof(Resolved), alignof(Resolved));
    resolved_ = new (storage) Resolved{resolved_, target, static_cast<std::uint32_t>(count), pid, what};
}

AAFObject* AAFObject::strongReference(std::uint16_t pid) {
    if (const Resolved* known = findResolved(pid, Resolved::What::strong)) return known->single();
    const AAFValue* value = find(pid);
    // Must be read after find(), which may load the properties and set the flag. During a decode,
    // or after a failure that may be retried, a null is provisional and must not be remembered.
    const bool settled = hasProperties_ && !loading_;
    const auto* ref = value ? value->get<AAFValue::StrongRef>() : nullptr;
    // Resolving only makes objects: it decodes nothing, so the value stays put.
    AAFObject* resolved = ref != nullptr ? document_->childObject(*this, ref->storageName) : nullptr;
    if (settled) remember(pid, Resolved::What::strong, resolved);
    return resolved;
}

// The span views either the arena or the caller's `unsettled` vector, so that vector must outlive
// its use. Unresolvable elements stay as nulls to keep positions true: for stored A, missing, C,
// indexedObjects() reports positions 0 and 2.
std::span<const AAFObject::Member> AAFObject::resolveList(std::uint16_t pid, ListForm form,
                                                          std::vector<Member>& unsettled) {
    const auto what = form == ListForm::vector ? Resolved::What::vector
                      : form == ListForm::set  ? Resolved::What::set
                                               : Resolved::What::either;
    if (const Resolved* known = findResolved(pid, what)) return known->members();
    unsettled.clear();
    const AAFValue* value = find(pid);
    // Kept only from loaded properties: a decode in progress sees none.
    const bool settled = hasProperties_ && !loading_;
    if (value == nullptr) {
        if (settled) remember(pid, what, nullptr);
        return {};
    }
    const std::vector<AAFRef>* refs = nullptr;
    // A value of the form not asked for leaves refs null and reads as an empty list.
    if (const auto* v = value->get<AAFValue::StrongRefVector>(); v && form != ListForm::set) {
        refs = &v->refs;
    } else if (const auto* s = value->get<AAFValue::StrongRefSet>(); s && form != ListForm::vector) {
        refs = &s->refs;
    }
    if (refs == nullptr) {
        return {};
    }
    // Resolving only makes objects: it decodes nothing, so the list stays put.
    if (!settled) {
        // Properties can be present yet unsettled while a loaded object is being decoded again.
        // The answer then goes to the caller's vector, as the entries it came from are about to be
        // replaced.
        unsettled.reserve(refs->size());
        for (const AAFRef& ref : *refs) {
            unsettled.push_back(document_->childObject(*this, ref.storageName));
        }
        return unsettled;
    }
    // Resolved straight into the arena, where the answer is kept.
    Member* kept = refs->empty() ? nullptr
                                 : static_cast<Member*>(document_->allocateSmall(refs->size() * sizeof(Member),
                                                                                 alignof(Member)));
    for (std::size_t i = 0; i < refs->size(); ++i) {
        kept[i] = document_->childObject(*this, (*refs)[i].storageName);
    }
    keep(pid, what, kept, refs->size());
    // keep() has just put this list at the front, so resolved_ is its node.
    return resolved_->members();
}

std::vector<AAFObject*> AAFObject::strongReferenceVector(std::uint16_t pid) {
    return objects<AAFObject>(pid, ListForm::vector);
}

std::vector<AAFObject*> AAFObject::strongReferenceSet(std::uint16_t pid) {
    return objects<AAFObject>(pid, ListForm::set);
}

std::vector<AAFObject*> AAFObject::strongReferences(std::uint16_t pid) {
    return objects<AAFObject>(pid, ListForm::either);
}

std::vector<std::pair<std::size_t, AAFObject*>> AAFObject::indexedStrongReferenceVector(std::uint16_t pid) {
    return indexedObjects<AAFObject>(pid, ListForm::vector);
}

std::vector<std::pair<std::size_t, AAFObject*>> AAFObject::indexedStrongReferences(std::uint16_t pid) {
    return indexedObjects<AAFObject>(pid, ListForm::either);
}

AAFObject* AAFObject::weakReference(std::uint16_t pid) {
    if (const Resolved* known = findResolved(pid, Resolved::What::weak)) return known->single();
    const AAFValue* value = find(pid);
    // Taken before the reference is resolved, since resolving may decode other objects. It
    // describes the state in which the value was read.
    const bool settled = hasProperties_ && !loading_;
    const auto* ref = value ? value->get<AAFValue::WeakRef>() : nullptr;
    AAFObject* resolved = nullptr;
    if (ref != nullptr) {
        // Copied: resolving may decode other objects.
        const WeakRefKey key = ref->key;
        resolved = document_->resolveWeakReference(key);
    }
    // A reference that did not resolve is remembered as null as well, so the document is not asked
    // again for this pid.
    if (settled) remember(pid, Resolved::What::weak, resolved);
    return resolved;
}

} // namespace keelson
