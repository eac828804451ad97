/*
 * Holds the out-of-line half of decoding: key searches within a map, the conversions that the
 * inline paths hand over, and the building of errors. A value that is found goes through a
 * conversion that either returns it or throws with the coding path where it failed. Searching
 * moves a cursor inside const methods, so one keyed reader must not be used by two threads at
 * once.
 */
#include "Keelson/parse/DictDecoder.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace keelson {

// The links run from leaf to root, so one pass counts them and a second fills the list from its
// back. For clips, index 2, name, the depth is 3: name goes to out[2] first and clips to out[0]
// last. A null path gives an empty list.
CodingPath codingPathOf(const DictDecoder::PathLink* path) {
    std::size_t depth = 0;
    for (const DictDecoder::PathLink* link = path; link != nullptr; link = link->parent) ++depth;
    CodingPath out(depth);
    for (const DictDecoder::PathLink* link = path; link != nullptr; link = link->parent) {
        CodingKey& key = out[--depth];
        if (link->index >= 0) {
            key.stringValue = "Index " + std::to_string(link->index);
            key.intValue = link->index;
        } else {
            key.stringValue = link->keyText();
        }
    }
    return out;
}

CodingPath DictDecoder::codingPath() const {
    return codingPathOf(path_);
}

const DictValue* DictDecoder::Keyed::find(std::string_view key) const {
    const std::span<const DictValue::Entry> entries = dict_->entries();
    const std::size_t count = entries.size();
    for (std::size_t step = 0; step < count; ++step) {
        std::size_t at = nextEntry_ + step;
        // The search wraps round: with 5 entries and the cursor at 3 it looks at 3, 4, 0, 1, 2.
        // The cursor never exceeds count, so one subtraction is enough. A miss leaves the cursor
        // in place.
        if (at >= count) at -= count;
        if (entries[at].key().text() == key) {
            nextEntry_ = at + 1;
            return &entries[at].value;
        }
    }
    return nullptr;
}

// The entries after the one tried first, then those before it; interned ids
// compare as numbers.
const DictValue* DictDecoder::Keyed::findElsewhere(DictKey key) const {
    const std::span<const DictValue::Entry> entries = dict_->entries();
    if (!keyBitsMade_) {
        // Ids with the same remainder share a bit: 3 and 67 both set bit 3. A clear bit therefore
        // proves a key absent, while a set bit still needs the scan.
        for (const DictValue::Entry& entry : entries) keyBits_ |= std::uint64_t{1} << (entry.key().id() % 64);
        keyBitsMade_ = true;
    }
    if ((keyBits_ & (std::uint64_t{1} << (key.id() % 64))) == 0) return nullptr;
    const std::size_t count = entries.size();
    // The entry at the cursor is skipped below because the inline find has already rejected it.
    // After a hit on the last entry the cursor equals count, and the second loop then covers the
    // whole map.
    const std::size_t tried = std::min(nextEntry_, count);
    for (std::size_t at = tried + 1; at < count; ++at) {
        if (entries[at].key() == key) {
            nextEntry_ = at + 1;
            return &entries[at].value;
        }
    }
    for (std::size_t at = 0; at < tried; ++at) {
        if (entries[at].key() == key) {
            nextEntry_ = at + 1;
            return &entries[at].value;
        }
    }
    return nullptr;
}

