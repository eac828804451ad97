#pragma once

#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace keelson {

// One coded diagnostic. `layer` is derived from `code` by the sink; `detail`
// values are texts (numbers in decimal).
struct AAFParsedDiagnostic {
    std::string code;
    std::string layer;
    std::string at;
    std::string message;
    std::map<std::string, std::string> detail;

    bool operator==(const AAFParsedDiagnostic&) const = default;
};

// JSON form with the keys "code", "layer", "at", "message", "detail"; decoding
// requires all five and throws nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const AAFParsedDiagnostic& diagnostic);
void from_json(const nlohmann::json& json, AAFParsedDiagnostic& diagnostic);

} // namespace keelson

template <>
struct std::hash<keelson::AAFParsedDiagnostic> {
    std::size_t operator()(const keelson::AAFParsedDiagnostic& d) const noexcept;
};
