/*
 * Gives the canvas tests a fixture path, the shared offscreen application and a fully staged
 * session. Opening a fixture runs one chain: the parsed file is mapped, its essences are extracted
 * into a cache under a scratch folder, and peaks computed from that cache are written beside it
 * for the store. Each step reads what the one before it produced, and teardown lets go in the
 * opposite direction.
 */
#pragma once

#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/staging/WaveformPeakStore.h"
#include "Turnvale/staging/WaveformPeaks.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace turnvale::canvastest {

// Takes the bare file name: "tone" gives aaf/generated/tone.aaf under the fixtures folder. Whether
// the file exists is not checked here.
inline std::filesystem::path generatedFixture(const std::string& stem)
{
    return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / (stem + ".aaf");
}

// A QApplication on the offscreen platform, made once per process.
inline QApplication& application()
{
    return testsupport::offscreenApplication("TurnvaleTimelineCanvasTests");
}

// An opened fixture: parsed, mapped, staged, its waveform peaks written and a
// peak store bound to them, as the open coordinator leaves a session.
struct OpenedFixture {
    keelson::AAFNativeParser parser;
    // Declared before root, which is initialised from it, and before the cache, so it is destroyed
    // after both.
    testsupport::ScratchFolder scratch{"turnvale-canvas"};
    std::filesystem::path root = scratch.path();
    std::shared_ptr<EssenceCache> cache;
    std::shared_ptr<CachedEssenceReader> reader;
    std::shared_ptr<const TimelineDocument> document;
    std::shared_ptr<const TimelineLookupIndex> lookupIndex;
    std::shared_ptr<WaveformPeakStore> store = std::make_shared<WaveformPeakStore>();

    explicit OpenedFixture(const std::filesystem::path& aaf)
    {
        const keelson::AAFNativeParseResult parsed = parser.parse(aaf);
        TimelineModelMapping mapping = mapParsedDocument(parsed.document, aaf);
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root / "staging");
        ParserEmbeddedEssenceSource source(parser);
        StagingProgress progress;
        EssenceCacheExtractor::extractAll(mapping.document, *cache, progress, {}, parsed.documentToken,
                                          mapping.rejections, &source);
        reader = std::make_shared<CachedEssenceReader>(cache);
        const auto folder = cache->directoryURL / "waveforms";
        std::filesystem::create_directories(folder);
        for (const TimelineEssence& essence : mapping.document.essences) {
            const EssenceVerdict verdict = cache->verdict(essence.index);
            const CachedEssence* cached = verdict.cachedEssence();
            // An essence without a cached copy gets no peak files, and the others go on.
            if (cached == nullptr)
                continue;
            // Channels count from 1, so a stereo essence writes files for 1 and 2.
            for (std::uint16_t channel = 1; channel <= cached->channelCount; ++channel)
                writePeakFile(computeChannelPeaks(*cached, channel, *reader),
                              peakFilePath(folder, essence.index, channel));
        }
        store->rebind(cache->directoryURL, reader);
        // Must come before the next line, which moves the mapped document away.
        lookupIndex = std::make_shared<TimelineLookupIndex>(buildLookupIndex(mapping.document));
        document = std::make_shared<TimelineDocument>(std::move(mapping.document));
    }
    ~OpenedFixture()
    {
        // The store lets go of folder and reader first, since tests may still share it when the
        // cache is disposed.
        store->rebind(std::nullopt, nullptr);
        reader.reset();
        cache->dispose(true);
    }
    // A copy would share the cache and dispose it a second time.
    OpenedFixture(const OpenedFixture&) = delete;
    OpenedFixture& operator=(const OpenedFixture&) = delete;
};

} // namespace turnvale::canvastest
