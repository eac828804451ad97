#pragma once

#include <nlohmann/json.hpp>

#include "Keelson/model/DocumentDictionary.h"

namespace testsupport {

// Tests write dictionaries as JSON literals and compare walker output with
// .truth.json files; these convert both ways, keeping integers, unsigned
// integers, floating numbers and Booleans apart and map order as written.
using Json = nlohmann::ordered_json;

// A dictionary of its own (the whole JSON value as its root).
keelson::DocumentDictionary toDictionary(const Json& json);
// The value made in the current arena.
keelson::DictValue toDictValue(const Json& json);
Json toJson(const keelson::DictValue& value);
inline Json toJson(const keelson::DocumentDictionary& dictionary) { return toJson(dictionary.root()); }

// `json` after `edit` has worked on it as a dictionary value (for walker
// steps that change a dictionary in place).
template <typename Edit>
Json edited(const Json& json, Edit&& edit) {
    keelson::DictValue value = toDictValue(json);
    edit(value);
    return toJson(value);
}

} // namespace testsupport

namespace keelson {

// Lets a test hold walker output as JSON: `Json tracks = walker.walkAudioTracks(...)`.
inline void to_json(testsupport::Json& json, const DictValue& value) { json = testsupport::toJson(value); }
inline void to_json(testsupport::Json& json, const DocumentDictionary& dictionary) {
    json = testsupport::toJson(dictionary.root());
}

} // namespace keelson
