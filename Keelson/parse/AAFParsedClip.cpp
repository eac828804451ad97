#include "Keelson/parse/AAFParsedClip.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedRenderedEffect AAFParsedRenderedEffect::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedRenderedEffect out;
    out.operationName = keyed.decodeIfPresent<std::string>("operation_name");
    out.sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units");
    out.sourceReferences = keyed.decode<std::vector<AAFParsedSourceReference>>("source_references");
    return out;
}

AAFParsedAbsorbedComponent AAFParsedAbsorbedComponent::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedAbsorbedComponent out;
    out.componentPath = keyed.decode<std::vector<std::int64_t>>("component_path");
    out.timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units");
    out.timelineDurationEditUnits = keyed.decode<std::int64_t>("timeline_duration_edit_units");
    return out;
}

// Built in place from the decoded members, in field order (a braced list is
// evaluated left to right, so the first missing key is still the one
// reported): a clip is large, and assigning into a default one costs a move
// and a destruction per member.
AAFParsedClip AAFParsedClip::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedClip{
        .clipIndex = keyed.decode<std::int64_t>("clip_index"),
        .name = keyed.decodeIfPresent<std::string>("name"),
        .timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units"),
        .timelineDurationEditUnits = keyed.decode<std::int64_t>("timeline_duration_edit_units"),
        .sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units"),
        .channelCount = keyed.decode<std::int64_t>("channel_count"),
        .isMuted = keyed.decode<bool>("is_muted"),
        .staticGain = keyed.decode<AAFParsedGainEnvelope>("static_gain"),
        .gainAutomation = keyed.decode<AAFParsedGainEnvelope>("gain_automation"),
        .fadeIn = keyed.decode<AAFParsedFadeEnvelope>("fade_in"),
        .fadeOut = keyed.decode<AAFParsedFadeEnvelope>("fade_out"),
        .sourceReferences = keyed.decode<std::vector<AAFParsedSourceReference>>("source_references"),
        .subclipHops = keyed.decodeIfPresent<std::vector<std::string>>("_subclip_hops"),
        .pyaaf2Op = keyed.decodeIfPresent<std::string>("_pyaaf2_op"),
        .renderedEffect = keyed.decodeIfPresent<AAFParsedRenderedEffect>("rendered_effect"),
        .componentPath = keyed.decodeIfPresent<std::vector<std::int64_t>>("component_path"),
        .absorbedComponents = keyed.decodeIfPresent<std::vector<AAFParsedAbsorbedComponent>>("_absorbed_components"),
    };
}

} // namespace keelson
