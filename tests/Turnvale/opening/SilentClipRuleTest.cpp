// Every clip on a sound track either plays or is counted among the skipped
// clips with a reason: nothing is silent without a word.
#include "CoordinatorTestSupport.h"

#include "Turnvale/opening/ClipSkipBreakdown.h"
#include "Turnvale/playback/CompiledTimeline.h"
#include "Turnvale/staging/EssenceCache.h"

#include <gtest/gtest.h>

#include "tests/support/FadeClipTurnover.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/LinkedSourceTurnover.h"
#include "tests/support/ScratchFolder.h"

#include <map>
#include <numeric>
#include <string>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using openingtest::CoordinatorHarness;
using Descriptor = testsupport::LinkedSourceTurnover::Descriptor;
using Reasons = std::map<std::string, std::int64_t>;

// What one open gave: the clips the engine considers (unmuted, with a time
// range longer than zero), those it compiled and those it counted skipped.
struct ClipTally {
    std::int64_t considered = 0;
    std::int64_t compiled = 0;
    Reasons skipped;
    std::optional<ClipSkipCounts> causes;

    std::int64_t skippedTotal() const
    {
        return std::accumulate(skipped.begin(), skipped.end(), std::int64_t{0},
            [](std::int64_t sum, const auto& entry) { return sum + entry.second; });
    }
};

// Opens `path` the way the window does and tallies its clips; none when the
// open made no session (the reason is then the open's own failure).
std::optional<ClipTally> openAndTally(const fs::path& path)
{
    CoordinatorHarness h;
    if (!h.coordinator->open(path, nullptr, true))
        return std::nullopt;
    h.settle();
    const std::optional<DocumentSession>& session = h.coordinator->session();
    if (!session)
        return std::nullopt;
    ClipTally tally;
    for (const TimelineTrack& track : session->document->tracks) {
        for (const TimelineClip& clip : track.clips) {
            if (!clip.isMuted && clip.timelineRange && clip.timelineRange->duration > RationalTime::zero)
                ++tally.considered;
        }
    }
    if (const auto& timeline = h.coordinator->engine().timeline()) {
        for (const CompiledTrack& track : timeline->tracks)
            tally.compiled += static_cast<std::int64_t>(track.clips.size());
    }
    tally.skipped = session->skippedClipReasons;
    const EssenceCache& cache = *session->essenceCache;
    tally.causes = countSkippedClipCauses(*session->document, session->descriptorRejections,
        [&cache](std::int64_t index) { return cache.verdict(index).unstagedReason(index); });
    return tally;
}

using Damage = testsupport::LinkedSourceTurnover::DescriptionDamage;

// One turnover of the test support with a clip whose source is described in a
// way that gives it no sound, or whose media in place is no sound, beside a
// clip that plays.
struct SilentRow {
    const char* name;
    Descriptor descriptor;
    std::string reason;
    ClipSkipCounts causes; // unsupported, missing, unreadable, unreadable media
    // The linked file beside the AAF does not read as a WAVE file either.
    bool mediaDamaged = false;
    Damage damage = Damage::none;
};

const SilentRow silentRows[] = {
    {"linked inside a multiple descriptor", Descriptor::multipleWave, "media described inside a multiple descriptor",
        {1, 0, 0}},
    {"embedded inside a multiple descriptor", Descriptor::multipleEmbedded,
        "media described inside a multiple descriptor", {1, 0, 0}},
    {"descriptor list does not read", Descriptor::listUnreadable, "media whose description does not read", {0, 0, 1}},
    {"sub-descriptor does not read", Descriptor::memberUnreadable, "media whose description does not read", {0, 0, 1}},
    {"source mob does not read", Descriptor::mobUnreadable, "media whose description does not read", {0, 0, 1}},
    {"source mob not in the file", Descriptor::absent, "no media for it in the file", {0, 1, 0}},
    {"no format record", Descriptor::none, "audio format record missing from the file", {0, 1, 0}},
    // Its format is read from the linked file itself: it plays.
    {"WAVE summary does not read", Descriptor::waveSummaryUnreadable, "", {}},
    // Staging fails too, while the file is there: no offline drive explains it.
    {"WAVE summary does not read, nor the file", Descriptor::waveSummaryUnreadable,
        "media whose description does not read", {0, 0, 1}, true},
    // The file is there: its description in the AAF does not read, or it is
    // not sound. Never among the clips whose media could not be loaded.
    {"descriptor cut short", Descriptor::pcm, "media whose description does not read", {0, 0, 1}, false,
        Damage::descriptorCut},
    {"no locator", Descriptor::wave, "media whose description does not read", {0, 0, 1}, false, Damage::locatorAbsent},
    {"URL cut short", Descriptor::wave, "media whose description does not read", {0, 0, 1}, false, Damage::urlCut},
    {"the file is not sound", Descriptor::wave,
        "external container unsupported (unknown magic=5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A)", {0, 0, 0, 1}, true},
};

TEST(SilentClipRule, ClipsOfTestTurnoversPlayOrAreCountedWithTheirReason)
{
    for (const SilentRow& row : silentRows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchFolder scratch;
        testsupport::LinkedSourceTurnover::Source dialog{"dialog", row.descriptor};
        dialog.damage = row.damage;
        const fs::path aaf = testsupport::writeOneSilentClipTurnover(scratch.path(), dialog,
            row.mediaDamaged ? std::optional(std::vector<std::uint8_t>(200, 0x5a)) : std::nullopt);

        const auto tally = openAndTally(aaf);
        ASSERT_TRUE(tally);
        EXPECT_EQ(tally->considered, 2);
        EXPECT_EQ(tally->compiled + tally->skippedTotal(), tally->considered);
        if (row.reason.empty()) {
            EXPECT_EQ(tally->compiled, 2) << ::testing::PrintToString(tally->skipped);
            continue;
        }
        EXPECT_EQ(tally->compiled, 1);
        EXPECT_EQ(tally->skipped, (Reasons{{row.reason, 1}}));
        EXPECT_EQ(tally->causes, row.causes);
    }
}

// The invariant over every AAF of the shared fixtures and the Pro Tools
// turnover of the test support: clips the engine considers = clips compiled +
// clips counted skipped.
TEST(SilentClipRule, EveryConsideredClipIsCompiledOrCounted)
{
    std::vector<fs::path> files = testsupport::aafFilesBelow(openingtest::fixturesFolder());
    if (files.empty())
        GTEST_SKIP() << "shared AAF fixtures absent: " << openingtest::fixturesFolder();
    testsupport::ScratchFolder scratch;
    files.push_back(scratch.path() / "fades.aaf");
    testsupport::writeBytes(files.back(), testsupport::FadeClipTurnover{}.build());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const auto tally = openAndTally(file);
        if (!tally)
            continue; // no session: the open failed and said why
        EXPECT_EQ(tally->compiled + tally->skippedTotal(), tally->considered)
            << ::testing::PrintToString(tally->skipped);
    }
}

} // namespace
} // namespace turnvale
