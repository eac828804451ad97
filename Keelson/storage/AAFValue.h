/*
 * Represents one decoded property as a tagged value that copies, moves and compares like a plain
 * one. A payload struct chosen by its type goes into a variant, and the variant's index doubles as
 * the kind tag. Bulky payloads are stored behind a heap box, and the templates translate between
 * the payload type callers name and the form actually stored. Values nest through records, arrays
 * and indirects, and copying or comparing one walks the whole tree below it.
 */
#pragma once

#include "Keelson/storage/AAFRef.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"
#include "Keelson/storage/WeakRefKey.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace keelson {

// Calendar fields of an AAF DateStruct or TimeStruct; only the fields the
// decoder sets are present. No calendar or time zone is attached.
struct AAFDateComponents {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    std::optional<int> hour;
    std::optional<int> minute;
    std::optional<int> second;
    std::optional<int> nanosecond;

    bool operator==(const AAFDateComponents&) const = default;
};

// A point in time in UTC. Microseconds keep the AAF fraction byte exact (one
// fraction unit is 1000 ns) and cover years 1-9999 without overflow.
using AAFTimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// Heap box with value semantics, so AAFValue can hold itself.
template <class T>
class AAFBoxed {
public:
    // Leaves the box empty, as does moving from it; operator* and operator-> then have nothing to
    // point at, so test get() first.
    AAFBoxed() = default;
    AAFBoxed(T value) : pointer_(std::make_unique<T>(std::move(value))) {}
    AAFBoxed(const AAFBoxed& other) : pointer_(other.pointer_ ? std::make_unique<T>(*other.pointer_) : nullptr) {}
    AAFBoxed(AAFBoxed&&) noexcept = default;
    AAFBoxed& operator=(const AAFBoxed& other) {
        if (this != &other) {
            pointer_ = other.pointer_ ? std::make_unique<T>(*other.pointer_) : nullptr;
        }
        return *this;
    }
    AAFBoxed& operator=(AAFBoxed&&) noexcept = default;

    const T& operator*() const { return *pointer_; }
    const T* operator->() const { return pointer_.get(); }
    const T* get() const { return pointer_.get(); }

    friend bool operator==(const AAFBoxed& a, const AAFBoxed& b) {
        if (!a.pointer_ || !b.pointer_) {
            return a.pointer_ == b.pointer_;
        }
        return *a.pointer_ == *b.pointer_;
    }

private:
    std::unique_ptr<T> pointer_;
};

struct AAFRecordField;

// The decoded value of one property. Exactly one case is held; a value that
// could not be decoded is kept as Raw bytes.
class AAFValue {
public:
    // The cases, in the order of the variant below.
    enum class Kind : std::uint8_t {
        uint8, boolean, int16, uint16, int32, uint32, int64, uint64, versionType, auid,
        mobID, utf16String, rational, enumValue, strongRef, timestamp, dateStruct, timeStruct,
        record, byteArray, auidArray, int64Array, uint32Array, stringArray, array, extEnum,
        indirect, weakRef, strongRefVector, strongRefSet, weakRefVector, weakRefSet,
        dataStream, raw,
    };

