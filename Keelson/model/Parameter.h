#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/AAFValue.h"

namespace keelson {

class InterpolationDef;
class ControlPoint;

class Parameter : public AAFObject {
    KEELSON_AAF_CLASS(Parameter, AAFObject, parameter)
};

// 0x4C01 names its ParameterDef, 0x4D01 holds its value (read by the walker).
class ConstantValue : public Parameter {
    KEELSON_AAF_CLASS(ConstantValue, Parameter, constantValue)
};

class VaryingValue : public Parameter {
    KEELSON_AAF_CLASS(VaryingValue, Parameter, varyingValue)

    InterpolationDef* interpolation();                // 0x4E01, weak
    std::vector<ControlPoint*> pointList();           // 0x4E02
};

class ControlPoint : public AAFObject {
    KEELSON_AAF_CLASS(ControlPoint, AAFObject, controlPoint)

    std::optional<AAFValue> value();                  // 0x1A02, one indirect level removed
    // (name, value) of the tagged and constant values under the file's own
    // "ControlPointPointProperties" property; empty without a meta-dictionary.
    std::vector<std::pair<std::string, AAFValue>> pointProperties();
};

class TaggedValue : public AAFObject {
    KEELSON_AAF_CLASS(TaggedValue, AAFObject, taggedValue)

    std::optional<std::string> name();                // 0x5001
    std::optional<AAFValue> value();                  // 0x5003, one indirect level removed
};

} // namespace keelson
