#pragma once

#include "Keelson/parse/DictionaryDecodingError.h"
#include "Keelson/model/DocumentDictionary.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace keelson {

class DictDecoder;

// How a type builds itself from a decoder. The parsed types declare
// `static T decode(const DictDecoder&)`; a type defined elsewhere (the
// diagnostic) specialises this instead.
template <typename T>
struct DictionaryDecodable {
    static T decode(const DictDecoder& decoder) { return T::decode(decoder); }
};

// Decodes values from the document dictionary: texts, booleans, floating
// numbers, signed 64- and 32-bit and unsigned 32-bit integers, lists, maps of
// texts and the parsed types, keeping a missing key apart from a null.
//
// A decoder and the readers it hands out borrow the dictionary and the coding
// path of the decode call that made them: they are transient and must not
// outlive that call. Any thread, one decode at a time per decoder; no state
// beyond one decode. Every failure throws DictionaryDecodingError.
class DictDecoder {
public:
    // One step of the coding path, living on the stack of the step that
    // descended; the path becomes a CodingPath only when an error needs it.
    struct PathLink {
        const PathLink* parent = nullptr;
        std::string_view key;
        std::int64_t index = -1; // a list position when >= 0; key unused then
        // An interned key, whose text is looked up only when a path is
        // reported; `key` unused when >= 0.
        std::int32_t keyID = -1;

        std::string keyText() const {
            return keyID >= 0 ? std::string(DictKey(static_cast<std::uint16_t>(keyID)).text()) : std::string(key);
        }
    };

    class Keyed;
    class Unkeyed;

    explicit DictDecoder(const DictValue& value, const PathLink* path = nullptr)
        : value_(&value), path_(path) {}
    explicit DictDecoder(const DocumentDictionary& dictionary) : DictDecoder(dictionary.root()) {}

    const DictValue& value() const { return *value_; }
    // The coding path of the value, as the links it is made of.
    const PathLink* path() const noexcept { return path_; }
    CodingPath codingPath() const;

    // Keyed access: the value must be a map (else a type mismatch whose target
    // is "Dictionary<String, Any>").
    Keyed keyed() const;
    // List access: the value must be a list (else "Array<Any>").
    Unkeyed unkeyed() const;

    // Single-value access.
    bool decodeNil() const { return value_->isNull(); }
    template <typename T>
    T decode() const;

private:
    const DictValue* value_;
    const PathLink* path_;
};

CodingPath codingPathOf(const DictDecoder::PathLink* path);

namespace dictionary_detail {

using PathLink = DictDecoder::PathLink;

std::string foundTypeName(const DictValue& value);
[[noreturn]] void throwTypeMismatch(std::string targetType, const DictValue& found, const PathLink* path);

std::string toText(const DictValue& value, const PathLink* path);
float toFloat(const DictValue& value, const PathLink* path);
// Every kind the inline forms below do not take on the spot.
double otherToDouble(const DictValue& value, const PathLink* path);
std::int64_t otherToInt64(const DictValue& value, const PathLink* path);
std::int32_t otherToInt32(const DictValue& value, const PathLink* path);
std::uint32_t otherToUInt32(const DictValue& value, const PathLink* path);

// The common kinds inline: a parse decodes a few hundred thousand of them.
inline bool toBool(const DictValue& value, const PathLink* path) {
    if (!value.isBool()) throwTypeMismatch("Bool", value, path);
    return value.asBool();
}

inline double toDouble(const DictValue& value, const PathLink* path) {
    return value.isFloating() ? value.asDouble() : otherToDouble(value, path);
}

inline std::int64_t toInt64(const DictValue& value, const PathLink* path) {
    return value.kind() == DictKind::integer ? value.asInt() : otherToInt64(value, path);
}

inline std::int32_t toInt32(const DictValue& value, const PathLink* path) {
    if (value.kind() == DictKind::integer) {
        const std::int64_t n = value.asInt();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(n);
    }
    return otherToInt32(value, path);
}

inline std::uint32_t toUInt32(const DictValue& value, const PathLink* path) {
    if (value.kind() == DictKind::integer) {
        const std::int64_t n = value.asInt();
        if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return static_cast<std::uint32_t>(n);
    }
    return otherToUInt32(value, path);
}

inline const DictValue& objectOf(const DictValue& value, const PathLink* path) {
    if (!value.isMap()) throwTypeMismatch("Dictionary<String, Any>", value, path);
    return value;
}

inline const DictValue& arrayOf(const DictValue& value, const PathLink* path) {
    if (!value.isList()) throwTypeMismatch("Array<Any>", value, path);
    return value;
}

// "keelson::AAFParsedTrack" without the namespace, for error payloads.
std::string demangledName(const char* mangled);

template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename U>
struct IsTextMap<std::map<std::string, U>> : std::true_type {};

template <typename T>
std::string typeName() {
    if constexpr (std::is_same_v<T, std::string>) return "String";
    else if constexpr (std::is_same_v<T, bool>) return "Bool";
    else if constexpr (std::is_same_v<T, double>) return "Double";
    else if constexpr (std::is_same_v<T, float>) return "Float";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "Int64";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "Int32";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "UInt32";
    else if constexpr (IsVector<T>::value) return "Array<" + typeName<typename T::value_type>() + ">";
    else if constexpr (IsTextMap<T>::value) return "Dictionary<String, " + typeName<typename T::mapped_type>() + ">";
    else return demangledName(typeid(T).name());
}

template <typename T>
T convert(const DictValue& value, const PathLink* path);

[[noreturn]] void throwKeyNotFound(const PathLink& link);
[[noreturn]] void throwNullForKey(std::string targetType, const PathLink& link);

// A required field of a map: `link` names the key under the map's path.
template <typename T>
T decodeField(const DictValue* found, const PathLink& link) {
    if (found == nullptr) throwKeyNotFound(link);
    if (found->isNull()) throwNullForKey(typeName<T>(), link);
    return convert<T>(*found, &link);
}

} // namespace dictionary_detail

