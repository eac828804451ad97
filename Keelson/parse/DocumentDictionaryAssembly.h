#pragma once

#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/storage/CFBStream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace keelson {

class AAFDocument;
class EssenceData;

// Essence index (the `index` of a parsed essence) to the embedded essence data
// object that holds its bytes. The objects belong to the document and must not
// outlive it.
using EssenceDataIndex = std::unordered_map<std::int64_t, EssenceData*>;

// Walks the opened document into the document dictionary: the document-level
// keys, then the walker's steps in their fixed order. Never throws for a
// defect of the file: problems become walker errors, diagnostics in the
// document's sink, or "parse_status" "error" when no composition is found.
// Leaves the document's selected composition set and its walk flag off.
// The dictionary's values live in its own arena (blocks recycled from earlier
// parses). The parse task only.
DocumentDictionary buildDocumentDictionary(AAFDocument& document);

// Connects the dictionary's embedded essences with the file's EssenceData
// objects by canonical source-mob hex; essences it cannot connect are left out.
EssenceDataIndex buildEssenceDataIndex(const DictValue& dictionary, AAFDocument& document);
EssenceDataIndex buildEssenceDataIndex(const DocumentDictionary& dictionary, AAFDocument& document);

// The stream named by the object's data-stream property (0x2702), or none
// when the property, the entry or a stream entry is missing.
std::optional<CFBStream> openEssenceDataStream(EssenceData& essenceData, AAFDocument& document);

// "/" + name under the root (or an empty path), else path + "/" + name.
std::string joinStoragePath(std::string_view storagePath, std::string_view name);

// Milliseconds with microsecond resolution: seconds x 1e6 rounded half away
// from zero, divided by 1000.
double roundedDurationMilliseconds(double elapsedSeconds);

} // namespace keelson
