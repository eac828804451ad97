/*
 * Turns stored 16-byte identifiers into extensible enumeration values, using compile-time tables
 * of names. The tables hold AUIDs as text; builtins() parses them once into entries with a hash
 * map from AUID to label. registerBuiltins() then gives the registry one decoder per entry, keyed
 * by the type's AUID. When such a decoder runs, decode() checks the length, builds the AUID and
 * looks up its label. The decoders hold pointers into the shared vector, so that vector must never
 * change once built.
 */
#include "Keelson/storage/ExtEnumDecoder.h"

#include "Keelson/storage/AAFPropertyError.h"

#include <span>
#include <string_view>

namespace keelson {

namespace {

// Both fields view string literals, so a row owns nothing and can be constexpr; the AUID stays
// text until builtins() parses it.
struct ExtEnumElementRow {
    std::string_view auid;
    std::string_view name;
};

// elements spans one of the arrays above the table, which lets enumerations have different numbers
// of elements without a stored count.
struct ExtEnumTableRow {
    std::string_view typeName;
    std::string_view auid;
    std::span<const ExtEnumElementRow> elements;
};

constexpr ExtEnumElementRow kOperationCategoryTypeElements[] = {
    {"0d010102-0101-0100-060e-2b3404010101", "OperationCategory_Effect"},
};
constexpr ExtEnumElementRow kTransferCharacteristicTypeElements[] = {
    {"04010101-0101-0000-060e-2b3404010101", "TransferCharacteristic_ITU470_PAL"},
    {"04010101-0102-0000-060e-2b3404010101", "TransferCharacteristic_ITU709"},
    {"04010101-0103-0000-060e-2b3404010101", "TransferCharacteristic_SMPTE240M"},
    {"04010101-0104-0000-060e-2b3404010101", "TransferCharacteristic_274M_296M"},
    {"04010101-0105-0000-060e-2b3404010101", "TransferCharacteristic_ITU1361"},
    {"04010101-0106-0000-060e-2b3404010101", "TransferCharacteristic_linear"},
    {"04010101-0107-0000-060e-2b3404010108", "TransferCharacteristic_SMPTE_DCDM"},
    {"04010101-0108-0000-060e-2b340401010d", "TransferCharacteristic_IEC6196624_xvYCC"},
    {"04010101-0109-0000-060e-2b340401010e", "TransferCharacteristic_ITU2020"},
    {"04010101-010a-0000-060e-2b340401010d", "TransferCharacteristic_SMPTEST2084"},
    {"04010101-010b-0000-060e-2b340401010d", "TransferCharacteristic_HLG_OETF"},
};
constexpr ExtEnumElementRow kPluginCategoryTypeElements[] = {
    {"0d010102-0101-0200-060e-2b3404010101", "PluginCategory_Effect"},
    {"0d010102-0101-0300-060e-2b3404010101", "PluginCategory_Codec"},
    {"0d010102-0101-0400-060e-2b3404010101", "PluginCategory_Interpolation"},
};
constexpr ExtEnumElementRow kUsageTypeElements[] = {
    {"0d010102-0101-0500-060e-2b3404010101", "Usage_SubClip"},
    {"0d010102-0101-0600-060e-2b3404010101", "Usage_AdjustedClip"},
    {"0d010102-0101-0700-060e-2b3404010101", "Usage_TopLevel"},
    {"0d010102-0101-0800-060e-2b3404010101", "Usage_LowerLevel"},
    {"0d010102-0101-0900-060e-2b3404010101", "Usage_Template"},
};
constexpr ExtEnumElementRow kColorPrimariesTypeElements[] = {
    {"04010101-0301-0000-060e-2b3404010106", "ColorPrimaries_SMPTE170M"},
    {"04010101-0302-0000-060e-2b3404010106", "ColorPrimaries_ITU470_PAL"},
    {"04010101-0303-0000-060e-2b3404010106", "ColorPrimaries_ITU709"},
    {"04010101-0304-0000-060e-2b340401010d", "ColorPrimaries_ITU2020"},
    {"04010101-0305-0000-060e-2b340401010d", "ColorPrimaries_SMPTE_DCDM"},
    {"04010101-0306-0000-060e-2b340401010d", "ColorPrimaries_P3D65"},
};
constexpr ExtEnumElementRow kCodingEquationsTypeElements[] = {
    {"04010101-0201-0000-060e-2b3404010101", "CodingEquations_ITU601"},
    {"04010101-0202-0000-060e-2b3404010101", "CodingEquations_ITU709"},
    {"04010101-0203-0000-060e-2b3404010101", "CodingEquations_SMPTE240M"},
    {"04010101-0204-0000-060e-2b340401010d", "CodingEquations_YCgCo"},
    {"04010101-0205-0000-060e-2b340401010d", "CodingEquations_GBR"},
    {"04010101-0206-0000-060e-2b340401010d", "CodingEquations_ITU2020_NCL"},
};

// Row order carries through to builtins() and to the order of registration. A new enumeration
// needs an element array above and a row here.
constexpr ExtEnumTableRow kExtEnumTable[] = {
    {"OperationCategoryType", "02020101-0000-0000-060e-2b3401040101", kOperationCategoryTypeElements},
    {"TransferCharacteristicType", "02020102-0000-0000-060e-2b3401040101", kTransferCharacteristicTypeElements},
    {"PluginCategoryType", "02020103-0000-0000-060e-2b3401040101", kPluginCategoryTypeElements},
    {"UsageType", "02020104-0000-0000-060e-2b3401040101", kUsageTypeElements},
    {"ColorPrimariesType", "02020105-0000-0000-060e-2b3401040101", kColorPrimariesTypeElements},
    {"CodingEquationsType", "02020106-0000-0000-060e-2b3401040101", kCodingEquationsTypeElements},
};

// Adding or dropping a row stops the build until this number is changed as well, a reminder that
// the header states the count too.
static_assert(std::size(kExtEnumTable) == 6);

} // namespace

namespace ExtEnumDecoder {

AAFValue decode(const Entry& entry, std::span<const std::uint8_t> bytes) {
    // Checked before the AUID is built: 15 or 17 bytes throw with the size found and the type's
    // name, and nothing is padded or cut.
    if (bytes.size() != 16) {
        throw AAFPropertyError::badLength(16, static_cast<std::int64_t>(bytes.size()),
                                          "ExtEnum(" + entry.typeName + ")");
    }
    const AUID value(bytes);
    // The stored AUID is kept beside the label, so a value missing from the list is still reported
    // in full, with label left at nullopt.
    AAFValue::ExtEnum result{entry.typeName, std::nullopt, value};
    if (auto it = entry.elements.find(value); it != entry.elements.end()) {
        result.label = it->second;
    }
    return result;
}

const std::vector<Entry>& builtins() {
    // A function-local static is initialised once even when threads arrive together. If a parse
    // throws, nothing is kept and the next call tries again.
    static const std::vector<Entry> table = [] {
        std::vector<Entry> built;
        built.reserve(std::size(kExtEnumTable));
        for (const ExtEnumTableRow& row : kExtEnumTable) {
            Entry entry{std::string(row.typeName), AUID::parse(row.auid), {}};
            for (const ExtEnumElementRow& element : row.elements) {
                // emplace keeps the first entry, so if two rows had the same AUID the later name
                // would be dropped silently.
                entry.elements.emplace(AUID::parse(element.auid), std::string(element.name));
            }
            built.push_back(std::move(entry));
        }
        return built;
    }();
    return table;
}

void registerBuiltins(TypedefRegistry& registry) {
    for (const Entry& entry : builtins()) {
        // The table lives for the process, so the decoder can point at its row.
        const Entry* row = &entry;
        // The 16 must agree with the length decode() insists on. The lambda captures the row
        // pointer by value, because the loop's own variables are gone when it runs.
        registry.set(entry.auid, TypedefRegistry::Entry{
            [row](std::span<const std::uint8_t> bytes) { return decode(*row, bytes); },
            16, entry.typeName});
    }
}

} // namespace ExtEnumDecoder

} // namespace keelson