// The keys of one kind of record, each with its field number (its place in
// the list), for DictFields. Made once per kind of record; any thread.
template <std::size_t N>
class DictFieldTable {
public:
    static_assert(N > 0 && N < 255);

    explicit DictFieldTable(const std::array<DictKey, N>& keys) : keys_(keys) {
        std::size_t largest = 0;
        for (const DictKey key : keys) largest = std::max<std::size_t>(largest, key.id());
        fieldByID_.assign(largest + 1, none);
        for (std::size_t field = 0; field < N; ++field) fieldByID_[keys[field].id()] = static_cast<std::uint8_t>(field);
    }

    DictKey key(std::size_t field) const noexcept { return keys_[field]; }
    // The field of a key, or N for a key of no field.
    std::size_t fieldOf(DictKey key) const noexcept {
        if (key.id() >= fieldByID_.size()) return N;
        const std::uint8_t field = fieldByID_[key.id()];
        return field == none ? N : field;
    }

private:
    static constexpr std::uint8_t none = 0xFF;

    std::array<DictKey, N> keys_;
    std::vector<std::uint8_t> fieldByID_;
};

// The values of one map for the keys of a field table, found in one pass over
// its entries: for records whose keys are read out of their written order or
// are mostly absent, where a search per key costs more. Decoding a field
// follows the rules and gives the errors of DictDecoder::Keyed exactly; keys
// of no field are ignored. Transient, like the decoder it reads.
template <std::size_t N>
class DictFields {
public:
    DictFields(const DictDecoder& decoder, const DictFieldTable<N>& table)
        : path_(decoder.path()), table_(&table) {
        const DictValue& map = dictionary_detail::objectOf(decoder.value(), path_);
        for (const DictValue::Entry& entry : map.entries()) {
            // The nested records sit apart from this one: their first bytes
            // are asked for at once rather than one after another.
            entry.value.prefetchContents();
            const std::size_t field = table.fieldOf(entry.key());
            // A map's keys are distinct; the first wins all the same, as a
            // search would find it.
            if (field < N && (seen_ & bit(field)) == 0) {
                found_[field] = &entry.value;
                seen_ |= bit(field);
            }
        }
    }

    // Present, even when null.
    bool contains(std::size_t field) const noexcept { return find(field) != nullptr; }
    // Missing or null.
    bool decodeNil(std::size_t field) const noexcept {
        const DictValue* found = find(field);
        return found == nullptr || found->isNull();
    }
    const DictValue* find(std::size_t field) const noexcept {
        return (seen_ & bit(field)) != 0 ? found_[field] : nullptr;
    }

