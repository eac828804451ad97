#pragma once

#include "Keelson/parse/AAFDocumentToken.h"
#include "Keelson/parse/AAFParsedComposition.h"
#include "Keelson/parse/AAFParsedCompositionInfo.h"
#include "Keelson/parse/AAFParsedEssence.h"
#include "Keelson/parse/AAFParsedHeaderInfo.h"
#include "Keelson/parse/AAFParsedIdentification.h"
#include "Keelson/parse/AAFParsedLinkedSource.h"
#include "Keelson/parse/AAFParsedMarker.h"
#include "Keelson/parse/AAFParsedTrack.h"
#include "Keelson/parse/AAFParsedVideoTrack.h"
#include "Keelson/parse/AAFParsedWalkerError.h"
#include "Keelson/storage/AAFParsedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class DictDecoder;

// The reading library's result: one opened AAF file as plain values. Built by
// decoding the document dictionary (all or nothing), or member by member in
// field order for a document that failed to parse. Immutable once built;
// freely shared between threads.
struct AAFParsedDocument {
    std::int64_t schemaVersion = 0;     // 1
    std::string parser;                 // "keelson_native"
    std::string parserVersion;          // "0.3"
    std::string sourceFile;
    std::int64_t sourceSizeBytes = -1;  // -1: the file system gave no size
    std::string parseStatus;            // "ok" for every decoded dictionary
    std::optional<std::string> parseErrorMessage;
    double parseDurationMs = 0;
    std::optional<AAFParsedComposition> composition;
    std::vector<AAFParsedTrack> tracks;
    std::vector<AAFParsedEssence> essences;
    std::vector<AAFParsedMarker> markers;
    std::vector<AAFParsedWalkerError> walkerErrors;
    std::optional<AAFDocumentToken> documentToken; // never in a parse result; the token travels beside it
    std::vector<AAFParsedIdentification> identifications;
    std::vector<AAFParsedVideoTrack> videoTracks;
    std::vector<AAFParsedLinkedSource> linkedSources;
    std::optional<AAFParsedHeaderInfo> header;
    std::vector<AAFParsedCompositionInfo> compositions;
    std::vector<AAFParsedDiagnostic> diagnostics;

    bool operator==(const AAFParsedDocument&) const = default;

    // "tracks" and "essences" are required; the other lists become empty when
    // missing or null.
    static AAFParsedDocument decode(const DictDecoder& decoder);
};

} // namespace keelson
