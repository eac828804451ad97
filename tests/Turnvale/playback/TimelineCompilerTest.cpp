/*
 * Loads small documents through the engine and inspects the CompiledTimeline that comes out.
 * Compiling turns rational times into sample positions, drops clips that can't play and counts
 * most of them by reason, resolves source references to staged essences, and gives each remaining
 * track a mask bit and a pan. Each test builds a document from trackOf and clipAt, changes the
 * fields under test, loads it through Compiled and compares the tracks, positions and skip
 * reasons.
 */
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

using namespace turnvale;
using namespace playbacktest;

namespace {

// Declares essences 0 to 2. A clip that refers to a higher index, such as 12, therefore has
// nothing behind it in the document or the cache.
TimelineDocument documentOf(std::vector<TimelineTrack> tracks)
{
    TimelineDocument document;
    document.tracks = std::move(tracks);
    document.essences = {essenceAt(0, 48000), essenceAt(1, 48000), essenceAt(2, 48000)};
    return document;
}

// Stages essences 0 and 2 but leaves 1 out, so that tests can attach a skip reason to it. The
// reference load returns belongs to the engine's current timeline, so the Compiled object must
// outlive its use.
struct Compiled {
    StagedEssences staged;
    EngineHarness harness;

    Compiled() { staged.stageConstant(0, 48000, 100, 1000); staged.stageConstant(2, 48000, 100, 1000); }
    const CompiledTimeline& load(const TimelineDocument& document, bool rendered = true, bool withCache = true)
    {
        // The load result is not checked here, because some documents are meant to compile to
        // nothing.
        harness->load(document, "/doc.aaf", RationalTime::zero, {}, rendered, withCache ? staged.cache : nullptr);
        return *harness->timeline();
    }
};

} // namespace

TEST(TimelineCompiler, WithoutCacheNothingCompiles)
{
    Compiled c;
    // The last argument withholds the cache. The clip is counted under a reason of its own, and
    // the document is still kept for audibility.
    const auto& compiled = c.load(documentOf({trackOf(0, {clipAt(0, 10, 48000, 0)})}), true, false);
    EXPECT_TRUE(compiled.tracks.empty());
    EXPECT_EQ(compiled.durationSamples, 0);
    EXPECT_EQ(compiled.skippedClipReasons, (std::map<std::string, std::int64_t>{{"essence cache missing", 1}}));
    EXPECT_TRUE(c.harness->bookkeeping().documentForAudibility != nullptr);
}

TEST(TimelineCompiler, SkipsSilentlyOrByCountedReason)
{
    Compiled c;
    {
        // Essence 1 gets a recorded reason, which must appear in the message. Essence 12 has no
        // record and falls back to the "not in cache" text with its index.
        c.staged.cache->withRecords([&](EssenceCache::Records& records) {
            records.skipReasons[1] = EssenceCacheSkipReason::notReady();
        });
    }
    // The first three variants (muted, without a range, of zero length) are dropped without a
    // count, as there is nothing to hear. A missing source offset is counted.
    TimelineClip muted = clipAt(0, 10, 48000, 0);
    muted.isMuted = true;
    TimelineClip noRange = clipAt(0, 10, 48000, 0);
    noRange.timelineRange.reset();
    TimelineClip empty = clipAt(0, 0, 48000, 0);
    TimelineClip noOffset = clipAt(0, 10, 48000, 0);
    noOffset.sourceStart.reset();
    TimelineClip effect = noOffset; // plays its staged rendered effect instead
    effect.renderedEffect = TimelineRenderedEffect{};
    // The effect brings its own source: essence 2 from 5/48000 s, which is sample 5. The clip's
    // missing offset no longer matters, and this is the one clip that compiles.
    effect.renderedEffect->sourceStart = RationalTime(5, 48000);
    effect.renderedEffect->sourceReferences = clipAt(0, 1, 48000, 2).sourceReferences;
    const auto document = documentOf({trackOf(0, {muted, noRange, empty, noOffset, effect, clipAt(0, 10, 48000, 1),
                                                  clipAt(0, 10, 48000, 12), clipAt(0, 10, 48000, 12)})});
    const auto& compiled = c.load(document);
    EXPECT_EQ(compiled.skippedClipReasons,
        (std::map<std::string, std::int64_t>{{"clip source offset out of range", 1},
            {"media couldn't be staged (its staging had not finished)", 1},
            {"media couldn't be staged (essence 12 not in cache)", 2}}));
    ASSERT_EQ(compiled.tracks.size(), 1u);
    ASSERT_EQ(compiled.tracks[0].clips.size(), 1u);
    EXPECT_EQ(compiled.tracks[0].clips[0].essenceIndex, 2);
    EXPECT_EQ(compiled.tracks[0].clips[0].sourceStartSample, 5);

    // Without rendered effects the same clip counts its missing offset.
    Compiled dry;
    EXPECT_EQ(dry.load(documentOf({trackOf(0, {effect})}), false).skippedClipReasons.at("clip source offset out of range"), 1);
}

