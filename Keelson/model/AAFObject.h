#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Keelson/model/AAFClassKind.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/DirEntry.h"

namespace keelson {

class AAFDocument;

// pid to decoded value of one object's "properties" stream. An object holds a
// handful of properties, so one flat array searched in order beats a node per
// value; iteration order is not meaningful.
class AAFPropertyMap {
public:
    using value_type = std::pair<std::uint16_t, AAFValue>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    const_iterator find(std::uint16_t pid) const {
        return std::find_if(entries_.begin(), entries_.end(), [pid](const value_type& e) { return e.first == pid; });
    }
    bool contains(std::uint16_t pid) const { return find(pid) != end(); }
    std::size_t count(std::uint16_t pid) const { return contains(pid) ? 1 : 0; }
    // Throws std::out_of_range when the pid is absent.
    const AAFValue& at(std::uint16_t pid) const {
        const auto it = find(pid);
        if (it == end()) throw std::out_of_range("AAFPropertyMap::at");
        return it->second;
    }
    // A pid already present gets the new value in place.
    void insert_or_assign(std::uint16_t pid, AAFValue value) {
        for (auto& entry : entries_) {
            if (entry.first == pid) {
                entry.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(pid, std::move(value));
    }
    // For a pid the caller knows is absent.
    void appendAbsent(std::uint16_t pid, AAFValue value) { entries_.emplace_back(pid, std::move(value)); }

private:
    std::vector<value_type> entries_;
};

// An AAF rational as stored (no reduction, the denominator may be 0).
struct AAFRational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    bool operator==(const AAFRational&) const = default;
};

// `uint8`, `uint16`, `uint32` zero-extended, `int16`, `int32` sign-extended,
// `int64` as is, `uint64` as the same 64 bits read signed; absent for any other
// case (`bool` included).
std::optional<std::int64_t> integerValue(const AAFValue& value);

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
    virtual ~AAFObject() = default;
    AAFObject(const AAFObject&) = delete;
    AAFObject& operator=(const AAFObject&) = delete;

    const std::string& storagePath() const { return storagePath_; }
    const AUID& classAUID() const { return classAUID_; }
    AAFDocument& document() const { return *document_; }
    const std::optional<DirEntry>& storageEntry() const { return storageEntry_; }
    void setStorageEntry(DirEntry entry) { storageEntry_ = std::move(entry); }

    // The exact class; `object` for a storage of an unregistered class.
    AAFClassKind classKind() const { return kind_; }
    // The exact class name ("SourceClip"; "AAFObject" when unregistered).
    std::string_view typeName() const { return aafClassName(kind_); }
    // Of that class or one of its subclasses.
    bool isA(AAFClassKind kind) const { return aafClassIsA(kind_, kind); }

    // The decoded map, decoding the whole stream at the first call. A stream
    // that fails to decode gives an empty map (see recordPropertyFailure).
    const AAFPropertyMap& properties();
    // Whether a full decode has stored a map (possibly an empty one).
    bool hasPropertyMap() const { return properties_.has_value(); }
    // The full decode: stores and returns the map; on failure logs, records
    // the failure and returns an empty map.
    const AAFPropertyMap& loadProperties();
    // One pid: from the map once decoded, else decodes only that pid without
    // storing anything. Absent when missing or on failure (recorded, not logged).
    std::optional<AAFValue> propertyValue(std::uint16_t pid);
    // Hands a stream failure to the sink; while the walk flag is on, and for
    // the Header and other non-walk objects always, empties the object for good.
    void recordPropertyFailure(const std::exception& error);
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

    // Elements of class T (or a subclass), typed as T; strong-reference
    // vectors only unless another form is asked for.
    template <class T>
    std::vector<T*> objects(std::uint16_t pid, ListForm form = ListForm::vector);
    template <class T>
    std::vector<std::pair<std::size_t, T*>> indexedObjects(std::uint16_t pid, ListForm form = ListForm::vector);

    // Equal objects stand for the same storage.
    bool operator==(const AAFObject& other) const { return storagePath_ == other.storagePath_; }

protected:
    AAFObject(std::string storagePath, AUID classAUID, AAFDocument& document, AAFClassKind kind);

private:
    std::vector<std::pair<std::size_t, AAFObject*>> resolveList(std::uint16_t pid, ListForm form);
    const AAFValue* find(std::uint16_t pid);

    std::string storagePath_;
    AUID classAUID_;
    AAFDocument* document_;
    AAFClassKind kind_;
    std::optional<AAFPropertyMap> properties_;
    std::optional<DirEntry> storageEntry_;
    // Guards against a decode re-entering itself through the document.
    bool loading_ = false;
    // Resolved reference lists by pid and form: the walk asks for the same
    // lists (a mob's slots, a sequence's components) once per clip, and the
    // answer cannot change once the properties are loaded.
    struct ResolvedList {
        std::uint16_t pid;
        ListForm form;
        std::vector<std::pair<std::size_t, AAFObject*>> members;
    };
    std::vector<ResolvedList> resolvedLists_;
    // Resolved single references by pid, kept on the same terms.
    std::vector<std::pair<std::uint16_t, AAFObject*>> resolvedStrong_;
    std::vector<std::pair<std::uint16_t, AAFObject*>> resolvedWeak_;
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
    Name(std::string storagePath, AUID classAUID, AAFDocument& document, AAFClassKind kind)   \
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
    std::vector<T*> out;
    for (const auto& entry : resolveList(pid, form)) {
        if (T* typed = aafCast<T>(entry.second)) {
            out.push_back(typed);
        }
    }
    return out;
}

template <class T>
std::vector<std::pair<std::size_t, T*>> AAFObject::indexedObjects(std::uint16_t pid, ListForm form) {
    std::vector<std::pair<std::size_t, T*>> out;
    for (const auto& [position, object] : resolveList(pid, form)) {
        if (T* typed = aafCast<T>(object)) {
            out.emplace_back(position, typed);
        }
    }
    return out;
}

} // namespace keelson
