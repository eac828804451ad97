#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Keelson/model/AAFClassKind.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/DirEntry.h"

namespace keelson {

class AAFDocument;

// pid to decoded value of one object's "properties" stream: a view of the
// object's entries, which live in its document's arena, one flat array
// searched in order (an object holds a handful). Iteration order is not
// meaningful. Valid while the object keeps its properties.
// One decoded property, read as a pair (`first` the pid, `second` the value,
// and so in structured bindings). The pid lies in the value's tail padding,
// so an entry takes no more room than its value.
struct AAFPropertyEntry {
    AAFPropertyEntry(std::uint16_t pid, AAFValue&& value) : second(std::move(value)), first(pid) {}
    AAFPropertyEntry(std::uint16_t pid, const AAFValue& value) : second(value), first(pid) {}
    // Made from the payload of one case, in place.
    template <class T>
        requires AAFValue::isCase<std::remove_cvref_t<T>>
    AAFPropertyEntry(std::uint16_t pid, T&& payload) : second(std::forward<T>(payload)), first(pid) {}

    [[no_unique_address]] AAFValue second;
    std::uint16_t first;
};

static_assert(sizeof(AAFPropertyEntry) == sizeof(AAFValue));

template <std::size_t I>
const std::tuple_element_t<I, std::pair<std::uint16_t, AAFValue>>& get(const AAFPropertyEntry& entry) {
    if constexpr (I == 0) {
        return entry.first;
    } else {
        return entry.second;
    }
}

class AAFPropertyMap {
public:
    using value_type = AAFPropertyEntry;
    using const_iterator = const value_type*;
    using iterator = const_iterator;

    AAFPropertyMap() = default;
    AAFPropertyMap(const value_type* entries, std::size_t size) : entries_(entries), size_(size) {}

    const_iterator begin() const { return entries_; }
    const_iterator end() const { return entries_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const_iterator find(std::uint16_t pid) const {
        return std::find_if(begin(), end(), [pid](const value_type& e) { return e.first == pid; });
    }
    bool contains(std::uint16_t pid) const { return find(pid) != end(); }
    std::size_t count(std::uint16_t pid) const { return contains(pid) ? 1 : 0; }
    // Throws std::out_of_range when the pid is absent.
    const AAFValue& at(std::uint16_t pid) const {
        const auto it = find(pid);
        if (it == end()) throw std::out_of_range("AAFPropertyMap::at");
        return it->second;
    }

private:
    const value_type* entries_ = nullptr;
    std::size_t size_ = 0;
};

// An AAF rational as stored (no reduction, the denominator may be 0).
struct AAFRational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    bool operator==(const AAFRational&) const = default;
};

// `uint8`, `uint16`, `uint32` zero-extended, `int16`, `int32` sign-extended,
// `int64` as is, `uint64` as the same 64 bits read signed; absent for any other
// case (`bool` included). In line: lengths and positions are read per clip,
// and nearly all are `int64`.
inline std::optional<std::int64_t> integerValue(const AAFValue& value) {
    using V = AAFValue;
    if (const auto* v = value.get<V::Int64>()) return v->value;
    switch (value.kind()) {
    case V::Kind::uint8: return value.get<V::UInt8>()->value;
    case V::Kind::uint16: return value.get<V::UInt16>()->value;
    case V::Kind::uint32: return value.get<V::UInt32>()->value;
    case V::Kind::int16: return value.get<V::Int16>()->value;
    case V::Kind::int32: return value.get<V::Int32>()->value;
    // The same 64 bits read signed: values above the signed maximum turn negative.
    case V::Kind::uint64: return static_cast<std::int64_t>(value.get<V::UInt64>()->value);
    default: return std::nullopt;
    }
}

// An `indirect` value replaced by the value it wraps, one level only.
AAFValue unwrapIndirect(const AAFValue& value);

// One storage of an opened AAF file. Made, cached and owned by its document
// (the object must not outlive it); the property stream is decoded lazily on
// first access. Accessors never throw: missing or damaged data gives an absent
// value, 0 or an empty list. Used by the one task that owns the document.
class AAFObject {
public:
    static constexpr AAFClassKind staticKind = AAFClassKind::object;

    AAFObject(std::string storagePath, AUID classAUID, AAFDocument& document);
    virtual ~AAFObject();
    AAFObject(const AAFObject&) = delete;
    AAFObject& operator=(const AAFObject&) = delete;

