// Every clip on a sound track either plays or is counted among the skipped
// clips with a reason: nothing is silent without a word.
#include "CoordinatorTestSupport.h"

#include "Turnvale/opening/ClipSkipBreakdown.h"
#include "Turnvale/playback/CompiledTimeline.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"

#include <gtest/gtest.h>

#include "tests/support/FadeClipTurnover.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/LinkedSourceTurnover.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using openingtest::CoordinatorHarness;
using testsupport::LinkedSourceTurnover;
using Descriptor = LinkedSourceTurnover::Descriptor;
using Reasons = std::map<std::string, std::int64_t>;

// What one open gave: the clips the engine considers (unmuted, with a time
// range longer than zero), those it compiled and those it counted skipped;
// of the compiled ones, the frames their channels read from the staged media
// against the frames the session tells are missing.
struct ClipTally {
    std::int64_t considered = 0;
    std::int64_t compiled = 0;
    Reasons skipped;
    std::optional<ClipSkipCounts> causes;
    std::vector<ShortClip> shortClips;
    // Per compiled clip (track id, clip id): its frames, and the frames its
    // channel that reads least reads.
    std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>> played;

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
    std::map<std::pair<std::int64_t, std::int64_t>, const TimelineClip*> clips;
    for (const TimelineTrack& track : session->document->tracks)
        for (const TimelineClip& clip : track.clips) clips[{track.id, clip.id}] = &clip;
    CachedEssenceReader reader(session->essenceCache);
    if (const auto& timeline = h.coordinator->engine().timeline()) {
        for (const CompiledTrack& track : timeline->tracks) {
            tally.compiled += static_cast<std::int64_t>(track.clips.size());
            for (const CompiledClip& clip : track.clips) {
                const std::int64_t frames = clip.timelineEndSample - clip.timelineStartSample;
                // Frames before the media's start play as silence, as the engine renders them.
                const std::int64_t from = std::max<std::int64_t>(0, clip.sourceStartSample);
                const std::int64_t count = clip.sourceStartSample + frames - from;
                std::int64_t least = frames;
                for (const CompiledChannelRef& channel : clip.channels) {
                    std::int64_t read = 0;
                    if (count > 0)
                        read = static_cast<std::int64_t>(
                            reader
                                .readFrames(channel.essenceIndex, static_cast<std::uint64_t>(from),
                                    static_cast<std::uint64_t>(count), channel.decodedChannel)
                                .actualSampleCount);
                    least = std::min(least, read);
                }
                // A channel of the clip the engine plays nothing for: the
                // clip's own references, or its rendered effect's.
                const TimelineClip& source = *clips.at({track.trackID, clip.clipID});
                const bool own = !source.sourceReferences.empty()
                    && source.sourceReferences.front().essenceIndex == clip.essenceIndex;
                const std::size_t channels = own || !source.renderedEffect
                    ? source.sourceReferences.size()
                    : source.renderedEffect->sourceReferences.size();
                if (clip.channels.size() < channels)
                    least = 0;
                tally.played[{track.trackID, clip.clipID}] = {frames, least};
            }
        }
    }
    tally.skipped = session->skippedClipReasons;
    tally.shortClips = session->shortClips;
    const EssenceCache& cache = *session->essenceCache;
    tally.causes = countSkippedClipCauses(
        *session->document, [&cache](std::int64_t index) { return cache.verdict(index).unstagedReason(index); });
    return tally;
}

using Damage = testsupport::LinkedSourceTurnover::DescriptionDamage;

// Every compiled clip plays all of its frames, or the session tells how many
// it cannot: the frames its channels read and the frames told missing make
// up the clip.
void expectPlayedOrTold(const ClipTally& tally)
{
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> told;
    for (const ShortClip& clip : tally.shortClips) {
        EXPECT_TRUE(told.emplace(std::pair{clip.trackID, clip.clipID}, clip.shortfall.missingFrames).second)
            << "clip " << clip.clipID << " told twice";
        EXPECT_TRUE(tally.played.contains({clip.trackID, clip.clipID})) << "clip " << clip.clipID << " not compiled";
    }
    for (const auto& [id, frames] : tally.played) {
        SCOPED_TRACE(::testing::Message() << "track " << id.first << " clip " << id.second);
        const auto missing = told.find(id);
        EXPECT_EQ(frames.second + (missing == told.end() ? 0 : missing->second), frames.first);
    }
}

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
        "media there but not sound this app can read (not WAVE, AIFF or MXF: it begins "
        "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A)",
        {0, 0, 0, 1}, true},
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
        expectPlayedOrTold(*tally);
    }
}

// Media whose sound ends before the clip's does: "dialog" is declared, by its
// descriptor and its file's header, as 4800 frames at 48 kHz, but its file
// holds only `held` of them; "music" beside it is whole.
struct ShortMediaRow {
    const char* name;
    Descriptor descriptor;
    LinkedSourceTurnover::LinkedFile file;
    std::uint16_t channels;
    std::uint16_t bits;
    std::int64_t held;
    bool cut; // the file lost its end; otherwise it is whole, its header declaring only what it holds
};

LinkedSourceTurnover::LinkedFile linkedFile(bool aiff, bool mxf, std::optional<std::int64_t> frames = std::nullopt)
{
    LinkedSourceTurnover::LinkedFile file;
    file.aiff = aiff;
    file.mxf = mxf;
    file.frames = frames;
    return file;
}

