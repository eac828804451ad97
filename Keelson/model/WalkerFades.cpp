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
DocumentDictionary roundedOrNull(std::optional<double> value) {
    std::optional<double> rounded = roundToSignificantDigits(value);
    return rounded ? DocumentDictionary(*rounded) : DocumentDictionary(nullptr);
}

// Rounded, with 0 for missing or non-finite values.
double roundedOrZero(std::optional<double> value) { return roundToSignificantDigits(value).value_or(0.0); }

// A rational as stored, or an int32/int64 as its low 32 bits over 1.
DocumentDictionary rationalFormOf(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    if (const auto* r = value->get<AAFValue::Rational>()) {
        return *rationalDictionary(AAFRational{r->numerator, r->denominator});
    }
    std::optional<std::int64_t> whole;
    if (const auto* v = value->get<AAFValue::Int32>()) whole = v->value;
    if (const auto* v = value->get<AAFValue::Int64>()) whole = v->value;
    if (whole) {
        const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole)));
        return *rationalDictionary(AAFRational{low, 1});
    }
    return nullptr;
}

std::optional<std::string> operationName(OperationGroup& group) {
    OperationDef* definition = group.operation();
    return definition != nullptr ? definition->name() : std::nullopt;
}

bool isPresent(const DocumentDictionary& record) {
    if (!record.is_object()) {
        return false;
    }
    auto found = record.find("present");
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

DocumentDictionary neutralEnvelopeRecord() {
    // Every clip carries several; copying a prototype skips the key lookups.
    static const DocumentDictionary prototype = [] {
        // Lives past every parse, so never in a parse's arena.
        const DictionaryArena::Scope heap(nullptr);
        DocumentDictionary out = objectWithCapacity(2);
        out["present"] = false;
        out["kind"] = "none";
        return out;
    }();
    return prototype;
}

std::optional<double> doubleValue(const std::optional<AAFValue>& value) {
    if (!value) {
        return std::nullopt;
    }
    using V = AAFValue;
    if (const auto* v = value->get<V::UInt8>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::UInt16>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::UInt32>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::UInt64>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Int16>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Int32>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Int64>()) return static_cast<double>(v->value);
    if (const auto* v = value->get<V::Rational>()) {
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

DocumentDictionary controlPointDictionaries(VaryingValue& value) {
    DocumentDictionary points = DocumentDictionary::array();
    for (ControlPoint* point : value.pointList()) {
        std::optional<double> time;
        if (std::optional<AAFRational> stored = point->rationalProperty(0x1A03); stored && stored->denominator != 0) {
            time = static_cast<double>(stored->numerator) / static_cast<double>(stored->denominator);
        }
        const std::optional<AAFValue> pointValue = point->value();
        DocumentDictionary entry = DocumentDictionary::object();
        entry["time_norm"] = roundedOrZero(time);
        entry["value"] = roundedOrZero(doubleValue(pointValue));
        entry["value_rational"] = rationalFormOf(pointValue);
        const auto properties = point->pointProperties();
        if (!properties.empty()) {
            const auto inPos = pointPropertyNumber("PP_IN_TANGENT_POS_U", properties);
            const auto inVal = pointPropertyNumber("PP_IN_TANGENT_VAL_U", properties);
            if (inPos || inVal) {
                entry["in_tangent"] = {{"pos", roundedOrZero(inPos)}, {"val", roundedOrZero(inVal)}};
            }
            const auto outPos = pointPropertyNumber("PP_OUT_TANGENT_POS_U", properties);
            const auto outVal = pointPropertyNumber("PP_OUT_TANGENT_VAL_U", properties);
            if (outPos || outVal) {
                entry["out_tangent"] = {{"pos", roundedOrZero(outPos)}, {"val", roundedOrZero(outVal)}};
            }
        }
        points.push_back(std::move(entry));
    }
    return points;
}

DocumentDictionary gainCurvePoints(Walker& walker, OperationGroup& group) {
    VaryingValue* level = levelParameter(walker, group);
    return level != nullptr ? controlPointDictionaries(*level) : DocumentDictionary::array();
}

DocumentDictionary fadeEnvelopeDictionary(Walker& walker, OperationGroup& group, const std::string& kind) {
    VaryingValue* level = levelParameter(walker, group);
    DocumentDictionary out = DocumentDictionary::object();
    out["present"] = true;
    out["kind"] = kind;
    out["duration_edit_units"] = group.length();
    out["raw_flags"] = 0;
    out["curve_type"] = "single_curve";
    out["interpolation"] = level != nullptr ? interpolationKindName(*level) : std::string("linear");
    std::optional<std::string> rawName = level != nullptr ? interpolationRawName(*level) : std::nullopt;
    out["interpolation_raw_name"] = rawName ? DocumentDictionary(*rawName) : DocumentDictionary(nullptr);
    out["points"] = level != nullptr ? controlPointDictionaries(*level) : DocumentDictionary::array();
    return out;
}

std::optional<std::string> dissolveFadeDirection(Walker& walker, OperationGroup& group) {
    Parameter* chosen = nullptr;
    for (Parameter* parameter : group.parameters()) {
        std::optional<std::string> name = parameterDefinitionNameOf(walker, *parameter);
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

std::pair<DocumentDictionary, DocumentDictionary> fadesOfOperationGroup(Walker& walker, OperationGroup& group) {
    std::optional<std::string> name = operationName(group);
    if (!name || name->empty()) {
        return {neutralEnvelopeRecord(), neutralEnvelopeRecord()};
    }
    if (contains(*name, "Audio Fade In")) {
        return {fadeEnvelopeDictionary(walker, group, "fade_in"), neutralEnvelopeRecord()};
    }
    if (contains(*name, "Audio Fade Out")) {
        return {neutralEnvelopeRecord(), fadeEnvelopeDictionary(walker, group, "fade_out")};
    }
    if (contains(*name, "Mono Audio Dissolve")) {
        std::optional<std::string> direction = dissolveFadeDirection(walker, group);
        if (direction == "fade_in") {
            return {fadeEnvelopeDictionary(walker, group, "fade_in"), neutralEnvelopeRecord()};
        }
        if (direction == "fade_out") {
            return {neutralEnvelopeRecord(), fadeEnvelopeDictionary(walker, group, "fade_out")};
        }
    }
    return {neutralEnvelopeRecord(), neutralEnvelopeRecord()};
}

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

std::pair<DocumentDictionary, DocumentDictionary> gainOfOperationGroup(Walker& walker, OperationGroup& group) {
    DocumentDictionary staticGain = neutralEnvelopeRecord();
    DocumentDictionary automation = neutralEnvelopeRecord();
    for (Parameter* parameter : group.parameters()) {
        const GainParameterRole role = gainParameterRole(walker, *parameter);
        if (role == GainParameterRole::none) {
            continue;
        }
        const char* roleText = role == GainParameterRole::volumeAutomation ? "volume_automation" : "clip_gain";
        if (parameter->classKind() == AAFClassKind::constantValue) {
            if (isPresent(staticGain)) {
                continue;
            }
            const std::optional<AAFValue> value = parameter->unwrappedValueProperty(0x4D01);
            DocumentDictionary gain = DocumentDictionary::object();
            gain["present"] = true;
            gain["kind"] = "constant";
            gain["role"] = roleText;
            gain["raw_flags"] = 0;
            gain["interpolation"] = "none";
            gain["constant_value"] = roundedOrNull(doubleValue(value));
            gain["constant_value_rational"] = rationalFormOf(value);
            gain["points"] = DocumentDictionary::array();
            staticGain = std::move(gain);
        } else if (auto* varying = exactCast<VaryingValue>(parameter)) {
            if (isPresent(automation)) {
                continue;
            }
            DocumentDictionary gain = DocumentDictionary::object();
            gain["present"] = true;
            gain["kind"] = "variable";
            gain["role"] = roleText;
            gain["raw_flags"] = 0;
            gain["interpolation"] = interpolationKindName(*varying);
            std::optional<std::string> rawName = interpolationRawName(*varying);
            gain["interpolation_raw_name"] = rawName ? DocumentDictionary(*rawName) : DocumentDictionary(nullptr);
            gain["constant_value"] = nullptr;
            gain["constant_value_rational"] = nullptr;
            gain["points"] = controlPointDictionaries(*varying);
            automation = std::move(gain);
        }
    }
    return {std::move(staticGain), std::move(automation)};
}

} // namespace keelson
