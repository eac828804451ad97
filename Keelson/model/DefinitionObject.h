/*
 * Declares the definition classes that other objects refer to, such as a component's data
 * definition or an operation group's operation. The name getters live in the shared base, and the
 * derived classes add no members of their own beyond the class macro, serving to tell the kinds
 * apart when a reference is cast.
 */
#pragma once

#include <optional>
#include <string>

#include "Keelson/model/AAFObject.h"

namespace keelson {

class DefinitionObject : public AAFObject {
    KEELSON_AAF_CLASS(DefinitionObject, AAFObject, definitionObject)

    std::optional<std::string> name();                // 0x1B02
    // The name without one leading "DataDef_" (tested first) or "ContainerDef_".
    std::optional<std::string> bareName();
};

// The type Component::dataDefinition casts its weak reference to.
class DataDef : public DefinitionObject {
    KEELSON_AAF_CLASS(DataDef, DefinitionObject, dataDef)
};

// The type OperationGroup::operation casts to.
class OperationDef : public DefinitionObject {
    KEELSON_AAF_CLASS(OperationDef, DefinitionObject, operationDef)
};

class ParameterDef : public DefinitionObject {
    KEELSON_AAF_CLASS(ParameterDef, DefinitionObject, parameterDef)
};

class PluginDef : public DefinitionObject {
    KEELSON_AAF_CLASS(PluginDef, DefinitionObject, pluginDef)
};

class CodecDef : public DefinitionObject {
    KEELSON_AAF_CLASS(CodecDef, DefinitionObject, codecDef)
};

class ContainerDef : public DefinitionObject {
    KEELSON_AAF_CLASS(ContainerDef, DefinitionObject, containerDef)
};

class InterpolationDef : public DefinitionObject {
    KEELSON_AAF_CLASS(InterpolationDef, DefinitionObject, interpolationDef)
};

class TaggedValueDef : public DefinitionObject {
    KEELSON_AAF_CLASS(TaggedValueDef, DefinitionObject, taggedValueDef)
};

} // namespace keelson