// A clip whose first reference names no essence is never passed over: it is
// counted with the most specific reason the document knows of its source, the
// general one when it knows none.
TEST(TimelineCompiler, ClipsWithoutAnEssenceAreCountedWithTheirSourcesReason)
{
    Compiled c;
    // Builds a clip with no essence behind it: either without any reference, or with one that
    // names just a source mob.
    const auto without = [](std::optional<std::string> sourceMobID) {
        TimelineClip clip = clipAt(0, 10, 48000, 0);
        if (!sourceMobID) {
            clip.sourceReferences.clear();
            return clip;
        }
        clip.sourceReferences.front().essenceIndex.reset();
        clip.sourceReferences.front().sourceMobID = sourceMobID;
        return clip;
    };
    // "AA" finds the entry stored as "aa", so the lookup ignores case. The clip without a
    // reference and "ee", which has no entry, share the general reason, hence its count of 2.
    auto document = documentOf({trackOf(
        0, {without(std::nullopt), without("AA"), without("bb"), without("cc"), without("dd"), without("ee")})});
    document.unplayableSources = {{"aa", TimelineSourceDescription::insideMultipleDescriptor},
        {"bb", TimelineSourceDescription::notSoundDescriptor}, {"cc", TimelineSourceDescription::descriptionMissing},
        {"dd", TimelineSourceDescription::descriptionUnreadable}};
    EXPECT_EQ(c.load(document).skippedClipReasons,
        (std::map<std::string, std::int64_t>{{"no media for it in the file", 2},
            {"media described inside a multiple descriptor", 1},
            {"media described by a descriptor that is not a sound descriptor", 1},
            {"audio format record missing from the file", 1}, {"media whose description does not read", 1}}));
}

// At 48 kHz, 1/96000 s is half a sample and becomes 1, -1/96000 becomes -1, and 5/96000 is 2.5 and
// becomes 3. Rounding half to even would give 0, 0 and 2.
TEST(TimelineCompiler, PositionsRoundHalfAwayFromZeroAndStayInRange)
{
    struct Row {
        RationalTime start;
        std::int64_t expected;
    };
    const std::vector<Row> rows = {{RationalTime(1, 3), 16000}, {RationalTime(1, 96000), 1}, {RationalTime(-1, 96000), -1},
                                   {RationalTime(5, 96000), 3}};
    for (const Row& row : rows) {
        Compiled c;
        TimelineClip clip = clipAt(0, 100, 48000, 0);
        clip.timelineRange->start = row.start;
        const auto& compiled = c.load(documentOf({trackOf(0, {clip})}));
        ASSERT_EQ(compiled.tracks.size(), 1u);
        EXPECT_EQ(compiled.tracks[0].clips[0].timelineStartSample, row.expected) << row.start.description();
    }
    // The range ends at 2^40 samples, and a clip may end exactly there. The second clip ends one
    // sample later and is skipped, so the duration stays at the limit.
    const std::int64_t limit = std::int64_t{1} << 40;
    Compiled c;
    const auto document = documentOf({trackOf(0, {clipAt(limit - 10, 10, 48000, 0), clipAt(limit - 10, 11, 48000, 0)})});
    const auto& compiled = c.load(document);
    EXPECT_EQ(compiled.tracks[0].clips.size(), 1u);
    EXPECT_EQ(compiled.durationSamples, limit);
    EXPECT_EQ(compiled.skippedClipReasons.at("clip position beyond the playable range"), 1);
}

