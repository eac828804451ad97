#include "Keelson/model/DocumentDictionary.h"

#include <algorithm>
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
    auto* out = static_cast<char*>(DictionaryArena::current().allocate(text.size() + 1, 1));
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// The header and element array of a list or map block sit together.
template <typename Element>
std::size_t dictionaryBlockBytes(std::size_t capacity) {
    constexpr std::size_t header = (sizeof(std::uint32_t) + alignof(Element) - 1) / alignof(Element) * alignof(Element);
    return header + capacity * sizeof(Element);
}

template <typename Element>
Element* dictionaryBlockElements(void* block) {
    constexpr std::size_t header = (sizeof(std::uint32_t) + alignof(Element) - 1) / alignof(Element) * alignof(Element);
    return reinterpret_cast<Element*>(static_cast<std::byte*>(block) + header);
}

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
    out.payload_.block = nullptr;
    if (capacity != 0) out.growTo(capacity);
    return out;
}

DictValue DictValue::map(std::size_t capacity) {
    DictValue out;
    out.kind_ = DictKind::map;
    out.payload_.block = nullptr;
    if (capacity != 0) out.growTo(capacity);
    return out;
}

DictValue::DictValue(const DictValue& other) : kind_(other.kind_), size_(other.size_), payload_(other.payload_) {
    switch (kind_) {
    case DictKind::text:
        // Texts never change once made, so a copy in the same arena shares
        // them (every clip names the same mobs again).
        if (!DictionaryArena::current().owns(other.payload_.text)) payload_.text = copiedText(other.asText());
        break;
    case DictKind::list: {
        payload_.block = nullptr;
        size_ = 0;
        if (other.size_ == 0) break;
        growTo(other.size_);
        DictValue* to = elements();
        for (const DictValue& element : other.items()) new (to++) DictValue(element);
        size_ = other.size_;
        break;
    }
    case DictKind::map: {
        payload_.block = nullptr;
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

std::int64_t DictValue::asInt() const noexcept {
    switch (kind_) {
    case DictKind::integer: return payload_.integer;
    case DictKind::unsignedInteger: return static_cast<std::int64_t>(payload_.unsignedInteger);
    default: return 0;
    }
}

std::uint64_t DictValue::asUnsigned() const noexcept {
    switch (kind_) {
    case DictKind::integer: return static_cast<std::uint64_t>(payload_.integer);
    case DictKind::unsignedInteger: return payload_.unsignedInteger;
    default: return 0;
    }
}

double DictValue::asDouble() const noexcept {
    switch (kind_) {
    case DictKind::integer: return static_cast<double>(payload_.integer);
    case DictKind::unsignedInteger: return static_cast<double>(payload_.unsignedInteger);
    case DictKind::floating: return payload_.floating;
    default: return 0.0;
    }
}

DictValue* DictValue::elements() const noexcept {
    return payload_.block == nullptr ? nullptr : dictionaryBlockElements<DictValue>(payload_.block);
}

DictValue::Entry* DictValue::mapEntries() const noexcept {
    return payload_.block == nullptr ? nullptr : dictionaryBlockElements<Entry>(payload_.block);
}

void DictValue::growTo(std::size_t wanted) {
    const std::size_t have = capacity();
    if (wanted <= have) return;
    const std::uint32_t capacity32 = dictionarySize32(wanted);
    DictionaryArena& arena = DictionaryArena::current();
    // The old array stays in the arena unused. Values hold no pointer to
    // themselves and need no destructor, so their bytes move as they are.
    if (kind_ == DictKind::list) {
        void* raw = arena.allocate(dictionaryBlockBytes<DictValue>(wanted), alignof(DictValue));
        auto* block = new (raw) Block{capacity32};
        if (size_ != 0) {
            std::memcpy(static_cast<void*>(dictionaryBlockElements<DictValue>(raw)), elements(),
                        std::size_t{size_} * sizeof(DictValue));
        }
        payload_.block = block;
    } else {
        void* raw = arena.allocate(dictionaryBlockBytes<Entry>(wanted), alignof(Entry));
        auto* block = new (raw) Block{capacity32};
        if (size_ != 0) {
            std::memcpy(static_cast<void*>(dictionaryBlockElements<Entry>(raw)), mapEntries(),
                        std::size_t{size_} * sizeof(Entry));
        }
        payload_.block = block;
    }
}

void DictValue::requireContainer(DictKind kind, const char* operation) {
    if (kind_ == DictKind::null) {
        kind_ = kind;
        size_ = 0;
        payload_.block = nullptr;
    } else if (kind_ != kind) {
        throw std::logic_error(std::string("dictionary value: ") + operation + " on a value of another kind");
    }
}

void DictValue::reserve(std::size_t wanted) {
    if (isList() || isMap()) growTo(wanted);
}

DictValue& DictValue::append(DictValue value) {
    requireContainer(DictKind::list, "append");
    if (size_ == capacity()) growTo(std::max<std::size_t>(4, std::size_t{size_} * 2));
    DictValue* slot = new (elements() + size_) DictValue(std::move(value));
    ++size_;
    return *slot;
}

void DictValue::removeAt(std::size_t index) noexcept {
    if (!isList() || index >= size_) return;
    DictValue* items = elements();
    std::memmove(static_cast<void*>(items + index), items + index + 1, (size_ - index - 1) * sizeof(DictValue));
    --size_;
}

std::span<DictValue::Entry> DictValue::entries() noexcept {
    return isMap() && size_ != 0 ? std::span<Entry>(mapEntries(), size_) : std::span<Entry>();
}

std::span<const DictValue::Entry> DictValue::entries() const noexcept {
    return isMap() && size_ != 0 ? std::span<const Entry>(mapEntries(), size_) : std::span<const Entry>();
}

DictValue* DictValue::find(DictKey key) noexcept {
    for (Entry& entry : entries()) {
        if (entry.value.entryKey_ == key.id()) return &entry.value;
    }
    return nullptr;
}

const DictValue* DictValue::find(DictKey key) const noexcept {
    return const_cast<DictValue*>(this)->find(key);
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
    if (size_ == capacity()) growTo(std::max<std::size_t>(8, std::size_t{size_} * 2));
    Entry* entry = new (mapEntries() + size_) Entry{DictValue()};
    entry->value.entryKey_ = key.id();
    ++size_;
    return entry->value;
}

bool DictValue::erase(DictKey key) noexcept {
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
