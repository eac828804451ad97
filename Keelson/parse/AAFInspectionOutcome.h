#pragma once

#include "Keelson/parse/AAFNativeParseResult.h"
#include "Keelson/parse/AAFOpenFailure.h"
#include "Keelson/parse/AAFParsedCompositionInfo.h"
#include "Keelson/parse/AAFParsedEssence.h"
#include "Keelson/parse/AAFParsedHeaderInfo.h"
#include "Keelson/parse/AAFParsedIdentification.h"
#include "Keelson/parse/DictDecoder.h"
#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/storage/AAFParsedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace keelson {

// What a file that opened but has no walkable sequence still tells.
struct AAFRecoveredFacts {
    AAFParsedDiagnostic reason; // the diagnostic that best explains the failure
    std::vector<AAFParsedIdentification> identifications;
    std::optional<AAFParsedHeaderInfo> header;
    std::vector<AAFParsedCompositionInfo> compositions;
    std::vector<AAFParsedEssence> essences;
    std::vector<AAFParsedDiagnostic> diagnostics; // recording order
    std::int64_t sourceSizeBytes = -1;            // -1: the dictionary gave none

    bool operator==(const AAFRecoveredFacts&) const = default;
};

// The answer of `AAFNativeParser::inspect`.
struct AAFInspectionOutcome {
    enum class Case { readable, noReadableSequence, openFailed, internalFailure };

    // The file parses; its document is now cached under the result's token.
    struct Readable {
        AAFNativeParseResult result;
        bool operator==(const Readable&) const = default;
    };
    // The file opens but the walk failed.
    struct NoReadableSequence {
        AAFRecoveredFacts facts;
        bool operator==(const NoReadableSequence&) const = default;
    };
    // Opening the container failed.
    struct OpenFailed {
        AAFOpenFailure failure;
        bool operator==(const OpenFailed&) const = default;
    };
    // The file opened and was walked, but building the result failed.
    struct InternalFailure {
        std::string reason;
        bool operator==(const InternalFailure&) const = default;
    };

    // Alternatives in the order of Case.
    using Value = std::variant<Readable, NoReadableSequence, OpenFailed, InternalFailure>;

    Value value;

    Case kind() const { return static_cast<Case>(value.index()); }
    bool operator==(const AAFInspectionOutcome&) const = default;
};

// Codes that can explain a failed walk, tried in this order.
inline const std::vector<std::string>& reasonCodePrefixes() {
    static const std::vector<std::string> prefixes{"file.", "container.", "property."};
    return prefixes;
}

// The first prefix the code starts with decides; "property.index_unreadable"
// counts only for the content storage's mob list (detail "pid" "0x1901").
bool isReasonDiagnostic(const AAFParsedDiagnostic& diagnostic, const std::vector<std::string>& prefixes);

// Facts from the dictionary of a failed walk (an empty map when there is
// none) and the recorded diagnostics. Never fails: what does not decode is
// left out.
AAFRecoveredFacts makeRecoveredFacts(const DictValue& dictionary,
                                     const std::vector<AAFParsedDiagnostic>& diagnostics);

// The list under `key`, or an empty list when the key is missing or null or
// any element fails to decode.
template <typename T>
std::vector<T> decodeListLeniently(std::string_view key, const DictValue& dictionary) {
    const DictValue* found = dictionary.find(key);
    if (found == nullptr || found->isNull()) return {};
    try {
        return DictDecoder(*found).decode<std::vector<T>>();
    } catch (const DictionaryDecodingError&) {
        return {};
    }
}

} // namespace keelson
