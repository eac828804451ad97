#include "Keelson/parse/AAFParsedFadeEnvelope.h"
#include "Keelson/parse/AAFParsedGainEnvelope.h"
#include "Keelson/parse/DictDecoder.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <optional>
#include <string>

namespace keelson {
namespace {

using testsupport::Json;

template <typename Envelope>
std::string envelopeOutcome(const Json& map, Envelope& out) {
    try {
        out = testsupport::JsonDecoder(map).decode<Envelope>();
        return "decoded";
    } catch (const DictionaryDecodingError& error) {
        return error.description();
    }
}

// An envelope of the two required keys alone is every optional absent;
// anything beside them goes the whole way, and a missing one still fails.
template <typename Envelope>
void checkTwoKeyEnvelopes() {
    for (const bool present : {false, true}) {
        Envelope bare;
        ASSERT_EQ(envelopeOutcome(Json{{"present", present}, {"kind", "none"}}, bare), "decoded");
        Envelope expected;
        expected.present = present;
        expected.kind = "none";
        EXPECT_EQ(bare, expected);

        Envelope withOther;
        ASSERT_EQ(envelopeOutcome(Json{{"present", present}, {"kind", "none"}, {"raw_flags", 3}}, withOther),
                  "decoded");
        expected.rawFlags = 3u;
        EXPECT_EQ(withOther, expected);
    }
    Envelope failed;
    EXPECT_EQ(envelopeOutcome(Json{{"present", true}, {"raw_flags", 3}}, failed), "no value for key kind");

    // Two keys of the wrong kind, null or in the other order end as they do
    // with a third key beside them.
    const Json twoKeyShapes[] = {
        {{"present", "yes"}, {"kind", "none"}}, {{"present", false}, {"kind", 3}},
        {{"present", false}, {"kind", nullptr}}, {{"present", nullptr}, {"kind", "none"}},
        {{"kind", "fade_in"}, {"present", true}},
    };
    for (const Json& shape : twoKeyShapes) {
        Json withOther = shape;
        withOther["raw_flags"] = 3;
        Envelope two;
        Envelope three;
        const std::string outcome = envelopeOutcome(shape, two);
        EXPECT_EQ(outcome, envelopeOutcome(withOther, three)) << shape.dump();
        if (outcome != "decoded") continue;
        three.rawFlags = std::nullopt;
        EXPECT_EQ(two, three) << shape.dump();
    }
}

TEST(AAFParsedEnvelopeTest, TwoKeyEnvelopesDecodeAsEveryOptionalAbsent) {
    checkTwoKeyEnvelopes<AAFParsedFadeEnvelope>();
    checkTwoKeyEnvelopes<AAFParsedGainEnvelope>();
}

} // namespace
} // namespace keelson
