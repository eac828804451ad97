#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace keelson {

// A reference to another set by its instance identifier (same byte order as
// the keys of MXFFile::objects).
struct MXFRef {
    AUID auid;
    bool operator==(const MXFRef&) const = default;
};

// A validated calendar date and time, whole seconds.
struct MXFTimestamp {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;

    // "2024-03-07T09:05:00Z"; the year zero-padded to at least four digits.
    std::string isoText() const;

    bool operator==(const MXFTimestamp&) const = default;
};

// The value of an indirect property, for the two types that are understood.
struct MXFIndirectValue {
    std::variant<std::string, std::int32_t> value;
    bool operator==(const MXFIndirectValue&) const = default;
};

struct MXFPixelLayoutEntry {
    std::uint8_t code = 0;
    std::uint8_t size = 0;
    bool operator==(const MXFPixelLayoutEntry&) const = default;
};

// A data-definition label's name from the fixed table; no name when the label
// is not in it (the property is still present).
struct MXFDataDef {
    std::optional<std::string> name;
    bool operator==(const MXFDataDef&) const = default;
};

// Two unsigned 32-bit words as stored, numerator first.
struct MXFRational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    bool operator==(const MXFRational&) const = default;
};

// One decoded set property. The alternatives are, in order, the cases auid,
// mobID, string, dataDef, timestamp, ref, refArray, int, uint, bool, rational,
// videoLineMap, pixelLayout and indirect.
using MXFValue = std::variant<AUID, MobID, std::string, MXFDataDef, MXFTimestamp, MXFRef, std::vector<MXFRef>,
                              std::int64_t, std::uint64_t, bool, MXFRational, std::vector<std::int32_t>,
                              std::vector<MXFPixelLayoutEntry>, MXFIndirectValue>;

} // namespace keelson

template <>
struct std::hash<keelson::MXFRef> {
    std::size_t operator()(const keelson::MXFRef& ref) const noexcept { return std::hash<keelson::AUID>{}(ref.auid); }
};

template <>
struct std::hash<keelson::MXFTimestamp> {
    std::size_t operator()(const keelson::MXFTimestamp& t) const noexcept {
        std::size_t seed = 0;
        for (const std::int64_t part : {t.year, t.month, t.day, t.hour, t.minute, t.second}) {
            seed = seed * 1000003u ^ std::hash<std::int64_t>{}(part);
        }
        return seed;
    }
};

template <>
struct std::hash<keelson::MXFPixelLayoutEntry> {
    std::size_t operator()(const keelson::MXFPixelLayoutEntry& e) const noexcept {
        return (static_cast<std::size_t>(e.code) << 8) | e.size;
    }
};

template <>
struct std::hash<keelson::MXFIndirectValue> {
    std::size_t operator()(const keelson::MXFIndirectValue& v) const noexcept {
        return std::hash<std::variant<std::string, std::int32_t>>{}(v.value);
    }
};
