/*
 * Holds the lookups and value converters that the walk steps share. Most lookups fill a cache in
 * the walker on first use and do not refresh it, so they count on the document staying unchanged
 * during the walk. essenceIndex instead reads the two index maps, and finds nothing until essences
 * are registered there. The free functions use no walker state: they turn mob ids, rationals,
 * numbers and dates into the form the records need, and those that take an optional give none for
 * a missing value.
 */
#include "Keelson/model/Walker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/WalkerFades.h"

namespace keelson {

namespace {

// Property definitions of the attribute lists, by AUID; local pids vary per file.
const AUID& componentAttributeListAUID() {
    static const AUID auid = AUID::parse("60958184-47b1-11d4-a01c-0004ac969f50");
    return auid;
}

const AUID& slotAttributeListAUID() {
    static const AUID auid = AUID::parse("107f8331-1914-4234-b2c4-5a3eb755b7ca");
    return auid;
}

} // namespace

Walker::Walker(AAFDocument& document_) : document(document_) {}

void Walker::recordError(const std::string& message, const std::string& at) {
    DictValue record = DictValue::map();
    record["_pyaaf2_error"_key] = message;
    record["_at"_key] = at;
    errors.append(std::move(record));
}

// Goes from the root object through the header to the dictionary; a gap anywhere on that path
// gives an empty map, not an error record.
std::unordered_map<AUID, std::string> Walker::collectParameterDefinitionNames() {
    std::unordered_map<AUID, std::string> names;
    auto* root = dynamic_cast<AAFRootObject*>(document.object("/"));
    if (root == nullptr || root->classKind() != AAFClassKind::rootObject) {
        return names;
    }
    AAFHeader* header = root->header();
    if (header == nullptr) {
        return names;
    }
    AAFDictionary* dictionary = header->dictionary();
    if (dictionary == nullptr) {
        return names;
    }
    for (AAFObject* element : dictionary->strongReferences(0x2604)) {
        if (element == nullptr || element->classKind() != AAFClassKind::parameterDef) {
            continue;
        }
        std::optional<AUID> identification = element->auidProperty(0x1B01);
        std::optional<std::string> name = element->stringProperty(0x1B02);
        // A definition lacking its id or its name is skipped. When two share an id, the later one
        // in stored order wins.
        if (identification && name) {
            names[*identification] = *name;
        }
    }
    return names;
}

std::optional<std::string> Walker::parameterDefinitionName(const AUID& auid) {
    // The optional tells "not built yet" from "built but empty", so a document without definitions
    // is searched only once.
    if (!parameterDefNameByAUID_) {
        parameterDefNameByAUID_ = collectParameterDefinitionNames();
    }
    auto found = parameterDefNameByAUID_->find(auid);
    if (found == parameterDefNameByAUID_->end()) {
        return std::nullopt;
    }
    return found->second;
}

// Searches the document's own property definitions for the AUID and returns the local pid of the
// first match, or none without a meta dictionary or a match.
std::optional<std::uint16_t> Walker::resolveAttributeListPID(const AUID& auid) const {
    const std::optional<MetaDictionaryData>& meta = document.metaDictionary();
    if (!meta) {
        return std::nullopt;
    }
    // The map of classes has no order of its own; ascending AUID text keeps the
    // answer the same from run to run when two classes disagree.
    std::vector<std::pair<std::string, const std::vector<MetaDictionaryData::PropertyDef>*>> classes;
    classes.reserve(meta->propertyDefsByClass.size());
    for (const auto& [classAUID, defs] : meta->propertyDefsByClass) {
        // The pointers refer into `meta`, which must not change until the search below is over.
        classes.emplace_back(classAUID.description(), &defs);
    }
    std::sort(classes.begin(), classes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : classes) {
        for (const MetaDictionaryData::PropertyDef& def : *entry.second) {
            if (def.auid == auid) {
                return def.pid;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> Walker::calPID() { return resolveAttributeListPID(componentAttributeListAUID()); }

std::optional<std::uint16_t> Walker::tmalPID() {
    // The flag is separate from the value because none is a valid answer: an AUID that was not
    // found is not searched for again.
    if (!tmalPIDResolved_) {
        tmalPIDResolved_ = true;
        tmalPID_ = resolveAttributeListPID(slotAttributeListAUID());
    }
    return tmalPID_;
}

std::vector<TaggedValue*> Walker::componentAttributes(AAFObject& object) {
    // calPID() sorts and searches every class on each call, so its answer is kept here, even when
    // it is none.
    if (!calPIDResolved_) {
        calPIDResolved_ = true;
        calPID_ = calPID();
    }
    std::vector<TaggedValue*> out;
    if (!calPID_) {
        return out;
    }
    for (AAFObject* element : object.strongReferences(*calPID_)) {
        // The exact class check is what makes the static_cast valid; other elements are left out
        // and the rest keep their order.
        if (element != nullptr && element->classKind() == AAFClassKind::taggedValue) {
            out.push_back(static_cast<TaggedValue*>(element));
        }
    }
    return out;
}

DictValue Walker::mobIDRecordOrNull(const std::optional<MobID>& mobID) {
    if (!mobID) {
        return nullptr;
    }
    auto found = mobIDRecords_.find(*mobID);
    if (found == mobIDRecords_.end()) {
        // The inner dereference cannot hit none, since a missing mob id has already returned
        // above.
        found = mobIDRecords_.emplace(*mobID, *mobIDDictionary(mobID)).first;
    }
    return found->second;
}

const std::optional<std::string>& Walker::operationDefinitionName(OperationDef* definition) {
    // Returning a reference needs an object that outlives the call, hence the static for a null
    // definition. References to map entries also stay good, as an unordered_map does not move its
    // elements when it grows.
    static const std::optional<std::string> none;
    if (definition == nullptr) {
        return none;
    }
    // The key is the definition's address, so a definition must stay in place for as long as the
    // walker is used.
    auto found = operationNames_.find(definition);
    if (found == operationNames_.end()) {
        found = operationNames_.emplace(definition, definition->name()).first;
    }
    return found->second;
}

const std::optional<std::string>& Walker::operationName(OperationGroup& group)
{
    return operationDefinitionName(group.operation());
}

DictValue Walker::neutralEnvelope() {
    // Null marks the record as not made yet.
    if (neutralEnvelope_.isNull()) {
        neutralEnvelope_ = neutralEnvelopeRecord();
    }
    return neutralEnvelope_;
}

// Tries up to three lookups, and the first hit wins: the caller's id among masters, the mob's own
// id among masters, then the mob's own id among sources. The caller's id is never looked up among
// sources, so without a mob only the first lookup takes place.
std::optional<std::int64_t> Walker::essenceIndex(Mob* mob, const std::optional<MobID>& mobID,
                                                 std::int64_t slotID) {
    // The track walk runs before any essence is registered: nothing to find.
    // (The callers have read the mob's id already, so skipping it here
    // records nothing less.)
    if (essenceIndexByMaster.empty() && essenceIndexBySource.empty()) {
        return std::nullopt;
    }
    char hex[64];
    if (mobID) {
        mobID->writeCanonicalHex(hex);
        const MobSlotKeyView key{std::string_view(hex, sizeof hex), slotID};
        if (auto found = essenceIndexByMaster.find(key); found != essenceIndexByMaster.end()) {
            return found->second;
        }
    }
    if (mob == nullptr) {
        return std::nullopt;
    }
    const std::optional<MobID> ownID = mob->mobID();
    if (!ownID) {
        return std::nullopt;
    }
    // The caller's id is usually the mob's own: its master lookup is then done.
    const bool masterTried = mobID && *ownID == *mobID;
    // When the ids match, `hex` still holds the right text from the first lookup and is used again
    // for the source lookup.
    if (!masterTried) {
        ownID->writeCanonicalHex(hex);
    }
    const MobSlotKeyView key{std::string_view(hex, sizeof hex), slotID};
    if (!masterTried) {
        if (auto found = essenceIndexByMaster.find(key); found != essenceIndexByMaster.end()) {
            return found->second;
        }
    }
    if (auto found = essenceIndexBySource.find(key); found != essenceIndexBySource.end()) {
        return found->second;
    }
    return std::nullopt;
}

DictValue objectWithCapacity(std::size_t keys) {
    return DictValue::map(keys);
}

std::optional<DictValue> mobIDDictionary(const std::optional<MobID>& mobID) {
    if (!mobID) {
        return std::nullopt;
    }
    std::string raw = mobID->description();
    char hex[64];
    mobID->writeCanonicalHex(hex);
    DictValue out = objectWithCapacity(2);
    out.appendEntry("raw"_key, std::move(raw));
    // The length is given explicitly, so the text needs no terminator in the 64-character buffer.
    out.appendEntry("hex"_key, std::string_view(hex, sizeof hex));
    return out;
}

std::int64_t greatestCommonDivisor(std::int64_t a, std::int64_t b) {
    // Unsigned, so that |INT64_MIN| cannot overflow even though callers pass 32-bit values.
    std::uint64_t x = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    std::uint64_t y = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    // Euclid's algorithm: 48000 and 1000 leave remainder 0 at once and give 1000. If one argument
    // is 0 the result is the other's magnitude, and two zeros give 0.
    while (y != 0) {
        const std::uint64_t r = x % y;
        x = y;
        y = r;
    }
    return static_cast<std::int64_t>(x);
}

std::optional<DictValue> rationalDictionary(const std::optional<AAFRational>& rational) {
    if (!rational) {
        return std::nullopt;
    }
    std::int64_t num = rational->numerator;
    std::int64_t den = rational->denominator;
    DictValue out = objectWithCapacity(2);
    // With a zero denominator nothing is reduced. Otherwise 48000/-2 has divisor 2, becomes
    // 24000/-1 and then -24000/1, while 0/5 becomes 0/1.
    if (den != 0) {
        const std::int64_t d = greatestCommonDivisor(num, den);
        if (d > 1) {
            num /= d;
            den /= d;
        }
        if (den < 0) {
            num = -num;
            den = -den;
        }
    }
    out.appendEntry("num"_key, num);
    out.appendEntry("den"_key, den);
    return out;
}

std::optional<double> roundToSignificantDigits(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    const double x = *value;
    // Below 1e-300 the scale 10^k overflows to infinity and x * 10^k would be
    // NaN or inf; such values round to zero at nine significant digits anyway.
    if (x == 0.0 || std::fabs(x) < 1e-300) {
        return 0.0;
    }
    // A walk rounds the same few gains again and again; the answer depends
    // on the bits of x alone, so recent ones are kept per thread.
    struct Rounded {
        std::uint64_t bits = 0;
        double result = 0.0;
    };
    thread_local std::array<Rounded, 16> recent{};
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // The top four bits of the product pick one of the 16 slots. A value landing on a taken slot
    // simply replaces it, because the full bits are compared before a result is used.
    Rounded& slot = recent[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 60)];
    if (slot.bits == bits && bits != 0) {
        return slot.result;
    }
    // `e` is the decimal exponent, and the scale moves nine digits in front of the point. For
    // 0.1234567891, e is -1 and p is 9, so 123456789.1 rounds to 123456789 and gives 0.123456789.
    const double e = std::floor(std::log10(std::fabs(x)));
    const double p = std::max(8.0 - e, -16.0);
    const double scale = std::pow(10.0, p);
    const double scaled = x * scale;
    // std::round rounds halves away from zero.
    const double rounded = std::round(scaled) / scale;
    // If scaling still leaves the finite range, the answer is 0 and not an infinity or NaN.
    const double result = !std::isfinite(scaled) || !std::isfinite(rounded) ? 0.0 : rounded;
    slot = Rounded{bits, result};
    return result;
}

std::optional<std::string> formatISO8601UTC(const std::optional<AAFTimePoint>& date) {
    if (!date) {
        return std::nullopt;
    }
    using namespace std::chrono;
    // floor goes towards the past, where a plain cast would go towards zero. Half a second before
    // 1970 thus gives 1969-12-31T23:59:59Z, and the time of day taken from `whole - day` is never
    // negative.
    const sys_seconds whole = floor<seconds>(*date);
    const sys_days day = floor<days>(whole);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{whole - day};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

} // namespace keelson
