#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Keelson/model/DictionaryArena.h"

namespace keelson {

// The walker's output tree: string-keyed maps that keep insertion order, lists,
// text, int64, double, Bool and null (null differs from an absent key). Its
// maps, lists and text cells live in the parse's DictionaryArena when one is
// current; texts stay plain strings, so any std::string names a key.
using DocumentDictionary = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                                std::uint64_t, double, DictionaryAllocator>;

} // namespace keelson
