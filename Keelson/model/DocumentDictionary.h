#pragma once

#include <nlohmann/json.hpp>

namespace keelson {

// The walker's output tree: string-keyed maps that keep insertion order, lists,
// text, int64, double, Bool and null (null differs from an absent key).
using DocumentDictionary = nlohmann::ordered_json;

} // namespace keelson
