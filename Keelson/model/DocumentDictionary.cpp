#include "Keelson/model/DocumentDictionary.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <stdexcept>
#include <utility>

namespace keelson {

namespace {

std::uint32_t dictionarySize32(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("dictionary value too large");
    return static_cast<std::uint32_t>(size);
}

const char* copiedText(std::string_view text) {
    return DictionaryArena::current().copyText(text.data(), text.size());
}

// What a list's first append makes room for (most hold one element: a clip's
// source references, a component path), and a map's first new key.
constexpr std::size_t firstListCapacity = 1;
constexpr std::size_t firstMapCapacity = 8;

} // namespace

namespace dictionary_keys {

KeyRecord* keyChunks[256] = {};

} // namespace dictionary_keys

namespace {

// Hands out key ids; texts are kept for the life of the process.
class DictKeyTable {
public:
    static constexpr std::size_t chunkSize = 256;
    static constexpr std::size_t chunkCount = 256;

    DictKey intern(std::string_view text) {
        std::lock_guard guard(lock_);
        if (const auto found = ids_.find(text); found != ids_.end()) return DictKey(found->second);
        if (count_ == chunkSize * chunkCount) throw std::length_error("too many dictionary keys");
        const auto id = static_cast<std::uint16_t>(count_);
        dictionary_keys::KeyRecord*& chunk = dictionary_keys::keyChunks[count_ / chunkSize];
        if (chunk == nullptr) chunk = new dictionary_keys::KeyRecord[chunkSize]{};
        auto* stored = new char[text.size() + 1];
        if (!text.empty()) std::memcpy(stored, text.data(), text.size());
        stored[text.size()] = '\0';
        chunk[count_ % chunkSize] = dictionary_keys::KeyRecord{stored, static_cast<std::uint32_t>(text.size())};
        ids_.emplace(std::string_view(stored, text.size()), id);
        ++count_;
        return DictKey(id);
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string_view, std::uint16_t> ids_;
    std::size_t count_ = 0;
};

// Never destroyed: keys are used until the last thread ends.
DictKeyTable& dictKeyTable() {
    static DictKeyTable* const table = new DictKeyTable;
    return *table;
}

} // namespace

DictKey DictKey::fromText(std::string_view text) { return dictKeyTable().intern(text); }

DictValue::DictValue(std::string_view text) : kind_(DictKind::text), size_(dictionarySize32(text.size())) {
    payload_.text = copiedText(text);
}

DictValue DictValue::list(std::size_t capacity) {
    DictValue out;
    out.kind_ = DictKind::list;
    out.payload_.elements = nullptr;
    if (capacity != 0) out.allocateFirstArray(capacity);
    return out;
}

DictValue DictValue::map(std::size_t capacity) {
    DictValue out;
    out.kind_ = DictKind::map;
    out.payload_.elements = nullptr;
    if (capacity != 0) out.allocateFirstArray(capacity);
    return out;
}

namespace {

// The capacity actually made for at least `wanted` elements, and its code.
std::size_t roundedCapacity(std::size_t wanted, std::size_t largestExact) {
    if (wanted <= largestExact) return wanted;
    if (wanted > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("dictionary value too large");
    return std::bit_ceil(wanted);
}

std::uint8_t capacityCodeOf(std::size_t capacity, std::size_t largestExact) {
    if (capacity <= largestExact) return static_cast<std::uint8_t>(capacity);
    return static_cast<std::uint8_t>(largestExact + static_cast<std::size_t>(std::countr_zero(capacity)));
}

} // namespace

bool DictValue::canShareArray() const noexcept {
    if ((!isList() && !isMap()) || size_ == 0) return false;
    // Only scalars, texts and containers without an array (an empty "points"
    // list): a shared array is copied whole before a change, which would
    // leave nested arrays shared but unmarked. An array already shared passed
    // this check and has not changed since.
    if (!isShared()) {
        for (const DictValue& element : std::span<const DictValue>(elements(), size_)) {
            if ((element.kind_ == DictKind::list || element.kind_ == DictKind::map) &&
                (element.capacityCode_ != 0 || element.size_ != 0)) {
                return false;
            }
        }
    }
    return DictionaryArena::current().owns(payload_.elements);
}

void DictValue::unshare() {
    const std::size_t capacity = roundedCapacity(size_, largestExactCapacity);
    void* fresh = DictionaryArena::current().allocate(capacity * sizeof(DictValue), alignof(DictValue));
    // Scalars, texts and array-less containers, which are never changed in
    // place (a container's first element gets an array of its own).
    std::memcpy(fresh, payload_.elements, std::size_t{size_} * sizeof(DictValue));
    payload_.elements = fresh;
    capacityCode_ = capacityCodeOf(capacity, largestExactCapacity);
}

DictValue::DictValue(const DictValue& other) : kind_(other.kind_), size_(other.size_), payload_(other.payload_) {
    if (other.canShareArray()) {
        capacityCode_ = sharedCode;
        other.capacityCode_ = sharedCode;
        return;
    }
    switch (kind_) {
    case DictKind::text:
        // Texts never change once made, so a copy in the same arena shares
        // them (every clip names the same mobs again).
        if (!DictionaryArena::current().owns(other.payload_.text)) payload_.text = copiedText(other.asText());
        break;
    case DictKind::list: {
        payload_.elements = nullptr;
        size_ = 0;
        if (other.size_ == 0) break;
        growTo(other.size_);
        DictValue* to = elements();
        for (const DictValue& element : other.items()) new (to++) DictValue(element);
        size_ = other.size_;
        break;
    }
    case DictKind::map: {
        payload_.elements = nullptr;
        size_ = 0;
        if (other.size_ == 0) break;
        growTo(other.size_);
        Entry* to = mapEntries();
        for (const Entry& entry : other.entries()) {
            Entry* copy = new (to++) Entry{DictValue(entry.value)};
            copy->value.entryKey_ = entry.value.entryKey_;
        }
        size_ = other.size_;
        break;
    }
    default: break;
    }
}

DictValue& DictValue::operator=(const DictValue& other) {
    if (this != &other) {
        // Copied first: `other` may live inside this value.
        DictValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}


void DictValue::growTo(std::size_t wanted) {
    const std::size_t have = capacity();
    if (wanted <= have) return;
    const std::size_t capacity = roundedCapacity(wanted, largestExactCapacity);
    const bool shared = isShared();
    static_assert(sizeof(DictValue) == sizeof(Entry) && alignof(DictValue) == alignof(Entry));
    DictionaryArena& arena = DictionaryArena::current();
    auto* old = static_cast<std::byte*>(payload_.elements);
    // The array made last grows where it is.
    if (old == nullptr || shared ||
        !arena.extendLatest(old + have * sizeof(DictValue), (capacity - have) * sizeof(DictValue))) {
        // The old array stays in the arena unused. Values hold no pointer to
        // themselves and need no destructor, so their bytes move as they are.
        void* fresh = arena.allocate(capacity * sizeof(DictValue), alignof(DictValue));
        if (size_ != 0) std::memcpy(fresh, old, std::size_t{size_} * sizeof(DictValue));
        payload_.elements = fresh;
    }
    capacityCode_ = capacityCodeOf(capacity, largestExactCapacity);
}

void DictValue::allocateFirstArray(std::size_t wanted) {
    // growTo() from nothing: a fresh array, nothing to move.
    const std::size_t capacity = roundedCapacity(wanted, largestExactCapacity);
    payload_.elements = DictionaryArena::current().allocate(capacity * sizeof(DictValue), alignof(DictValue));
    capacityCode_ = capacityCodeOf(capacity, largestExactCapacity);
}

void DictValue::growByOne(std::size_t firstCapacity) {
    const std::size_t have = capacity();
    if (have == 0) {
        growTo(firstCapacity);
    } else if (have < largestExactCapacity && !isShared() &&
               DictionaryArena::current().extendLatest(elements() + have, sizeof(DictValue))) {
        // Exactly one more while nothing else was made after the array.
        capacityCode_ = static_cast<std::uint8_t>(have + 1);
    } else {
        growTo(have * 2);
    }
}

void DictValue::requireContainer(DictKind kind, const char* operation) {
    if (kind_ == DictKind::null) {
        kind_ = kind;
        capacityCode_ = 0;
        size_ = 0;
        payload_.elements = nullptr;
    } else if (kind_ != kind) {
        throw std::logic_error(std::string("dictionary value: ") + operation + " on a value of another kind");
    }
}

void DictValue::reserve(std::size_t wanted) {
    if (isList() || isMap()) growTo(wanted);
}

DictValue& DictValue::appendSlowly(DictValue value) {
    requireContainer(DictKind::list, "append");
    if (size_ == capacity()) growByOne(firstListCapacity);
    DictValue* slot = new (elements() + size_) DictValue(std::move(value));
    ++size_;
    return *slot;
}

void DictValue::removeAt(std::size_t index) {
    if (!isList() || index >= size_) return;
    if (isShared()) unshare();
    DictValue* items = elements();
    std::memmove(static_cast<void*>(items + index), items + index + 1, (size_ - index - 1) * sizeof(DictValue));
    --size_;
}

const DictValue* DictValue::find(std::string_view key) const noexcept {
    for (const Entry& entry : entries()) {
        if (entry.key().text() == key) return &entry.value;
    }
    return nullptr;
}

DictValue& DictValue::operator[](DictKey key) {
    requireContainer(DictKind::map, "keyed access");
    if (DictValue* found = find(key)) return *found;
    if (size_ == capacity()) growByOne(firstMapCapacity);
    Entry* entry = new (mapEntries() + size_) Entry{DictValue()};
    entry->value.entryKey_ = key.id();
    ++size_;
    return entry->value;
}

DictValue& DictValue::appendEntrySlowly(DictKey key, DictValue value) {
    requireContainer(DictKind::map, "keyed access");
    assert(find(key) == nullptr && "appendEntry: key already present");
    if (size_ == capacity()) growByOne(firstMapCapacity);
    Entry* entry = new (mapEntries() + size_) Entry{std::move(value)};
    entry->value.entryKey_ = key.id();
    ++size_;
    return entry->value;
}

bool DictValue::erase(DictKey key) {
    if (!contains(key)) return false;
    if (isShared()) unshare();
    Entry* all = mapEntries();
    for (std::size_t i = 0; i < size(); ++i) {
        if (all[i].key() != key) continue;
        // Entries move with their keys, as bytes.
        std::memmove(static_cast<void*>(all + i), all + i + 1, (size_ - i - 1) * sizeof(Entry));
        --size_;
        return true;
    }
    return false;
}

bool operator==(const DictValue& a, const DictValue& b) noexcept {
    if (a.isInteger() && b.isInteger()) {
        if (a.kind_ == b.kind_) return a.payload_.unsignedInteger == b.payload_.unsignedInteger;
        // Mixed signedness: equal only when the signed one is not negative.
        const DictValue& s = a.kind_ == DictKind::integer ? a : b;
        const DictValue& u = a.kind_ == DictKind::integer ? b : a;
        return s.payload_.integer >= 0 && static_cast<std::uint64_t>(s.payload_.integer) == u.payload_.unsignedInteger;
    }
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case DictKind::null: return true;
    case DictKind::boolean: return a.payload_.boolean == b.payload_.boolean;
    case DictKind::floating: return a.payload_.floating == b.payload_.floating;
    case DictKind::text: return a.asText() == b.asText();
    case DictKind::list: return std::ranges::equal(a.items(), b.items());
    case DictKind::map:
        return std::ranges::equal(a.entries(), b.entries(), [](const DictValue::Entry& x, const DictValue::Entry& y) {
            return x.key() == y.key() && x.value == y.value;
        });
    default: return false;
    }
}

DocumentDictionary::DocumentDictionary() : arena_(std::make_unique<DictionaryArena>()), root_(DictValue::map()) {}

DocumentDictionary::~DocumentDictionary() = default;

} // namespace keelson
