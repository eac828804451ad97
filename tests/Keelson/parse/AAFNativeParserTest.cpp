#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/HugePageMemory.h"
#include "Keelson/storage/Log.h"
#include "tests/Keelson/model/AAFTestFile.h"
#include "tests/support/FadeClipTurnover.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/TempFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <span>
#include <vector>

namespace keelson {
namespace {

namespace fs = std::filesystem;

using testsupport::generatedAAFFixturesFolder;

TEST(DocumentToken, SanitizesTheBaseNameByUserPerceivedCharacter) {
    struct Row {
        const char* file;
        const char* expected;
    };
    const std::vector<Row> rows{
        {"My Mix (final).aaf", "keelson-doc-7-My_Mix__final_"},
        {"Sc\u00e8ne 1.aaf", "keelson-doc-7-Sc\u00e8ne_1"},
        // Only the last extension goes.
        {"Mix.final.aaf", "keelson-doc-7-Mix_final"},
        {"reel-2_v3.AAF", "keelson-doc-7-reel-2_v3"},
        // e + combining acute is one character that starts with a letter: kept whole.
        {"Sce\u0300ne.aaf", "keelson-doc-7-Sce\u0300ne"},
        // A family emoji is one character, replaced by a single "_".
        {"a\U0001F468\u200D\U0001F469\u200D\U0001F467b.aaf", "keelson-doc-7-a_b"},
        // Arabic-Indic digit three has a numeric type; CJK ideographs are alphabetic.
        {"\u0663\u6620\u753b.aaf", "keelson-doc-7-\u0663\u6620\u753b"},
        // A stray byte that is not UTF-8 becomes "_" instead of leaking into the token.
        {"bad\xff.aaf", "keelson-doc-7-bad_"},
        {"noextension", "keelson-doc-7-noextension"},
        // Controls are characters of their own, except CR LF, which is one.
        {"a\r\nb\n\rc\td.aaf", "keelson-doc-7-a_b__c_d"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(makeDocumentToken(7, fs::path("/media/x") / row.file).rawValue, row.expected) << row.file;
    }
}

TEST(AAFNativeParser, KeysPreviewListsTwentySortedKeys) {
    testsupport::Json many = testsupport::Json::object();
    for (int i = 25; i >= 0; --i) many[fmt::format("k{:02}", i)] = i;
    std::string expected = "keys=[";
    for (int i = 0; i < 20; ++i) expected += fmt::format("{}k{:02}", i == 0 ? "" : ",", i);
    expected += "]";
    EXPECT_EQ(dictionaryKeysPreview(testsupport::toDictionary(many).root()), expected);
    EXPECT_EQ(dictionaryKeysPreview(DictValue::map()), "keys=[]");
    EXPECT_EQ(dictionaryKeysPreview(testsupport::toDictionary(testsupport::Json::parse(R"({"b":1,"_a":2,"A":3})")).root()),
              "keys=[A,_a,b]");
}

// Files that do not open: parse throws openFailed with the reader's text and
// inspect classifies them without throwing.
TEST(AAFNativeParser, ClassifiesFilesThatDoNotOpen) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        AAFOpenFailureKind::Case expected;
    };
    std::vector<std::uint8_t> zeros(1024, 0);
    std::vector<std::uint8_t> badOrder(1024, 0);
    const std::uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(magic), std::end(magic), badOrder.begin());
    badOrder[0x1C] = 0xFF; // byte-order mark 0xFFFF instead of 0xFFFE
    badOrder[0x1D] = 0xFF;
    badOrder[0x1E] = 9; // 512-byte sectors
    badOrder[0x20] = 6; // 64-byte mini sectors
    const std::vector<Row> rows{
        // Shorter than a header.
        {"100 bytes", std::vector<std::uint8_t>(100, 0xAB), AAFOpenFailureKind::Case::fileTooShort},
        // No compound-file signature.
        {"zeros", zeros, AAFOpenFailureKind::Case::signatureInvalid},
        // Signature present, byte-order mark 0xFFFF.
        {"byte order", badOrder, AAFOpenFailureKind::Case::byteOrderUnsupported},
    };
    AAFNativeParser parser;
    for (const auto& row : rows) {
        testsupport::TempFile file(row.bytes, ".aaf");
        try {
            parser.parse(file.path());
            ADD_FAILURE() << row.name << ": parse succeeded";
        } catch (const AAFNativeParserError& error) {
            EXPECT_EQ(error.kind(), AAFNativeParserError::Kind::openFailed) << row.name;
            EXPECT_TRUE(error.description().starts_with("Keelson-native parser open failed: ")) << row.name;
        }
        const AAFInspectionOutcome outcome = parser.inspect(file.path());
        ASSERT_EQ(outcome.kind(), AAFInspectionOutcome::Case::openFailed) << row.name;
        const auto& failure = std::get<AAFInspectionOutcome::OpenFailed>(outcome.value).failure;
        EXPECT_EQ(failure.kind.kind(), row.expected) << row.name << ": " << failure.message;
        EXPECT_FALSE(failure.message.empty()) << row.name;
    }