    template <typename T>
    T decode(std::size_t field) const {
        return dictionary_detail::decodeField<T>(find(field), linkFor(field));
    }

    template <typename T>
    std::optional<T> decodeIfPresent(std::size_t field) const {
        return decodeIfPresentAs<std::optional<T>>(field);
    }

    // decodeIfPresent into another optional type, made empty or from the
    // decoded value.
    template <typename Optional>
    Optional decodeIfPresentAs(std::size_t field) const {
        const DictValue* found = find(field);
        if (found == nullptr || found->isNull()) return Optional();
        const DictDecoder::PathLink link = linkFor(field);
        return Optional(dictionary_detail::convert<typename Optional::value_type>(*found, &link));
    }

private:
    static_assert(N <= 64);
    static constexpr std::uint64_t bit(std::size_t field) noexcept { return std::uint64_t{1} << field; }

    DictDecoder::PathLink linkFor(std::size_t field) const noexcept {
        return DictDecoder::PathLink{path_, {}, -1, table_->key(field).id()};
    }

    const DictDecoder::PathLink* path_;
    const DictFieldTable<N>* table_;
    // Only the fields whose bit is set are written.
    std::uint64_t seen_ = 0;
    std::array<const DictValue*, N> found_;
};

// Reads the fields of one map. Required fields fail on a missing key ("no value
// for key K") and on null ("null for key K"); optional fields are absent then.
// A value of the wrong kind fails in both.
class DictDecoder::Keyed {
public:
    Keyed(const DictValue& dict, const PathLink* path) : dict_(&dict), path_(path) {}

    CodingPath codingPath() const { return codingPathOf(path_); }

    // Present, even when null.
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool contains(DictKey key) const { return find(key) != nullptr; }
    // Missing or null.
    bool decodeNil(std::string_view key) const { return isNilValue(find(key)); }
    bool decodeNil(DictKey key) const { return isNilValue(find(key)); }

    // By text or, cheaper, by interned key ("name"_key); the same rules and
    // errors either way.
    template <typename T>
    T decode(std::string_view key) const {
        return decodeFound<T>(find(key), key);
    }
    template <typename T>
    T decode(DictKey key) const {
        return decodeFound<T>(find(key), key);
    }

    template <typename T>
    std::optional<T> decodeIfPresent(std::string_view key) const {
        return decodeFoundIfPresent<T>(find(key), key);
    }
    template <typename T>
    std::optional<T> decodeIfPresent(DictKey key) const {
        return decodeFoundIfPresent<T>(find(key), key);
    }

private:
    const DictValue* find(std::string_view key) const;
    // Fields are mostly read in the order they were written, so the entry
    // after the last hit is tried first; a miss searches the rest.
    const DictValue* find(DictKey key) const {
        const std::span<const DictValue::Entry> entries = dict_->entries();
        if (nextEntry_ < entries.size() && entries[nextEntry_].key() == key) return &entries[nextEntry_++].value;
        return findElsewhere(key);
    }
    const DictValue* findElsewhere(DictKey key) const;

    static bool isNilValue(const DictValue* found) { return found == nullptr || found->isNull(); }

    PathLink linkFor(std::string_view key) const { return PathLink{path_, key, -1, -1}; }
    PathLink linkFor(DictKey key) const { return PathLink{path_, {}, -1, key.id()}; }

    template <typename T, typename Key>
    T decodeFound(const DictValue* found, Key key) const {
        return dictionary_detail::decodeField<T>(found, linkFor(key));
    }

    template <typename T, typename Key>
    std::optional<T> decodeFoundIfPresent(const DictValue* found, Key key) const {
        if (found == nullptr || found->isNull()) return std::nullopt;
        const PathLink link = linkFor(key);
        return dictionary_detail::convert<T>(*found, &link);
    }

    const DictValue* dict_;
    const PathLink* path_;
    // Where the next search starts: after the last hit.
    mutable std::size_t nextEntry_ = 0;
    // Bit (id % 64) of every key of the map, made at the first search that
    // misses at the cursor: most keys read after that are absent ones.
    mutable std::uint64_t keyBits_ = 0;
    mutable bool keyBitsMade_ = false;
};

