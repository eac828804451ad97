#include "Keelson/parse/AAFInspectionOutcome.h"

#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"

namespace keelson {

bool isReasonDiagnostic(const AAFParsedDiagnostic& diagnostic, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes) {
        if (!diagnostic.code.starts_with(prefix)) continue;
        if (diagnostic.code == "property.index_unreadable") {
            const auto pid = diagnostic.detail.find("pid");
            return pid != diagnostic.detail.end() && pid->second == "0x1901";
        }
        return true;
    }
    return false;
}

AAFRecoveredFacts makeRecoveredFacts(const DocumentDictionary& dictionary,
                                     const std::vector<AAFParsedDiagnostic>& diagnostics) {
    AAFRecoveredFacts facts;
    const bool isMap = dictionary.is_object();

    if (isMap) {
        if (const auto header = dictionary.find("header"); header != dictionary.end() && !header->is_null()) {
            try {
                facts.header = DictDecoder(*header).decode<AAFParsedHeaderInfo>();
            } catch (const DictionaryDecodingError&) {
                facts.header = std::nullopt;
            }
        }
    }

    const AAFParsedDiagnostic* reason = nullptr;
    for (const auto& diagnostic : diagnostics) {
        if (isReasonDiagnostic(diagnostic, reasonCodePrefixes())) {
            reason = &diagnostic;
            break;
        }
    }
    if (reason == nullptr) {
        for (const auto& diagnostic : diagnostics) {
            if (diagnostic.code == "sequence.none_found") {
                reason = &diagnostic;
                break;
            }
        }
    }
    facts.reason = reason != nullptr
                       ? *reason
                       : AAFParsedDiagnostic{"sequence.none_found", "sequence", "", "no CompositionMob found", {}};

    if (isMap) {
        if (const auto size = dictionary.find("source_size_bytes"); size != dictionary.end()) {
            if (size->is_number_integer()) {
                // An unsigned value past int64 is no usable size.
                if (size->is_number_unsigned()) {
                    const auto value = size->get<std::uint64_t>();
                    if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
                        facts.sourceSizeBytes = static_cast<std::int64_t>(value);
                    }
                } else {
                    facts.sourceSizeBytes = size->get<std::int64_t>();
                }
            }
        }
    }

    facts.identifications = decodeListLeniently<AAFParsedIdentification>("identifications", dictionary);
    facts.compositions = decodeListLeniently<AAFParsedCompositionInfo>("compositions", dictionary);
    facts.essences = decodeListLeniently<AAFParsedEssence>("essences", dictionary);
    facts.diagnostics = diagnostics;
    return facts;
}

} // namespace keelson
