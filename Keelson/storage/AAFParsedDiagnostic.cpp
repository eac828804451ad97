/*
 * Converts a diagnostic to and from JSON and hashes it, with all five fields taking part each
 * time.
 */
#include "Keelson/storage/AAFParsedDiagnostic.h"

#include <functional>

namespace keelson {

void to_json(nlohmann::json& json, const AAFParsedDiagnostic& d) {
    json = nlohmann::json{{"code", d.code}, {"layer", d.layer}, {"at", d.at}, {"message", d.message},
                          {"detail", d.detail}};
}

void from_json(const nlohmann::json& json, AAFParsedDiagnostic& d) {
    // Fields are filled in turn, so a throw at a later key leaves the earlier ones already
    // overwritten.
    json.at("code").get_to(d.code);
    json.at("layer").get_to(d.layer);
    json.at("at").get_to(d.at);
    json.at("message").get_to(d.message);
    json.at("detail").get_to(d.detail);
}

} // namespace keelson

std::size_t std::hash<keelson::AAFParsedDiagnostic>::operator()(const keelson::AAFParsedDiagnostic& d) const noexcept {
    std::size_t h = 0;
    auto mix = [&h](const std::string& s) {
        h ^= std::hash<std::string>{}(s) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    };
    mix(d.code);
    mix(d.layer);
    mix(d.at);
    mix(d.message);
    // The map iterates in key order, so equal details feed the hash in the same sequence however
    // they were inserted.
    for (const auto& [key, value] : d.detail) {
        mix(key);
        mix(value);
    }
    return h;
}
