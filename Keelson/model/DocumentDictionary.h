#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Keelson/model/DictionaryArena.h"

namespace keelson {

// A dictionary key: a small id of its text in a process-wide table. Keys
// written in code ("clip_index"_key) are looked up once per place of use;
// keys from runtime text (diagnostic details, tests) once per call. Only code
// and tests make keys, so the table stays small; it holds at most 65536.
namespace dictionary_keys {

struct KeyRecord {
    const char* data;
    std::uint32_t size;
};

// Key texts by id in chunks of 256 that never move: written under the table's
// lock before an id is handed out, read without one.
extern KeyRecord* keyChunks[256];

} // namespace dictionary_keys

class DictKey {
public:
    constexpr explicit DictKey(std::uint16_t id) noexcept : id_(id) {}
    // Any thread; the text is kept for the life of the process.
    static DictKey fromText(std::string_view text);

    std::uint16_t id() const noexcept { return id_; }
    std::string_view text() const noexcept {
        const dictionary_keys::KeyRecord& record = dictionary_keys::keyChunks[id_ >> 8][id_ & 0xFF];
        return {record.data, record.size};
    }

    friend bool operator==(DictKey a, DictKey b) noexcept = default;

private:
    std::uint16_t id_;
};

namespace dictionary_keys {

template <std::size_t N>
struct KeyLiteral {
    char chars[N]{};
    constexpr KeyLiteral(const char (&text)[N]) noexcept {
        for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
};

} // namespace dictionary_keys

inline namespace dictionary_literals {

// In line at every use: what remains is the check that the key was made.
template <dictionary_keys::KeyLiteral Text>
[[gnu::always_inline]] inline DictKey operator""_key() {
    static const DictKey key = DictKey::fromText(std::string_view(Text.chars, sizeof(Text.chars) - 1));
    return key;
}

} // namespace dictionary_literals

enum class DictKind : std::uint8_t { null, boolean, integer, unsignedInteger, floating, text, list, map };

// One value of the document dictionary: null, Bool, signed or unsigned 64-bit
// integer, double, text, list or map with text keys in insertion order (null
// differs from an absent key). Sixteen bytes; texts, lists and maps live in
// the current DictionaryArena and are never freed one by one, so a value must
// not outlive the arena it was made in.
//
// Copies are deep (into the current arena), moves are cheap and leave null.
// A list or map of scalars and texts copied within its own arena shares its
// array with the copy until either is changed (the same mob ids, rates and
// envelopes come back for every clip).
// Lists and maps are flat arrays without a header: the capacity rides in a
// spare byte of the value. An array that is the arena's latest grows in
// place; any other doubles into a new one. A map is searched in order, which
// is quick for the few dozen keys of a record.
class DictValue {
public:
    struct Entry;

    DictValue() noexcept = default;
    DictValue(std::nullptr_t) noexcept {}
    DictValue(bool value) noexcept : kind_(DictKind::boolean) { payload_.boolean = value; }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    DictValue(T value) noexcept {
        if constexpr (std::is_signed_v<T>) {
            kind_ = DictKind::integer;
            payload_.integer = value;
        } else {
            kind_ = DictKind::unsignedInteger;
            payload_.unsignedInteger = value;
        }
    }
    DictValue(double value) noexcept : kind_(DictKind::floating) { payload_.floating = value; }
    DictValue(std::string_view text);
    DictValue(const char* text) : DictValue(std::string_view(text)) {}
    DictValue(const std::string& text) : DictValue(std::string_view(text)) {}

    // Empty containers with room for `capacity` elements or entries.
    static DictValue list(std::size_t capacity = 0);
    static DictValue map(std::size_t capacity = 0);

    DictValue(const DictValue& other);
    DictValue(DictValue&& other) noexcept
        : kind_(other.kind_), capacityCode_(other.capacityCode_), size_(other.size_), payload_(other.payload_) {
        other.kind_ = DictKind::null;
        other.capacityCode_ = 0;
        other.size_ = 0;
    }
    // Assignments change the value only: a map entry keeps its key.
    DictValue& operator=(const DictValue& other);
    DictValue& operator=(DictValue&& other) noexcept {
        kind_ = other.kind_;
        capacityCode_ = other.capacityCode_;
        size_ = other.size_;
        payload_ = other.payload_;
        other.kind_ = DictKind::null;
        other.capacityCode_ = 0;
        other.size_ = 0;
        return *this;
    }
    ~DictValue() = default;

    DictKind kind() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == DictKind::null; }
    bool isBool() const noexcept { return kind_ == DictKind::boolean; }
    // Signed or unsigned.
    bool isInteger() const noexcept { return kind_ == DictKind::integer || kind_ == DictKind::unsignedInteger; }
    bool isUnsigned() const noexcept { return kind_ == DictKind::unsignedInteger; }
    bool isFloating() const noexcept { return kind_ == DictKind::floating; }
    bool isNumber() const noexcept { return isInteger() || isFloating(); }
    bool isText() const noexcept { return kind_ == DictKind::text; }
    bool isList() const noexcept { return kind_ == DictKind::list; }
    bool isMap() const noexcept { return kind_ == DictKind::map; }