const LinkedSourceTurnover::LinkedFile wave = linkedFile(false, false);
const LinkedSourceTurnover::LinkedFile aiff = linkedFile(true, false);
const LinkedSourceTurnover::LinkedFile mxf = linkedFile(false, true);

const ShortMediaRow shortMediaRows[] = {
    {"WAVE cut at 0", Descriptor::wave, wave, 1, 16, 0, true},
    {"WAVE cut at half", Descriptor::wave, wave, 1, 16, 2400, true},
    {"WAVE one sample short", Descriptor::wave, wave, 1, 16, 4799, true},
    {"24-bit stereo WAVE cut at half", Descriptor::wave, wave, 2, 24, 2400, true},
    {"AIFF cut at 0", Descriptor::aifc, aiff, 1, 16, 0, true},
    {"AIFF cut at half", Descriptor::aifc, aiff, 1, 16, 2400, true},
    {"AIFF one sample short", Descriptor::aifc, aiff, 1, 16, 4799, true},
    {"MXF cut at 0", Descriptor::pcm, mxf, 1, 16, 0, true},
    {"MXF cut at half", Descriptor::pcm, mxf, 1, 24, 2400, true},
    {"MXF one sample short", Descriptor::pcm, mxf, 1, 16, 4799, true},
    {"whole WAVE shorter than its descriptor", Descriptor::wave, linkedFile(false, false, 2400), 1, 16, 2400, false},
    {"whole MXF shorter than its descriptor", Descriptor::pcm, linkedFile(false, true, 4799), 1, 16, 4799, false},
};

TEST(SilentClipRule, ClipsOfMediaCutShortPlayWhatThereIsAndTellTheRest)
{
    for (const ShortMediaRow& row : shortMediaRows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchFolder scratch;
        LinkedSourceTurnover turnover;
        LinkedSourceTurnover::Source dialog{"dialog", row.descriptor};
        dialog.channels = row.channels;
        dialog.bits = row.bits;
        dialog.file = row.file;
        turnover.sources = {dialog, {"music", Descriptor::wave}};
        turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
        const fs::path aaf = scratch.path() / "Reel 1.aaf";
        testsupport::writeBytes(aaf, turnover.build());
        testsupport::writeBytes(
            scratch.path() / turnover.fileName(0), row.cut ? turnover.cutFile(0, row.held) : turnover.waveFile(0));
        testsupport::writeBytes(scratch.path() / turnover.fileName(1), turnover.waveFile(1));

        const auto tally = openAndTally(aaf);
        ASSERT_TRUE(tally);
        // Both clips play; the whole one in full.
        EXPECT_EQ(tally->compiled, 2);
        EXPECT_EQ(tally->skipped, Reasons{});
        ASSERT_EQ(tally->shortClips.size(), 1u);
        const ClipSoundShortfall& told = tally->shortClips.front().shortfall;
        EXPECT_EQ(told.cause,
            row.cut ? ClipSoundShortfall::Cause::mediaCutShort : ClipSoundShortfall::Cause::shorterThanDescribed);
        EXPECT_FALSE(told.embedded);
        EXPECT_EQ(told.sampleRateHz, 48000);
        EXPECT_EQ(told.clipFrames, 4800);
        EXPECT_EQ(told.missingFrames, 4800 - row.held);
        EXPECT_EQ(told.mediaFrames, row.held);
        EXPECT_EQ(told.declaredFrames, 4800);
        expectPlayedOrTold(*tally);
    }
}

// A clip of two channels whose second gets no sound plays its first: it is
// told, the whole of the missing channel with the reason a clip skipped for
// it would be counted with.
TEST(SilentClipRule, AChannelThatGetsNoSoundIsTold)
{
    const struct {
        const char* name;
        Descriptor room;
        bool roomFile;
        std::string reason; // after the folder
    } rows[] = {
        {"its file is not there", Descriptor::wave, false, "media couldn't be loaded (missing: "},
        {"no format record for it", Descriptor::none, true, "audio format record missing from the file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchFolder scratch;
        LinkedSourceTurnover turnover;
        turnover.sources = {{"dialog", Descriptor::wave}, {"room", row.room}};
        turnover.tracks = {{{{0, 1}, 4800}}};
        const fs::path aaf = scratch.path() / "Reel 1.aaf";
        testsupport::writeBytes(aaf, turnover.build());
        testsupport::writeBytes(scratch.path() / "dialog.wav", turnover.waveFile(0));
        if (row.roomFile)
            testsupport::writeBytes(scratch.path() / "room.wav", turnover.waveFile(1));

        const auto tally = openAndTally(aaf);
        ASSERT_TRUE(tally);
        EXPECT_EQ(tally->compiled, 1);
        EXPECT_EQ(tally->skipped, Reasons{});
        ASSERT_EQ(tally->shortClips.size(), 1u);
        const ClipSoundShortfall& told = tally->shortClips.front().shortfall;
        EXPECT_EQ(told.cause, ClipSoundShortfall::Cause::channelNotPlayable);
        EXPECT_EQ(told.channel, 2);
        EXPECT_EQ(told.missingFrames, 4800);
        const std::string reason =
            row.roomFile ? row.reason : row.reason + (scratch.path() / "room.wav").string() + ")";
        EXPECT_EQ(told.channelReason, reason);
        expectPlayedOrTold(*tally);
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
        expectPlayedOrTold(*tally);
    }
}

} // namespace
} // namespace turnvale
