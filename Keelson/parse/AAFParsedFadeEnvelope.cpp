/*
 * Turns one dictionary map into a fade record by one of three routes. A two-key map in the usual
 * order is read straight from its entries; another map goes through the key table, where "present"
 * and "kind" are required, and stops there if it holds nothing else. A fuller map has its
 * remaining keys decoded into locals, which are then placed by field. Both short routes end in the
 * same helper, so an absent fade comes out alike whichever way it was read.
 */
#include "Keelson/parse/AAFParsedFadeEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

#include <utility>

namespace keelson {

namespace {

// Each enumerator is the index of its key in the table below, so the two lists must keep the same
// order and change together. The count stays last: with thirteen keys it is 13.
enum ParsedFadeField : std::size_t {
    fadePresentField,
    fadeKindField,
    fadeRawFlagsField,
    fadeInterpolationField,
    fadeInterpolationRawNameField,
    fadeDurationField,
    fadeCutPointField,
    fadeCurveTypeField,
    fadePreviousClipField,
    fadeNextClipField,
    fadeTimelineStartField,
    fadePointsField,
    fadePoints2Field,
    parsedFadeFieldCount
};

const DictFieldTable<parsedFadeFieldCount>& parsedFadeFields() {
    // Built once, on the first call, and shared by later decodes.
    static const DictFieldTable<parsedFadeFieldCount> table({
        "present"_key,
        "kind"_key,
        "raw_flags"_key,
        "interpolation"_key,
        "interpolation_raw_name"_key,
        "duration_edit_units"_key,
        "cut_point_edit_units"_key,
        "curve_type"_key,
        "previous_clip_index"_key,
        "next_clip_index"_key,
        "timeline_start_edit_units"_key,
        "points"_key,
        "points_2"_key,
    });
    return table;
}

// One return value, so it is made in the caller's place rather than moved
// there.
AAFParsedFadeEnvelope absentFadeEnvelope(AAFParsedText&& kind, bool present) {
    AAFParsedFadeEnvelope out;
    out.kind = std::move(kind);
    out.present = present;
    return out;
}

} // namespace

// Keys are read in their own order (the first missing one is the one
// reported), then placed by field.
AAFParsedFadeEnvelope AAFParsedFadeEnvelope::decode(const DictDecoder& decoder) {
    // The walker's absent envelope: "present" then "kind", nothing else.
    const DictValue& value = decoder.value();
    // The map test comes first because the size and entries are read next. A miss here is no
    // error: "kind" before "present", say, falls through to the table and is caught by the later
    // size test.
    if (value.isMap() && value.size() == 2) {
        const std::span<const DictValue::Entry> entries = value.entries();
        if (entries[0].key() == "present"_key && entries[1].key() == "kind"_key && entries[0].value.isBool() &&
            entries[1].value.isText()) {
            return absentFadeEnvelope(AAFParsedText::decode(DictDecoder(entries[1].value, decoder.path())),
                                     entries[0].value.asBool());
        }
    }
    const DictFields<parsedFadeFieldCount> fields(decoder, parsedFadeFields());
    const bool present = fields.decode<bool>(fadePresentField);
    AAFParsedText kind = fields.decode<AAFParsedText>(fadeKindField);
    // Most envelopes are absent ones, with these two keys alone (a map's keys
    // are distinct): the optional keys need no decoding.
    if (decoder.value().size() == 2) return absentFadeEnvelope(std::move(kind), present);
    // The optional keys go into locals because the struct's order differs from the key order;
    // reading them inside the braces would change which bad key is reported first.
    const AAFParsedOptional<std::uint32_t> rawFlags(fields.decodeIfPresent<std::uint32_t>(fadeRawFlagsField));
    AAFParsedOptionalText interpolation(fields.decodeIfPresent<AAFParsedText>(fadeInterpolationField));
    AAFParsedOptionalText interpolationRawName(fields.decodeIfPresent<AAFParsedText>(fadeInterpolationRawNameField));
    const AAFParsedOptional<std::int64_t> duration(fields.decodeIfPresent<std::int64_t>(fadeDurationField));
    const AAFParsedOptional<std::int64_t> cutPoint(fields.decodeIfPresent<std::int64_t>(fadeCutPointField));
    AAFParsedOptionalText curveType(fields.decodeIfPresent<AAFParsedText>(fadeCurveTypeField));
    const AAFParsedOptional<std::int64_t> previous(fields.decodeIfPresent<std::int64_t>(fadePreviousClipField));
    const AAFParsedOptional<std::int64_t> next(fields.decodeIfPresent<std::int64_t>(fadeNextClipField));
    const AAFParsedOptional<std::int64_t> start(fields.decodeIfPresent<std::int64_t>(fadeTimelineStartField));
    // Braced initialisers run as written, so "points" and "points_2" are still read last, in that
    // order. The designators must follow the struct's member order.
    return AAFParsedFadeEnvelope{
        .points = fields.decodeIfPresent<std::vector<AAFParsedGainPoint>>(fadePointsField),
        .points2 = fields.decodeIfPresent<std::vector<AAFParsedGainPoint>>(fadePoints2Field),
        .interpolation = std::move(interpolation),
        .interpolationRawName = std::move(interpolationRawName),
        .curveType = std::move(curveType),
        .kind = std::move(kind),
        .durationEditUnits = duration,
        .cutPointEditUnits = cutPoint,
        .previousClipIndex = previous,
        .nextClipIndex = next,
        .timelineStartEditUnits = start,
        .rawFlags = rawFlags,
        .present = present,
    };
}

} // namespace keelson
