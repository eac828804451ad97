/*
 * Checks AAFParsedText and its optional form from single values up to whole documents. The first
 * tests cover string-like reading, shared ownership and absence; the later ones decode from
 * dictionaries and compare errors with those of std::string. Sharing is observed through data():
 * equal pointers mean one block, equal contents alone do not. A SharingScope lets separate decodes
 * share a block while it is open, and texts must stay readable after it closes.
 */
#include "Keelson/parse/AAFParsedDocument.h"
#include "Keelson/parse/AAFParsedText.h"
#include "Keelson/parse/DictDecoder.h"
#include "tests/support/DictionaryFixtures.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace keelson {
namespace {

namespace fx = testsupport::dictionary;
using testsupport::Json;

TEST(AAFParsedTextTest, ReadsLikeAConstString) {
    const AAFParsedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty, "");

    // A length of 200 is tried beside two short words, so that reading does not depend on the size
    // of the text.
    const std::string long_(200, 'x');
    for (const std::string& text : {std::string("fade_in"), std::string("Dialog 1"), long_}) {
        SCOPED_TRACE(text);
        const AAFParsedText shared(text);
        EXPECT_EQ(shared, text);
        EXPECT_EQ(shared, text.c_str());
        EXPECT_EQ(shared, std::string_view(text));
        EXPECT_EQ(text, shared);
        EXPECT_NE(shared, text + "!");
        // The text is a proper prefix of the right side, so it must sort before it.
        EXPECT_LT(shared, text + "!");
        EXPECT_EQ(shared.size(), text.size());
        EXPECT_STREQ(shared.c_str(), text.c_str());
        EXPECT_EQ(std::string(shared.begin(), shared.end()), text);
        const std::string copied = shared;
        EXPECT_EQ(copied, text);
        // The standard optional converts its content only if a string can be built from the text
        // type.
        const std::optional<std::string> asOptional = std::optional<AAFParsedText>(shared);
        EXPECT_EQ(asOptional, text);
        std::ostringstream printed;
        printed << shared;
        EXPECT_EQ(printed.str(), text);
    }
}

// Copy construction and copy assignment must both hand on the same block, which equal data()
// pointers show.
TEST(AAFParsedTextTest, CopiesShareAndOutliveTheOriginal) {
    std::optional<AAFParsedText> original(std::string(100, 'm'));
    const AAFParsedText copy = *original;
    AAFParsedText assigned;
    assigned = copy;
    EXPECT_EQ(copy.data(), original->data());
    EXPECT_EQ(assigned.data(), original->data());
    // With the first owner gone, the copy has to keep the characters alive by itself.
    original.reset();
    EXPECT_EQ(copy, std::string(100, 'm'));
    AAFParsedText moved = std::move(assigned);
    EXPECT_EQ(moved, copy);
    // A text that was moved from must still accept a new value.
    assigned = "reused";
    EXPECT_EQ(assigned, "reused");
}

// Empty is apart from an empty text, on either side of a comparison.
TEST(AAFParsedTextTest, OptionalTextReadsLikeTheStandardOptional) {
    // The whole object is one pointer wide, so absent, empty and filled must all be told apart
    // without a separate flag.
    static_assert(sizeof(AAFParsedOptionalText) == sizeof(void*));
    const AAFParsedOptionalText absent;
    const AAFParsedOptionalText emptyText = "";
    const AAFParsedOptionalText word = "Dialog";
    EXPECT_FALSE(absent);
    EXPECT_TRUE(emptyText.has_value());
    EXPECT_EQ(*emptyText, "");
    EXPECT_NE(absent, emptyText);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(word, "Dialog");
    EXPECT_EQ(word->size(), 6u);
    EXPECT_EQ(absent.value_or("x"), "x");
    EXPECT_THROW((void)absent.value(), std::bad_optional_access);

    // Absent, empty and filled each go out to the standard optional and back. Both operand orders
    // are tried because they may resolve to different operators.
    for (const AAFParsedOptionalText* field : {&absent, &emptyText, &word}) {
        const std::optional<std::string> standard = *field;
        EXPECT_EQ(standard.has_value(), field->has_value());
        EXPECT_TRUE(standard == *field);
        EXPECT_TRUE(*field == standard);
        EXPECT_FALSE(standard != *field);
        const std::optional<AAFParsedText> shared = *field;
        EXPECT_TRUE(shared == *field);
        EXPECT_TRUE(*field == shared);
        // Starting from absent, the assignment must carry over an empty optional as well as a
        // present one.
        AAFParsedOptionalText assigned;
        assigned = standard;
        EXPECT_EQ(assigned, *field);
    }
    EXPECT_TRUE(std::optional<std::string>() != word);
    EXPECT_TRUE(std::optional<std::string>("Dialog") == word);

    AAFParsedOptionalText reset = word;
    reset.reset();
    EXPECT_EQ(reset, absent);
}

