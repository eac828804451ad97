#include "Keelson/parse/DictDecoder.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace keelson {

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
            key.stringValue = std::string(link->key);
        }
    }
    return out;
}

CodingPath DictDecoder::codingPath() const {
    return codingPathOf(path_);
}

const DocumentDictionary* DictDecoder::Keyed::find(std::string_view key) const {
    // Maps hold a few dozen keys at most; the ordered map is a vector.
    for (const auto& entry : *dict_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

namespace dictionary_detail {

namespace {

constexpr double twoTo63 = 9223372036854775808.0;

} // namespace

std::string foundTypeName(const DocumentDictionary& value) {
    using Type = DocumentDictionary::value_t;
    switch (value.type()) {
    case Type::object: return "Dictionary<String, Any>";
    case Type::array: return "Array<Any>";
    case Type::string: return "String";
    case Type::boolean: return "Bool";
    case Type::number_integer: return "Int64";
    case Type::number_unsigned: return "UInt64";
    case Type::number_float: return "Double";
    case Type::null: return "Null";
    case Type::binary: return "Data";
    case Type::discarded: break;
    }
    return "Discarded";
}

void throwTypeMismatch(std::string targetType, const DocumentDictionary& found, const PathLink* path) {
    throw DictionaryDecodingError::typeMismatch(std::move(targetType), foundTypeName(found), codingPathOf(path));
}

std::string toText(const DocumentDictionary& value, const PathLink* path) {
    if (!value.is_string()) throwTypeMismatch("String", value, path);
    const auto& text = value.get_ref<const DocumentDictionary::string_t&>();
    return std::string(text.data(), text.size());
}

bool toBool(const DocumentDictionary& value, const PathLink* path) {
    if (!value.is_boolean()) throwTypeMismatch("Bool", value, path);
    return value.get<bool>();
}

namespace {

// Any number, never a boolean.
std::optional<double> numberAsDouble(const DocumentDictionary& value) {
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    return std::nullopt;
}

// Integers of either signedness within the signed 64-bit range; floating
// values truncated toward zero. Unsigned values above 2^63 - 1 are refused
// rather than wrapped, and so are floating values that do not fit (NaN and
// infinities included).
std::optional<std::int64_t> numberAsInt64(const DocumentDictionary& value) {
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d >= -twoTo63 && d < twoTo63)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

} // namespace

double toDouble(const DocumentDictionary& value, const PathLink* path) {
    const std::optional<double> d = numberAsDouble(value);
    if (!d) throwTypeMismatch("Double", value, path);
    return *d;
}

float toFloat(const DocumentDictionary& value, const PathLink* path) {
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

std::int64_t toInt64(const DocumentDictionary& value, const PathLink* path) {
    const std::optional<std::int64_t> n = numberAsInt64(value);
    if (!n) throwTypeMismatch("Int64", value, path);
    return *n;
}

std::int32_t toInt32(const DocumentDictionary& value, const PathLink* path) {
    const std::optional<std::int64_t> n = numberAsInt64(value);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        throwTypeMismatch("Int32", value, path);
    }
    return static_cast<std::int32_t>(*n);
}

std::uint32_t toUInt32(const DocumentDictionary& value, const PathLink* path) {
    const std::optional<std::int64_t> n = numberAsInt64(value);
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) throwTypeMismatch("UInt32", value, path);
    return static_cast<std::uint32_t>(*n);
}

const DocumentDictionary::object_t& objectOf(const DocumentDictionary& value, const PathLink* path) {
    if (!value.is_object()) throwTypeMismatch("Dictionary<String, Any>", value, path);
    return value.get_ref<const DocumentDictionary::object_t&>();
}

const DocumentDictionary::array_t& arrayOf(const DocumentDictionary& value, const PathLink* path) {
    if (!value.is_array()) throwTypeMismatch("Array<Any>", value, path);
    return value.get_ref<const DocumentDictionary::array_t&>();
}

std::string demangledName(const char* mangled) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                            &std::free);
    std::string name = (status == 0 && plain) ? std::string(plain.get()) : std::string(mangled);
    constexpr std::string_view prefix = "keelson::";
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
    return name;
}

} // namespace dictionary_detail

} // namespace keelson
