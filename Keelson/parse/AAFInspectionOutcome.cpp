/*
 * Salvages what it can from a file whose walk failed. One diagnostic is chosen as the reason, and
 * the header, size and lists are decoded separately, so one bad part does not cost the others.
 */
#include "Keelson/parse/AAFInspectionOutcome.h"

#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"

namespace keelson {

bool isReasonDiagnostic(const AAFParsedDiagnostic& diagnostic, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes) {
        if (!diagnostic.code.starts_with(prefix)) continue;
        if (diagnostic.code == "property.index_unreadable") {
            // A missing "pid" detail counts as no match.
            const auto pid = diagnostic.detail.find("pid");
            return pid != diagnostic.detail.end() && pid->second == "0x1901";
        }
        return true;
    }
    return false;
}

AAFRecoveredFacts makeRecoveredFacts(const DictValue& dictionary,
                                     const std::vector<AAFParsedDiagnostic>& diagnostics) {
    AAFRecoveredFacts facts;
    if (const DictValue* header = dictionary.find("header"_key); header != nullptr && !header->isNull()) {
        try {
            facts.header = DictDecoder(*header).decode<AAFParsedHeaderInfo>();
        } catch (const DictionaryDecodingError&) {
            facts.header = std::nullopt;
        }
    }

    // Recording order wins over prefix order: a "property." diagnostic recorded before a "file."
    // one is chosen.
    const AAFParsedDiagnostic* reason = nullptr;
    for (const auto& diagnostic : diagnostics) {
        if (isReasonDiagnostic(diagnostic, reasonCodePrefixes())) {
            reason = &diagnostic;
            break;
        }
    }
    // This code matches none of the prefixes, so it needs its own pass and is used only when no
    // other reason exists.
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

    // A size that is missing, not an integer or too large leaves the default of -1.
    if (const DictValue* size = dictionary.find("source_size_bytes"_key); size != nullptr && size->isInteger()) {
        // An unsigned value past int64 is no usable size.
        if (!size->isUnsigned() || size->asUnsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
            facts.sourceSizeBytes = size->asInt();
        }
    }

    facts.identifications = decodeListLeniently<AAFParsedIdentification>("identifications", dictionary);
    facts.compositions = decodeListLeniently<AAFParsedCompositionInfo>("compositions", dictionary);
    facts.essences = decodeListLeniently<AAFParsedEssence>("essences", dictionary);
    facts.diagnostics = diagnostics;
    return facts;
}

} // namespace keelson
