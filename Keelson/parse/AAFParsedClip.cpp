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

AAFParsedClip AAFParsedClip::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedClip out;
    out.clipIndex = keyed.decode<std::int64_t>("clip_index");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units");
    out.timelineDurationEditUnits = keyed.decode<std::int64_t>("timeline_duration_edit_units");
    out.sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units");
    out.channelCount = keyed.decode<std::int64_t>("channel_count");
    out.isMuted = keyed.decode<bool>("is_muted");
    out.staticGain = keyed.decode<AAFParsedGainEnvelope>("static_gain");
    out.gainAutomation = keyed.decode<AAFParsedGainEnvelope>("gain_automation");
    out.fadeIn = keyed.decode<AAFParsedFadeEnvelope>("fade_in");
    out.fadeOut = keyed.decode<AAFParsedFadeEnvelope>("fade_out");
    out.sourceReferences = keyed.decode<std::vector<AAFParsedSourceReference>>("source_references");
    out.subclipHops = keyed.decodeIfPresent<std::vector<std::string>>("_subclip_hops");
    out.pyaaf2Op = keyed.decodeIfPresent<std::string>("_pyaaf2_op");
    out.renderedEffect = keyed.decodeIfPresent<AAFParsedRenderedEffect>("rendered_effect");
    out.componentPath = keyed.decodeIfPresent<std::vector<std::int64_t>>("component_path");
    out.absorbedComponents = keyed.decodeIfPresent<std::vector<AAFParsedAbsorbedComponent>>("_absorbed_components");
    return out;
}

} // namespace keelson
