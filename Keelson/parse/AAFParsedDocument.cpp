/*
 * Builds the whole document from its top-level dictionary, handing each nested part to the decoder
 * of its own type. Text sharing is set up first and stays active until the function returns, so
 * the nested decodes run under it. The identifying fields, tracks and essences are required,
 * whereas the remaining lists become empty when missing.
 */
#include "Keelson/parse/AAFParsedDocument.h"

#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"
#include "Keelson/parse/DictDecoder.h"

namespace keelson {

namespace {

// T appears only in the return type and cannot be deduced, so each call names it. Absence is
// folded into an empty list, which spares callers an optional but loses the difference between the
// two.
template <typename T>
std::vector<T> listOrEmpty(const DictDecoder::Keyed& keyed, std::string_view key) {
    return keyed.decodeIfPresent<std::vector<T>>(key).value_or(std::vector<T>{});
}

} // namespace

AAFParsedDocument AAFParsedDocument::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    // The document's texts share blocks wherever they repeat.
    const AAFParsedText::SharingScope sharing;
    // The dictionary is borrowed, unchanged, for the whole decode.
    const AAFParsedText::SharingScope::StableDictionary stable;
    // Both scopes above are named locals so that they last until the return; an unnamed temporary
    // would end with its own statement and cover none of the decodes below.
    AAFParsedDocument out;
    out.schemaVersion = keyed.decode<std::int64_t>("schema_version"_key);
    out.parser = keyed.decode<std::string>("parser"_key);
    out.parserVersion = keyed.decode<std::string>("parser_version"_key);
    out.sourceFile = keyed.decode<std::string>("source_file"_key);
    out.sourceSizeBytes = keyed.decode<std::int64_t>("source_size_bytes"_key);
    out.parseStatus = keyed.decode<std::string>("parse_status"_key);
    out.parseErrorMessage = keyed.decodeIfPresent<std::string>("parse_error_message"_key);
    out.parseDurationMs = keyed.decode<double>("parse_duration_ms"_key);
    // Absent leaves nullopt, but a composition that is there must satisfy its own required keys.
    out.composition = keyed.decodeIfPresent<AAFParsedComposition>("composition"_key);
    out.tracks = keyed.decode<std::vector<AAFParsedTrack>>("tracks"_key);
    out.essences = keyed.decode<std::vector<AAFParsedEssence>>("essences"_key);
    out.markers = listOrEmpty<AAFParsedMarker>(keyed, "markers");
    out.walkerErrors = listOrEmpty<AAFParsedWalkerError>(keyed, "_walker_errors");
    out.documentToken = keyed.decodeIfPresent<AAFDocumentToken>("document_token"_key);
    out.identifications = listOrEmpty<AAFParsedIdentification>(keyed, "identifications");
    out.videoTracks = listOrEmpty<AAFParsedVideoTrack>(keyed, "video_tracks");
    out.linkedSources = listOrEmpty<AAFParsedLinkedSource>(keyed, "linked_sources");
    out.header = keyed.decodeIfPresent<AAFParsedHeaderInfo>("header"_key);
    out.compositions = listOrEmpty<AAFParsedCompositionInfo>(keyed, "compositions");
    // Works through the DictionaryDecodable specialization in AAFParsedDiagnosticDecoding.h, so
    // that header has to stay included here even though nothing else names it.
    out.diagnostics = listOrEmpty<AAFParsedDiagnostic>(keyed, "_diagnostics");
    return out;
}

} // namespace keelson