    testsupport::TempFile tooShort(std::vector<std::uint8_t>(100, 0xAB), ".aaf");
    const auto outcome = parser.inspect(tooShort.path());
    const auto& failure = std::get<AAFInspectionOutcome::OpenFailed>(outcome.value).failure;
    EXPECT_EQ(failure.kind, (AAFOpenFailureKind{AAFOpenFailureKind::FileTooShort{100}}));
    ASSERT_FALSE(failure.diagnostics.empty());
    EXPECT_EQ(failure.diagnostics.front().code, "file.too_short");

    const auto missing = parser.inspect("/nonexistent/folder/missing.aaf");
    ASSERT_EQ(missing.kind(), AAFInspectionOutcome::Case::openFailed);
    EXPECT_EQ(std::get<AAFInspectionOutcome::OpenFailed>(missing.value).failure.kind.kind(),
              AAFOpenFailureKind::Case::ioError);
}

// A container with a header and content storage but no mobs at all.
std::vector<std::uint8_t> fileWithoutComposition() {
    modeltest::AAFTestFile file;
    return file.build();
}

TEST(AAFNativeParser, FileWithoutCompositionIsAWalkFailureWithRecoveredFacts) {
    testsupport::TempFile file(fileWithoutComposition(), ".aaf");
    AAFNativeParser parser;
    try {
        parser.parse(file.path());
        FAIL() << "parse succeeded";
    } catch (const AAFNativeParserError& error) {
        EXPECT_EQ(error.description(), "Keelson-native walker hard failure: no CompositionMob found");
    }
    const AAFInspectionOutcome outcome = parser.inspect(file.path());
    ASSERT_EQ(outcome.kind(), AAFInspectionOutcome::Case::noReadableSequence);
    const auto& facts = std::get<AAFInspectionOutcome::NoReadableSequence>(outcome.value).facts;
    EXPECT_EQ(facts.reason.code, "sequence.none_found");
    EXPECT_EQ(facts.sourceSizeBytes, static_cast<std::int64_t>(fs::file_size(file.path())));
    EXPECT_TRUE(facts.compositions.empty());
    EXPECT_EQ(facts.diagnostics.back().code, "sequence.none_found");
}

TEST(AAFNativeParser, CachesOneDocumentPerParser) {
    const fs::path path = generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    std::vector<std::string> logged;
    Log::setCaptureForTesting([&](LogLevel, const std::string& line) { logged.push_back(line); });

    AAFNativeParser parser;
    const AAFNativeParseResult first = parser.parse(path);
    EXPECT_EQ(first.documentToken.rawValue, "keelson-doc-1-mc_turnover_25fps");
    EXPECT_FALSE(first.document.documentToken.has_value());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "AAFNativeParser: parsed mc_turnover_25fps.aaf token=keelson-doc-1-mc_turnover_25fps "
                             "tracks=4 essences=4");

    const AAFNativeParseResult second = parser.parse(path);
    EXPECT_EQ(second.documentToken.rawValue, "keelson-doc-2-mc_turnover_25fps");
    EXPECT_FALSE(parser.hasDocument(first.documentToken));
    EXPECT_TRUE(parser.hasDocument(second.documentToken));
    try {
        parser.readEmbeddedEssence(first.documentToken, 0, 0, 16);
        ADD_FAILURE() << "read with a replaced token succeeded";
    } catch (const AAFNativeParserError& error) {
        EXPECT_EQ(error.description(),
                  "Keelson-native parser open failed: no document for token keelson-doc-1-mc_turnover_25fps");
    }
    EXPECT_THROW(parser.embeddedEssenceSize(first.documentToken, 0), AAFNativeParserError);

    // A readable inspection registers just as a parse does.
    const AAFInspectionOutcome inspected = parser.inspect(path);
    ASSERT_EQ(inspected.kind(), AAFInspectionOutcome::Case::readable);
    const auto& token = std::get<AAFInspectionOutcome::Readable>(inspected.value).result.documentToken;
    EXPECT_EQ(token.rawValue, "keelson-doc-3-mc_turnover_25fps");
    EXPECT_FALSE(parser.hasDocument(second.documentToken));
    EXPECT_EQ(logged.back(), "AAFNativeParser: inspected mc_turnover_25fps.aaf token=keelson-doc-3-mc_turnover_25fps "
                             "diagnostics=0");
    Log::setCaptureForTesting({});

    // Another parser keeps its own counter and cache.
    AAFNativeParser other;
    EXPECT_EQ(other.parse(path).documentToken.rawValue, "keelson-doc-1-mc_turnover_25fps");
    EXPECT_TRUE(parser.hasDocument(token));

    // Discarding an unknown token, or the same token twice, changes nothing else.
    parser.discard(AAFDocumentToken{"never-issued"});
    EXPECT_TRUE(parser.hasDocument(token));
    parser.discard(token);
    parser.discard(token);
    EXPECT_FALSE(parser.hasDocument(token));
}

