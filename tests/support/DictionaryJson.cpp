/*
 * Converts between JSON and dictionary values by walking the tree recursively, one case per kind,
 * so that signed, unsigned and floating numbers, Booleans and nulls come out as the kind they went
 * in.
 */
#include "tests/support/DictionaryJson.h"

#include <string>

namespace testsupport {

using keelson::DictKey;
using keelson::DictKind;
using keelson::DictValue;

DictValue toDictValue(const Json& json) {
    switch (json.type()) {
    case Json::value_t::null: return DictValue();
    case Json::value_t::boolean: return DictValue(json.get<bool>());
    case Json::value_t::number_integer: return DictValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: return DictValue(json.get<std::uint64_t>());
    case Json::value_t::number_float: return DictValue(json.get<double>());
    case Json::value_t::string: return DictValue(json.get_ref<const std::string&>());
    case Json::value_t::array: {
        DictValue list = DictValue::list(json.size());
        for (const Json& element : json) list.append(toDictValue(element));
        return list;
    }
    case Json::value_t::object: {
        DictValue map = DictValue::map(json.size());
        for (const auto& [key, element] : json.items()) map[DictKey::fromText(key)] = toDictValue(element);
        return map;
    }
    // Binary and discarded JSON values have no dictionary kind here and become null.
    default: return DictValue();
    }
}

keelson::DocumentDictionary toDictionary(const Json& json) {
    keelson::DocumentDictionary out;
    // The scope opens before the conversion so that the values are made in the arena of the
    // dictionary that will hold them. Declared after out, it also closes before out is destroyed.
    const keelson::DictionaryArena::Scope scope(&out.arena());
    out.root() = toDictValue(json);
    return out;
}

Json toJson(const DictValue& value) {
    switch (value.kind()) {
    case DictKind::null: return nullptr;
    case DictKind::boolean: return value.asBool();
    case DictKind::integer: return value.asInt();
    case DictKind::unsignedInteger: return value.asUnsigned();
    case DictKind::floating: return value.asDouble();
    case DictKind::text: return std::string(value.asText());
    case DictKind::list: {
        Json list = Json::array();
        for (const DictValue& element : value) list.push_back(toJson(element));
        return list;
    }
    case DictKind::map: {
        Json map = Json::object();
        // The key text is copied into a string of its own, so the JSON does not refer back to the
        // dictionary.
        for (const DictValue::Entry& entry : value.entries()) map[std::string(entry.key().text())] = toJson(entry.value);
        return map;
    }
    }
    // Reached only for a kind outside the cases above.
    return nullptr;
}

} // namespace testsupport