    // The scalar of a value of that kind (the integers: either signedness,
    // converted as C++ does); false, 0 or "" for any other kind.
    bool asBool() const noexcept { return kind_ == DictKind::boolean && payload_.boolean; }
    std::int64_t asInt() const noexcept {
        if (kind_ == DictKind::integer || kind_ == DictKind::unsignedInteger) {
            return static_cast<std::int64_t>(payload_.unsignedInteger);
        }
        return 0;
    }
    std::uint64_t asUnsigned() const noexcept {
        return kind_ == DictKind::integer || kind_ == DictKind::unsignedInteger ? payload_.unsignedInteger : 0;
    }
    double asDouble() const noexcept {
        switch (kind_) {
        case DictKind::integer: return static_cast<double>(payload_.integer);
        case DictKind::unsignedInteger: return static_cast<double>(payload_.unsignedInteger);
        case DictKind::floating: return payload_.floating;
        default: return 0.0;
        }
    }
    std::string_view asText() const noexcept {
        return kind_ == DictKind::text ? std::string_view(payload_.text, size_) : std::string_view();
    }
    // The flag when the value is true exactly.
    bool isTrue() const noexcept { return asBool(); }

    // Asks the processor for the first bytes of a text, list or map held
    // elsewhere, ahead of reading them.
    void prefetchContents() const noexcept {
        if (kind_ >= DictKind::text && payload_.elements != nullptr) __builtin_prefetch(payload_.elements);
    }
    // As prefetchContents(), for up to `bytes` of a map's entries (a record's
    // entries span several lines), a line at a time.
    void prefetchEntries(std::size_t bytes) const noexcept;

    // Elements of a list or entries of a map; 0 for any other kind.
    std::size_t size() const noexcept { return isList() || isMap() ? size_ : 0; }
    bool empty() const noexcept { return size() == 0; }

    // ---- lists ----
    // The elements; empty for any other kind.
    std::span<DictValue> items() {
        if (!isList() || size_ == 0) return {};
        if (isShared()) unshare();
        return std::span<DictValue>(elements(), size_);
    }
    std::span<const DictValue> items() const noexcept {
        return isList() && size_ != 0 ? std::span<const DictValue>(elements(), size_) : std::span<const DictValue>();
    }
    // Range-for goes over a list's elements (nothing for other kinds).
    DictValue* begin() { return items().data(); }
    DictValue* end() { return items().data() + items().size(); }
    const DictValue* begin() const noexcept { return items().data(); }
    const DictValue* end() const noexcept { return items().data() + items().size(); }
    DictValue& operator[](std::size_t index) { return items()[index]; }
    const DictValue& operator[](std::size_t index) const noexcept { return elements()[index]; }
    DictValue& front() { return items()[0]; }
    DictValue& back() { return items()[size_ - 1]; }
    const DictValue& front() const noexcept { return elements()[0]; }
    const DictValue& back() const noexcept { return elements()[size_ - 1]; }
    // Appends to a list; null becomes an empty list first.
    DictValue& append(DictValue value) {
        // Lists are mostly made at their size: the common case writes in place.
        if (kind_ == DictKind::list && size_ < capacity()) {
            DictValue* slot = new (elements() + size_) DictValue(std::move(value));
            ++size_;
            return *slot;
        }
        return appendSlowly(std::move(value));
    }
    // Removes the element at `index`, keeping the order of the rest.
    void removeAt(std::size_t index);

    // Room for `capacity` elements (a list) or entries (a map) in all.
    void reserve(std::size_t capacity);
    // Empties a list or a map, keeping its kind.
    void clear() noexcept {
        if (!isList() && !isMap()) return;
        if (isShared()) {
            payload_.elements = nullptr;
            capacityCode_ = 0;
        }
        size_ = 0;
    }

    // ---- maps ----
    // The entries in insertion order; empty for any other kind.
    std::span<Entry> entries();
    std::span<const Entry> entries() const noexcept;
    // The value under `key` of a map; null for a missing key or another kind.
    DictValue* find(DictKey key) {
        if (isShared()) unshare();
        return const_cast<DictValue*>(static_cast<const DictValue*>(this)->find(key));
    }
    const DictValue* find(DictKey key) const noexcept;
    const DictValue* find(std::string_view key) const noexcept;
    DictValue* find(std::string_view key) {
        if (isShared()) unshare();
        return const_cast<DictValue*>(static_cast<const DictValue*>(this)->find(key));
    }
    bool contains(DictKey key) const noexcept { return find(key) != nullptr; }
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // The value under `key`, added as null at the end when missing; null
    // becomes an empty map first. Throws std::logic_error on another kind.
    DictValue& operator[](DictKey key);
    // Adds `key` with `value` at the end without looking for it first: for
    // record builders that write each key once. The key must be missing
    // (checked in debug builds); null becomes an empty map first.
    DictValue& appendEntry(DictKey key, DictValue value);
    // Removes `key`, keeping the order of the rest; false when it was missing.
    bool erase(DictKey key);