namespace dictionary_detail {

namespace {

constexpr double twoTo63 = 9223372036854775808.0;

} // namespace

std::string foundTypeName(const DictValue& value) {
    switch (value.kind()) {
    case DictKind::map: return "Dictionary<String, Any>";
    case DictKind::list: return "Array<Any>";
    case DictKind::text: return "String";
    case DictKind::boolean: return "Bool";
    case DictKind::integer: return "Int64";
    case DictKind::unsignedInteger: return "UInt64";
    case DictKind::floating: return "Double";
    case DictKind::null: return "Null";
    }
    return "Unknown";
}

void throwTypeMismatch(std::string targetType, const DictValue& found, const PathLink* path) {
    throw DictionaryDecodingError::typeMismatch(std::move(targetType), foundTypeName(found), codingPathOf(path));
}

void throwKeyNotFound(const PathLink& link) {
    // The path stops at the parent because the missing key is passed separately; the null error
    // below includes the key in its path.
    throw DictionaryDecodingError::keyNotFound(link.keyText(), codingPathOf(link.parent));
}

void throwNullForKey(std::string targetType, const PathLink& link) {
    throw DictionaryDecodingError::valueNotFound(std::move(targetType), codingPathOf(&link),
                                                 "null for key " + link.keyText());
}

std::string toText(const DictValue& value, const PathLink* path) {
    if (!value.isText()) throwTypeMismatch("String", value, path);
    return std::string(value.asText());
}

namespace {

// Any number, never a boolean.
std::optional<double> numberAsDouble(const DictValue& value) {
    if (value.isNumber()) return value.asDouble();
    return std::nullopt;
}

// Integers of either signedness within the signed 64-bit range; floating
// values truncated toward zero. Unsigned values above 2^63 - 1 are refused
// rather than wrapped, and so are floating values that do not fit (NaN and
// infinities included).
std::optional<std::int64_t> numberAsInt64(const DictValue& value) {
    if (value.isUnsigned()) {
        const std::uint64_t u = value.asUnsigned();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.isInteger()) return value.asInt();
    if (value.isFloating()) {
        const double d = value.asDouble();
        // The negated range test also refuses NaN, for which both comparisons are false. The upper
        // bound is strict because 2^63 does not fit, while -2^63 does.
        if (!(d >= -twoTo63 && d < twoTo63)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

} // namespace

double otherToDouble(const DictValue& value, const PathLink* path) {
    const std::optional<double> d = numberAsDouble(value);
    if (!d) throwTypeMismatch("Double", value, path);
    return *d;
}

float toFloat(const DictValue& value, const PathLink* path) {
    const std::optional<double> d = numberAsDouble(value);
    if (!d) throwTypeMismatch("Float", value, path);
    // Beyond the float range the narrowing is undefined in C++; give the
    // infinity that IEEE rounding would.
    if (std::isfinite(*d) && std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max())) {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        return std::signbit(*d) ? -infinity : infinity;
    }
    return static_cast<float>(*d);
}

std::int64_t otherToInt64(const DictValue& value, const PathLink* path) {
    const std::optional<std::int64_t> n = numberAsInt64(value);
    if (!n) throwTypeMismatch("Int64", value, path);
    return *n;
}

std::int32_t otherToInt32(const DictValue& value, const PathLink* path) {
    const std::optional<std::int64_t> n = numberAsInt64(value);
    // Truncation comes before the range test, so 2147483647.9 is accepted as 2147483647 while
    // 2147483648.0 throws.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        throwTypeMismatch("Int32", value, path);
    }
    return static_cast<std::int32_t>(*n);
}

std::uint32_t otherToUInt32(const DictValue& value, const PathLink* path) {
    const std::optional<std::int64_t> n = numberAsInt64(value);
    // Here too the fraction is dropped first: -0.5 becomes 0 and passes, while -1.0 throws.
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) throwTypeMismatch("UInt32", value, path);
    return static_cast<std::uint32_t>(*n);
}

std::string demangledName(const char* mangled) {
    int status = 0;
    // The demangler returns memory from malloc, so it must be released with free, not delete. If
    // demangling fails, the mangled name is used instead.
    const std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                            &std::free);
    std::string name = (status == 0 && plain) ? std::string(plain.get()) : std::string(mangled);
    constexpr std::string_view prefix = "keelson::";
    // Only a leading namespace is removed; one inside template arguments stays.
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
    return name;
}

} // namespace dictionary_detail

} // namespace keelson