    // Each payload is its own struct even where the contents match, as in StrongRef and DataStream
    // with one string each. get<T>() and is<T>() look a case up by type, which needs each type to
    // occur once in the variant.
    struct UInt8 { std::uint8_t value = 0; bool operator==(const UInt8&) const = default; };
    struct Bool { bool value = false; bool operator==(const Bool&) const = default; };
    struct Int16 { std::int16_t value = 0; bool operator==(const Int16&) const = default; };
    struct UInt16 { std::uint16_t value = 0; bool operator==(const UInt16&) const = default; };
    struct Int32 { std::int32_t value = 0; bool operator==(const Int32&) const = default; };
    struct UInt32 { std::uint32_t value = 0; bool operator==(const UInt32&) const = default; };
    struct Int64 { std::int64_t value = 0; bool operator==(const Int64&) const = default; };
    struct UInt64 { std::uint64_t value = 0; bool operator==(const UInt64&) const = default; };
    struct VersionType {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        bool operator==(const VersionType&) const = default;
    };
    struct Auid { AUID value; bool operator==(const Auid&) const = default; };
    struct MobId { MobID value; bool operator==(const MobId&) const = default; };
    struct Utf16String { std::string text; bool operator==(const Utf16String&) const = default; };
    // Compared as stored, without reduction: 1/2 and 2/4 are unequal. The default is 0/0, so test
    // the denominator before dividing.
    struct Rational {
        std::int32_t numerator = 0;
        std::int32_t denominator = 0;
        bool operator==(const Rational&) const = default;
    };
    struct EnumValue {
        std::string typeName;
        std::optional<std::string> label;
        std::int64_t rawInt = 0;
        bool operator==(const EnumValue&) const = default;
    };
    struct StrongRef { std::string storageName; bool operator==(const StrongRef&) const = default; };
    struct Timestamp { AAFTimePoint time; bool operator==(const Timestamp&) const = default; };
    struct DateStruct { AAFDateComponents components; bool operator==(const DateStruct&) const = default; };
    struct TimeStruct { AAFDateComponents components; bool operator==(const TimeStruct&) const = default; };
    struct Record {
        std::string typeName;
        std::vector<AAFRecordField> fields;
        friend bool operator==(const Record& a, const Record& b);
    };
    struct ByteArray { std::vector<std::uint8_t> bytes; bool operator==(const ByteArray&) const = default; };
    struct AuidArray { std::vector<AUID> values; bool operator==(const AuidArray&) const = default; };
    struct Int64Array { std::vector<std::int64_t> values; bool operator==(const Int64Array&) const = default; };
    struct UInt32Array { std::vector<std::uint32_t> values; bool operator==(const UInt32Array&) const = default; };
    struct StringArray { std::vector<std::string> values; bool operator==(const StringArray&) const = default; };
    struct Array {
        std::string typeName;
        std::vector<AAFValue> elements;
        friend bool operator==(const Array& a, const Array& b);
    };
    struct ExtEnum {
        std::string typeName;
        std::optional<std::string> label;
        AUID auid;
        bool operator==(const ExtEnum&) const = default;
    };
    // Boxed inside the struct, because an AAFValue cannot contain itself by value; the case
    // therefore needs no second box in Storage.
    struct Indirect {
        AUID typedefAUID;
        AAFBoxed<AAFValue> value;
        friend bool operator==(const Indirect& a, const Indirect& b);
    };
    struct WeakRef { WeakRefKey key; bool operator==(const WeakRef&) const = default; };
    struct StrongRefVector { std::vector<AAFRef> refs; bool operator==(const StrongRefVector&) const = default; };
    struct StrongRefSet { std::vector<AAFRef> refs; bool operator==(const StrongRefSet&) const = default; };
    struct WeakRefVector { std::vector<WeakRefKey> keys; bool operator==(const WeakRefVector&) const = default; };
    struct WeakRefSet { std::vector<WeakRefKey> keys; bool operator==(const WeakRefSet&) const = default; };
    struct DataStream { std::string streamName; bool operator==(const DataStream&) const = default; };
    struct Raw { std::vector<std::uint8_t> bytes; bool operator==(const Raw&) const = default; };

    // The large, rarely stored cases live boxed, so that a value costs what a
    // weak reference does: an object holds a few dozen of them per clip.
    using Storage = std::variant<UInt8, Bool, Int16, UInt16, Int32, UInt32, Int64, UInt64, VersionType,
        Auid, MobId, Utf16String, Rational, AAFBoxed<EnumValue>, StrongRef, Timestamp, AAFBoxed<DateStruct>,
        AAFBoxed<TimeStruct>, AAFBoxed<Record>, ByteArray, AuidArray, Int64Array, UInt32Array, StringArray,
        AAFBoxed<Array>, AAFBoxed<ExtEnum>, Indirect, WeakRef, StrongRefVector, StrongRefSet, WeakRefVector,
        WeakRefSet, DataStream, Raw>;

private:
    // This list must name exactly the cases that Storage wraps in AAFBoxed. With a mismatch
    // Held<T> names a type the variant lacks, so isCase<T> turns false and get<T>() no longer
    // compiles.
    template <class T>
    static constexpr bool boxed = std::is_same_v<T, EnumValue> || std::is_same_v<T, DateStruct> ||
                                  std::is_same_v<T, TimeStruct> || std::is_same_v<T, Record> ||
                                  std::is_same_v<T, Array> || std::is_same_v<T, ExtEnum>;
    template <class T>
    using Held = std::conditional_t<boxed<T>, AAFBoxed<T>, T>;

public:
    // Whether T is one of the cases.
    template <class T>
    static constexpr bool isCase = []<class... Cases>(std::type_identity<std::variant<Cases...>>) {
        // type_identity passes the variant's type list without building a Storage; the fold then
        // looks for the stored form, so Record is found as AAFBoxed<Record>.
        return (std::is_same_v<Held<T>, Cases> || ...);
    }(std::type_identity<Storage>{});