    // Made from the parent's path and the entry's name on first use when the
    // object was reached as a child: most objects never need it.
    const std::string& storagePath() const {
        return ownsPath_ ? *static_cast<const std::string*>(pathOrParent_) : namedStoragePath();
    }
    // As stored in the storage's directory entry; zero for an object made
    // without one.
    AUID classAUID() const;
    AAFDocument& document() const { return *document_; }
    // The storage's directory entry, held by the document's compound file;
    // null for an object made without one.
    const DirEntry* storageDirEntry() const;
    std::optional<DirEntry> storageEntry() const {
        const DirEntry* entry = storageDirEntry();
        return entry ? std::optional<DirEntry>(*entry) : std::nullopt;
    }

    // The exact class; `object` for a storage of an unregistered class.
    AAFClassKind classKind() const { return kind_; }
    // The exact class name ("SourceClip"; "AAFObject" when unregistered).
    std::string_view typeName() const { return aafClassName(kind_); }
    // Of that class or one of its subclasses.
    bool isA(AAFClassKind kind) const { return aafClassIsA(kind_, kind); }

    // The decoded map, decoding the whole stream at the first call. A stream
    // that fails to decode gives an empty map (see recordPropertyFailure).
    AAFPropertyMap properties();
    // Whether a full decode has stored a map (possibly an empty one).
    bool hasPropertyMap() const { return hasProperties_; }
    // The full decode: stores and returns the map; on failure logs, records
    // the failure and returns an empty map.
    AAFPropertyMap loadProperties();
    // loadProperties()' answer to a failure: logged, recorded, whatever the
    // object holds.
    AAFPropertyMap failedLoad(const std::exception& error);
    // One pid: from the map once decoded, else decodes only that pid without
    // storing anything. Absent when missing or on failure (recorded, not logged).
    std::optional<AAFValue> propertyValue(std::uint16_t pid);
    // Hands a stream failure to the sink; while the walk flag is on, and for
    // the Header and other non-walk objects always, empties the object for good.
    void recordPropertyFailure(const std::exception& error);
    // Whether a read of its properties has failed (and was recorded), so that
    // what it holds is not all its stream says.
    bool propertiesFailed() const { return propertiesFailed_; }
    // The stored bytes of one pid's value (its last occurrence), as the
    // stream holds them; none when missing or when the stream does not read.
    std::optional<std::vector<std::uint8_t>> storedValueBytes(std::uint16_t pid);
    PropertyFailureOwnerKind failureOwnerKind(bool walkActive) const;

    // Readers of one pid from `properties()`; defaults when missing or of
    // another case.
    std::int64_t integerProperty(std::uint16_t pid);
    std::optional<std::int64_t> optionalIntegerProperty(std::uint16_t pid);
    std::optional<std::uint32_t> uint32Property(std::uint16_t pid);
    std::optional<std::string> stringProperty(std::uint16_t pid);
    std::optional<AUID> auidProperty(std::uint16_t pid);
    std::optional<AAFRational> rationalProperty(std::uint16_t pid);
    std::optional<AAFTimePoint> dateProperty(std::uint16_t pid);
    std::optional<AAFValue> unwrappedValueProperty(std::uint16_t pid);

    // Strong references resolve by storage name to child objects of this one;
    // unresolvable elements are dropped, the stored order kept. Indexed forms
    // carry each element's position in the stored list (gaps where dropped).
    AAFObject* strongReference(std::uint16_t pid);
    std::vector<AAFObject*> strongReferenceVector(std::uint16_t pid);
    std::vector<AAFObject*> strongReferenceSet(std::uint16_t pid);
    std::vector<AAFObject*> strongReferences(std::uint16_t pid);
    std::vector<std::pair<std::size_t, AAFObject*>> indexedStrongReferenceVector(std::uint16_t pid);
    std::vector<std::pair<std::size_t, AAFObject*>> indexedStrongReferences(std::uint16_t pid);
    // A `weakRef` value resolved through the document; null when it does not resolve.
    AAFObject* weakReference(std::uint16_t pid);

    // Which stored collection forms a list reader accepts.
    enum class ListForm { vector, set, either };

    // Whether every element the list names resolves to an object; true when
    // there is no list.
    bool listResolvesInFull(std::uint16_t pid, ListForm form = ListForm::either);

    // Elements of class T (or a subclass), typed as T; strong-reference
    // vectors only unless another form is asked for.
    template <class T>
    std::vector<T*> objects(std::uint16_t pid, ListForm form = ListForm::vector);
    template <class T>
    std::vector<std::pair<std::size_t, T*>> indexedObjects(std::uint16_t pid, ListForm form = ListForm::vector);

    // Equal objects stand for the same storage.
    bool operator==(const AAFObject& other) const;

protected:
    AAFObject(std::string&& storagePath, AUID classAUID, AAFDocument& document, AAFClassKind kind);

private:
    friend class AAFDocument;
    // A list's element at its stored position; null where it does not resolve.
    using Member = AAFObject*;