// Reads the elements of one list in order. An element is consumed before it
// is converted, so a failing element still counts as read.
class DictDecoder::Unkeyed {
public:
    Unkeyed(const DictValue& array, const PathLink* path) : array_(&array), path_(path) {}

    CodingPath codingPath() const { return codingPathOf(path_); }
    std::size_t count() const { return array_->size(); }
    bool isAtEnd() const { return currentIndex_ >= array_->size(); }
    std::size_t currentIndex() const { return currentIndex_; }

    // Consumes the current element only when it is null.
    bool decodeNil() {
        if (isAtEnd() || !(*array_)[currentIndex_].isNull()) return false;
        ++currentIndex_;
        return true;
    }

    template <typename T>
    T decode() {
        if (isAtEnd()) {
            throw DictionaryDecodingError::valueNotFound(dictionary_detail::typeName<T>(), codingPath(),
                                                         "unkeyed container is at end");
        }
        const std::size_t index = currentIndex_++;
        // Records of a list sit apart from the list: ask for the next one
        // while this one decodes.
        // A clip's entries take four or five lines.
        if (currentIndex_ < array_->size()) (*array_)[currentIndex_].prefetchEntries(512);
        const PathLink link{path_, {}, static_cast<std::int64_t>(index), -1};
        return dictionary_detail::convert<T>((*array_)[index], &link);
    }

private:
    const DictValue* array_;
    const PathLink* path_;
    std::size_t currentIndex_ = 0;
};

inline DictDecoder::Keyed DictDecoder::keyed() const {
    return Keyed(dictionary_detail::objectOf(*value_, path_), path_);
}

inline DictDecoder::Unkeyed DictDecoder::unkeyed() const {
    return Unkeyed(dictionary_detail::arrayOf(*value_, path_), path_);
}

template <typename T>
T DictDecoder::decode() const {
    return dictionary_detail::convert<T>(*value_, path_);
}

namespace dictionary_detail {

// Converts to the list's next element, so that emplace_back builds it in the
// vector's own memory.
template <typename Element>
struct NextElement {
    DictDecoder::Unkeyed& list;

    operator Element() const { return list.template decode<Element>(); }
};

template <typename T>
T convert(const DictValue& value, const PathLink* path) {
    if constexpr (std::is_same_v<T, std::string>) {
        return toText(value, path);
    } else if constexpr (std::is_same_v<T, bool>) {
        return toBool(value, path);
    } else if constexpr (std::is_same_v<T, double>) {
        return toDouble(value, path);
    } else if constexpr (std::is_same_v<T, float>) {
        return toFloat(value, path);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return toInt64(value, path);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return toInt32(value, path);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return toUInt32(value, path);
    } else if constexpr (IsVector<T>::value) {
        // Element by element, so one element of the wrong kind fails the list.
        using Element = typename T::value_type;
        if constexpr (std::is_same_v<Element, std::int64_t>) {
            // Signed integers throughout (component paths): no conversion
            // can fail, so they are copied as they are.
            const std::span<const DictValue> items = arrayOf(value, path).items();
            if (std::all_of(items.begin(), items.end(),
                            [](const DictValue& item) { return item.kind() == DictKind::integer; })) {
                T out(items.size());
                for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i].asInt();
                return out;
            }
        }
        DictDecoder::Unkeyed list = DictDecoder(value, path).unkeyed();
        T out;
        out.reserve(list.count());
        if constexpr (std::is_class_v<Element> && !std::is_same_v<Element, std::string> && !IsVector<Element>::value) {
            // Records are decoded straight into their place in the list
            // rather than moved there.
            const NextElement<Element> next{list};
            while (!list.isAtEnd()) out.emplace_back(next);
        } else {
            while (!list.isAtEnd()) out.push_back(list.template decode<Element>());
        }
        return out;
    } else if constexpr (IsTextMap<T>::value) {
        T out;
        for (const DictValue::Entry& entry : objectOf(value, path).entries()) {
            const PathLink link{path, {}, -1, entry.key().id()};
            out.emplace(std::string(entry.key().text()), convert<typename T::mapped_type>(entry.value, &link));
        }
        return out;
    } else {
        static_assert(std::is_class_v<T>, "no dictionary conversion for this type");
        return DictionaryDecodable<T>::decode(DictDecoder(value, path));
    }
}

} // namespace dictionary_detail

} // namespace keelson
