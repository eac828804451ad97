#pragma once

#include "Keelson/parse/DictDecoder.h"
#include "tests/support/DictionaryJson.h"

namespace testsupport {

namespace detail {
struct JsonDictionaryHolder {
    keelson::DocumentDictionary dictionary;
};
} // namespace detail

// A decoder over a dictionary made from a JSON literal, which it owns; readers
// it hands out live as long as it does.
class JsonDecoder : private detail::JsonDictionaryHolder, public keelson::DictDecoder {
public:
    explicit JsonDecoder(const Json& json)
        : detail::JsonDictionaryHolder{toDictionary(json)}, keelson::DictDecoder(dictionary.root()) {}
};

} // namespace testsupport
