#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MetaDictionaryData.h"

#include <string>
#include <vector>

namespace keelson {

class PropertyDecodeContext;

// Reads "/MetaDictionary-1" once per document: keeps the definitions and
// teaches the catalog the typedef of every pid it does not know yet. Lenient:
// an unreadable definition is a diagnostic, not a failure.
namespace MetaDictionary {

struct ParsedClassDef {
    AUID auid;
    MetaDictionaryData::ClassDef classDef;
    std::vector<MetaDictionaryData::PropertyDef> properties;
};

// Sets the document's meta-dictionary and extends its catalog. Without the
// storage nothing happens; throws only when the meta-dictionary's own
// "properties" stream cannot be read (nothing is changed then).
void load(PropertyDecodeContext& document);

// Each throws the stream's error, or AAFPropertyError unsupportedStreamPath
// with the definition's path when a required property is missing.
[[nodiscard]] MetaDictionaryData::TypeDefMetadata readTypeDefinition(const std::string& path, PropertyDecodeContext& document);
[[nodiscard]] ParsedClassDef readClassDefinition(const std::string& path, PropertyDecodeContext& document);
[[nodiscard]] MetaDictionaryData::PropertyDef readPropertyDefinition(const std::string& path, PropertyDecodeContext& document);

} // namespace MetaDictionary

} // namespace keelson
