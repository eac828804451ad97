#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/storage/AAFValue.h"

namespace keelson {

class OperationGroup;
class Parameter;
class VaryingValue;
class Walker;

// Fade and gain records of operation groups. Values are passed on as stored
// (amplitude multipliers, normalised times), rounded to nine significant
// digits. Nothing here throws; missing data gives the neutral record, null, 0
// or an empty list. Parse task only.

enum class GainParameterRole { clipGain, volumeAutomation, none };

// {"present": false, "kind": "none"}: no fade, no gain.
DictValue neutralEnvelopeRecord();

// Unsigned cases as unsigned, signed as signed, a rational as num/den (none for
// den 0); every other case (Bool included) and no value give none.
std::optional<double> doubleValue(const std::optional<AAFValue>& value);
// The doubleValue of the first pair with exactly that name.
std::optional<double> pointPropertyNumber(std::string_view name,
                                          const std::vector<std::pair<std::string, AAFValue>>& properties);

// The name of the parameter's definition (pid 0x4C01) through the walker's table.
std::optional<std::string> parameterDefinitionNameOf(Walker& walker, Parameter& parameter);
// The first VaryingValue parameter whose definition name holds "Level" or "Amplitude".
VaryingValue* levelParameter(Walker& walker, OperationGroup& group);

// (fade in, fade out) of the group's operation name.
std::pair<DictValue, DictValue> fadesOfOperationGroup(Walker& walker, OperationGroup& group);
DictValue fadeEnvelopeDictionary(Walker& walker, OperationGroup& group, const std::string& kind);
// "fade_in", "fade_out" or none, from the level curve's first and last values.
std::optional<std::string> dissolveFadeDirection(Walker& walker, OperationGroup& group);
// Point dictionaries of the level parameter (a list, empty without one).
DictValue gainCurvePoints(Walker& walker, OperationGroup& group);
// (static gain, gain automation); the first constant and first varying gain win.
std::pair<DictValue, DictValue> gainOfOperationGroup(Walker& walker, OperationGroup& group);
GainParameterRole gainParameterRole(Walker& walker, Parameter& parameter);
std::string interpolationKindName(VaryingValue& value);
// Non-empty InterpolationDef name, else none.
std::optional<std::string> interpolationRawName(VaryingValue& value);
DictValue controlPointDictionaries(VaryingValue& value);

} // namespace keelson