// Requests that overlap (an abandoned open still parsing while the next one
// runs): the latest request's document stays cached, whatever order the
// parses end in; an overtaken request's document is not cached.
TEST(AAFNativeParser, TheLatestRequestKeepsTheCacheWhateverOrderParsesEnd) {
    const auto bytes = testsupport::FadeClipTurnover{}.build();
    const testsupport::TempFile file(bytes, ".aaf");
    AAFNativeParser parser;
    const std::uint64_t early = parser.claimRequestOrder();
    const std::uint64_t late = parser.claimRequestOrder();
    ASSERT_LT(early, late);

    const AAFNativeParseResult current = parser.parse(file.path(), late);
    const AAFNativeParseResult overtaken = parser.parse(file.path(), early);
    EXPECT_TRUE(parser.hasDocument(current.documentToken));
    EXPECT_FALSE(parser.hasDocument(overtaken.documentToken));
    EXPECT_EQ(overtaken.document.tracks.size(), current.document.tracks.size()); // parsed all the same

    const AAFInspectionOutcome overtakenInspection = parser.inspect(file.path(), early);
    ASSERT_EQ(overtakenInspection.kind(), AAFInspectionOutcome::Case::readable);
    EXPECT_FALSE(parser.hasDocument(std::get<AAFInspectionOutcome::Readable>(overtakenInspection.value).result.documentToken));
    EXPECT_TRUE(parser.hasDocument(current.documentToken));

    // The same request's inspection after its parse registers, as the loader's
    // failure path needs; so does any newer request.
    const AAFInspectionOutcome same = parser.inspect(file.path(), late);
    const auto& sameToken = std::get<AAFInspectionOutcome::Readable>(same.value).result.documentToken;
    EXPECT_TRUE(parser.hasDocument(sameToken));
    EXPECT_FALSE(parser.hasDocument(current.documentToken));
    const AAFNativeParseResult plain = parser.parse(file.path());
    EXPECT_TRUE(parser.hasDocument(plain.documentToken));
    EXPECT_FALSE(parser.hasDocument(sameToken));
}

// Replaced and discarded documents are freed off the caller's path; waiting
// for the releasing thread returns once their memory is back.
TEST(AAFNativeParser, WaitingForReleasesEndsWithTheDocumentsFreed) {
    const fs::path path = generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    AAFNativeParser parser;
    parser.waitForReleases(); // nothing handed over yet
    const std::size_t before = hugePageBytesInUse();
    const AAFNativeParseResult first = parser.parse(path);
    parser.waitForReleases(); // the parse's own scratch and object layer
    // The cache keeps what essence reads need, none of the parse's arenas.
    EXPECT_EQ(hugePageBytesInUse(), before);
    EXPECT_TRUE(parser.hasDocument(first.documentToken));
    for (int i = 0; i < 3; ++i) (void)parser.parse(path);
    parser.waitForReleases();
    EXPECT_EQ(hugePageBytesInUse(), before);
    const AAFNativeParseResult last = parser.parse(path);
    parser.discard(last.documentToken);
    parser.waitForReleases();
    EXPECT_EQ(hugePageBytesInUse(), before);
}