// A null value and a missing key both give absent, while a present empty string stays a present
// text.
TEST(AAFParsedTextTest, OptionalTextDecodesNullAndMissingAsAbsent) {
    const Json map = {{"text", ""}, {"null", nullptr}};
    const testsupport::JsonDecoder decoder(map);
    const DictDecoder::Keyed keyed = decoder.keyed();
    EXPECT_EQ(AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("text"_key)), "");
    EXPECT_FALSE(AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("null"_key)));
    EXPECT_FALSE(AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("missing"_key)));
}

// A text field fails exactly as a plain string field: same kind, target
// type, path and message.
TEST(AAFParsedTextTest, DecodeFailsAsAStringFieldDoes) {
    struct Row {
        const char* name;
        Json map;
    };
    const Row rows[] = {
        {"missing", Json::object()},
        {"null", {{"k", nullptr}}},
        {"number", {{"k", 5}}},
        {"boolean", {{"k", true}}},
        {"list", {{"k", Json::array({"a"})}}},
    };
    // Runs one decode and returns a copy of its error, which outlives the handler. An empty result
    // means that the decode succeeded, which the assertion in the loop rejects. The temporary
    // decoder lasts until the callback returns, so the keyed reader is valid inside it.
    const auto failure = [](const Json& map, auto decode) -> std::optional<DictionaryDecodingError> {
        try {
            decode(testsupport::JsonDecoder(map).keyed());
        } catch (const DictionaryDecodingError& error) {
            return error;
        }
        return std::nullopt;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto asString = failure(row.map, [](const DictDecoder::Keyed& keyed) {
            (void)keyed.decode<std::string>("k"_key);
        });
        const auto asText = failure(row.map, [](const DictDecoder::Keyed& keyed) {
            (void)keyed.decode<AAFParsedText>("k"_key);
        });
        ASSERT_TRUE(asString && asText);
        EXPECT_EQ(asText->description(), asString->description());
        EXPECT_EQ(asText->codingPath(), asString->codingPath());
        EXPECT_EQ(asText->kind(), asString->kind());
        // The payload names the type as String even when AAFParsedText was asked for, so callers
        // can't tell the two field types apart by their errors. The missing row has neither of
        // these kinds and is covered by the comparisons above.
        if (asString->kind() == DictionaryDecodingError::Kind::valueNotFound) {
            EXPECT_EQ(std::get<DictionaryDecodingError::ValueNotFound>(asText->payload()).targetType, "String");
        }
        if (asString->kind() == DictionaryDecodingError::Kind::typeMismatch) {
            EXPECT_EQ(std::get<DictionaryDecodingError::TypeMismatch>(asText->payload()).targetType, "String");
        }
    }
}

