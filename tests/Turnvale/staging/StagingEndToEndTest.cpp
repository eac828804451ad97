#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

// Source name -> sine frequency in Hz, from the fixture's truth file.
std::map<std::string, double> sourceFrequencies(const std::string& stem)
{
    std::ifstream in(testsupport::generatedAAFFixturesFolder() / (stem + ".truth.json"));
    const auto truth = nlohmann::json::parse(in);
    std::map<std::string, double> out;
    for (const auto& [name, source] : truth.at("sources").items()) out[name] = source.at("freq").get<double>();
    return out;
}

// The truth source whose name the essence carries (essence names derive from
// the source file names).
std::optional<std::string> sourceOf(const TimelineEssence& essence, const std::map<std::string, double>& sources)
{
    for (const auto& text : {essence.name, essence.uniqueName, essence.originalFilePath}) {
        if (!text) continue;
        for (const auto& [name, freq] : sources)
            if (text->find(name) != std::string::npos) return name;
    }
    return std::nullopt;
}

// Frequency of the first second of a staged channel, from the times of its
// rising zero crossings (interpolated between samples, so a few hundred
// crossings resolve well under 1%).
double measuredFrequency(CachedEssenceReader& reader, std::int64_t essenceIndex)
{
    const EssenceVerdict verdict = reader.cache()->verdict(essenceIndex);
    const auto rate = verdict.cachedEssence()->sampleRateHz;
    const PCMRawChunk chunk = reader.readFrames(essenceIndex, 0, rate, 0);
    std::vector<float> samples(chunk.actualSampleCount);
    std::memcpy(samples.data(), chunk.data.data(), samples.size() * sizeof(float));
    std::optional<double> first;
    double last = 0;
    int rises = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (!first) first = at;
            last = at;
            ++rises;
        }
    }
    if (rises < 2) return 0;
    return (rises - 1) * static_cast<double>(chunk.sampleRateHz) / (last - *first);
}

// One open of a fixture: parse, map, stage into a cache under a scratch root.
struct StagedOpen {
    keelson::AAFNativeParser parser;
    extractiontest::TempDir root;
    std::shared_ptr<EssenceCache> cache;
    TimelineModelMapping mapping;
    EssenceCacheExtractionResult result;

    explicit StagedOpen(const fs::path& aaf)
    {
        const keelson::AAFNativeParseResult parsed = parser.parse(aaf);
        mapping = mapParsedDocument(parsed.document, aaf);
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root / "staging");
        ParserEmbeddedEssenceSource source(parser);
        StagingProgress progress;
        result = EssenceCacheExtractor::extractAll(mapping.document, *cache, progress, {}, parsed.documentToken,
            mapping.rejections, &source);
    }
    ~StagedOpen() { cache->dispose(true); }
};

class StagingEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(testsupport::generatedAAFFixturesFolder()))
            GTEST_SKIP() << "generated AAF fixtures not found in " << testsupport::generatedAAFFixturesFolder();
    }
};

// Embedded PCM and linked WAV alike: every essence stages, and the staged
// audio reads back as its source's sine (wrong offsets, byte order or sample
// width all show up as a wrong or absent frequency).
TEST_F(StagingEndToEndTest, EveryEssenceStagesAndReadsBackItsSine)
{
    struct Row {
        std::string stem;
        bool linked;
    };
    const std::vector<Row> rows {{"mc_turnover_25fps", false}, {"pt_session_48k", false}, {"mc_linked_wav", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stem);
        const auto sources = sourceFrequencies(row.stem);
        StagedOpen open(testsupport::generatedAAFFixturesFolder() / (row.stem + ".aaf"));
        const auto& essences = open.mapping.document.essences;
        ASSERT_FALSE(essences.empty());
        EXPECT_EQ(open.result.essenceCount, static_cast<std::int64_t>(essences.size()));
        EXPECT_EQ(open.result.cachedEssenceCount, open.result.essenceCount);
        EXPECT_EQ(open.result.skippedEssenceCount, 0);

        CachedEssenceReader reader(open.cache);
        for (const TimelineEssence& essence : essences) {
            SCOPED_TRACE("essence " + std::to_string(essence.index) + " " + essence.name.value_or("?"));
            const EssenceVerdict verdict = open.cache->verdict(essence.index);
            const EssenceCacheSkipReason* skip = verdict.skipReason();
            ASSERT_NE(verdict.cachedEssence(), nullptr) << (skip ? skip->message() : "unknown");
            ASSERT_EQ(essence.isEmbedded, !row.linked);

            const auto source = sourceOf(essence, sources);
            ASSERT_TRUE(source.has_value());
            EXPECT_NEAR(measuredFrequency(reader, essence.index), sources.at(*source), sources.at(*source) * 0.01);

            if (row.linked) {
                // Linked or copied, the staged file holds the source's bytes,
                // and the source is pinned under its path beside the AAF.
                const fs::path media = testsupport::generatedAAFFixturesFolder() / "mc_linked_wav_media" / (*source + ".wav");
                EXPECT_EQ(extractiontest::readFile(verdict.cachedEssence()->cacheURL), extractiontest::readFile(media));
                open.cache->withRecords([&](EssenceCache::Records& records) {
                    const auto pinned = records.externalSources.find(essence.index);
                    ASSERT_NE(pinned, records.externalSources.end());
                    EXPECT_TRUE(fs::equivalent(pinned->second.url, media));
                });
            }
        }
    }
}

// A linked essence whose media folder did not travel with the AAF is skipped
// with the path it looked for, and the run still completes.
TEST_F(StagingEndToEndTest, LinkedEssenceWithoutItsMediaIsSkippedWithItsReason)
{
    extractiontest::TempDir alone;
    const fs::path aaf = alone / "mc_linked_wav.aaf";
    fs::copy_file(testsupport::generatedAAFFixturesFolder() / "mc_linked_wav.aaf", aaf);

    StagedOpen open(aaf);
    const auto& essences = open.mapping.document.essences;
    ASSERT_FALSE(essences.empty());
    EXPECT_EQ(open.result.cachedEssenceCount, 0);
    EXPECT_EQ(open.result.skippedEssenceCount, static_cast<std::int64_t>(essences.size()));
    for (const TimelineEssence& essence : essences) {
        SCOPED_TRACE("essence " + std::to_string(essence.index));
        const EssenceVerdict verdict = open.cache->verdict(essence.index);
        const EssenceCacheSkipReason* skip = verdict.skipReason();
        ASSERT_NE(skip, nullptr);
        EXPECT_EQ(skip->kind, EssenceCacheSkipReason::Kind::externalPathNotResolved);
        // The recorded file URL is the first candidate, so it is the path named.
        ASSERT_TRUE(essence.originalFilePath.has_value());
        std::string recorded = *essence.originalFilePath;
        if (recorded.rfind("file://", 0) == 0) recorded.erase(0, 7);
        EXPECT_EQ(skip->detail, "missing: " + recorded);
        EXPECT_EQ(skip->message(), "external path not resolved (missing: " + recorded + ")");
    }
}

} // namespace
} // namespace turnvale
