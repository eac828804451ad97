#include "Keelson/parse/AAFParsedClip.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedRenderedEffect AAFParsedRenderedEffect::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedRenderedEffect out;
    out.operationName = AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("operation_name"_key));
    out.sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units"_key);
    out.sourceReferences = keyed.decode<std::vector<AAFParsedSourceReference>>("source_references"_key);
    return out;
}

AAFParsedAbsorbedComponent AAFParsedAbsorbedComponent::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedAbsorbedComponent out;
    out.componentPath = keyed.decode<std::vector<std::int64_t>>("component_path"_key);
    out.timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units"_key);
    out.timelineDurationEditUnits = keyed.decode<std::int64_t>("timeline_duration_edit_units"_key);
    return out;
}

// Built in place from the decoded members, in field order (a braced list is
// evaluated left to right, so the first missing key is still the one
// reported): a clip is large, and assigning into a default one costs a move
// and a destruction per member.
AAFParsedClip AAFParsedClip::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedClip{
        .clipIndex = keyed.decode<std::int64_t>("clip_index"_key),
        .name = AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("name"_key)),
        .timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units"_key),
        .timelineDurationEditUnits = keyed.decode<std::int64_t>("timeline_duration_edit_units"_key),
        .sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units"_key),
        .channelCount = keyed.decode<std::int64_t>("channel_count"_key),
        .isMuted = keyed.decode<bool>("is_muted"_key),
        .staticGain = keyed.decode<AAFParsedGainEnvelope>("static_gain"_key),
        .gainAutomation = keyed.decode<AAFParsedGainEnvelope>("gain_automation"_key),
        .fadeIn = keyed.decode<AAFParsedFadeEnvelope>("fade_in"_key),
        .fadeOut = keyed.decode<AAFParsedFadeEnvelope>("fade_out"_key),
        .sourceReferences = keyed.decode<std::vector<AAFParsedSourceReference>>("source_references"_key),
        .subclipHops = keyed.decodeIfPresent<std::vector<std::string>>("_subclip_hops"_key),
        .pyaaf2Op = AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("_pyaaf2_op"_key)),
        .renderedEffect = keyed.decodeIfPresent<AAFParsedRenderedEffect>("rendered_effect"_key),
        .componentPath = keyed.decodeIfPresent<std::vector<std::int64_t>>("component_path"_key),
        .absorbedComponents = keyed.decodeIfPresent<std::vector<AAFParsedAbsorbedComponent>>("_absorbed_components"_key),
    };
}

} // namespace keelson
