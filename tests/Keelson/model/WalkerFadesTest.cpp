/*
 * Checks which fades and gain a clip takes over from the operation group around it. The main test
 * works from a table: it builds a small document in memory for each row, with a composition whose
 * slot holds an operation group over one source clip, and hands the group to emitClip. It then
 * compares the kinds of four fields in the resulting record. The helpers at the top encode
 * constant and varying parameters as rational values. A second test covers the conversion of typed
 * values to doubles, which needs no document.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerFades.h"
#include "Keelson/model/WalkerSegments.h"
#include "tests/support/WalkerSourcesFixture.h"

// Fades and gain that operation groups lend to the clips below them.
namespace keelson::walkertest {
namespace {

using testsupport::Json;

using K = AAFClassKind;

const AUID kRationalType = AUID::parse("03010100-0000-0000-060e-2b3401040101");
const AUID kFadeIn = testsupport::testAUID(0x41);
const AUID kDissolve = testsupport::testAUID(0x42);
const AUID kGainOp = testsupport::testAUID(0x43);
const AUID kLevel = testsupport::testAUID(0x50);
const AUID kAmplitude = testsupport::testAUID(0x52);
const AUID kClipRatio = testsupport::testAUID(0x51);
const AUID kLinear = testsupport::testAUID(0x60);

// Lays out numerator then denominator, four bytes each with the lowest byte first: 1/4 becomes 01
// 00 00 00 04 00 00 00.
std::vector<std::uint8_t> rationalBytes(std::int32_t num, std::int32_t den) {
    std::vector<std::uint8_t> out;
    for (std::int32_t v : {num, den}) {
        // Shifting the unsigned form keeps the two's complement bits, so a numerator of -1 gives
        // four FF bytes.
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return out;
}

// The fraction is stored as given and not reduced. The gain row relies on this: it writes 2/4 and
// expects 1/2 back.
Obj constant(const AUID& definition, std::int32_t num, std::int32_t den) {
    return obj(K::constantValue, {mp::auid(0x4C01, definition), mp::indirect(0x4D01, kRationalType, rationalBytes(num, den))});
}

// Point i stands at time i/1, so a pair of values sits at times 0 and 1 and covers the whole
// normalized range. The curve refers to kLinear, which the file under test must therefore define.
Obj varying(const AUID& definition, std::vector<std::pair<int, int>> values) {
    std::vector<Obj> points;
    for (std::size_t i = 0; i < values.size(); ++i) {
        points.push_back(obj(K::controlPoint, {mp::rational(0x1A03, static_cast<std::int32_t>(i), 1),
                                               mp::indirect(0x1A02, kRationalType,
                                                            rationalBytes(values[i].first, values[i].second))}));
    }
    Obj v = obj(K::varyingValue, {mp::auid(0x4C01, definition),
                                  AAFTestFile::definitionRef(0x4E01, DefinitionSet::interpolationDefinitions, kLinear)});
    v.list(0x4E02, std::move(points));
    return v;
}

// One operation group and what its clip should report. An empty parameter list means the group
// gets no parameter property.
struct Row {
    std::string name;
    AUID operation;
    std::vector<Obj> parameters;
    // Expected "kind" of fade_in, fade_out, static_gain, gain_automation.
    std::string fadeIn, fadeOut, staticGain, automation;
};

TEST(WalkerFadesTest, OperationGroupsLendFadesAndGain) {
    // The first and last values of a dissolve decide its direction: 0 to 1 is a fade in, 1 to 0 a
    // fade out, and 1/5 to 1 is neither. A constant level placed before a rising curve also leaves
    // no fade. In the gain row the constant level of 9 is passed over, and amplitude 2/4 wins over
    // the later 3/1.
    const std::vector<Row> rows = {
        {"fade in without parameters (a Level name is no gain)", kFadeIn, {}, "fade_in", "none", "none", "none"},
        {"dissolve rising", kDissolve, {varying(kLevel, {{0, 1}, {1, 1}})}, "fade_in", "none", "none", "none"},
        {"dissolve falling", kDissolve, {varying(kLevel, {{1, 1}, {0, 1}})}, "none", "fade_out", "none", "none"},
        {"dissolve from 0.2", kDissolve, {varying(kLevel, {{1, 5}, {1, 1}})}, "none", "none", "none", "none"},
        {"dissolve whose level is constant", kDissolve, {constant(kLevel, 1, 1), varying(kLevel, {{0, 1}, {1, 1}})},
         "none", "none", "none", "none"},
        {"gains: first constant wins, clip ratio is automation", kGainOp,
         {constant(kLevel, 9, 1), constant(kAmplitude, 2, 4), constant(kAmplitude, 3, 1), varying(kClipRatio, {{1, 1}, {1, 4}})}, "none", "none",
         "constant", "variable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SourcesFile f;
        // The definitions are the same for every row, so rows differ just in the operation they
        // refer to and its parameters.
        f.file.addDefinition(DefinitionSet::operationDefinitions, modeltest::cls::operationDef, kFadeIn, "Audio Fade In");
        f.file.addDefinition(DefinitionSet::operationDefinitions, modeltest::cls::operationDef, kDissolve,
                             "Mono Audio Dissolve");
        f.file.addDefinition(DefinitionSet::operationDefinitions, modeltest::cls::operationDef, kGainOp, "Gain Op");
        f.file.addDefinition(DefinitionSet::parameterDefinitions, modeltest::cls::parameterDef, kLevel, "Fade Level");
        f.file.addDefinition(DefinitionSet::parameterDefinitions, modeltest::cls::parameterDef, kAmplitude, "Amplitude");
        f.file.addDefinition(DefinitionSet::parameterDefinitions, modeltest::cls::parameterDef, kClipRatio,
                             "AvidControlClipRatio");
        f.file.addDefinition(DefinitionSet::interpolationDefinitions, modeltest::cls::interpolationDef, kLinear,
                             "LinearInterp");
        // The group lasts 30 edit units, the same as the clip inside it. The fade duration checked
        // at the end comes from this length.
        Obj group = obj(K::operationGroup, {f.sound(), mp::i64(0x0202, 30),
                                            AAFTestFile::definitionRef(0x0B01, DefinitionSet::operationDefinitions,
                                                                       row.operation)});
        group.list(0x0B02, {sourceClip(f.sound(), 30, std::nullopt, 1)});
        // Leaves the property out altogether when there are no parameters, instead of writing an
        // empty list.
        if (!row.parameters.empty()) group.list(0x0B03, row.parameters);
        f.addMob(K::compositionMob, testsupport::testMobID(1), obj(K::compositionMob).list(0x4403, {timelineSlot(1, group)}));
        auto opened = f.open();
        Walker walker(opened.doc());
        MobSlot* slot = mobAt(opened.doc(), 0)->slots().at(0);
        // Passes the group itself as the segment, so the clip is reached through the group and can
        // pick up its effects.
        const Json records = emitClip(walker, slot->segment(), 0, *slot, 1, {}, false, 0);
        // Stops here on a wrong count, because the checks below read the first record.
        ASSERT_EQ(records.size(), 1u);
        const Json& clip = records[0];
        EXPECT_EQ(clip.at("fade_in").at("kind"), row.fadeIn);
        EXPECT_EQ(clip.at("fade_out").at("kind"), row.fadeOut);
        EXPECT_EQ(clip.at("static_gain").at("kind"), row.staticGain);
        EXPECT_EQ(clip.at("gain_automation").at("kind"), row.automation);
        // Applies to the gain row alone. Amplitude 2/4 appears as 0.5 and, reduced, as 1/2. The
        // clip ratio curve ends at time 1 with 1/4, hence the last point at 1.0 with value 0.25.
        if (row.staticGain == "constant") {
            EXPECT_EQ(clip.at("static_gain").at("constant_value"), 0.5);
            EXPECT_EQ(clip.at("static_gain").at("constant_value_rational"), Json::parse(R"({"num":1,"den":2})"));
            const Json& automation = clip.at("gain_automation");
            EXPECT_EQ(automation.at("role"), "volume_automation");
            EXPECT_EQ(automation.at("interpolation_raw_name"), "LinearInterp");
            ASSERT_EQ(automation.at("points").size(), 2u);
            EXPECT_EQ(automation.at("points")[1].at("time_norm"), 1.0);
            EXPECT_EQ(automation.at("points")[1].at("value"), 0.25);
        }
        // Holds for the plain fade in and the rising dissolve: both span the full 30 units of the
        // group. The count of 8 makes the test fail when a key is added to or dropped from the
        // fade record.
        if (row.fadeIn == "fade_in") {
            EXPECT_EQ(clip.at("fade_in").at("duration_edit_units"), 30);
            EXPECT_EQ(clip.at("fade_in").size(), 8u);
        }
    }
}

TEST(WalkerFadesTest, ValuesAsDoubles) {
    // The largest 64-bit value has no exact double. Both sides round to 2 to the power of 64, so
    // they compare equal.
    EXPECT_EQ(doubleValue(AAFValue(AAFValue::UInt64{std::numeric_limits<std::uint64_t>::max()})), 18446744073709551615.0);
    EXPECT_EQ(doubleValue(AAFValue(AAFValue::Int16{-3})), -3.0);
    EXPECT_EQ(doubleValue(AAFValue(AAFValue::Rational{1, 4})), 0.25);
    // A zero denominator gives no value instead of infinity, and a Bool is not taken as 0 or 1.
    EXPECT_FALSE(doubleValue(AAFValue(AAFValue::Rational{1, 0})));
    EXPECT_FALSE(doubleValue(AAFValue(AAFValue::Bool{true})));
    const std::vector<std::pair<std::string, AAFValue>> properties = {
        {"PP_IN_TANGENT_POS_U", AAFValue(AAFValue::Utf16String{"x"})},
        {"PP_IN_TANGENT_POS_U", AAFValue(AAFValue::Int32{4})},
    };
    // The first pair of that name decides, even when it is not a number.
    EXPECT_FALSE(pointPropertyNumber("PP_IN_TANGENT_POS_U", properties));
}

} // namespace
} // namespace keelson::walkertest
