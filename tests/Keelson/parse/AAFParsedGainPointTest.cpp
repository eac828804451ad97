/*
 * Decodes gain points from small JSON maps and pins which of several alternative keys supplies the
 * time and the value, how a plain number becomes a ratio, and which error comes out when no usable
 * key is left. Success and failure cases sit in separate tables, and each row's text is attached
 * to a mismatch. A malformed ratio can fall back to another key, while a malformed tangent fails
 * the whole point.
 */
#include "Keelson/parse/AAFParsedGainPoint.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/DictDecoder.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <string>
#include <vector>

namespace keelson {
namespace {

using testsupport::Json;

const Json half = {{"num", 1}, {"den", 2}};
const Json quarter = {{"num", 1}, {"den", 4}};

TEST(AAFParsedGainPointTest, AlternativeKeys) {
    struct Row {
        const char* what;
        Json point;
        AAFParsedRational time;
        AAFParsedRational value;
    };
    // Time takes a ratio map under time first, then a number under time_norm. Value has three
    // steps: a map under value, a map under value_rational, then the number under value. So value
    // 0.5 beside value_rational 1/2 gives 1/2, and 500000/1000000 once value_rational is null.
    // Numbers are scaled to a denominator of 1000000: 0.25 becomes 250000/1000000.
    const std::vector<Row> rows = {
        {"time map wins over time_norm", {{"time", quarter}, {"time_norm", 0.75}, {"value", half}}, {1, 4}, {1, 2}},
        {"time_norm converted", {{"time_norm", 0.25}, {"value", half}}, {250000, 1000000}, {1, 2}},
        {"time_norm as an integer", {{"time_norm", 1}, {"value", half}}, {1000000, 1000000}, {1, 2}},
        {"a malformed time map falls back", {{"time", {{"num", 1}}}, {"time_norm", 0.5}, {"value", half}},
         {500000, 1000000}, {1, 2}},
        {"value_rational wins over a numeric value",
         {{"time_norm", 0.0}, {"value", 0.5}, {"value_rational", half}}, {0, 1000000}, {1, 2}},
        {"null value_rational: value converted",
         {{"time_norm", 0.0}, {"value", 0.5}, {"value_rational", nullptr}}, {0, 1000000}, {500000, 1000000}},
        {"value as a map", {{"time_norm", 1.0}, {"value", quarter}, {"value_rational", half}}, {1000000, 1000000},
         {1, 4}},
        {"a text under value_rational falls back to the number",
         {{"time_norm", 1.0}, {"value", 2}, {"value_rational", "x"}}, {1000000, 1000000}, {2000000, 1000000}},
    };
    for (const Row& row : rows) {
        const AAFParsedGainPoint point = testsupport::JsonDecoder(row.point).decode<AAFParsedGainPoint>();
        EXPECT_EQ(point.time, row.time) << row.what;
        EXPECT_EQ(point.value, row.value) << row.what;
        // No row has a tangent key, so both must stay without a value rather than turn into a zero
        // tangent.
        EXPECT_FALSE(point.inTangent) << row.what;
        EXPECT_FALSE(point.outTangent) << row.what;
    }
}

TEST(AAFParsedGainPointTest, Tangents) {
    const Json point = {{"time_norm", 0.5},
                        {"value", 1.0},
                        {"in_tangent", {{"pos", -0.25}, {"val", 0}}},
                        {"out_tangent", {{"pos", 0.25}, {"val", 1.5}}}};
    const auto decoded = testsupport::JsonDecoder(point).decode<AAFParsedGainPoint>();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. The integer 0 under val reads as 0.0.
    EXPECT_EQ(decoded.inTangent, (AAFParsedTangent{-0.25, 0.0}));
    EXPECT_EQ(decoded.outTangent, (AAFParsedTangent{0.25, 1.5}));
}

TEST(AAFParsedGainPointTest, Failures) {
    const std::string timeText = "AAFParsedGainPoint requires either 'time' (Rational) or 'time_norm' (Double)";
    const std::string valueText =
        "AAFParsedGainPoint requires either 'value' (Rational or Double) or 'value_rational' (Rational)";
    struct Row {
        const char* what;
        Json point;
        std::string message;
        std::string key; // key-not-found key, empty for other kinds
    };
    const std::vector<Row> rows = {
        // time is read first, so its text wins even with no value keys
        {"nothing at all", Json::object(), timeText, "time"},
        {"time_norm is a text", {{"time_norm", "0.5"}, {"value", 1}}, timeText, "time"},
        {"no value keys", {{"time_norm", 0.5}}, valueText, "value"},
        {"value is a boolean", {{"time_norm", 0.5}, {"value", true}}, valueText, "value"},
        // a present but malformed tangent has no fallback
        {"tangent without val", {{"time_norm", 0.5}, {"value", 1}, {"in_tangent", {{"pos", 1}}}}, "no value for key val", "val"},
        {"point is a list", Json::array(), "DictionaryDecoder: cannot decode Dictionary<String, Any> from Array<Any>", ""},
    };
    for (const Row& row : rows) {
        try {
            (void)testsupport::JsonDecoder(row.point).decode<AAFParsedGainPoint>();
            ADD_FAILURE() << row.what << ": decoded";
        } catch (const DictionaryDecodingError& error) {
            EXPECT_EQ(error.description(), row.message) << row.what;
            // get_if yields null when the payload is another kind of error, which then compares as
            // an empty key; the list row relies on that.
            const auto* missing = std::get_if<DictionaryDecodingError::KeyNotFound>(&error.payload());
            EXPECT_EQ(missing ? missing->key : std::string(), row.key) << row.what;
        }
    }
}

TEST(AAFParsedGainPointTest, FailureCarriesThePointsPath) {
    // The first point is complete, so the index has to be counted: points[1] is the second
    // element, the one without a time.
    const Json curve = {{"points", Json::array({{{"time_norm", 0}, {"value", 1}}, {{"value", 1}}})}};
    try {
        (void)testsupport::JsonDecoder(curve).keyed().decode<std::vector<AAFParsedGainPoint>>("points");
        ADD_FAILURE() << "a point without time decoded";
    } catch (const DictionaryDecodingError& error) {
        EXPECT_EQ(codingPathText(error.codingPath()), "points[1]");
    }
}

} // namespace
} // namespace keelson
