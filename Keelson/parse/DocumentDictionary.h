#pragma once

#include <nlohmann/json.hpp>

namespace keelson {

// The tree the composition walker builds for one parse and the decoder reads:
// maps with text keys (insertion order kept), lists, texts, booleans, signed
// and unsigned integers, floating numbers and null, each kept apart.
using DocumentDictionary = nlohmann::ordered_json;

} // namespace keelson
