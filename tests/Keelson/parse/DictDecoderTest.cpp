/*
 * Pins down how DictDecoder converts values and what it reports when it can't. Scalars and lists
 * are decoded directly, then through keyed and unkeyed readers, and failures are checked by
 * message, kind and coding path. The JsonDecoder fixture turns each JSON value into decoder input,
 * so the JSON number kind matters: signed, unsigned and floating values are reported under
 * different names.
 */
#include "Keelson/parse/DictDecoder.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace keelson {
namespace {

using testsupport::Json;

// Names the type to decode as a runtime value, so that table rows can choose a template argument.
enum class Target { text, boolean, float64, float32, int64, int32, uint32, int64List, textList };

// The decoded value as text, or the error's message.
std::string decodeAs(Target target, const Json& value) {
    // The decoder stays in scope for the whole switch, and each branch returns text so that values
    // and errors compare alike.
    const testsupport::JsonDecoder decoder(value);
    try {
        switch (target) {
        case Target::text: return decoder.decode<std::string>();
        case Target::boolean: return decoder.decode<bool>() ? "true" : "false";
        case Target::float64: return fmt::format("{}", decoder.decode<double>());
        // The trailing f marks a float result: 0.25 gives 0.25f, and an overflow to infinity gives
        // inff.
        case Target::float32: return fmt::format("{}f", decoder.decode<float>());
        case Target::int64: return fmt::format("{}", decoder.decode<std::int64_t>());
        case Target::int32: return fmt::format("{}", decoder.decode<std::int32_t>());
        case Target::uint32: return fmt::format("{}", decoder.decode<std::uint32_t>());
        case Target::int64List: return fmt::format("[{}]", fmt::join(decoder.decode<std::vector<std::int64_t>>(), ","));
        case Target::textList: return fmt::format("[{}]", fmt::join(decoder.decode<std::vector<std::string>>(), ","));
        }
    } catch (const DictionaryDecodingError& error) {
        return error.description();
    }
    // Each enumerator returns inside the switch, so only a value outside the enum gets here.
    return {};
}

TEST(DictDecoderTest, ScalarConversions) {
    // One more than the largest signed 64-bit integer: refused as Int64, while this value minus
    // one is accepted.
    const std::uint64_t twoTo63 = std::uint64_t{1} << 63;
    struct Row {
        Json value;
        Target target;
        std::string expected;
    };
    // Integers must fit the target exactly: 4294967295 is accepted as UInt32 and 4294967296 is
    // not. Floating values lose their fraction toward zero, so -2.9 gives -2. Booleans and numbers
    // never stand in for each other in these rows, and numeric text is not parsed. A float target
    // takes 1e300 as infinity and raises no error.
    const std::vector<Row> rows = {
        {true, Target::int64, "DictionaryDecoder: cannot decode Int64 from Bool"},
        {twoTo63, Target::int64, "DictionaryDecoder: cannot decode Int64 from UInt64"},
        {twoTo63 - 1, Target::int64, "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), Target::int64, "-9223372036854775808"},
        {2.9, Target::int64, "2"},
        {-2.9, Target::int64, "-2"},
        // a floating value beyond the signed 64-bit range is refused, not wrapped
        {1e19, Target::int64, "DictionaryDecoder: cannot decode Int64 from Double"},
        {std::int64_t{2147483648}, Target::int32, "DictionaryDecoder: cannot decode Int32 from Int64"},
        {std::int64_t{-2147483648}, Target::int32, "-2147483648"},
        {std::uint64_t{7}, Target::int32, "7"},
        {-1, Target::uint32, "DictionaryDecoder: cannot decode UInt32 from Int64"},
        {std::uint64_t{4294967295}, Target::uint32, "4294967295"},
        {std::uint64_t{4294967296}, Target::uint32, "DictionaryDecoder: cannot decode UInt32 from UInt64"},
        {3, Target::float64, "3"},
        {std::uint64_t{5}, Target::float64, "5"},
        {2.5, Target::float64, "2.5"},
        {0.25, Target::float32, "0.25f"},
        {1e300, Target::float32, "inff"},
        {true, Target::float64, "DictionaryDecoder: cannot decode Double from Bool"},
        {"12", Target::int64, "DictionaryDecoder: cannot decode Int64 from String"},
        {1, Target::boolean, "DictionaryDecoder: cannot decode Bool from Int64"},
        {false, Target::boolean, "false"},
        {1, Target::text, "DictionaryDecoder: cannot decode String from Int64"},
        {"abc", Target::text, "abc"},
        {nullptr, Target::int64, "DictionaryDecoder: cannot decode Int64 from Null"},
        {Json::object(), Target::text, "DictionaryDecoder: cannot decode String from Dictionary<String, Any>"},
        {Json::array({1, 2, 3}), Target::int64List, "[1,2,3]"},
        // element by element: the floating element converts like a scalar
        {Json::array({1, 2.5}), Target::int64List, "[1,2]"},
        {Json::array({1, "x"}), Target::int64List, "DictionaryDecoder: cannot decode Int64 from String"},
        {Json::array({"a", "b"}), Target::textList, "[a,b]"},
        {Json::array({"a", nullptr}), Target::textList, "DictionaryDecoder: cannot decode String from Null"},
        {Json::array(), Target::textList, "[]"},
        {"a", Target::textList, "DictionaryDecoder: cannot decode Array<Any> from String"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(decodeAs(row.target, row.value), row.expected) << row.value.dump();
    }
}

// A required field fails when its key is missing or null, with a different kind for each, while an
// optional field reads both as absent.
TEST(DictDecoderTest, KeyedRequiredAndOptionalRules) {
    const Json map = {{"n", 5}, {"z", nullptr}, {"s", "text"}};
    struct Row {
        const char* key;
        bool optional;
        std::string expected; // value or error message
        DictionaryDecodingError::Kind kind = DictionaryDecodingError::Kind::typeMismatch;
        // The path names the field once it has been found: a null z reports z, but a missing key
        // reports an empty path because there was no value to enter.
        CodingPath path = {};
    };
    using Kind = DictionaryDecodingError::Kind;
    const std::vector<Row> rows = {
        {"n", false, "5"},
        {"n", true, "5"},
        {"missing", false, "no value for key missing", Kind::keyNotFound, {}},
        {"z", false, "null for key z", Kind::valueNotFound, {{"z", {}}}},
        {"missing", true, "absent"},
        {"z", true, "absent"},
        // a wrong kind is an error for optional fields too, not an absence
        {"s", true, "DictionaryDecoder: cannot decode Int64 from String", Kind::typeMismatch, {{"s", {}}}},
        {"s", false, "DictionaryDecoder: cannot decode Int64 from String", Kind::typeMismatch, {{"s", {}}}},
    };
    const testsupport::JsonDecoder decoder(map);
    const DictDecoder::Keyed keyed = decoder.keyed();
    // Looked up by text and by interned key: the same rules and errors.
    for (const bool byKey : {false, true}) {
        for (const Row& row : rows) {
            // Built for both passes, though only the second looks up by it.
            const DictKey key = DictKey::fromText(row.key);
            try {
                std::string got;
                if (row.optional) {
                    const auto value = byKey ? keyed.decodeIfPresent<std::int64_t>(key)
                                             : keyed.decodeIfPresent<std::int64_t>(row.key);
                    got = value ? std::to_string(*value) : "absent";
                } else {
                    got = std::to_string(byKey ? keyed.decode<std::int64_t>(key) : keyed.decode<std::int64_t>(row.key));
                }
                // A row that expects an error but gets a value fails here, since the value is
                // compared with the message text.
                EXPECT_EQ(got, row.expected) << row.key << " by key " << byKey;
            } catch (const DictionaryDecodingError& error) {
                EXPECT_EQ(error.description(), row.expected) << row.key << " by key " << byKey;
                EXPECT_EQ(error.kind(), row.kind) << row.key << " by key " << byKey;
                EXPECT_EQ(error.codingPath(), row.path) << row.key << " by key " << byKey;
            }
        }
    }
    EXPECT_TRUE(keyed.contains("z"));
    EXPECT_FALSE(keyed.contains("missing"));
    // A missing key counts as nil just as a null value does, so decodeNil alone can't tell them
    // apart; contains can.
    EXPECT_TRUE(keyed.decodeNil("z"));
    EXPECT_TRUE(keyed.decodeNil("missing"));
    EXPECT_FALSE(keyed.decodeNil("n"));
    EXPECT_TRUE(keyed.contains("z"_key));
    EXPECT_FALSE(keyed.contains("missing"_key));
    EXPECT_TRUE(keyed.decodeNil("z"_key));
    EXPECT_TRUE(keyed.decodeNil("missing"_key));
    EXPECT_FALSE(keyed.decodeNil("n"_key));
}

// One reader over a map larger than the key bits it keeps: fields read out
// of written order, again, and absent ones between them.
TEST(DictDecoderTest, KeyedFindsEveryFieldInAnyOrderAndNoAbsentOne) {
    Json map = Json::object();
    // Each value equals the number in its name, so reading a wrong entry shows up as a wrong
    // number.
    for (int i = 0; i < 150; ++i) map["field" + std::to_string(i)] = i;
    const testsupport::JsonDecoder decoder(map);
    const DictDecoder::Keyed keyed = decoder.keyed();
    for (int round = 0; round < 2; ++round) {
        for (int step = 0; step < 150; ++step) {
            // Since 37 and 150 share no factor, the 150 steps visit each index once. Round 0 reads
            // 0, 37, 74 and so on; round 1 reads 1, 38, 75, the same jumps shifted by one.
            const int i = (step * 37 + round) % 150; // every field once per round
            const std::string name = "field" + std::to_string(i);
            EXPECT_EQ(keyed.decode<std::int64_t>(DictKey::fromText(name)), i) << name;
            // The same field is read again by text right after the read by key, so repeated reads
            // must not use it up.
            EXPECT_EQ(keyed.decodeIfPresent<std::int64_t>(name), i) << name;
            const std::string absent = "absent" + std::to_string(step);
            // The misses fall between hits, so a failed lookup must not disturb the position or
            // key bits the reader keeps.
            EXPECT_FALSE(keyed.contains(DictKey::fromText(absent))) << absent;
            EXPECT_FALSE(keyed.decodeIfPresent<std::int64_t>(DictKey::fromText(absent)).has_value()) << absent;
        }
    }
}

// Asking for the wrong container fails at once, even when the map is empty and there would be
// nothing to read.
TEST(DictDecoderTest, KeyedAndListAccessNeedTheirKind) {
    const Json list = Json::array({1});
    const Json map = Json::object();
    try {
        (void)testsupport::JsonDecoder(list).keyed();
        ADD_FAILURE() << "a list gave keyed access";
    } catch (const DictionaryDecodingError& error) {
        EXPECT_EQ(error.kind(), DictionaryDecodingError::Kind::typeMismatch);
        EXPECT_EQ(error.description(), "DictionaryDecoder: cannot decode Dictionary<String, Any> from Array<Any>");
    }
    try {
        (void)testsupport::JsonDecoder(map).unkeyed();
        ADD_FAILURE() << "a map gave list access";
    } catch (const DictionaryDecodingError& error) {
        EXPECT_EQ(error.description(), "DictionaryDecoder: cannot decode Array<Any> from Dictionary<String, Any>");
    }
}

// The list reader keeps a position that moves with each decode. Over null, 1, "x" and 3 it goes
// from 0 to 1 on the null, to 2 on the integer, to 3 on the failed text and to 4 at the end.
TEST(DictDecoderTest, ListReadsInOrderAndConsumesFailedElements) {
    const Json value = Json::array({nullptr, 1, "x", 3});
    const testsupport::JsonDecoder decoder(value);
    DictDecoder::Unkeyed list = decoder.unkeyed();
    EXPECT_EQ(list.count(), 4u);
    // A null is consumed when decodeNil finds it, which moves the position to 1.
    EXPECT_TRUE(list.decodeNil());
    EXPECT_FALSE(list.decodeNil()); // not null: stays unread
    EXPECT_EQ(list.currentIndex(), 1u);
    EXPECT_EQ(list.decode<std::int64_t>(), 1);
    // The text can't become an integer, but the position moves on all the same, so a caller may
    // catch the error and continue with the next element.
    EXPECT_THROW((void)list.decode<std::int64_t>(), DictionaryDecodingError);
    EXPECT_EQ(list.currentIndex(), 3u); // the failing element was consumed
    EXPECT_EQ(list.decode<std::int64_t>(), 3);
    EXPECT_TRUE(list.isAtEnd());
    // At the end decodeNil answers false without throwing, whereas decode reports valueNotFound.
    EXPECT_FALSE(list.decodeNil());
    try {
        (void)list.decode<std::int64_t>();
        ADD_FAILURE() << "read past the end";
    } catch (const DictionaryDecodingError& error) {
        EXPECT_EQ(error.kind(), DictionaryDecodingError::Kind::valueNotFound);
        EXPECT_EQ(error.description(), "unkeyed container is at end");
    }
}

// The error is raised at the innermost element, and its path must list each level from the outside
// in: the key outer, the key rows, then index 2 for the boolean.
TEST(DictDecoderTest, NestedErrorNamesItsPath) {
    const Json value = {{"outer", {{"rows", Json::array({1, 2, true})}}}};
    const testsupport::JsonDecoder decoder(value);
    const DictDecoder::Keyed outer = decoder.keyed();
    try {
        (void)outer.decode<std::map<std::string, std::vector<std::int64_t>>>("outer");
        ADD_FAILURE() << "a boolean decoded as an integer";
    } catch (const DictionaryDecodingError& error) {
        EXPECT_EQ(codingPathText(error.codingPath()), "outer.rows[2]");
        EXPECT_EQ(error.description(), "DictionaryDecoder: cannot decode Int64 from Bool");
    }
}

} // namespace
} // namespace keelson
