/*
 * Decodes a clip and the two record types nested in it from dictionaries. The small records look
 * up their keys one at a time and fill a default object. The clip instead gathers its values in
 * one pass through a field table and then builds the result from numbered slots. In both styles
 * decode marks a required key, while the decodeIfPresent forms let a key be absent.
 */
#include "Keelson/parse/AAFParsedClip.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedRenderedEffect AAFParsedRenderedEffect::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedRenderedEffect out;
    // The optional text returned by the lookup is wrapped in AAFParsedOptionalText, so a missing
    // operation name stays distinguishable from an empty one as far as that type keeps them apart.
    out.operationName = AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("operation_name"_key));
    out.sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units"_key);
    out.sourceReferences = keyed.decode<std::vector<AAFParsedSourceReference>>("source_references"_key);
    return out;
}

// All three keys are required, so an absorbed component is either complete or fails to decode; the
// optional part is the whole list in the clip.
AAFParsedAbsorbedComponent AAFParsedAbsorbedComponent::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedAbsorbedComponent out;
    out.componentPath = keyed.decode<std::vector<std::int64_t>>("component_path"_key);
    out.timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units"_key);
    out.timelineDurationEditUnits = keyed.decode<std::int64_t>("timeline_duration_edit_units"_key);
    return out;
}

namespace {

// Each enumerator is the position of its key in the table below, so both lists must change
// together: clipNameField is 1 and "name" is the second key. Swapping two entries of the same type
// in only one list, such as timeline start and duration, would still compile but exchange their
// values.
enum ParsedClipField : std::size_t {
    clipIndexField,
    clipNameField,
    timelineStartField,
    timelineDurationField,
    clipSourceStartField,
    clipChannelCountField,
    clipIsMutedField,
    staticGainField,
    gainAutomationField,
    fadeInField,
    fadeOutField,
    clipSourceReferencesField,
    subclipHopsField,
    pyaaf2OpField,
    renderedEffectField,
    clipComponentPathField,
    absorbedComponentsField,
    // Must stay last: its value is then the number of fields before it, 17, which sizes both the
    // table and DictFields.
    parsedClipFieldCount
};

// The table is built on the first call and then shared by every clip decoded. Initialization of a
// function-local static is thread-safe, and the returned reference outlives each decode.
const DictFieldTable<parsedClipFieldCount>& parsedClipFields() {
    static const DictFieldTable<parsedClipFieldCount> table({
        "clip_index"_key,
        "name"_key,
        "timeline_start_edit_units"_key,
        "timeline_duration_edit_units"_key,
        "source_start_edit_units"_key,
        "channel_count"_key,
        "is_muted"_key,
        "static_gain"_key,
        "gain_automation"_key,
        "fade_in"_key,
        "fade_out"_key,
        "source_references"_key,
        "_subclip_hops"_key,
        "_pyaaf2_op"_key,
        "rendered_effect"_key,
        "component_path"_key,
        "_absorbed_components"_key,
    });
    return table;
}

} // namespace

// Built in place from the decoded members, in field order (a braced list is
// evaluated left to right, so the first missing key is still the one
// reported): a clip is large, and assigning into a default one costs a move
// and a destruction per member. The walker writes the keys in another order
// and leaves most optional ones out, so they are gathered in one pass.
AAFParsedClip AAFParsedClip::decode(const DictDecoder& decoder) {
    const DictFields<parsedClipFieldCount> fields(decoder, parsedClipFields());
    // Designated initializers must follow the declaration order of AAFParsedClip, so reordering
    // members in the struct means reordering them here. The order of the enum is free of that
    // rule, as long as it matches the key table.
    return AAFParsedClip{
        .clipIndex = fields.decode<std::int64_t>(clipIndexField),
        .name = fields.decodeIfPresentAs<AAFParsedOptionalText>(clipNameField),
        .timelineStartEditUnits = fields.decode<std::int64_t>(timelineStartField),
        .timelineDurationEditUnits = fields.decode<std::int64_t>(timelineDurationField),
        .sourceStartEditUnits = fields.decode<std::int64_t>(clipSourceStartField),
        .channelCount = fields.decode<std::int64_t>(clipChannelCountField),
        .isMuted = fields.decode<bool>(clipIsMutedField),
        .staticGain = fields.decode<AAFParsedGainEnvelope>(staticGainField),
        .gainAutomation = fields.decode<AAFParsedGainEnvelope>(gainAutomationField),
        .fadeIn = fields.decode<AAFParsedFadeEnvelope>(fadeInField),
        .fadeOut = fields.decode<AAFParsedFadeEnvelope>(fadeOutField),
        .sourceReferences = fields.decode<std::vector<AAFParsedSourceReference>>(clipSourceReferencesField),
        .subclipHops = fields.decodeIfPresent<std::vector<std::string>>(subclipHopsField),
        .pyaaf2Op = fields.decodeIfPresentAs<AAFParsedOptionalText>(pyaaf2OpField),
        .renderedEffect = fields.decodeIfPresent<AAFParsedRenderedEffect>(renderedEffectField),
        .componentPath = fields.decodeIfPresent<std::vector<std::int64_t>>(clipComponentPathField),
        .absorbedComponents = fields.decodeIfPresent<std::vector<AAFParsedAbsorbedComponent>>(absorbedComponentsField),
    };
}

} // namespace keelson