// Source channels count from 1 and are kept within 1 to 65535, so 0 becomes 1 and 70000 becomes
// 65535. The references to unstaged essence 9 and to no essence are dropped, but the survivors
// keep their place in the list as track channel: the third reference stays on channel 2.
TEST(TimelineCompiler, ChannelReferencesAndChannelRule)
{
    Compiled c;
    TimelineClip clip = clipAt(0, 10, 48000, 0);
    clip.sourceReferences[0].essenceChannel = 0;
    TimelineSourceReference unstaged;
    unstaged.essenceIndex = 9;
    TimelineSourceReference second;
    second.essenceIndex = 2;
    second.essenceChannel = 70000;
    TimelineSourceReference noIndex;
    clip.sourceReferences = {clip.sourceReferences[0], unstaged, second, noIndex};
    const auto& compiled = c.load(documentOf({trackOf(0, {clip}, std::nullopt, 4)}));
    const CompiledClip& compiledClip = compiled.tracks[0].clips[0];
    EXPECT_EQ(compiledClip.decodedChannel, 1);
    EXPECT_EQ(compiledClip.channels,
              (std::vector<CompiledChannelRef>{{0, 1, 0}, {2, 65535, 2}}));
}

// 70 tracks need two 64-bit mask words. Bits follow track order, and the initially muted track 65
// has one too, so it can be made audible later. The last clip starts at 69 and lasts 10 samples,
// giving a duration of 79.
TEST(TimelineCompiler, EveryTrackGetsAMaskBitAndPanFromItsName)
{
    Compiled c;
    std::vector<TimelineTrack> tracks;
    // The side comes from the end of the name, after a space or an underscore and in either case;
    // "Music" names none and is centred.
    for (int i = 0; i < 70; ++i)
        tracks.push_back(trackOf(i, {clipAt(i, 10, 48000, 0)}, i == 0 ? "Dialog L" : i == 1 ? "FX_r" : "Music"));
    tracks[65].isInitiallyMuted = true;
    tracks.push_back(trackOf(70, {})); // no clip: no track, no bit
    const auto& compiled = c.load(documentOf(tracks));
    ASSERT_EQ(compiled.tracks.size(), 70u);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(compiled.tracks[static_cast<std::size_t>(i)].bitIndex, i);
    EXPECT_EQ(compiled.durationSamples, 79);
    EXPECT_EQ(compiled.tracks[0].pan, TrackPan::left);
    EXPECT_EQ(compiled.tracks[0].panL, 1.0f);
    EXPECT_EQ(compiled.tracks[0].panR, 0.0f);
    EXPECT_EQ(compiled.tracks[1].panR, 1.0f);
    EXPECT_EQ(compiled.tracks[2].panL, 0.707f);
    EXPECT_EQ(c.harness->audibilityMask->wordCount(), 2u);
}

// The fifth argument of clipAt is the source start, used here as a label for each clip. Sorting by
// timeline start gives 2, 1, 3: the two clips at 50 keep their document order.
TEST(TimelineCompiler, ClipsSortStablyByStart)
{
    Compiled c;
    const auto document = documentOf({trackOf(0, {clipAt(50, 10, 48000, 0, 1), clipAt(10, 10, 48000, 0, 2),
                                                  clipAt(50, 10, 48000, 0, 3)})});
    const auto& clips = c.load(document).tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].sourceStartSample, 2);
    EXPECT_EQ(clips[1].sourceStartSample, 1);
    EXPECT_EQ(clips[2].sourceStartSample, 3);
}
