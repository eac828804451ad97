/*
 * Turns the parameters of an operation group into fade and gain records. For fades, the operation
 * name decides which side is filled, with the ends of the level curve settling a mono dissolve;
 * the envelope then comes from the first varying level parameter. For gain, a parameter gets its
 * role from its definition, and its class decides whether it fills the static or the automation
 * record. Both paths write their curves through controlPointDictionaries, so points look the same
 * in either.
 */
#include "Keelson/model/WalkerFades.h"

#include <cmath>
#include <cstdint>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"

namespace keelson {

namespace {

const AUID& clipGainParameterAUID() {
    static const AUID auid = AUID::parse("e4962321-2267-11d3-8a4c-0050040ef7d2");
    return auid;
}

const AUID& volumeAutomationParameterAUID() {
    static const AUID auid = AUID::parse("47c00f7d-fb55-11d3-9ff7-0004ac969f50");
    return auid;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Rounded, or none when not finite.
DictValue roundedOrNull(std::optional<double> value) {
    std::optional<double> rounded = roundToSignificantDigits(value);
    return rounded ? DictValue(*rounded) : DictValue(nullptr);
}

// Rounded, with 0 for missing or non-finite values.
double roundedOrZero(std::optional<double> value) { return roundToSignificantDigits(value).value_or(0.0); }

DictValue tangentRecord(double pos, double val) {
    DictValue out = DictValue::map(2);
    out.appendEntry("pos"_key, pos);
    out.appendEntry("val"_key, val);
    return out;
}

// A rational as stored, or an int32/int64 as its low 32 bits over 1.
DictValue rationalFormOf(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    // The denominator isn't checked, so 5/0 is handed on as stored, although doubleValue gives
    // none for it.
    if (const auto* r = value->get<AAFValue::Rational>()) {
        return *rationalDictionary(AAFRational{r->numerator, r->denominator});
    }
    std::optional<std::int64_t> whole;
    // Only these two integer cases are taken; a UInt32 or Int16 ends as null here even though
    // doubleValue reads it as a number.
    if (const auto* v = value->get<AAFValue::Int32>()) whole = v->value;
    if (const auto* v = value->get<AAFValue::Int64>()) whole = v->value;
    if (whole) {
        // Going through unsigned types keeps the low 32 bits: 4294967298 (2^32 + 2) becomes 2/1,
        // while -3 stays -3/1.
        const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole)));
        return *rationalDictionary(AAFRational{low, 1});
    }
    return nullptr;
}

// Tells gainOfOperationGroup whether a record is already filled. A value that is no map, lacks the
// key or holds a non-bool counts as not present.
bool isPresent(const DictValue& record) {
    if (!record.isMap()) {
        return false;
    }
    auto found = record.find("present"_key);
    return found != nullptr && found->isBool() && found->asBool();
}

} // namespace

// The remaining keys of a fade or gain record are left out rather than set to null, so present has
// to be read first.
DictValue neutralEnvelopeRecord() {
    DictValue out = objectWithCapacity(2);
    out.appendEntry("present"_key, false);
    out.appendEntry("kind"_key, "none");
    return out;
}

std::optional<double> doubleValue(const std::optional<AAFValue>& value) {
    if (!value) {
        return std::nullopt;
    }
    using V = AAFValue;
    if (const auto* v = value->get<V::UInt8>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::UInt16>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::UInt32>()) return static_cast<double>(v->value);
    // 64-bit integers beyond 2^53 can lose their lowest bits in the cast: 9007199254740993 comes
    // out as 9007199254740992.
    if (const auto* v = value->get<V::UInt64>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Int16>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Int32>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Int64>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Rational>()) {
        // As a division of doubles, a zero denominator would yield infinity or NaN instead of
        // failing, so it is turned into none first.
        if (v->denominator == 0) {
            return std::nullopt;
        }
        return static_cast<double>(v->numerator) / static_cast<double>(v->denominator);
    }
    return std::nullopt;
}

