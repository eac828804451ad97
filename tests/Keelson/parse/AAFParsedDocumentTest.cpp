/*
 * Decodes a parse result held as JSON into the typed document, and checks both what comes out and
 * how bad input is refused. One hand-written reel serves two tests: the first decodes it unchanged
 * and compares fields, the second alters one spot per row and compares the error text and the path
 * to it. Between them they fix three outcomes for a missing or null key: an empty optional, a
 * default such as 0/1 or -1, or a DictionaryDecodingError. The last test starts from a shared
 * fixture dictionary and covers the document token, which the reel leaves out.
 */
#include "Keelson/parse/AAFParsedDocument.h"
#include "Keelson/parse/DictDecoder.h"
#include "tests/support/DictionaryFixtures.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <functional>
#include <string>
#include <vector>

namespace keelson {
namespace {

using testsupport::Json;

// A small two-track reel as the walker would write it, typed by hand: a
// stereo-less dialogue track with two clips joined by a crossfade and volume
// automation, a music track whose source is unlinked, one embedded and one
// external essence, a picture track with a speed map, and the file's facts.
// Parsed from text, so non-negative integers arrive as unsigned values.
constexpr const char* reelText = R"json({
  "schema_version": 1, "parser": "keelson_native", "parser_version": "0.3",
  "source_file": "/media/turnover/Reel 2.aaf", "source_size_bytes": 5242880,
  "parse_status": "ok", "parse_error_message": null, "parse_duration_ms": 12.345,
  "composition": {
    "name": "Reel 2 v3", "start_edit_units": 90000, "start_edit_rate": {"num": 25, "den": 1},
    "length_edit_units": 1500, "length_edit_rate": {"num": 25, "den": 1},
    "dominant_sample_rate_hz": 48000, "dominant_sample_rate_rational": {"num": 48000, "den": 1},
    "dominant_sample_size_bits": 24,
    "timecode": {"present": true, "start_edit_units": 90000, "fps": 25, "is_drop_frame": false,
                 "edit_rate": {"num": 25, "den": 1}},
    "timeline_edit_rate": {"num": 25, "den": 1},
    "user_comments": [{"name": "Editor", "value": "J. Doe"}, {"name": "Take", "value": null}]
  },
  "tracks": [
    {"number": 1, "name": "DIA 1", "format": "mono", "format_code": 1, "edit_rate": {"num": 25, "den": 1},
     "is_muted": false, "is_soloed": false,
     "gain": {"present": false, "kind": "none"}, "pan": {"present": false, "kind": "none"},
     "clips": [
       {"clip_index": 1, "name": "Scene 4 T2", "timeline_start_edit_units": 0, "timeline_duration_edit_units": 250,
        "source_start_edit_units": 1200, "channel_count": 1, "is_muted": false,
        "static_gain": {"present": true, "kind": "constant", "role": "clip_gain", "raw_flags": 0,
                        "interpolation": "none", "constant_value": 0.707945784,
                        "constant_value_rational": {"num": 707945784, "den": 1000000000}, "points": []},
        "gain_automation": {"present": true, "kind": "variable", "role": "volume_automation", "raw_flags": 0,
                            "interpolation": "linear", "interpolation_raw_name": "LinearInterp",
                            "constant_value": null, "constant_value_rational": null,
                            "points": [{"time_norm": 0.0, "value": 1.0, "value_rational": {"num": 1, "den": 1}},
                                       {"time_norm": 0.5, "value": 0.25, "value_rational": null},
                                       {"time_norm": 1.0, "value": 1, "value_rational": null,
                                        "in_tangent": {"pos": -0.1, "val": 0}, "out_tangent": {"pos": 0.1, "val": 0}}]},
        "fade_in": {"present": true, "kind": "fade_in", "duration_edit_units": 12, "raw_flags": 0,
                    "curve_type": "single_curve", "interpolation": "linear", "interpolation_raw_name": null,
                    "points": []},
        "fade_out": {"present": false, "kind": "none"},
        "source_references": [{"channel": 1, "master_mob_slot_id": 1, "source_mob_slot_id": 1,
                               "slot_origin_edit_units": 0, "essence_index": 0,
                               "master_mob_id": {"raw": "urn:smpte:umid:aa", "hex": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                               "source_mob_id": {"raw": "urn:smpte:umid:bb", "hex": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}}],
        "component_path": [0, 1]},
       {"clip_index": 2, "name": null, "timeline_start_edit_units": 240, "timeline_duration_edit_units": 300,
        "source_start_edit_units": -40, "channel_count": 1, "is_muted": true,
        "static_gain": {"present": false, "kind": "none"}, "gain_automation": {"present": false, "kind": "none"},
        "fade_in": {"present": false, "kind": "none"}, "fade_out": {"present": false, "kind": "none"},
        "source_references": [{"channel": 1, "master_mob_slot_id": 2, "source_mob_slot_id": 2,
                               "slot_origin_edit_units": 10, "essence_index": 1}],
        "_subclip_hops": ["cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"],
        "_absorbed_components": [{"component_path": [0, 3], "timeline_start_edit_units": 540,
                                  "timeline_duration_edit_units": 0}]}
     ],
     "crossfades": [
       {"previous_clip_index": 1, "next_clip_index": 2,
        "fade": {"present": true, "kind": "crossfade", "duration_edit_units": 20, "cut_point_edit_units": 10,
                 "raw_flags": 0, "curve_type": "single_curve", "interpolation": "linear",
                 "previous_clip_index": 1, "next_clip_index": 2, "timeline_start_edit_units": 230,
                 "points": [], "points_2": []}}
     ],
     "filler_segments": [{"start_edit_units": 540, "duration_edit_units": 960}],
     "physical_track_number": 1, "channel_count": 1, "physical_slot_index": 2, "slot_id": 3},
    {"number": 2, "name": null, "format": "unknown", "format_code": 0, "is_muted": false, "is_soloed": false,
     "gain": {"present": false, "kind": "none"}, "pan": {"present": false, "kind": "none"},
     "clips": [
       {"clip_index": 1, "timeline_start_edit_units": 100, "timeline_duration_edit_units": 50,
        "source_start_edit_units": 0, "channel_count": 2, "is_muted": false, "_pyaaf2_op": "Audio Channel Combiner",
        "static_gain": {"present": false, "kind": "none"}, "gain_automation": {"present": false, "kind": "none"},
        "fade_in": {"present": false, "kind": "none"}, "fade_out": {"present": false, "kind": "none"},
        "source_references": [
          {"channel": 1, "master_mob_slot_id": 1, "source_mob_slot_id": 1, "slot_origin_edit_units": 0, "essence_index": null},
          {"channel": 2, "master_mob_slot_id": 2, "source_mob_slot_id": 2, "slot_origin_edit_units": 0, "essence_index": null}]}
     ],
     "crossfades": []}
  ],
  "essences": [
    {"index": 0, "name": "Scene 4 T2", "unique_name": "Scene 4 T2", "original_file_path": null,
     "usable_file_path": null, "is_embedded": true, "type": "PCM",
     "source_mob_id": {"raw": "urn:smpte:umid:bb", "hex": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
     "master_mob_id": {"raw": "urn:smpte:umid:aa", "hex": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
     "sample_rate_hz": 48000, "sample_rate_rational": {"num": 48000, "den": 1}, "sample_size_bits": 24,
     "channel_count": 1, "length_samples_per_channel": 960000, "source_mob_slot_id": 1, "master_mob_slot_id": 1,
     "source_mob_slot_edit_rate": null, "source_mob_slot_origin_edit_units": 0, "is_float": false,
     "has_bext": false, "user_comments": [],
     "physical_source": {"mob_id": null, "name": null, "descriptor": null},
     "source_timecode": null},
    {"index": 1, "name": "Music.wav", "unique_name": "Music.wav",
     "original_file_path": "file:///media/turnover/Audio%20Files/Music.wav", "usable_file_path": null,
     "is_embedded": false, "type": "WAVE", "sample_rate_hz": 48000, "sample_size_bits": 32, "channel_count": 2,
     "missing_format": ["sample_rate"],
     "length_samples_per_channel": 1440000, "source_mob_slot_id": 1, "master_mob_slot_id": 2,
     "source_mob_slot_origin_edit_units": 0, "source_origin_samples": 172800000, "is_float": true,
     "has_bext": true,
     "source_timecode": {"start_edit_units": 90000, "fps": 25, "is_drop_frame": false,
                         "edit_rate": {"num": 25, "den": 1}, "source_offset_edit_units": 0},
     "physical_source": {"mob_id": {"raw": "urn:smpte:umid:dd", "hex": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"},
                         "name": "MUSIC_01", "descriptor": "ImportDescriptor"}}
  ],
  "markers": [{"position_edit_units": 125, "edit_rate": {"num": 25, "den": 1}, "comment": "level dip",
               "user": "mixer", "track": "DIA 1", "color": {"r": 65535, "g": 32768, "b": 0}}],
  "_walker_errors": [],
  "identifications": [{"company_name": "Avid Technology, Inc.", "product_name": "Media Composer",
                       "product_version_string": "2023.12.1", "platform": "AAFSDK (Windows)",
                       "date": "2024-05-06T07:08:09Z", "product_id": null, "generation_auid": null}],
  "header": {"last_modified": "2024-05-06T07:08:09Z", "version": {"major": 1, "minor": 1},
             "object_model_version": null, "operational_pattern": null},
  "compositions": [{"name": "Reel 2 v3", "mob_id": {"raw": "urn:smpte:umid:99", "hex": "9999999999999999999999999999999999999999999999999999999999999999"},
                    "usage_code": "Usage_TopLevel", "slot_count": 4, "is_topmost": true},
                   {"name": null, "mob_id": null, "usage_code": null, "slot_count": 0, "is_topmost": false}],
  "linked_sources": [{"name": "Reel 2 picture", "kind": "video", "path": "file:///media/turnover/Reel2.mxf",
                      "container": "CDCI", "sample_rate_hz": null, "sample_size_bits": null, "channel_count": null,
                      "video": {"stored_width": 1920, "stored_height": 1080, "image_aspect_ratio": {"num": 16, "den": 9},
                                "frame_layout": "FullFrame", "compression": null, "frame_rate": {"num": 25, "den": 1}}},
                     {"kind": "unknown", "video": null}],
  "video_tracks": [{"number": 1, "slot_id": 1, "physical_slot_index": 0, "name": "V1", "kind": "video",
                    "length_edit_units": 1500, "edit_rate": {"num": 25, "den": 1}, "clip_count": 1,
                    "clips": [{"layer": 0, "timeline_start_edit_units": 0, "length_edit_units": 1500,
                               "source_start_edit_units": 0, "slot_id": 1, "speed_ratio": {"num": 1, "den": 2},
                               "transition_in_edit_units": null, "transition_out_edit_units": null,
                               "speed_map": {"interpolation_raw_name": null, "base_frame": 0,
                                             "points": [{"time": null, "value": {"num": 1, "den": 2}}]}}]}],
  "_diagnostics": [{"code": "property.index_unreadable", "layer": "object", "at": "/Header-2",
                    "message": "index unreadable", "detail": {"pid": "0x1901"}}]
})json";

// Goes through the decoded reel from top to bottom. An EXPECT lets the test go on after a
// mismatch; the ASSERT lines stop it where the lines after them would dereference an empty
// optional or index past the end of a vector. Where at() is used, a bad index throws, which gtest
// reports as a failure.
TEST(AAFParsedDocumentTest, DecodesAHandWrittenReel) {
    const Json dictionary = Json::parse(reelText);
    const AAFParsedDocument document = testsupport::JsonDecoder(dictionary).decode<AAFParsedDocument>();

    EXPECT_EQ(document.schemaVersion, 1);
    EXPECT_EQ(document.sourceSizeBytes, 5242880);
    // The duration is a double, so it is compared within a few units in the last place, not bit
    // for bit.
    EXPECT_DOUBLE_EQ(document.parseDurationMs, 12.345);
    // The key is present but null in the reel; for this field that means an empty optional, not an
    // error.
    EXPECT_FALSE(document.parseErrorMessage);
    // The reel has no document_token key, and the document decodes without one.
    EXPECT_FALSE(document.documentToken);

    ASSERT_TRUE(document.composition);
    EXPECT_EQ(document.composition->name, "Reel 2 v3");
    // 90000 edit units at 25 per second make 3600 seconds, one hour. The value stays in edit
    // units, so it means nothing without the edit rate checked below.
    EXPECT_EQ(document.composition->timecode.startEditUnits, 90000);
    EXPECT_EQ(document.composition->timecode.editRate, AAFParsedRational(25, 1));
    ASSERT_TRUE(document.composition->userComments);
    // A comment whose value is null is kept with its name and its place in the list; it is not
    // skipped.
    EXPECT_EQ(document.composition->userComments->at(1), (AAFParsedUserComment{"Take", std::nullopt}));
    // Nothing in the reel supplies edge codes, so the optional stays empty.
    EXPECT_FALSE(document.composition->edgeCodes);

    ASSERT_EQ(document.tracks.size(), 2u);
    const AAFParsedTrack& dialogue = document.tracks[0];
    // The slot ID is optional, while a missing physical slot index becomes -1; the music track
    // below covers both gaps.
    EXPECT_EQ(dialogue.slotID, 3u);
    EXPECT_EQ(dialogue.physicalSlotIndex, 2);
    ASSERT_EQ(dialogue.clips.size(), 2u);
    const AAFParsedClip& first = dialogue.clips[0];
    // The denominator shows that this came from constant_value_rational. A number converted by the
    // decoder, as in the points below, is put over 1000000 and would lose the last three digits of
    // 0.707945784.
    EXPECT_EQ(first.staticGain.constantValueRational, AAFParsedRational(707945784, 1000000000));
    ASSERT_TRUE(first.gainAutomation.points);
    const std::vector<AAFParsedGainPoint>& points = *first.gainAutomation.points;
    ASSERT_EQ(points.size(), 3u);
    // A gain value comes from value_rational when that is given, otherwise from the plain number
    // put over 1000000. The second point has a null value_rational, so 0.25 becomes
    // 250000/1000000, and its time_norm of 0.5 becomes 500000/1000000 in the same way.
    EXPECT_EQ(points[0].value, AAFParsedRational(1, 1));             // from value_rational
    EXPECT_EQ(points[1].time, AAFParsedRational(500000, 1000000));   // from time_norm
    EXPECT_EQ(points[1].value, AAFParsedRational(250000, 1000000));  // from the number
    // This value is written 1, without a decimal point, so it arrives as an integer and must still
    // be accepted where the other points hold doubles: 1 times 1000000 over 1000000.
    EXPECT_EQ(points[2].value, AAFParsedRational(1000000, 1000000)); // integer value
    // The val member is also written as an integer, 0, and has to decode into a double.
    EXPECT_EQ(points[2].inTangent, (AAFParsedTangent{-0.1, 0.0}));
    EXPECT_EQ(first.fadeIn.durationEditUnits, 12);
    // The raw name is null although interpolation says linear, so one being present does not imply
    // the other.
    EXPECT_FALSE(first.fadeIn.interpolationRawName);
    EXPECT_EQ(first.componentPath, (std::vector<std::int64_t>{0, 1}));
    // The id is 64 hex digits, or 32 bytes. The second clip's references leave out both mob ids,
    // so code that reads sourceMobID has to check it before dereferencing.
    EXPECT_EQ(first.sourceReferences.at(0).sourceMobID->hex, std::string(64, 'b'));
    const AAFParsedClip& second = dialogue.clips[1];
    EXPECT_FALSE(second.name);
    // Non-negative integers arrive unsigned and this one arrives signed, so the same field has to
    // accept both. Taking it as unsigned would turn -40 into a huge position.
    EXPECT_EQ(second.sourceStartEditUnits, -40);
    EXPECT_TRUE(second.isMuted);
    // This component sits at 540, where the clip ends (240 + 300), and has a duration of 0. It is
    // kept, not dropped as empty.
    EXPECT_EQ(second.absorbedComponents->at(0), (AAFParsedAbsorbedComponent{{0, 3}, 540, 0}));
    // In the reel the cut point counts from the start of the fade: 230 + 10 = 240, where the
    // second clip begins. The fade ends at 230 + 20 = 250, where the first clip ends.
    EXPECT_EQ(dialogue.crossfades.at(0).fade.cutPointEditUnits, 10);
    // The filler starts where the second clip ends, and 540 + 960 = 1500 reaches the composition's
    // length.
    EXPECT_EQ(dialogue.fillerSegments->at(0), (AAFParsedFillerSegment{540, 960}));

    const AAFParsedTrack& music = document.tracks[1];
    // The music track leaves out edit_rate, and the decoder fills in 0/1 instead of failing. Code
    // that divides by a track's rate therefore has to test for zero first.
    EXPECT_EQ(music.editRate, AAFParsedRational(0, 1));
    // A missing count defaults to 1. It is not worked out from the clips: this track's clip has a
    // channel_count of 2.
    EXPECT_EQ(music.channelCount, 1);
    // A missing index becomes -1 because 0 is a real one, used by the picture track.
    EXPECT_EQ(music.physicalSlotIndex, -1);
    EXPECT_FALSE(music.slotID);
    EXPECT_EQ(music.clips.at(0).pyaaf2Op, "Audio Channel Combiner");
    // A null essence_index, the reel's unlinked source, also becomes -1. It must be checked before
    // it is used to index essences, where 0 is the first entry.
    EXPECT_EQ(music.clips.at(0).sourceReferences.at(1).essenceIndex, -1);

    ASSERT_EQ(document.essences.size(), 2u);
    EXPECT_FALSE(document.essences[0].sourceTimecode);
    // All three members of physical_source are null in the reel, but the object itself is there,
    // so the optional holds a default value instead of being empty.
    EXPECT_EQ(document.essences[0].physicalSource, AAFParsedPhysicalSource{});
    // The rational rate is left out here and becomes 0/1 although sample_rate_hz is 48000: the
    // decoder does not build one from the other.
    EXPECT_EQ(document.essences[1].sampleRateRational, AAFParsedRational(0, 1));
    // A rate the file leaves out is told apart from one written 0/1.
    EXPECT_FALSE(document.essences[1].carries("sample_rate"));
    // The essence's missing_format list names sample_rate alone, so channel_count still counts as
    // carried.
    EXPECT_TRUE(document.essences[1].carries("channel_count"));
    // With no missing_format key at all, the rate counts as carried.
    EXPECT_TRUE(document.essences[0].carries("sample_rate"));
    EXPECT_EQ(document.essences[1].isFloat, true);
    // One hour of samples, 48000 x 3600 = 172800000, which agrees with this essence's source
    // timecode of 90000 units at 25 per second. The number is kept as written.
    EXPECT_EQ(document.essences[1].sourceOriginSamples, 172800000);
    EXPECT_EQ(document.essences[1].physicalSource->descriptor, "ImportDescriptor");

    // Colour components go up to 65535, so 8-bit fields could not hold them.
    EXPECT_EQ(document.markers.at(0).color, (AAFParsedMarkerColor{65535, 32768, 0}));
    EXPECT_TRUE(document.walkerErrors.empty());
    EXPECT_EQ(document.identifications.at(0).productName, "Media Composer");
    EXPECT_FALSE(document.identifications.at(0).productID);
    ASSERT_TRUE(document.header);
    EXPECT_EQ(document.header->version, (AAFParsedHeaderVersion{1, 1}));
    // A null version object leaves its optional empty, whereas a version object that lacks a
    // member is refused, as the next test checks.
    EXPECT_FALSE(document.header->objectModelVersion);
    // The second composition has null for its name, mob_id and usage_code and still counts as an
    // entry.
    EXPECT_EQ(document.compositions.size(), 2u);
    EXPECT_TRUE(document.compositions[0].isTopmost);
    EXPECT_EQ(document.linkedSources.at(0).video->imageAspectRatio, AAFParsedRational(16, 9));
    // This entry holds nothing but a kind and a null video, so the other keys of a linked source
    // may be absent.
    EXPECT_EQ(document.linkedSources.at(1).kind, "unknown");
    EXPECT_FALSE(document.linkedSources.at(1).video);
    const AAFParsedVideoClip& picture = document.videoTracks.at(0).clips->at(0);
    EXPECT_EQ(picture.speedRatio, AAFParsedRational(1, 2));
    // A null time in a speed map becomes 0/1. A gain point is stricter: with neither time nor
    // time_norm it is refused.
    EXPECT_EQ(picture.speedMap->points.at(0).time, AAFParsedRational(0, 1));
    EXPECT_EQ(picture.speedMap->points.at(0).value, AAFParsedRational(1, 2));
    // The diagnostic is compared as a whole, so two swapped text fields would show up. Its detail
    // values are text, which is why the pid stays "0x1901" and a numeric one is an error in the
    // next test.
    EXPECT_EQ(document.diagnostics.at(0),
              (AAFParsedDiagnostic{"property.index_unreadable", "object", "/Header-2", "index unreadable",
                                   {{"pid", "0x1901"}}}));
}

// Each row changes one spot of the reel and states the outcome. A missing required key reports the
// path of the object that should hold it, so a composition without timecode gives "composition". A
// null or a value of the wrong type reports the path down to the key itself, so null essences give
// "essences".
TEST(AAFParsedDocumentTest, DocumentLevelRules) {
    struct Row {
        const char* what;
        std::function<void(Json&)> change;
        std::string error;      // empty: decodes
        std::string errorPath;  // coding path of the error
    };
    // An object can be optional while its members are required: a null composition decodes, but
    // one without a timecode does not. Mob ids follow the same rule, since a null mob_id is
    // accepted in the reel and a null hex inside one is refused.
    const std::vector<Row> rows = {
        {"no tracks", [](Json& d) { d.erase("tracks"); }, "no value for key tracks", ""},
        {"null essences", [](Json& d) { d["essences"] = nullptr; }, "null for key essences", "essences"},
        {"null composition", [](Json& d) { d["composition"] = nullptr; }, "", ""},
        {"composition without timecode", [](Json& d) { d["composition"].erase("timecode"); },
         "no value for key timecode", "composition"},
        {"header holding a text", [](Json& d) { d["header"] = "v1"; },
         "DictionaryDecoder: cannot decode Dictionary<String, Any> from String", "header"},
        {"header version without minor", [](Json& d) { d["header"]["version"].erase("minor"); },
         "no value for key minor", "header.version"},
        {"marker without position", [](Json& d) { d["markers"][0].erase("position_edit_units"); },
         "no value for key position_edit_units", "markers[0]"},
        {"crossfade without fade", [](Json& d) { d["tracks"][0]["crossfades"] = Json::array({{{"previous_clip_index", 1}, {"next_clip_index", 2}}}); },
         "no value for key fade", "tracks[0].crossfades[0]"},
        {"clip index as text", [](Json& d) { d["tracks"][0]["clips"][0]["clip_index"] = "1"; },
         "DictionaryDecoder: cannot decode Int64 from String", "tracks[0].clips[0].clip_index"},
        {"gain point without time",
         [](Json& d) { d["tracks"][0]["clips"][0]["gain_automation"]["points"][1].erase("time_norm"); },
         "AAFParsedGainPoint requires either 'time' (Rational) or 'time_norm' (Double)",
         "tracks[0].clips[0].gain_automation.points[1]"},
        {"essence without type", [](Json& d) { d["essences"][0].erase("type"); }, "no value for key type",
         "essences[0]"},
        {"speed map without base frame",
         [](Json& d) { d["video_tracks"][0]["clips"][0]["speed_map"].erase("base_frame"); },
         "no value for key base_frame", "video_tracks[0].clips[0].speed_map"},
        {"mob id with null hex", [](Json& d) { d["compositions"][0]["mob_id"]["hex"] = nullptr; }, "null for key hex",
         "compositions[0].mob_id.hex"},
        {"diagnostic detail number", [](Json& d) { d["_diagnostics"][0]["detail"]["pid"] = 6401; },
         "DictionaryDecoder: cannot decode String from Int64", "_diagnostics[0].detail.pid"},
    };
    for (const Row& row : rows) {
        // The text is parsed again for each row because change edits the dictionary in place, and
        // one row's damage must not reach the next.
        Json dictionary = Json::parse(reelText);
        row.change(dictionary);
        try {
            (void)testsupport::JsonDecoder(dictionary).decode<AAFParsedDocument>();
            // Reached only when decoding succeeded, so it passes for a row with an empty error and
            // otherwise prints the text that was expected.
            EXPECT_EQ(row.error, "") << row.what << ": decoded";
        } catch (const DictionaryDecodingError& error) {
            // A row that should decode but throws fails here, since its expected text is empty. An
            // exception of another type is not caught, and gtest then ends the test without
            // running the remaining rows.
            EXPECT_EQ(error.description(), row.error) << row.what;
            // Keys are joined by dots and array positions stand in brackets, as in
            // tracks[0].clips[0].clip_index. An empty path means the document itself.
            EXPECT_EQ(codingPathText(error.codingPath()), row.errorPath) << row.what;
        }
    }
}

// The token is a plain string in the dictionary and a type of its own in the document. The decoder
// has to wrap the text unchanged, and the optional must then hold a value, where the reel gave
// none.
TEST(AAFParsedDocumentTest, TokenFromText) {
    Json dictionary = testsupport::dictionary::document();
    dictionary["document_token"] = "keelson-doc-3-Reel";
    EXPECT_EQ(testsupport::JsonDecoder(dictionary).decode<AAFParsedDocument>().documentToken,
              AAFDocumentToken{"keelson-doc-3-Reel"});
}

} // namespace
} // namespace keelson
