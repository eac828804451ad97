/*
 * Checks the key rules of the parsed types by taking a complete map for each, changing it, and
 * comparing the decoder's message with the expected one. A single table feeds the generic tests:
 * they loop over its rows, copy the complete map, drop, null or mistype a key, and reduce the
 * result to a string. A type added to the table is therefore covered by all of those loops at
 * once. The remaining tests look at decoded values instead: read order in one envelope, what
 * absent keys leave behind, and unusual but valid shapes.
 */
#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"
#include "Keelson/parse/AAFParsedDocument.h"
#include "Keelson/parse/DictDecoder.h"
#include "tests/support/DictionaryFixtures.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace keelson {
namespace {

namespace fx = testsupport::dictionary;
using testsupport::Json;

// One parsed type: a complete map as the walker writes it, the keys it
// requires in the order the type reads them, and its decoder.
struct TypeRow {
    // Used only to label failures; the decoder below fixes the type that is really built.
    const char* type;
    Json complete;
    // Order matters for the first entry, which must be the required key the type reads first. Any
    // key of the complete map not listed here is tested as optional.
    std::vector<std::string> required;
    // Throws when the map does not decode; the decoded value itself is dropped.
    std::function<void(const Json&)> decode;
};

// Hides T behind one function signature, so that rows for different types fit in the same vector.
// The result is discarded because the table tests only ask whether decoding throws, and with what
// message.
template <typename T>
std::function<void(const Json&)> decoderOf() {
    return [](const Json& value) { (void)testsupport::JsonDecoder(value).decode<T>(); };
}

// Builds the whole table anew on each call, and the rows hold their own copies of the maps. Nested
// types take their map out of the parent's fixture, so the parent row and the child row exercise
// the same data. An optional key is tested only if the fixture contains it, so a new one has to be
// added to the fixture as well. An empty required list states that an empty map decodes.
std::vector<TypeRow> typeRows() {
    const Json document = fx::document();
    const Json clip = fx::clip(1, 0, 100);
    const Json essence = fx::essence(0);
    const Json composition = fx::composition();
    const Json videoTrack = fx::videoTrack();
    // The speed map, its point and its tangent are all cut from this clip, so the fixture's first
    // clip must keep them.
    const Json videoClip = videoTrack["clips"][0];
    return {
        {"AAFParsedDocument", document,
         {"schema_version", "parser", "parser_version", "source_file", "source_size_bytes", "parse_status",
          "parse_duration_ms", "tracks", "essences"},
         decoderOf<AAFParsedDocument>()},
        {"AAFParsedComposition", composition,
         {"start_edit_units", "length_edit_units", "dominant_sample_rate_hz", "dominant_sample_size_bits", "timecode"},
         decoderOf<AAFParsedComposition>()},
        {"AAFParsedTimecode", composition["timecode"], {}, decoderOf<AAFParsedTimecode>()},
        {"AAFParsedEdgeCode", composition["edge_codes"][0], {"slot_id", "start_edit_units", "length_edit_units"},
         decoderOf<AAFParsedEdgeCode>()},
        {"AAFParsedMarker", document["markers"][0], {"position_edit_units"}, decoderOf<AAFParsedMarker>()},
        {"AAFParsedMarkerColor", document["markers"][0]["color"], {"r", "g", "b"}, decoderOf<AAFParsedMarkerColor>()},
        {"AAFParsedCompositionInfo", document["compositions"][0], {"slot_count", "is_topmost"},
         decoderOf<AAFParsedCompositionInfo>()},
        {"AAFParsedTrack", fx::track(1),
         {"number", "format", "format_code", "is_muted", "is_soloed", "gain", "pan", "clips", "crossfades"},
         decoderOf<AAFParsedTrack>()},
        {"AAFParsedClip", clip,
         {"clip_index", "timeline_start_edit_units", "timeline_duration_edit_units", "source_start_edit_units",
          "channel_count", "is_muted", "static_gain", "gain_automation", "fade_in", "fade_out", "source_references"},
         decoderOf<AAFParsedClip>()},
        {"AAFParsedSourceReference", fx::sourceReference(1, 0),
         {"channel", "source_mob_slot_id", "master_mob_slot_id", "slot_origin_edit_units"},
         decoderOf<AAFParsedSourceReference>()},
        {"AAFParsedRenderedEffect", clip["rendered_effect"], {"source_start_edit_units", "source_references"},
         decoderOf<AAFParsedRenderedEffect>()},
        {"AAFParsedAbsorbedComponent", clip["_absorbed_components"][0],
         {"component_path", "timeline_start_edit_units", "timeline_duration_edit_units"},
         decoderOf<AAFParsedAbsorbedComponent>()},
        {"AAFParsedGainEnvelope", fx::variableGain(), {"present", "kind"}, decoderOf<AAFParsedGainEnvelope>()},
        {"AAFParsedFadeEnvelope", fx::fade("crossfade", 20), {"present", "kind"}, decoderOf<AAFParsedFadeEnvelope>()},
        {"AAFParsedCrossfade", fx::crossfade(1, 2), {"previous_clip_index", "next_clip_index", "fade"},
         decoderOf<AAFParsedCrossfade>()},
        {"AAFParsedFillerSegment", fx::track(1)["filler_segments"][0], {"start_edit_units", "duration_edit_units"},
         decoderOf<AAFParsedFillerSegment>()},
        {"AAFParsedEssence", essence,
         {"index", "is_embedded", "type", "sample_rate_hz", "sample_size_bits", "channel_count",
          "length_samples_per_channel", "source_mob_slot_id", "master_mob_slot_id",
          "source_mob_slot_origin_edit_units"},
         decoderOf<AAFParsedEssence>()},
        {"AAFParsedPhysicalSource", essence["physical_source"], {}, decoderOf<AAFParsedPhysicalSource>()},
        {"AAFParsedSourceTimecode", essence["source_timecode"],
         {"start_edit_units", "fps", "is_drop_frame", "source_offset_edit_units"},
         decoderOf<AAFParsedSourceTimecode>()},
        {"AAFParsedLinkedSource", fx::linkedSource(), {"kind"}, decoderOf<AAFParsedLinkedSource>()},
        {"AAFParsedLinkedVideo", fx::linkedSource()["video"], {}, decoderOf<AAFParsedLinkedVideo>()},
        {"AAFParsedHeaderInfo", fx::header(), {}, decoderOf<AAFParsedHeaderInfo>()},
        {"AAFParsedHeaderVersion", fx::header()["version"], {"major", "minor"}, decoderOf<AAFParsedHeaderVersion>()},
        {"AAFParsedIdentification", fx::identification(), {}, decoderOf<AAFParsedIdentification>()},
        {"AAFParsedUserComment", essence["user_comments"][0], {}, decoderOf<AAFParsedUserComment>()},
        {"AAFParsedVideoTrack", videoTrack,
         {"number", "slot_id", "physical_slot_index", "kind", "length_edit_units", "clip_count"},
         decoderOf<AAFParsedVideoTrack>()},
        {"AAFParsedVideoClip", videoClip,
         {"layer", "timeline_start_edit_units", "length_edit_units", "source_start_edit_units", "slot_id"},
         decoderOf<AAFParsedVideoClip>()},
        {"AAFParsedSpeedMap", videoClip["speed_map"], {"base_frame", "points"}, decoderOf<AAFParsedSpeedMap>()},
        {"AAFParsedSpeedMapPoint", videoClip["speed_map"]["points"][0], {}, decoderOf<AAFParsedSpeedMapPoint>()},
        {"AAFParsedTangent", videoClip["speed_map"]["points"][0]["in_tangent"], {"pos", "val"},
         decoderOf<AAFParsedTangent>()},
        {"AAFParsedWalkerError", document["_walker_errors"][0], {"_pyaaf2_error", "_at"},
         decoderOf<AAFParsedWalkerError>()},
        {"AAFParsedDiagnostic", fx::diagnostic("file.too_short"), {"code", "layer", "at", "message", "detail"},
         decoderOf<AAFParsedDiagnostic>()},
        {"AAFParsedMobID", fx::mobID('a'), {"raw", "hex"}, decoderOf<AAFParsedMobID>()},
        {"AAFParsedRational", fx::ratio(1, 2), {"num", "den"}, decoderOf<AAFParsedRational>()},
    };
}

// The error message of decoding `value`, or "decoded".
std::string outcome(const TypeRow& row, const Json& value) {
    // Only decoding errors become text. Any other exception leaves this function and fails the
    // running test, so it cannot pass for an expected message.
    try {
        row.decode(value);
        return "decoded";
    } catch (const DictionaryDecodingError& error) {
        return error.description();
    }
}

// Missing and null are separate failures with separate texts. For a ratio without den the message
// is "no value for key den"; with den set to null it is "null for key den".
TEST(AAFParsedKeyRulesTest, RequiredKeysMissingOrNullFail) {
    for (const TypeRow& row : typeRows()) {
        // The untouched map has to decode first, or a later failure could come from the fixture
        // and not from the changed key. ASSERT ends the whole test here, so the rows after a
        // broken one are not run.
        ASSERT_EQ(outcome(row, row.complete), "decoded") << row.type;
        for (const std::string& key : row.required) {
            // Erasing a key that is not there changes nothing, so a misspelt name in the required
            // list is caught here with a clearer message.
            ASSERT_TRUE(row.complete.contains(key)) << row.type << " fixture lacks " << key;
            // Each change starts from a fresh copy, so exactly one key is wrong at a time.
            Json missing = row.complete;
            missing.erase(key);
            EXPECT_EQ(outcome(row, missing), "no value for key " + key) << row.type;
            Json null = row.complete;
            null[key] = nullptr;
            EXPECT_EQ(outcome(row, null), "null for key " + key) << row.type;
        }
    }
}

TEST(AAFParsedKeyRulesTest, OptionalAndDefaultedKeysMayBeMissingOrNull) {
    for (const TypeRow& row : typeRows()) {
        // The order of the list plays no part here, only membership.
        const std::set<std::string> required(row.required.begin(), row.required.end());
        // Walks the keys of the fixture, not those of the type, and treats whatever is not
        // required as optional. A key moved from required to optional in a decoder must also leave
        // its row's list.
        for (const auto& [key, value] : row.complete.items()) {
            if (required.contains(key)) continue;
            Json missing = row.complete;
            missing.erase(key);
            EXPECT_EQ(outcome(row, missing), "decoded") << row.type << " without " << key;
            Json null = row.complete;
            null[key] = nullptr;
            EXPECT_EQ(outcome(row, null), "decoded") << row.type << " with null " << key;
        }
    }
}

// Optional keys are included: missing or null is accepted for them, but a value of the wrong kind
// is an error and does not fall back to the default.
TEST(AAFParsedKeyRulesTest, WrongKindFailsEveryKey) {
    for (const TypeRow& row : typeRows()) {
        for (const auto& [key, value] : row.complete.items()) {
            Json wrong = row.complete;
            // true is wrong for anything that is not a boolean, numbers included: num set to true
            // must fail and not read as 1. Boolean keys get a text instead, since true would be
            // valid there.
            wrong[key] = value.is_boolean() ? Json("wrong") : Json(true);
            // Only the start of the message is compared, because the kinds named after it differ
            // from key to key. The streamed text, with its second decode, is evaluated only on
            // failure.
            EXPECT_TRUE(outcome(row, wrong).starts_with("DictionaryDecoder: cannot decode "))
                << row.type << " with a wrong " << key << ": " << outcome(row, wrong);
        }
        // Also holds for types that require nothing: an empty list must not pass for an empty map.
        EXPECT_EQ(outcome(row, Json::array()), "DictionaryDecoder: cannot decode Dictionary<String, Any> from Array<Any>")
            << row.type;
    }
}

// Keys are read in table order, so with every required key gone the first
// one is reported.
TEST(AAFParsedKeyRulesTest, FirstRequiredKeyIsReported) {
    for (const TypeRow& row : typeRows()) {
        // With nothing required there is no key to report, so the empty map has to decode.
        if (row.required.empty()) {
            EXPECT_EQ(outcome(row, Json::object()), "decoded") << row.type;
            continue;
        }
        // The optional keys stay in with valid values, so the only possible complaint is about a
        // required key. For a ratio both keys go and the message names num, the first in its list.
        Json stripped = row.complete;
        for (const std::string& key : row.required) stripped.erase(key);
        EXPECT_EQ(outcome(row, stripped), "no value for key " + row.required.front()) << row.type;
    }
}

TEST(AAFParsedKeyRulesTest, GainEnvelopeReadsRoleThird) {
    // Two keys are wrong at once, and the one read first decides the error. An Int64 where a
    // String was wanted points to role, so role is read before raw_flags; swapping the two reads
    // would change both the message and the path.
    Json envelope = fx::variableGain();
    envelope["raw_flags"] = "x";
    envelope["role"] = 5;
    try {
        (void)testsupport::JsonDecoder(envelope).decode<AAFParsedGainEnvelope>();
        ADD_FAILURE() << "decoded";
    } catch (const DictionaryDecodingError& error) {
        EXPECT_EQ(error.description(), "DictionaryDecoder: cannot decode String from Int64");
        EXPECT_EQ(codingPathText(error.codingPath()), "role");
    }
}

// What an absent or null optional key leaves behind: the type's default, or
// no value at all (never a made-up false or empty list).
TEST(AAFParsedKeyRulesTest, DefaultsAndAbsences) {
    // The ratio 0/1 is what the rate, time and value fields checked below hold when their key
    // gives nothing.
    const AAFParsedRational unknown(0, 1);
    for (const bool asNull : {false, true}) {
        // Takes the map by value, so the caller's fixture stays whole, and returns the changed
        // copy. Both passes must end in the same values, which is what makes null equal to missing
        // for these keys.
        auto without = [asNull](Json map, std::initializer_list<const char*> keys) {
            for (const char* key : keys) {
                if (asNull) map[key] = nullptr;
                else map.erase(key);
            }
            return map;
        };
        // Adds the current pass to each failure message in this round, as the checks themselves
        // are identical in both.
        SCOPED_TRACE(asNull ? "null keys" : "missing keys");

        const auto track = testsupport::JsonDecoder(without(fx::track(1), {"edit_rate", "channel_count", "physical_slot_index",
                                                              "physical_track_number", "slot_id", "filler_segments",
                                                              "name"}))
                               .decode<AAFParsedTrack>();
        EXPECT_EQ(track.editRate, unknown);
        // The defaults are not uniform: one channel, but -1 for the slot index, which no real
        // position in a list can equal. The fields after them are tested for holding no value, so
        // an optional with an empty list inside would fail.
        EXPECT_EQ(track.channelCount, 1);
        EXPECT_EQ(track.physicalSlotIndex, -1);
        EXPECT_FALSE(track.physicalTrackNumber);
        EXPECT_FALSE(track.slotID);
        EXPECT_FALSE(track.fillerSegments);
        EXPECT_FALSE(track.name);

        const auto reference =
            testsupport::JsonDecoder(without(fx::sourceReference(1, 3), {"essence_index", "slot_edit_rate", "source_mob_id"}))
                .decode<AAFParsedSourceReference>();
        EXPECT_EQ(reference.essenceIndex, -1);
        EXPECT_FALSE(reference.slotEditRate);
        EXPECT_FALSE(reference.sourceMobID);

        const auto essence =
            testsupport::JsonDecoder(without(fx::essence(0), {"sample_rate_rational", "is_float", "has_bext", "user_comments"}))
                .decode<AAFParsedEssence>();
        EXPECT_EQ(essence.sampleRateRational, unknown);
        // The plain rate is still read from its own key, and the missing ratio stays 0/1; it is
        // not rebuilt from 48000.
        EXPECT_EQ(essence.sampleRateHz, 48000);
        EXPECT_FALSE(essence.isFloat);
        EXPECT_FALSE(essence.hasBext);
        EXPECT_FALSE(essence.userComments);

        const auto composition = testsupport::JsonDecoder(without(fx::composition(), {"name", "start_edit_rate", "length_edit_rate",
                                                                          "user_comments", "edge_codes"}))
                                     .decode<AAFParsedComposition>();
        // The composition's name falls back to an empty string, unlike the track's name above,
        // which has no value at all.
        EXPECT_EQ(composition.name, "");
        EXPECT_EQ(composition.startEditRate, unknown);
        EXPECT_EQ(composition.lengthEditRate, unknown);
        EXPECT_FALSE(composition.userComments);
        EXPECT_FALSE(composition.edgeCodes);

        const auto timecode = testsupport::JsonDecoder(without(fx::composition()["timecode"],
                                                  {"present", "start_edit_units", "fps", "is_drop_frame", "edit_rate"}))
                                  .decode<AAFParsedTimecode>();
        // Compares the whole struct: with these five keys gone, the result must equal a
        // default-built timecode.
        EXPECT_EQ(timecode, AAFParsedTimecode{});
        EXPECT_EQ(timecode.editRate, unknown);

        const auto point = testsupport::JsonDecoder(without(fx::videoTrack()["clips"][0]["speed_map"]["points"][0],
                                               {"time", "value", "in_tangent"}))
                               .decode<AAFParsedSpeedMapPoint>();
        EXPECT_EQ(point.time, unknown);
        EXPECT_EQ(point.value, unknown);
        EXPECT_FALSE(point.inTangent);
        // This key was left in the map, which shows that the two tangents are read independently
        // of each other.
        EXPECT_TRUE(point.outTangent);

        const auto video = testsupport::JsonDecoder(without(fx::videoTrack(), {"clips"})).decode<AAFParsedVideoTrack>();
        EXPECT_FALSE(video.clips);
        // The count comes from its own key, so it stays 1 although the list of clips is gone.
        EXPECT_EQ(video.clipCount, 1);

        const auto document =
            testsupport::JsonDecoder(without(fx::document(), {"markers", "_walker_errors", "identifications", "video_tracks",
                                                  "linked_sources", "compositions", "_diagnostics", "header",
                                                  "composition", "parse_error_message"}))
                .decode<AAFParsedDocument>();
        // Lists on the document become empty lists, unlike the optional lists on tracks, essences
        // and compositions above. Code that reads them needs no check for a value first.
        EXPECT_TRUE(document.markers.empty());
        EXPECT_TRUE(document.walkerErrors.empty());
        EXPECT_TRUE(document.identifications.empty());
        EXPECT_TRUE(document.videoTracks.empty());
        EXPECT_TRUE(document.linkedSources.empty());
        EXPECT_TRUE(document.compositions.empty());
        EXPECT_TRUE(document.diagnostics.empty());
        EXPECT_FALSE(document.header);
        EXPECT_FALSE(document.composition);
        EXPECT_FALSE(document.documentToken);
        // tracks is required, so it was not removed; its one entry shows that the rest of the
        // document was still read.
        EXPECT_EQ(document.tracks.size(), 1u);
    }
}

// The edge cases the readers rely on that are not plain key rules.
TEST(AAFParsedKeyRulesTest, ValueShapes) {
    // an absent envelope has nothing but its kind
    const auto absent = testsupport::JsonDecoder(fx::absentEnvelope()).decode<AAFParsedGainEnvelope>();
    AAFParsedGainEnvelope expected;
    expected.kind = "none";
    EXPECT_EQ(absent, expected);

    // a clip without a resolved source, and hops that are empty rather than absent
    Json clip = fx::clip(1, 0, 10);
    // source_references is required, yet an empty list satisfies it; only a missing or null key
    // fails.
    clip["source_references"] = Json::array();
    clip["_subclip_hops"] = Json::array();
    const auto decodedClip = testsupport::JsonDecoder(clip).decode<AAFParsedClip>();
    EXPECT_TRUE(decodedClip.sourceReferences.empty());
    // Has to stop the test, since the next line dereferences the optional.
    ASSERT_TRUE(decodedClip.subclipHops);
    EXPECT_TRUE(decodedClip.subclipHops->empty());

    // a timecode given as an empty map is a timecode that is not present
    Json composition = fx::composition();
    // The composition requires the timecode key but the timecode requires none of its own, so an
    // empty map passes where leaving the key out would fail.
    composition["timecode"] = Json::object();
    EXPECT_EQ(testsupport::JsonDecoder(composition).decode<AAFParsedComposition>().timecode, AAFParsedTimecode{});

    // a speed map point's time must be a ratio: no conversion from a number
    Json point = fx::videoTrack()["clips"][0]["speed_map"]["points"][0];
    // time may be missing, but once present it has to be valid: the number throws and does not
    // turn into the default 0/1.
    point["time"] = 0.5;
    EXPECT_THROW((void)testsupport::JsonDecoder(point).decode<AAFParsedSpeedMapPoint>(), DictionaryDecodingError);

    // slot ids are unsigned 32-bit on tracks
    Json track = fx::track(1);
    // A wrapping conversion would turn -1 into 4294967295, the very value accepted below as the
    // top of the range, so the negative number has to be refused.
    track["slot_id"] = -1;
    EXPECT_THROW((void)testsupport::JsonDecoder(track).decode<AAFParsedTrack>(), DictionaryDecodingError);
    track["slot_id"] = 4294967295u;
    EXPECT_EQ(testsupport::JsonDecoder(track).decode<AAFParsedTrack>().slotID, 4294967295u);

    // a header version without its minor fails
    Json header = fx::header();
    // The header requires no key, and version may be left out, but a version that is present must
    // meet its own rules; its error fails the whole header.
    header["version"] = {{"major", 1}};
    EXPECT_THROW((void)testsupport::JsonDecoder(header).decode<AAFParsedHeaderInfo>(), DictionaryDecodingError);

    // a user comment with a null value keeps its name
    const auto comment = testsupport::JsonDecoder(Json{{"name", "Scene"}, {"value", nullptr}}).decode<AAFParsedUserComment>();
    EXPECT_EQ(comment, (AAFParsedUserComment{"Scene", std::nullopt}));
}

} // namespace
} // namespace keelson