    // Resolved references by pid and form, in the document's arena: the walk
    // asks for the same lists (a mob's slots, a sequence's components) once
    // per clip, and the answer cannot change once the properties are loaded.
    struct Resolved {
        enum class What : std::uint8_t { strong, weak, vector, set, either };
        Resolved* next;
        // The object of a single reference, or the members of a list.
        const void* target;
        std::uint32_t count;
        std::uint16_t pid;
        What what;

        AAFObject* single() const { return const_cast<AAFObject*>(static_cast<const AAFObject*>(target)); }
        std::span<const Member> members() const { return {static_cast<const Member*>(target), count}; }
    };

    // The members in stored order: kept in the arena once the properties are
    // settled, else built into `unsettled`.
    std::span<const Member> resolveList(std::uint16_t pid, ListForm form, std::vector<Member>& unsettled);
    const Resolved* findResolved(std::uint16_t pid, Resolved::What what) const;
    // A single reference's answer (null for none or an absent list).
    void remember(std::uint16_t pid, Resolved::What what, AAFObject* single);
    // `count` members at `target` (already in the arena), or a single object.
    void keep(std::uint16_t pid, Resolved::What what, const void* target, std::size_t count);
    const AAFValue* find(std::uint16_t pid);
    // Runs the destructors of the stored entries (the arena keeps the memory).
    void dropProperties();
    // Takes `count` decoded entries, last stream entry first, as the map:
    // the last occurrence of a pid wins.
    void keepLastOccurrences(AAFPropertyMap::value_type* entries, std::uint32_t count);

    const std::string& namedStoragePath() const;

    static constexpr std::uint32_t noEntry = 0xFFFFFFFF;

    // An object per storage: the fields are packed, and the path is made
    // only when asked for.
    // The path (owned) once given or made, else the parent it is made from
    // (or null).
    mutable const void* pathOrParent_ = nullptr;
    AAFDocument* document_;
    AAFPropertyMap::value_type* properties_ = nullptr;
    std::uint32_t dirID_ = noEntry;
    std::uint16_t propertyCount_ = 0;
    AAFClassKind kind_;
    // Guards against a decode re-entering itself through the document.
    bool loading_ : 1 = false;
    bool hasProperties_ : 1 = false;
    bool propertiesFailed_ : 1 = false;
    mutable bool ownsPath_ : 1 = false;
    Resolved* resolved_ = nullptr;
};

// Declares the class's kind and its two initializers: the public one the
// registry's factory calls, and the one its subclasses pass their kind through.
#define KEELSON_AAF_CLASS(Name, Base, Kind)                                                   \
public:                                                                                       \
    static constexpr AAFClassKind staticKind = AAFClassKind::Kind;                            \
    Name(std::string storagePath, AUID classAUID, AAFDocument& document)                      \
        : Base(std::move(storagePath), classAUID, document, staticKind) {}                    \
                                                                                              \
protected:                                                                                    \
    Name(std::string&& storagePath, AUID classAUID, AAFDocument& document, AAFClassKind kind) \
        : Base(std::move(storagePath), classAUID, document, kind) {}                          \
                                                                                              \
public:

// The object as T when it is of class T or a subclass; null otherwise.
template <class T>
T* aafCast(AAFObject* object) {
    return object != nullptr && object->isA(T::staticKind) ? static_cast<T*>(object) : nullptr;
}

template <class T>
std::vector<T*> AAFObject::objects(std::uint16_t pid, ListForm form) {
    std::vector<Member> unsettled;
    const std::span<const Member> members = resolveList(pid, form, unsettled);
    std::vector<T*> out;
    out.reserve(members.size());
    for (AAFObject* member : members) {
        if (T* typed = aafCast<T>(member)) {
            out.push_back(typed);
        }
    }
    return out;
}

template <class T>
std::vector<std::pair<std::size_t, T*>> AAFObject::indexedObjects(std::uint16_t pid, ListForm form) {
    std::vector<Member> unsettled;
    const std::span<const Member> members = resolveList(pid, form, unsettled);
    std::vector<std::pair<std::size_t, T*>> out;
    out.reserve(members.size());
    for (std::size_t position = 0; position < members.size(); ++position) {
        if (T* typed = aafCast<T>(members[position])) {
            out.emplace_back(position, typed);
        }
    }
    return out;
}

} // namespace keelson

template <>
struct std::tuple_size<keelson::AAFPropertyEntry> : std::integral_constant<std::size_t, 2> {};
template <std::size_t I>
struct std::tuple_element<I, keelson::AAFPropertyEntry> : std::tuple_element<I, std::pair<std::uint16_t, keelson::AAFValue>> {};