    // Same kinds and values; integers of either signedness compare by value,
    // maps entry by entry in order.
    friend bool operator==(const DictValue& a, const DictValue& b) noexcept;

private:
    // Capacities up to this are kept exact; larger ones are powers of two.
    static constexpr std::size_t largestExactCapacity = 127;
    // The capacity code of an array shared with copies: read only, its
    // capacity taken as its size.
    static constexpr std::uint8_t sharedCode = 0xFF;

    DictValue* elements() const noexcept { return static_cast<DictValue*>(payload_.elements); }
    Entry* mapEntries() const noexcept;
    std::size_t capacity() const noexcept {
        if (capacityCode_ <= largestExactCapacity) return capacityCode_;
        return capacityCode_ == sharedCode ? size_ : std::size_t{1} << (capacityCode_ - largestExactCapacity);
    }
    bool isShared() const noexcept { return capacityCode_ == sharedCode; }
    // Gives this value an array of its own before it is changed.
    void unshare();
    bool canShareArray() const noexcept;
    void growTo(std::size_t capacity);
    void allocateFirstArray(std::size_t capacity);
    void growByOne(std::size_t firstCapacity);
    void requireContainer(DictKind kind, const char* operation);
    DictValue& appendEntrySlowly(DictKey key, DictValue value);
    DictValue& appendSlowly(DictValue value);

    friend struct Entry;

    DictKind kind_ = DictKind::null;
    // A list's or map's capacity (see capacity()); a copy may mark the value
    // it copies as shared, hence mutable.
    mutable std::uint8_t capacityCode_ = 0;
    std::uint16_t entryKey_ = 0;    // the key of a map entry, in otherwise unused bytes
    std::uint32_t size_ = 0;        // text bytes, list elements or map entries
    union Payload {
        bool boolean;
        std::int64_t integer;
        std::uint64_t unsignedInteger;
        double floating;
        const char* text;
        void* elements; // of a list or map; null while its capacity is 0
    } payload_{.unsignedInteger = 0};
};

static_assert(sizeof(DictValue) == 16);
static_assert(std::is_trivially_destructible_v<DictValue>);

// A map entry: the value, with its key in the value's spare bytes (sixteen
// bytes in all).
struct DictValue::Entry {
    DictValue value;

    DictKey key() const noexcept { return DictKey(value.entryKey_); }
};

static_assert(sizeof(DictValue::Entry) == 16);

inline DictValue::Entry* DictValue::mapEntries() const noexcept { return static_cast<Entry*>(payload_.elements); }

inline DictValue& DictValue::appendEntry(DictKey key, DictValue value) {
    // Records are made at their size: the common case writes in place.
    if (kind_ == DictKind::map && size_ < capacity()) {
        assert(std::as_const(*this).find(key) == nullptr && "appendEntry: key already present");
        Entry* entry = new (mapEntries() + size_) Entry{std::move(value)};
        entry->value.entryKey_ = key.id();
        ++size_;
        return entry->value;
    }
    return appendEntrySlowly(key, std::move(value));
}

inline std::span<DictValue::Entry> DictValue::entries() {
    if (!isMap() || size_ == 0) return {};
    if (isShared()) unshare();
    return std::span<Entry>(mapEntries(), size_);
}

inline std::span<const DictValue::Entry> DictValue::entries() const noexcept {
    return isMap() && size_ != 0 ? std::span<const Entry>(mapEntries(), size_) : std::span<const Entry>();
}

inline void DictValue::prefetchEntries(std::size_t bytes) const noexcept {
    if (!isMap() || size_ == 0) return prefetchContents();
    const std::span<const Entry> all = entries();
    const auto* first = reinterpret_cast<const char*>(all.data());
    const std::size_t upTo = std::min(all.size_bytes(), bytes);
    for (std::size_t offset = 0; offset < upTo; offset += 64) __builtin_prefetch(first + offset);
}

inline const DictValue* DictValue::find(DictKey key) const noexcept {
    for (const Entry& entry : entries()) {
        if (entry.value.entryKey_ == key.id()) return &entry.value;
    }
    return nullptr;
}

// The dictionary of one parse: a root value with the arena all its values
// live in. Moving it moves the arena; dropping it gives the arena's blocks
// back to the pool at once.
class DocumentDictionary {
public:
    DocumentDictionary();
    DocumentDictionary(DocumentDictionary&&) noexcept = default;
    DocumentDictionary& operator=(DocumentDictionary&&) noexcept = default;
    ~DocumentDictionary();

    DictValue& root() noexcept { return root_; }
    const DictValue& root() const noexcept { return root_; }
    // Values of this dictionary are made with this arena current
    // (DictionaryArena::Scope).
    DictionaryArena& arena() noexcept { return *arena_; }
    const DictionaryArena& arena() const noexcept { return *arena_; }

private:
    std::unique_ptr<DictionaryArena> arena_;
    DictValue root_;
};

} // namespace keelson