// Keys a and b hold separate strings with equal contents, so a shared pointer can only come from
// the decode.
TEST(AAFParsedTextTest, EqualTextsShareABlockWithinOneDocumentDecode) {
    const Json map = {{"a", std::string(64, 'f')}, {"b", std::string(64, 'f')}, {"c", "linear"}, {"d", "linear"}};
    const testsupport::JsonDecoder decoder(map);
    const DictDecoder::Keyed keyed = decoder.keyed();

    // Declared outside the block so that the texts are read after the scope has closed.
    std::optional<AAFParsedText> first, second, word;
    {
        // The scope needs a name: an unnamed temporary would close before the first decode.
        const AAFParsedText::SharingScope sharing;
        first = keyed.decode<AAFParsedText>("a"_key);
        second = keyed.decode<AAFParsedText>("b"_key);
        word = keyed.decode<AAFParsedText>("c"_key);
    }
    EXPECT_EQ(first->data(), second->data());
    EXPECT_EQ(*first, std::string(64, 'f'));

    // Outside a scope equal texts are equal but apart; the walker's fixed
    // words are shared everywhere.
    const auto apart = keyed.decode<AAFParsedText>("a"_key);
    EXPECT_EQ(apart, *first);
    // The first text still holds its block, so a different address proves a second block and not
    // reused memory.
    EXPECT_NE(apart.data(), first->data());
    EXPECT_EQ(keyed.decode<AAFParsedText>("d"_key).data(), word->data());
}

// No scope is opened here, so the sharing seen must come from the document decode itself. The
// clip's own reference and the one in its rendered effect name the same mob, and both of its texts
// must be shared.
TEST(AAFParsedTextTest, DocumentSharesMobIdentifiersAcrossReferences) {
    const auto document = testsupport::JsonDecoder(fx::document()).decode<AAFParsedDocument>();
    const AAFParsedClip& clip = document.tracks.at(0).clips.at(0);
    const AAFParsedMobID& direct = *clip.sourceReferences.at(0).sourceMobID;
    const AAFParsedMobID& rendered = *clip.renderedEffect->sourceReferences.at(0).sourceMobID;
    EXPECT_EQ(direct, rendered);
    EXPECT_EQ(direct.hex.data(), rendered.hex.data());
    EXPECT_EQ(direct.raw.data(), rendered.raw.data());
}

// One scope over several documents, each dictionary made in the memory the one
// before it left: a text or mob record met at an address seen in an earlier
// document must not answer for the new one. The second reference copies the
// first one's record, sharing its entries as the walker's copies do.
TEST(AAFParsedTextTest, MobRecordsDecodeToTheirOwnTextsWhenDictionariesReuseMemory) {
    const AAFParsedText::SharingScope outer;
    // The digit d comes back after e, so a text already seen in the outer scope is met again with
    // another one between.
    for (const char digit : {'d', 'e', 'd', 'f'}) {
        Json json = fx::document();
        json["tracks"][0]["clips"][0]["source_references"][0]["source_mob_id"] = fx::mobID(digit);
        DocumentDictionary dictionary = testsupport::toDictionary(json);
        {
            // The arena scope covers only the edits to the dictionary and ends before the decode.
            const DictionaryArena::Scope arena(&dictionary.arena());
            DictValue& clip = dictionary.root().find("tracks"_key)->front().find("clips"_key)->front();
            DictValue& references = *clip.find("source_references"_key);
            // The copy is changed before it is appended, so setting its channel must leave the
            // first reference as it was.
            DictValue copy(references.front());
            copy["channel"_key] = 2;
            references.append(std::move(copy));
        }
        const auto document = DictDecoder(dictionary).decode<AAFParsedDocument>();
        const auto& references = document.tracks.at(0).clips.at(0).sourceReferences;
        ASSERT_EQ(references.size(), 2u);
        for (const AAFParsedSourceReference& reference : references) {
            ASSERT_TRUE(reference.sourceMobID && reference.masterMobID);
            EXPECT_EQ(reference.sourceMobID->hex, std::string(64, digit));
            EXPECT_EQ(reference.sourceMobID->raw, fx::mobID(digit)["raw"].get<std::string>());
            // The master mob is the same in each round while the source mob changes, so a mix-up
            // between the two records would show.
            EXPECT_EQ(reference.masterMobID->hex, std::string(64, 'a'));
        }
        // Two references to one record must give one block and not just equal texts.
        EXPECT_EQ(references[0].sourceMobID->raw.data(), references[1].sourceMobID->raw.data());
    }
}

} // namespace
} // namespace keelson