std::optional<double> pointPropertyNumber(std::string_view name,
                                          const std::vector<std::pair<std::string, AAFValue>>& properties) {
    for (const auto& [propertyName, value] : properties) {
        if (propertyName == name) {
            // The first pair with the name ends the search even when its value isn't numeric, so a
            // later duplicate is never tried.
            return doubleValue(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> parameterDefinitionNameOf(Walker& walker, Parameter& parameter) {
    std::optional<AUID> definition = parameter.auidProperty(0x4C01);
    if (!definition) {
        return std::nullopt;
    }
    return walker.parameterDefinitionName(*definition);
}

// Parameters of another class are passed over before their name is looked at, so a constant Level
// parameter doesn't hide a varying one behind it.
VaryingValue* levelParameter(Walker& walker, OperationGroup& group) {
    for (Parameter* parameter : group.parameters()) {
        auto* varying = exactCast<VaryingValue>(parameter);
        if (varying == nullptr) {
            continue;
        }
        std::optional<std::string> name = parameterDefinitionNameOf(walker, *varying);
        if (name && (contains(*name, "Level") || contains(*name, "Amplitude"))) {
            return varying;
        }
    }
    return nullptr;
}

// Case-sensitive substring tests, where the first hit wins: "PowerInterp" gives "power", and a
// name holding both Linear and Power gives "linear". A missing definition, a missing name and an
// unknown name all fall back to "linear", so only interpolationRawName shows whether that was
// stored or assumed.
std::string interpolationKindName(VaryingValue& value) {
    InterpolationDef* definition = value.interpolation();
    std::optional<std::string> name = definition != nullptr ? definition->name() : std::nullopt;
    if (!name) {
        return "linear";
    }
    if (contains(*name, "Linear")) return "linear";
    if (contains(*name, "Log")) return "log";
    if (contains(*name, "Const")) return "constant";
    if (contains(*name, "Power")) return "power";
    if (contains(*name, "BSpline")) return "bspline";
    if (contains(*name, "B-Spline")) return "bspline";
    return "linear";
}

std::optional<std::string> interpolationRawName(VaryingValue& value) {
    InterpolationDef* definition = value.interpolation();
    std::optional<std::string> name = definition != nullptr ? definition->name() : std::nullopt;
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return name;
}

// Each stored point gives one entry, in the order of pointList and without sorting. A point with
// an unusable time or value stays in the list with 0 in that place, so the entry count matches the
// stored points.
DictValue controlPointDictionaries(VaryingValue& value) {
    DictValue points = DictValue::list();
    for (ControlPoint* point : value.pointList()) {
        std::optional<double> time;
        // A zero denominator leaves the time unset, which is written as 0; 1/3 is written as
        // 0.333333333.
        if (std::optional<AAFRational> stored = point->rationalProperty(0x1A03); stored && stored->denominator != 0) {
            time = static_cast<double>(stored->numerator) / static_cast<double>(stored->denominator);
        }
        const std::optional<AAFValue> pointValue = point->value();
        DictValue entry = DictValue::map();
        entry.appendEntry("time_norm"_key, roundedOrZero(time));
        entry.appendEntry("value"_key, roundedOrZero(doubleValue(pointValue)));
        entry.appendEntry("value_rational"_key, rationalFormOf(pointValue));
        const auto properties = point->pointProperties();
        if (!properties.empty()) {
            const auto inPos = pointPropertyNumber("PP_IN_TANGENT_POS_U", properties);
            const auto inVal = pointPropertyNumber("PP_IN_TANGENT_VAL_U", properties);
            // One half is enough for a tangent record, and the other half is then written as 0.
            // With neither, the key is left out.
            if (inPos || inVal) {
                entry.appendEntry("in_tangent"_key, tangentRecord(roundedOrZero(inPos), roundedOrZero(inVal)));
            }
            const auto outPos = pointPropertyNumber("PP_OUT_TANGENT_POS_U", properties);
            const auto outVal = pointPropertyNumber("PP_OUT_TANGENT_VAL_U", properties);
            if (outPos || outVal) {
                entry.appendEntry("out_tangent"_key, tangentRecord(roundedOrZero(outPos), roundedOrZero(outVal)));
            }
        }
        points.append(std::move(entry));
    }
    return points;
}

DictValue gainCurvePoints(Walker& walker, OperationGroup& group) {
    VaryingValue* level = levelParameter(walker, group);
    return level != nullptr ? controlPointDictionaries(*level) : DictValue::list();
}

// Looks the level parameter up once, so that interpolation, raw name and points describe the same
// curve. Without a level parameter the record still says present, with "linear" and no points.
DictValue fadeEnvelopeDictionary(Walker& walker, OperationGroup& group, const std::string& kind) {
    VaryingValue* level = levelParameter(walker, group);
    DictValue out = DictValue::map();
    out["present"_key] = true;
    out["kind"_key] = kind;
    out["duration_edit_units"_key] = group.length();
    out["raw_flags"_key] = 0;
    out["curve_type"_key] = "single_curve";
    out["interpolation"_key] = level != nullptr ? interpolationKindName(*level) : std::string("linear");
    std::optional<std::string> rawName = level != nullptr ? interpolationRawName(*level) : std::nullopt;
    out["interpolation_raw_name"_key] = rawName ? DictValue(*rawName) : DictValue(nullptr);
    out["points"_key] = level != nullptr ? controlPointDictionaries(*level) : DictValue::list();
    return out;
}

// Compares the two ends of the curve: 0 to 1 is a fade in, 1 to 0 a fade out, and 0.5 to 1
// neither. Points in between aren't looked at, and a single point can't be near 0 and near 1 at
// once, so it gives none.
std::optional<std::string> dissolveFadeDirection(Walker& walker, OperationGroup& group) {
    Parameter* chosen = nullptr;
    for (Parameter* parameter : group.parameters()) {
        std::optional<std::string> name = parameterDefinitionNameOf(walker, *parameter);
        // The class isn't tested until after the loop: unlike in levelParameter, a constant Level
        // parameter found first ends the search and leaves the direction undecided.
        if (name && (contains(*name, "Level") || contains(*name, "Amplitude"))) {
            chosen = parameter;
            break;
        }
    }
    auto* varying = exactCast<VaryingValue>(chosen);
    if (varying == nullptr) {
        return std::nullopt;
    }
    const std::vector<ControlPoint*> points = varying->pointList();
    if (points.empty()) {
        return std::nullopt;
    }
    const std::optional<double> first = doubleValue(points.front()->value());
    const std::optional<double> last = doubleValue(points.back()->value());
    if (!first || !last) {
        return std::nullopt;
    }
    if (*first <= 1e-9 && *last >= 0.999999999) {
        return "fade_in";
    }
    if (*first >= 0.999999999 && *last <= 1e-9) {
        return "fade_out";
    }
    return std::nullopt;
}

// At most one side of the pair is filled. A dissolve whose direction can't be read, an unknown
// name and a missing name all give two neutral records.
std::pair<DictValue, DictValue> fadesOfOperationGroup(Walker& walker, OperationGroup& group) {
    const std::optional<std::string>& name = walker.operationName(group);
    if (!name || name->empty()) {
        return {walker.neutralEnvelope(), walker.neutralEnvelope()};
    }
    if (contains(*name, "Audio Fade In")) {
        return {fadeEnvelopeDictionary(walker, group, "fade_in"), walker.neutralEnvelope()};
    }
    if (contains(*name, "Audio Fade Out")) {
        return {walker.neutralEnvelope(), fadeEnvelopeDictionary(walker, group, "fade_out")};
    }
    if (contains(*name, "Mono Audio Dissolve")) {
        std::optional<std::string> direction = dissolveFadeDirection(walker, group);
        if (direction == "fade_in") {
            return {fadeEnvelopeDictionary(walker, group, "fade_in"), walker.neutralEnvelope()};
        }
        if (direction == "fade_out") {
            return {walker.neutralEnvelope(), fadeEnvelopeDictionary(walker, group, "fade_out")};
        }
    }
    return {walker.neutralEnvelope(), walker.neutralEnvelope()};
}

// The two known AUIDs are tested first because they settle the role without the name table. By
// name, Amplitude may stand anywhere in the text but the Gain forms must match whole: "Clip
// Amplitude" gives clipGain, "Gain Left" gives none.
GainParameterRole gainParameterRole(Walker& walker, Parameter& parameter) {
    std::optional<AUID> definition = parameter.auidProperty(0x4C01);
    if (!definition) {
        return GainParameterRole::none;
    }
    if (*definition == clipGainParameterAUID()) {
        return GainParameterRole::clipGain;
    }
    if (*definition == volumeAutomationParameterAUID()) {
        return GainParameterRole::volumeAutomation;
    }
    std::optional<std::string> name = walker.parameterDefinitionName(*definition);
    if (!name) {
        return GainParameterRole::none;
    }
    if (*name == "AvidControlClipRatio") {
        return GainParameterRole::volumeAutomation;
    }
    if (contains(*name, "Amplitude") || *name == "Gain" || *name == "AudioGain" || *name == "Audio Gain") {
        return GainParameterRole::clipGain;
    }
    return GainParameterRole::none;
}

// Role and class are separate: the role decides whether a parameter counts and what text goes into
// the record, while the class picks which record it fills. A constant with the volume automation
// role therefore lands in the static record.
std::pair<DictValue, DictValue> gainOfOperationGroup(Walker& walker, OperationGroup& group) {
    DictValue staticGain = walker.neutralEnvelope();
    DictValue automation = walker.neutralEnvelope();
    for (Parameter* parameter : group.parameters()) {
        const GainParameterRole role = gainParameterRole(walker, *parameter);
        if (role == GainParameterRole::none) {
            continue;
        }
        const char* roleText = role == GainParameterRole::volumeAutomation ? "volume_automation" : "clip_gain";
        if (parameter->classKind() == AAFClassKind::constantValue) {
            // Keeps the first constant; assigning staticGain below is what makes this test true
            // for later ones.
            if (isPresent(staticGain)) {
                continue;
            }
            const std::optional<AAFValue> value = parameter->unwrappedValueProperty(0x4D01);
            DictValue gain = DictValue::map(8);
            gain.appendEntry("present"_key, true);
            gain.appendEntry("kind"_key, "constant");
            gain.appendEntry("role"_key, roleText);
            gain.appendEntry("raw_flags"_key, 0);
            gain.appendEntry("interpolation"_key, "none");
            // Null rather than 0 for an unreadable value, so it isn't mistaken for a stored gain
            // of zero; present stays true.
            gain.appendEntry("constant_value"_key, roundedOrNull(doubleValue(value)));
            gain.appendEntry("constant_value_rational"_key, rationalFormOf(value));
            gain.appendEntry("points"_key, DictValue::list());
            staticGain = std::move(gain);
        } else if (auto* varying = exactCast<VaryingValue>(parameter)) {
            if (isPresent(automation)) {
                continue;
            }
            DictValue gain = DictValue::map(9);
            gain.appendEntry("present"_key, true);
            gain.appendEntry("kind"_key, "variable");
            gain.appendEntry("role"_key, roleText);
            gain.appendEntry("raw_flags"_key, 0);
            gain.appendEntry("interpolation"_key, interpolationKindName(*varying));
            std::optional<std::string> rawName = interpolationRawName(*varying);
            gain.appendEntry("interpolation_raw_name"_key, rawName ? DictValue(*rawName) : DictValue(nullptr));
            // Kept as null so that both kinds of gain record carry these keys.
            gain.appendEntry("constant_value"_key, nullptr);
            gain.appendEntry("constant_value_rational"_key, nullptr);
            gain.appendEntry("points"_key, controlPointDictionaries(*varying));
            automation = std::move(gain);
        }
    }
    return {std::move(staticGain), std::move(automation)};
}

} // namespace keelson
