/*
 * Builds sample document dictionaries as ordered JSON, from small leaf values up to a whole
 * document, with larger builders nesting what the smaller ones return. Each call makes a fresh
 * value and shares no state, but fixed values tie the maps together: IDs made of 'a' and 'b' name
 * the same master and source mob in essence and in sourceReference, and names, slots and rates
 * agree across maps. A change to such a value in one builder has to be followed in the others.
 */
#include "tests/support/DictionaryFixtures.h"

namespace testsupport::dictionary {


Json ratio(std::int64_t num, std::int64_t den) {
    return {{"num", num}, {"den", den}};
}

// The two fields are not conversions of each other: raw has a fixed prefix before 35 copies of the
// digit, hex is the digit 64 times. A fixture that needs a distinct mob takes an unused digit; '9'
// and 'a' to 'f' are in use here.
Json mobID(char digit) {
    return {{"raw", "urn:smpte:umid:060a2b34.01010105.01010f20.13000000." + std::string(35, digit)},
            {"hex", std::string(64, digit)}};
}

Json absentEnvelope() {
    return {{"present", false}, {"kind", "none"}};
}

// The double and the ratio are stored side by side and not compared, so the caller keeps them
// equal, as clip does with 0.5 and 1/2. Json::array() is spelled out because bare braces would not
// give an empty list.
Json constantGain(double value, std::int64_t num, std::int64_t den) {
    return {{"present", true},
            {"kind", "constant"},
            {"role", "clip_gain"},
            {"raw_flags", 0},
            {"interpolation", "none"},
            {"constant_value", value},
            {"constant_value_rational", ratio(num, den)},
            {"points", Json::array()}};
}

Json gainPoint(double timeNorm, double value) {
    return {{"time_norm", timeNorm}, {"value", value}, {"value_rational", nullptr}};
}

Json variableGain() {
    return {{"present", true},
            {"kind", "variable"},
            {"role", "volume_automation"},
            {"raw_flags", 0},
            {"interpolation", "linear"},
            {"interpolation_raw_name", "LinearInterp"},
            {"constant_value", nullptr},
            {"constant_value_rational", nullptr},
            {"points", Json::array({gainPoint(0.0, 0.5), gainPoint(1.0, 1.0)})}};
}

// The cut point is half the duration in integer division: 10 gives 5, 20 gives 10, an odd 5 gives
// 2. Apart from kind and duration the rest is fixed, so a "fade_out" also gets points rising from
// 0 to 1, and the clip indexes stay 1 and 2 wherever the fade is used.
Json fade(const std::string& kind, std::int64_t durationEditUnits) {
    return {{"present", true},
            {"kind", kind},
            {"raw_flags", 0},
            {"interpolation", "linear"},
            {"interpolation_raw_name", "LinearInterp"},
            {"duration_edit_units", durationEditUnits},
            {"cut_point_edit_units", durationEditUnits / 2},
            {"curve_type", "single_curve"},
            {"previous_clip_index", 1},
            {"next_clip_index", 2},
            {"timeline_start_edit_units", 0},
            {"points", Json::array({gainPoint(0.0, 0.0), gainPoint(1.0, 1.0)})},
            {"points_2", Json::array()}};
}

// The mob IDs are constant and match those of essence, so two references differ only in channel
// and essence index. The index is not looked up; the caller keeps it in step with the essence
// list.
Json sourceReference(std::int64_t channel, std::int64_t essenceIndex) {
    return {{"essence_index", essenceIndex},
            {"channel", channel},
            {"source_mob_id", mobID('b')},
            {"master_mob_id", mobID('a')},
            {"source_mob_slot_id", 1},
            {"master_mob_slot_id", 1},
            {"slot_edit_rate", ratio(48000, 1)},
            {"slot_origin_edit_units", 0}};
}

// The zero-length absorbed component begins where the clip ends: clip(1, 0, 48000) puts it at
// 48000. The source range starts at 1000, so at the track's 48000/1 rate that clip reads up to
// sample 49000 of the essence's 96000; a duration above 95000 would run past them. The rendered
// effect's reference has essence index -1, which no entry in document() carries.
Json clip(std::int64_t clipIndex, std::int64_t startEditUnits, std::int64_t durationEditUnits) {
    return {{"clip_index", clipIndex},
            {"name", "Dialog " + std::to_string(clipIndex)},
            {"timeline_start_edit_units", startEditUnits},
            {"timeline_duration_edit_units", durationEditUnits},
            {"source_start_edit_units", 1000},
            {"channel_count", 1},
            {"is_muted", false},
            {"static_gain", constantGain(0.5, 1, 2)},
            {"gain_automation", absentEnvelope()},
            {"fade_in", fade("fade_in", 10)},
            {"fade_out", absentEnvelope()},
            {"source_references", Json::array({sourceReference(1, 0)})},
            {"_subclip_hops", Json::array({std::string(64, 'c')})},
            {"_pyaaf2_op", "Audio Channel Combiner"},
            {"rendered_effect",
             {{"operation_name", "EQ"}, {"source_start_edit_units", 0},
              {"source_references", Json::array({sourceReference(1, -1)})}}},
            {"component_path", Json::array({0, 2})},
            {"_absorbed_components",
             Json::array({{{"component_path", Json::array({0, 3})},
                           {"timeline_start_edit_units", startEditUnits + durationEditUnits},
                           {"timeline_duration_edit_units", 0}}})}};
}

// The arguments go into the outer map only. The nested fade keeps its fixed indexes 1 and 2, so
// the two levels agree just for crossfade(1, 2).
Json crossfade(std::int64_t previousClipIndex, std::int64_t nextClipIndex) {
    return {{"previous_clip_index", previousClipIndex},
            {"next_clip_index", nextClipIndex},
            {"fade", fade("crossfade", 20)}};
}

// The filler starts at 48000, where the one clip ends, and lasts 24000, so the track runs to 72000
// without a gap. Slot index is the number and slot ID one more: track(1) has index 1 and ID 2,
// which leaves index 0 and ID 1 to videoTrack.
Json track(std::int64_t number) {
    return {{"number", number},
            {"name", "A" + std::to_string(number)},
            {"format", "mono"},
            {"format_code", 1},
            {"edit_rate", ratio(48000, 1)},
            {"is_muted", false},
            {"is_soloed", false},
            {"gain", absentEnvelope()},
            {"pan", absentEnvelope()},
            {"clips", Json::array({clip(1, 0, 48000)})},
            {"crossfades", Json::array()},
            {"filler_segments", Json::array({{{"start_edit_units", 48000}, {"duration_edit_units", 24000}}})},
            {"physical_track_number", number},
            {"channel_count", 1},
            {"physical_slot_index", number},
            {"slot_id", number + 1}};
}

// The sample rate is held both as an integer and as a ratio, to be changed together. The 96000
// samples last two seconds at that rate, and the source timecode of 90000 at 25 fps stands at one
// hour.
Json essence(std::int64_t index) {
    return {{"index", index},
            {"name", "Dialog.wav"},
            {"unique_name", "Dialog.wav"},
            {"original_file_path", "file:///Volumes/Media/Dialog.wav"},
            {"usable_file_path", nullptr},
            {"is_embedded", true},
            {"type", "WAVE"},
            {"source_mob_id", mobID('b')},
            {"master_mob_id", mobID('a')},
            {"sample_rate_hz", 48000},
            {"sample_rate_rational", ratio(48000, 1)},
            {"sample_size_bits", 24},
            {"channel_count", 1},
            {"length_samples_per_channel", 96000},
            {"source_mob_slot_id", 1},
            {"master_mob_slot_id", 1},
            {"source_mob_slot_edit_rate", nullptr},
            {"source_mob_slot_origin_edit_units", 0},
            {"source_origin_samples", 0},
            {"is_float", false},
            {"has_bext", true},
            {"user_comments", Json::array({{{"name", "Scene"}, {"value", "12"}}})},
            {"source_timecode",
             {{"start_edit_units", 90000}, {"fps", 25}, {"is_drop_frame", false}, {"edit_rate", ratio(25, 1)},
              {"source_offset_edit_units", 10}}},
            {"physical_source", {{"mob_id", mobID('d')}, {"name", "Tape 1"}, {"descriptor", "TapeDescriptor"}}}};
}

// The sound fields are null for this picture source, but their keys are present. Its mob 'e'
// appears in no other builder, so no clip here refers to it.
Json linkedSource() {
    return {{"source_mob_id", mobID('e')},
            {"name", "Picture"},
            {"kind", "video"},
            {"path", "file:///Volumes/Media/Picture.mxf"},
            {"container", "CDCI"},
            {"sample_rate_hz", nullptr},
            {"sample_size_bits", nullptr},
            {"channel_count", nullptr},
            {"video",
             {{"stored_width", 1920}, {"stored_height", 1080}, {"image_aspect_ratio", ratio(16, 9)},
              {"frame_layout", "FullFrame"}, {"compression", "DNxHD"}, {"frame_rate", ratio(25, 1)}}}};
}

Json videoTrack() {
    // Time and value are ratios while the tangents are doubles. A 0.0 here must keep its decimal
    // point, or it would reach the dictionary as an integer.
    const Json speedPoint = {{"time", ratio(0, 1)}, {"value", ratio(1, 2)},
                             {"in_tangent", {{"pos", 0.0}, {"val", 0.0}}}, {"out_tangent", {{"pos", 1.0}, {"val", 0.5}}}};
    const Json videoClip = {{"layer", 0},
                            {"name", "V1 clip"},
                            {"timeline_start_edit_units", 0},
                            {"length_edit_units", 100},
                            {"source_start_edit_units", 50},
                            {"mob_id", mobID('f')},
                            {"slot_id", 1},
                            {"operation_raw_name", "Motion Control"},
                            {"speed_ratio", ratio(1, 2)},
                            {"speed_map",
                             {{"interpolation_raw_name", "BSplineInterp"}, {"base_frame", 0.0},
                              {"points", Json::array({speedPoint})}}},
                            {"transition_in_edit_units", nullptr},
                            {"transition_out_edit_units", 12}};
    return {{"number", 1},
            {"slot_id", 1},
            {"physical_slot_index", 0},
            {"name", "V1"},
            {"kind", "video"},
            {"length_edit_units", 100},
            {"edit_rate", ratio(25, 1)},
            {"clip_count", 1},
            {"clips", Json::array({videoClip})}};
}

// The start is written twice, at the top level and inside timecode, and both must stay equal:
// 90000 units at 25/1, or one hour. The edge code entry counts in its own rate, 24/1.
Json composition() {
    return {{"name", "Reel 1"},
            {"start_edit_units", 90000},
            {"start_edit_rate", ratio(25, 1)},
            {"length_edit_units", 2500},
            {"length_edit_rate", ratio(25, 1)},
            {"dominant_sample_rate_hz", 48000},
            {"dominant_sample_rate_rational", ratio(48000, 1)},
            {"dominant_sample_size_bits", 24},
            {"timecode",
             {{"present", true}, {"start_edit_units", 90000}, {"fps", 25}, {"is_drop_frame", false},
              {"edit_rate", ratio(25, 1)}}},
            {"timeline_edit_rate", ratio(25, 1)},
            {"user_comments", Json::array({{{"name", "Editor"}, {"value", "Kim"}}})},
            {"edge_codes",
             Json::array({{{"slot_id", 9}, {"edit_rate", ratio(24, 1)}, {"start_edit_units", 0},
                           {"film_kind", "Ft35MM"}, {"code_format", "EtKeycode"},
                           {"header", Json::array({75, 75})}, {"length_edit_units", 2500}}})}};
}

Json header() {
    return {{"last_modified", "2024-03-01T10:20:30Z"},
            {"version", {{"major", 1}, {"minor", 2}}},
            {"object_model_version", 1},
            {"operational_pattern", "0d011201-0100-0000-060e-2b3404010105"}};
}

Json identification() {
    return {{"company_name", "Avid Technology, Inc."},
            {"product_name", "Media Composer"},
            {"product_version_string", "2023.12"},
            {"platform", "AAFSDK (MacOS X)"},
            {"date", "2024-03-01T10:20:30Z"},
            {"product_id", "b3b398a5-1c90-11d4-8053-080036210804"},
            {"generation_auid", "4b51d0ae-9c2b-4ed2-9b53-d7a52b0d3e11"}};
}

// The layer is the part of the code before its first dot, so "property.index_unreadable" gives
// "property". A code without a dot becomes its own layer, since find returns npos and substr then
// takes the whole string.
Json diagnostic(const std::string& code) {
    return {{"code", code},
            {"layer", code.substr(0, code.find('.'))},
            {"at", "/Header"},
            {"message", "problem"},
            {"detail", {{"pid", "0x1901"}}}};
}

// References hold inside the document: the clip's essence index 0 is the one essence, the marker's
// "A1" is the name track(1) makes, and the topmost composition shares "Reel 1" with composition().
// The status is "ok" even with walker errors and diagnostics listed, so a test of a failed parse
// sets the status and message itself.
Json document() {
    return {{"schema_version", 1},
            {"parser", "keelson_native"},
            {"parser_version", "0.3"},
            {"source_file", "/tmp/Reel 1.aaf"},
            {"source_size_bytes", 123456},
            {"parse_status", "ok"},
            {"parse_error_message", nullptr},
            {"parse_duration_ms", 1.235},
            {"composition", composition()},
            {"tracks", Json::array({track(1)})},
            {"essences", Json::array({essence(0)})},
            {"markers",
             Json::array({{{"position_edit_units", 50}, {"edit_rate", ratio(25, 1)}, {"comment", "fix"},
                           {"user", "kim"}, {"track", "A1"}, {"color", {{"r", 65535}, {"g", 0}, {"b", 0}}}}})},
            {"_walker_errors", Json::array({{{"_pyaaf2_error", "two candidates"}, {"_at", "compositions"}}})},
            {"identifications", Json::array({identification()})},
            {"header", header()},
            {"compositions",
             Json::array({{{"name", "Reel 1"}, {"mob_id", mobID('9')}, {"usage_code", "Usage_TopLevel"},
                           {"slot_count", 3}, {"is_topmost", true}}})},
            {"linked_sources", Json::array({linkedSource()})},
            {"video_tracks", Json::array({videoTrack()})},
            {"_diagnostics", Json::array({diagnostic("property.index_unreadable")})}};
}

} // namespace testsupport::dictionary