// The shared parser leaves its cache to the end of the process: an exit with
// a document cached and a replaced one still waiting to be freed is clean.
TEST(AAFNativeParser, ProcessExitsCleanlyWithTheSharedParsersDocumentCached) {
    const fs::path path = generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AAFNativeParser& parser = AAFNativeParser::shared();
            (void)parser.parse(path);
            const AAFNativeParseResult second = parser.parse(path);
            std::exit(parser.hasDocument(second.documentToken) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AAFNativeParser, EmbeddedEssenceReadsAreBoundedByTheStream) {
    const fs::path path = generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    AAFNativeParser parser;
    const AAFNativeParseResult result = parser.parse(path);
    const AAFDocumentToken& token = result.documentToken;
    const auto size = parser.embeddedEssenceSize(token, 0);
    ASSERT_TRUE(size.has_value());
    ASSERT_GT(*size, 100u);
    const std::vector<std::uint8_t> all = parser.readEmbeddedEssence(token, 0, 0, static_cast<std::uint32_t>(*size));
    ASSERT_EQ(all.size(), *size);

    struct Row {
        const char* name;
        std::int64_t index;
        std::uint64_t offset;
        std::uint32_t count;
        std::size_t expectedSize;
    };
    const std::vector<Row> rows{
        {"zero count", 0, 0, 0, 0},
        {"middle", 0, 10, 20, 20},
        {"short at the end", 0, *size - 5, 20, 5},
        {"offset at end", 0, *size, 20, 0},
        {"offset far past end", 0, UINT64_MAX, 20, 0},
        {"unknown index", 99, 0, 20, 0},
        {"negative index", -1, 0, 20, 0},
    };
    for (const auto& row : rows) {
        const auto bytes = parser.readEmbeddedEssence(token, row.index, row.offset, row.count);
        ASSERT_EQ(bytes.size(), row.expectedSize) << row.name;
        if (!bytes.empty()) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(row.offset)))
                << row.name;
        }
        // Into a caller's buffer: the same bytes, and nothing past them touched.
        std::vector<std::uint8_t> into(std::size_t{row.count} + 1, 0xA5);
        const std::size_t got =
            parser.readEmbeddedEssenceInto(token, row.index, row.offset, std::span(into).first(row.count));
        ASSERT_EQ(got, row.expectedSize) << row.name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), into.begin())) << row.name;
        EXPECT_EQ(into[row.count], 0xA5) << row.name;
    }
    EXPECT_FALSE(parser.embeddedEssenceSize(token, 99).has_value());
}

// Reads after the parse go through the compound file alone: with the object
// layer freed and the file's pages dropped they give the same bytes.
TEST(AAFNativeParser, EmbeddedEssenceReadsOutliveTheObjectLayer) {
    const fs::path path = generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    AAFNativeParser parser;
    const AAFNativeParseResult result = parser.parse(path);
    const auto size = parser.embeddedEssenceSize(result.documentToken, 0);
    ASSERT_TRUE(size.has_value());
    const auto count = static_cast<std::uint32_t>(*size);
    const std::vector<std::uint8_t> first = parser.readEmbeddedEssence(result.documentToken, 0, 0, count);
    parser.releaseIdleMemory();
    EXPECT_EQ(parser.readEmbeddedEssence(result.documentToken, 0, 0, count), first);
    EXPECT_EQ(parser.embeddedEssenceSize(result.documentToken, 0), size);
}

// `cp new.aaf old.aaf` truncates the open file in place. Reads after the parse
// must answer with an error for that essence, not die of SIGBUS in the mapping.
TEST(AAFNativeParser, EssenceReadAfterTheFileShrankIsAReadFailure) {
    const fs::path path = generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    REQUIRE_FIXTURE(path);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> original(std::istreambuf_iterator<char>(in), {});
    testsupport::TempFile copy(original, ".aaf");
    AAFNativeParser parser;
    const AAFNativeParseResult result = parser.parse(copy.path());
    const auto size = parser.embeddedEssenceSize(result.documentToken, 0);
    ASSERT_TRUE(size.has_value());
    ASSERT_EQ(parser.readEmbeddedEssence(result.documentToken, 0, 0, 64).size(), 64u);

    fs::resize_file(copy.path(), 4096);
    EXPECT_EQ(parser.embeddedEssenceSize(result.documentToken, 0), size);
    try {
        (void)parser.readEmbeddedEssence(result.documentToken, 0, 0, static_cast<std::uint32_t>(*size));
        FAIL() << "a read from the shrunk file succeeded";
    } catch (const AAFNativeParserError& error) {
        EXPECT_EQ(error.kind(), AAFNativeParserError::Kind::openFailed);
        EXPECT_NE(error.description().find("shrunk"), std::string::npos) << error.description();
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(*size));
    try {
        (void)parser.readEmbeddedEssenceInto(result.documentToken, 0, 0, buffer);
        FAIL() << "a read into a buffer from the shrunk file succeeded";
    } catch (const AAFNativeParserError& error) {
        EXPECT_EQ(error.kind(), AAFNativeParserError::Kind::openFailed);
        EXPECT_NE(error.description().find("shrunk"), std::string::npos) << error.description();
    }
}

} // namespace
} // namespace keelson