    AAFValue();
    // The constraint keeps this template from taking over copies: for a non-const AAFValue
    // argument it would otherwise match better than the copy constructor. Being implicit, it lets
    // a payload be passed where a value is expected: Int32{5} becomes a value of kind int32.
    template <class T>
        requires isCase<std::remove_cvref_t<T>>
    AAFValue(T&& payload) : storage_(std::in_place_type<Held<std::remove_cvref_t<T>>>, std::forward<T>(payload)) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    // A visitor over this sees the stored forms, so the boxed cases arrive as AAFBoxed<T>, not as
    // T.
    const Storage& storage() const { return storage_; }

    // The payload when the value holds case T, else null; never throws.
    template <class T>
    const T* get() const {
        // Looks through the box, so callers name Record, not AAFBoxed<Record>. A moved-from box is
        // empty and gives null here although is<Record>() still returns true. The pointer aims
        // into this value and lasts only until it is changed or destroyed.
        if constexpr (boxed<T>) {
            const auto* box = std::get_if<AAFBoxed<T>>(&storage_);
            return box != nullptr ? box->get() : nullptr;
        } else {
            return std::get_if<T>(&storage_);
        }
    }
    template <class T>
    bool is() const { return std::holds_alternative<Held<T>>(storage_); }

    static AAFValue raw(std::vector<std::uint8_t> bytes);

    friend bool operator==(const AAFValue& a, const AAFValue& b);

private:
    // Its tail padding may hold a neighbour (a property entry's pid).
    [[no_unique_address]] Storage storage_;
};

// Counts the cases only. When one is added, Kind needs its name at the same position, or kind()
// casts the index to the wrong name; Raw, the last, has index 33.
static_assert(std::variant_size_v<AAFValue::Storage> == 34);
// With 8-byte alignment this leaves at most 32 bytes for the largest payload beside the index; a
// bigger case has to be boxed.
static_assert(sizeof(AAFValue) <= 40);

struct AAFRecordField {
    std::string name;
    AAFValue value;

    bool operator==(const AAFRecordField&) const = default;
};

// Starts as empty Raw instead of the variant's first case, so an unset value does not pass for a
// decoded zero.
inline AAFValue::AAFValue() : storage_(Raw{}) {}


inline AAFValue AAFValue::raw(std::vector<std::uint8_t> bytes) { return AAFValue(Raw{std::move(bytes)}); }

// Variants compare the case before the payload, so Int32 holding 1 does not equal Int64 holding 1.
inline bool operator==(const AAFValue& a, const AAFValue& b) { return a.storage_ == b.storage_; }

// The comparisons from here on are defined only now because they need AAFRecordField and AAFValue
// complete. Fields are compared in order, so the same fields in another order make unequal
// records.
inline bool operator==(const AAFValue::Record& a, const AAFValue::Record& b) {
    return a.typeName == b.typeName && a.fields == b.fields;
}
inline bool operator==(const AAFValue::Array& a, const AAFValue::Array& b) {
    return a.typeName == b.typeName && a.elements == b.elements;
}
inline bool operator==(const AAFValue::Indirect& a, const AAFValue::Indirect& b) {
    return a.typedefAUID == b.typedefAUID && a.value == b.value;
}

} // namespace keelson
