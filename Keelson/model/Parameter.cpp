/*
 * Reads effect parameters that vary over time, their control points, and the tagged values
 * attached to them. Most properties have fixed pids, but a control point's extra properties sit
 * under a pid that each file assigns, so it is first looked up by name in the document's
 * meta-dictionary. The elements found there are then reduced to name and value pairs.
 */
#include "Keelson/model/Parameter.h"

#include <cstdint>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/DefinitionObject.h"

namespace keelson {

namespace {

// The pid the file's meta-dictionary gives the extension property of that
// name; looked up at every call, since the dictionary can be absent.
std::optional<std::uint16_t> metaDictionaryPid(const AAFDocument& document, std::string_view name) {
    const std::optional<MetaDictionaryData>& meta = document.metaDictionary();
    if (!meta) {
        return std::nullopt;
    }
    // Searches every class's definitions, not just ControlPoint's, and the first matching name
    // wins.
    for (const auto& [classAUID, definitions] : meta->propertyDefsByClass) {
        for (const auto& definition : definitions) {
            if (definition.name == name) {
                return definition.pid;
            }
        }
    }
    return std::nullopt;
}

} // namespace

InterpolationDef* VaryingValue::interpolation() { return aafCast<InterpolationDef>(weakReference(0x4E01)); }

std::vector<ControlPoint*> VaryingValue::pointList() { return objects<ControlPoint>(0x4E02); }

std::optional<AAFValue> ControlPoint::value() { return unwrappedValueProperty(0x1A02); }

std::vector<std::pair<std::string, AAFValue>> ControlPoint::pointProperties() {
    std::vector<std::pair<std::string, AAFValue>> out;
    const std::optional<std::uint16_t> pid = metaDictionaryPid(document(), "ControlPointPointProperties");
    if (!pid) {
        return out;
    }
    // Stored order is kept and repeated names are not merged, so the result can hold the same name
    // twice.
    for (AAFObject* element : strongReferences(*pid)) {
        std::optional<std::string> name;
        std::optional<AAFValue> value;
        if (auto* tagged = aafCast<TaggedValue>(element)) {
            name = tagged->name();
            if (!name) {
                continue;
            }
            value = tagged->value();
        } else if (element->isA(AAFClassKind::constantValue)) {
            // A constant value carries no name of its own, only its definition's AUID, so the name
            // comes from the document; without either, the element is skipped.
            const std::optional<AUID> definition = element->auidProperty(0x4C01);
            if (!definition) {
                continue;
            }
            name = document().parameterDefinitionName(*definition);
            if (!name) {
                continue;
            }
            value = element->unwrappedValueProperty(0x4D01);
        } else {
            continue;
        }
        // Both branches have already skipped nameless elements, so the name is set here and only
        // the value needs testing.
        if (value) {
            out.emplace_back(std::move(*name), std::move(*value));
        }
    }
    return out;
}

std::optional<std::string> TaggedValue::name() { return stringProperty(0x5001); }

// Removes one indirect level, so callers get the inner value and not its wrapper.
std::optional<AAFValue> TaggedValue::value() { return unwrappedValueProperty(0x5003); }

} // namespace keelson
