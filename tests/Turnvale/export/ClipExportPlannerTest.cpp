/*
 * Checks how timeline clips become planned audio files, or exclusions that carry a reason, with
 * staged media faked in memory. Small builders make a document and options, and each test fills
 * its own FakeResolver before planning, because an index that was not staged is answered as
 * missing. planOf and exclusionOf plan one clip and unpack the expected side of the result. Other
 * tests go through buildClipExportPlanSet, which covers selection, order, duplicates, mono
 * splitting and file names. The remaining ones call de-duplication, splitting, size estimates and
 * format texts directly with hand-made values. Expected frame counts are mostly worked out at
 * 48000 Hz, where one millisecond is 48 frames.
 */
#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/export/EssenceCacheExportResolver.h"

#include <gtest/gtest.h>

#include <map>

namespace turnvale {
namespace {

// Stands in for the essence cache with two maps keyed by essence index. The maps are independent:
// an index only in `skipped` is still unstaged, and one in neither map gets the default reason.
struct FakeResolver final : ExportEssenceResolving {
    std::map<std::int64_t, StagedEssence> staged;
    std::map<std::int64_t, std::string> skipped;

    // The pointer leads into the map's own node, so it stays valid while other indexes are staged.
    // Staging the same index again overwrites the value it points to.
    const StagedEssence* stagedEssence(std::int64_t index) const override
    {
        const auto it = staged.find(index);
        return it == staged.end() ? nullptr : &it->second;
    }
    // Gives a reason for any index, even a staged one, so the answer means something only after
    // stagedEssence has returned null.
    std::optional<UnstagedEssence> unstagedReason(std::int64_t index) const override
    {
        const auto it = skipped.find(index);
        return UnstagedEssence{it == skipped.end() ? "essence " + std::to_string(index) + " not in cache" : it->second};
    }
    void stage(
        std::int64_t index, std::int64_t rate, std::int64_t frames, std::int64_t bits = 24, std::int64_t declared = 0)
    {
        // The values are matched by position and must follow the field order of StagedEssence. The
        // whole entry is replaced, so a field set by hand, such as silencedSamples, has to be set
        // after this call.
        staged[index] = {"/stage/" + std::to_string(index) + ".wav", rate, 1, bits, frames, declared};
    }
};

// An empty `essence` makes a reference without media. The channel is passed on as given, unset or
// 0 included, so that the planner has to settle it.
TimelineSourceReference sref(std::optional<std::int64_t> essence, std::optional<std::uint32_t> channel = std::nullopt)
{
    TimelineSourceReference r;
    r.essenceIndex = essence;
    r.essenceChannel = channel;
    return r;
}

// A clip at `at` seconds on the timeline whose source starts at `sourceStart`
// and lasts `length` seconds (all in milliseconds).
TimelineClip clip(std::int64_t id, std::int64_t atMs, std::int64_t sourceStartMs, std::int64_t lengthMs,
                  std::vector<TimelineSourceReference> refs, std::string name = "Dialog")
{
    // The id doubles as the index, so tests that depend on clip order cannot tell which of the two
    // decided it.
    TimelineClip c;
    c.id = id;
    c.index = id;
    c.name = std::move(name);
    // One edit unit equals one millisecond here, which keeps this field in step with
    // timelineRange. A test that later changes only the range leaves this one at the old place.
    c.timelineStartEditUnits = atMs;
    c.timelineRange = TimelineTimeRange{RationalTime(atMs, 1000), RationalTime(lengthMs, 1000)};
    c.sourceStart = RationalTime(sourceStartMs, 1000);
    // The source lasts as long as the clip on the timeline, so a length of 0 gives a clip without
    // samples.
    c.sourceDuration = RationalTime(lengthMs, 1000);
    c.sourceReferences = std::move(refs);
    return c;
}

TimelineDocument document(std::vector<TimelineClip> clips, std::int64_t trackIndex = 0)
{
    TimelineDocument doc;
    TimelineTrack track;
    // The fixed track id is what a selection has to name: {1, 1} picks clip 1 of this track.
    track.id = 1;
    track.index = trackIndex;
    track.clips = std::move(clips);
    doc.tracks.push_back(std::move(track));
    return doc;
}

AudioExportOptions handles(std::int64_t ms)
{
    AudioExportOptions o;
    // The value goes through unclamped, which lets a test hand the planner a negative handle.
    o.extent = ClipExportExtent::timeline(ms);
    return o;
}

// Plans the clip at position `clipAt` of the first track, which is a position and not a clip id.
ClipExportPlan planOf(const TimelineDocument& doc, const AudioExportOptions& options, const FakeResolver& resolver,
                      std::size_t clipAt = 0, bool preferRendered = true)
{
    auto result = planClipExport(doc.tracks[0], doc.tracks[0].clips[clipAt], doc, options, preferRendered, resolver);
    // EXPECT is used because the fatal ASSERT macros work only in functions returning void. The
    // default plan returned after a failure keeps std::get from throwing, so the test goes on and
    // reports its other mismatches.
    EXPECT_TRUE(std::holds_alternative<ClipExportPlan>(result));
    return std::holds_alternative<ClipExportPlan>(result) ? std::get<ClipExportPlan>(result) : ClipExportPlan{};
}

// The counterpart of planOf for clips that must be left out. It looks at the first clip only and
// compares the reason as the text a user would read.
std::string exclusionOf(const TimelineDocument& doc, const AudioExportOptions& options, const FakeResolver& resolver)
{
    auto result = planClipExport(doc.tracks[0], doc.tracks[0].clips[0], doc, options, true, resolver);
    EXPECT_TRUE(std::holds_alternative<ClipExportExclusion>(result));
    return std::holds_alternative<ClipExportExclusion>(result) ? std::get<ClipExportExclusion>(result).reason.text()
                                                                : "";
}

TEST(ClipExportPlanner, SpansAndHandles)
{
    // One media length and handle, with the span expected from them. All but handleMs are frames
    // at 48000 Hz.
    struct Row {
        std::int64_t stagedFrames;
        std::int64_t handleMs;
        std::int64_t start, end, leading, trailing;
    };
    // The clip covers 500 to 2500 ms of its source, frames 24000 to 120000. A handle of 1000 ms
    // asks for 48000 more on each side, but only 24000 exist before the clip, so the start stops
    // at 0. With 124800 frames of media the trailing handle shrinks to 124800 - 120000 = 4800. A
    // negative handle counts as none.
    const std::vector<Row> rows = {
        {480000, 1000, 0, 168000, 24000, 48000},
        {124800, 1000, 0, 124800, 24000, 4800},
        {480000, -5, 24000, 120000, 0, 0},
    };
    for (const auto& row : rows) {
        FakeResolver resolver;
        resolver.stage(0, 48000, row.stagedFrames);
        const auto doc = document({clip(1, 0, 500, 2000, {sref(0)})});
        const auto plan = planOf(doc, handles(row.handleMs), resolver);
        EXPECT_EQ(plan.startFrame, row.start);
        EXPECT_EQ(plan.endFrame, row.end);
        EXPECT_EQ(plan.grantedLeadingHandleFrames, row.leading);
        EXPECT_EQ(plan.grantedTrailingHandleFrames, row.trailing);
        // The requested handle stays the full wish even where the granted ones were cut, at 48
        // frames per millisecond.
        EXPECT_EQ(plan.requestedHandleFrames, std::max<std::int64_t>(0, row.handleMs) * 48);
    }
}

TEST(ClipExportPlanner, TimeReferenceScalesTheLead)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 48000 * 100);
    auto doc = document({clip(1, 10000, 5000, 2000, {sref(0)})});
    doc.compositionStart = RationalTime(3600, 1);
    // The composition starts at 3600 s, the clip lies 10 s in, and the handle begins 1 s earlier:
    // 3609 * 48000 = 173232000.
    EXPECT_EQ(planOf(doc, handles(1000), resolver).timeReferenceFrames, 173232000);
    auto at96k = handles(1000);
    at96k.sampleRate = ExportSampleRate::fixedRate(96000);
    const auto plan = planOf(doc, at96k, resolver);
    // The time reference counts in output frames, not source frames: 3609 s * 96000 = 346464000.
    EXPECT_EQ(plan.timeReferenceFrames, 346464000);
    EXPECT_EQ(plan.outputSampleRateHz, 96000);
    // The whole source begins five seconds before the clip.
    AudioExportOptions full;
    full.extent = ClipExportExtent::fullSourceExtent();
    // The clip's source starts at 5 s, so the first sample of the media belongs 5 s before the
    // clip's place at 3610 s.
    EXPECT_EQ(planOf(doc, full, resolver).timeReferenceFrames, (3600 + 10 - 5) * 48000);
}

TEST(ClipExportPlanner, ChannelsAndDroppedPositions)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 480000);
    resolver.stage(2, 48000, 480000);
    // The middle reference has no media. Being behind a usable first one, it costs the clip only
    // that channel and not the whole plan.
    const auto doc = document({clip(1, 0, 0, 1000, {sref(0, 2), sref(std::nullopt), sref(2, 0)})});
    const auto plan = planOf(doc, handles(0), resolver);
    ASSERT_EQ(plan.channels.size(), 2u);
    EXPECT_EQ(plan.channels[0].essenceChannel, 2);
    EXPECT_EQ(plan.channels[0].trackChannel, 0);
    EXPECT_EQ(plan.channels[1].essenceIndex, 2);
    // The reference gave channel 0, which is planned as channel 1: essence channels count from
    // one.
    EXPECT_EQ(plan.channels[1].essenceChannel, 1);
    // Track channels count from zero and close the gap, so the third reference becomes channel 1.
    EXPECT_EQ(plan.channels[1].trackChannel, 1);
    // Dropped positions count from one in the clip's original references, so the middle of three
    // is 2.
    EXPECT_EQ(plan.droppedChannelPositions, std::vector<std::int64_t>{2});
}

TEST(ClipExportPlanner, Exclusions)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 48000);
    resolver.stage(1, 44100, 48000);
    // A rate of 0 stands for media whose sample rate is not known, since no time can be turned
    // into frames with it.
    resolver.stage(3, 0, 48000);
    resolver.skipped[5] = "unsupported (MP3)";
    struct Row {
        std::vector<TimelineSourceReference> refs;
        std::int64_t sourceStartMs;
        std::string text;
    };
    // Each row is a clip of 500 ms without handles. An empty first reference excludes the clip
    // although the second is staged, whereas an empty later one is merely dropped. In the last row
    // the clip starts at 1000 ms, frame 48000, exactly where the media ends.
    const std::vector<Row> rows = {
        // Excluded for the reason the engine counts such a clip skipped.
        {{}, 0, "no media for it in the file"},
        {{sref(std::nullopt), sref(0)}, 0, "no media for it in the file"},
        {{sref(7)}, 0, "essence 7 not in cache"},
        {{sref(5)}, 0, "unsupported (MP3)"},
        {{sref(3)}, 0, "essence sample rate unknown"},
        {{sref(0), sref(1)}, 0, "clip's channels disagree on sample rate"},
        // Wholly past the end of its one second of media: its sound is missing.
        {{sref(0)}, 1000,
            "none of its sound can be read \u2014 the clip runs on past the end of its media, which "
            "holds 48000 samples"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(exclusionOf(document({clip(1, 0, row.sourceStartMs, 500, row.refs)}), handles(0), resolver), row.text);

    auto noStart = document({clip(1, 0, 0, 500, {sref(0)})});
    noStart.tracks[0].clips[0].sourceStart.reset();
    EXPECT_EQ(exclusionOf(noStart, handles(0), resolver), "clip has no source start time");
    EXPECT_EQ(
        exclusionOf(document({clip(1, 0, 0, 0, {sref(0)})}), handles(0), resolver), "clip resolves to zero samples");
    // Less than a second past the end still yields the leading handle.
    const auto pastEnd = document({clip(1, 0, 1500, 500, {sref(0)})});
    // The clip starts at frame 72000, beyond the 48000 the media holds. A handle of 48000 frames
    // reaches back to 24000, so frames 24000 to 48000 can still be written.
    const auto plan = planOf(pastEnd, handles(1000), resolver);
    EXPECT_EQ(plan.startFrame, 24000);
    EXPECT_EQ(plan.endFrame, 48000);
    const ClipExportExclusion::Reason noReason{ClipExportExclusion::Reason::Kind::essenceNotStaged, ""};
    EXPECT_EQ(noReason.text(), "media couldn't be staged");
}

// A clip whose media ends before it does is planned for what there is, each
// channel telling how much of the clip its media lacks, and why; a clip whose
// media gives nothing is left out with that reason.
TEST(ClipExportPlanner, MediaThatEndsEarlyIsWrittenAsFarAsItGoesAndTold)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 24000, 24, 48000); // cut at half: its header declares 48000
    resolver.stage(1, 48000, 48000);
    resolver.stage(2, 48000, 0, 24, 48000); // cut right after its header
    const auto doc = document({clip(1, 0, 0, 1000, {sref(0), sref(1)})});

    const ClipExportPlan plan = planOf(doc, handles(0), resolver);
    // The file ends with its shortest channel, although the second essence holds all 48000 frames.
    EXPECT_EQ(plan.endFrame, 24000);
    ASSERT_EQ(plan.channels.size(), 2u);
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(plan.channels[0].soundShortfall);
    // A reference into `plan`, which therefore has to stay alive and unchanged for the comparisons
    // below.
    const ClipSoundShortfall& cut = *plan.channels[0].soundShortfall;
    EXPECT_EQ(cut.cause, ClipSoundShortfall::Cause::mediaCutShort);
    EXPECT_EQ(cut.clipFrames, 48000);
    // The clip wants 48000 frames and the media holds 24000, so 24000 are missing.
    EXPECT_EQ(cut.missingFrames, 24000);
    EXPECT_FALSE(plan.channels[1].soundShortfall);
    EXPECT_EQ(plan.soundShortfall(), cut);

    // Split to mono, only the channel of the cut file says so.
    AudioExportOptions mono = handles(0);
    mono.channels = ExportChannelLayout::separateMono;
    const auto split = buildClipExportPlanSet({{1, 1}}, doc, mono, true, resolver).plans;
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].soundShortfall(), cut);
    EXPECT_FALSE(split[1].soundShortfall());

    // The reason must be the same whether the clip's span or the whole source is asked for, as
    // neither finds a single sample.
    for (const auto& extent : {ClipExportExtent::timeline(0), ClipExportExtent::fullSourceExtent()}) {
        AudioExportOptions options;
        options.extent = extent;
        EXPECT_EQ(exclusionOf(document({clip(1, 0, 0, 1000, {sref(2)})}), options, resolver),
            "none of its sound can be read \u2014 its media file holds 0 of the 48000 samples its header declares: "
            "the file was cut short");
    }
}

TEST(ClipExportPlanner, RenderedEffectAndFormats)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 480000, 20);
    resolver.stage(4, 48000, 480000, 32);
    auto doc = document({clip(1, 0, 1000, 1000, {sref(0)})});
    TimelineRenderedEffect effect;
    // Differs from the clip's own source start of 1000 ms, so the planned start frame shows which
    // of the two sources was used.
    effect.sourceStart = RationalTime(0, 1);
    effect.sourceReferences = {sref(9)};
    doc.tracks[0].clips[0].renderedEffect = effect;
    auto plan = planOf(doc, handles(0), resolver);
    EXPECT_FALSE(plan.usedRenderedEssence); // its essence is not staged
    // Falling back to the clip's own 20-bit essence gives 24-bit output.
    EXPECT_EQ(plan.outputFormat, BWFSampleFormat::int24);

    doc.tracks[0].clips[0].renderedEffect->sourceReferences = {sref(4)};
    plan = planOf(doc, handles(0), resolver);
    EXPECT_TRUE(plan.usedRenderedEssence);
    // Frame 0 comes from the effect. The clip's own source would start at frame 48000.
    EXPECT_EQ(plan.startFrame, 0);
    EXPECT_EQ(plan.outputFormat, BWFSampleFormat::float32);
    // With preferRendered off, the staged rendered essence is passed over.
    EXPECT_FALSE(planOf(doc, handles(0), resolver, 0, false).usedRenderedEssence);
    auto int16 = handles(0);
    int16.bitDepth = ExportBitDepth::int16;
    // A depth chosen in the options wins over the 32 bits of the rendered essence.
    EXPECT_EQ(planOf(doc, int16, resolver).outputFormat, BWFSampleFormat::int16);
}

TEST(ClipExportPlanner, PlanSetOrderDuplicatesMonoSplitAndNames)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 480000);
    resolver.stage(1, 48000, 480000);
    TimelineDocument doc;
    TimelineTrack low;
    low.id = 10;
    low.index = 1;
    // Clip 3 stands before clip 2 here and in the selection, at the same start and with the same
    // sources. Keeping clip 2 thus proves that plans are sorted before duplicates are removed.
    low.clips = {clip(3, 500, 0, 1000, {sref(0), sref(1)}), clip(2, 500, 0, 1000, {sref(0), sref(1)}, "Dialog")};
    TimelineTrack high;
    high.id = 20;
    high.index = 0;
    high.clips = {clip(7, 9000, 2000, 1000, {sref(0)}, "Music"), clip(8, 9500, 0, 1000, {sref(9)}, "Gone")};
    // The tracks are stored against their index order, so plans in index order cannot come from
    // the storage order.
    doc.tracks = {low, high};
    // Clip 8 refers to an essence that is not staged and ends up as an exclusion. Track 99 does
    // not exist, and its entry yields neither a plan nor an exclusion.
    const std::vector<ExportClipSelection> selection = {{10, 3}, {10, 2}, {20, 7}, {20, 8}, {99, 1}};

    auto set = buildClipExportPlanSet(selection, doc, handles(0), true, resolver);
    // Track index 0 first; clips 2 and 3 share a start and a span: 2 stays.
    ASSERT_EQ(set.plans.size(), 2u);
    EXPECT_EQ(set.plans[0].clipID, 7);
    EXPECT_EQ(set.plans[1].clipID, 2);
    EXPECT_EQ(set.plans[1].fileName, "Dialog.wav");
    ASSERT_EQ(set.exclusions.size(), 1u);
    EXPECT_EQ(set.exclusions[0].clipID, 8);

    // The same span at two places on the timeline is two files.
    doc.tracks[0].clips[0].timelineRange->start = RationalTime(7, 1);
    // Only timelineRange of clip 3 has moved, to 7 s, while its timelineStartEditUnits is still
    // 500. The two Dialog clips are no longer duplicates, and the second file of that name gets a
    // numbered suffix.
    set = buildClipExportPlanSet(selection, doc, handles(0), true, resolver);
    ASSERT_EQ(set.plans.size(), 3u);
    EXPECT_EQ(set.plans[2].fileName, "Dialog-01.wav");

    AudioExportOptions mono = handles(0);
    mono.channels = ExportChannelLayout::separateMono;
    set = buildClipExportPlanSet({{10, 2}}, doc, mono, true, resolver);
    ASSERT_EQ(set.plans.size(), 2u);
    EXPECT_EQ(set.plans[0].fileName, "Dialog.L.wav");
    EXPECT_EQ(set.plans[1].fileName, "Dialog.R.wav");
    EXPECT_EQ(set.plans[1].channels.size(), 1u);
    // Each mono file numbers its single channel from 0 again, while essenceIndex still names the
    // right-hand source.
    EXPECT_EQ(set.plans[1].channels[0].trackChannel, 0);
    EXPECT_EQ(set.plans[1].channels[0].essenceIndex, 1);

    ClipExportPlan three;
    three.clipName = "Fx";
    // The values are essence index, staged path, essence channel from one and track channel from
    // zero.
    three.channels = {{0, "/a", 1, 0}, {0, "/a", 2, 1}, {0, "/a", 3, 2}};
    const auto split = splitIntoMonoPlans({three});
    ASSERT_EQ(split.size(), 3u);
    // Two channels are named L and R, but three are numbered from one, so the last is 3.
    EXPECT_EQ(split[2].clipName, "Fx.3");

    AudioExportOptions full;
    full.extent = ClipExportExtent::fullSourceExtent();
    set = buildClipExportPlanSet({{20, 7}, {10, 2}, {10, 3}}, doc, full, true, resolver);
    // Clips 2 and 3 now lie at different places, but with whole sources the placement does not
    // count and they collapse into one. Clip 7 stays because it uses essence 0 alone instead of 0
    // and 1.
    ASSERT_EQ(set.plans.size(), 2u); // one per distinct source
    EXPECT_EQ(set.plans[0].endFrame, 480000);
}

// Which plans the de-duplication keeps, in order: the first of each source
// span (channels in order, and with timeline extents its placement), and the
// kept plans whole.
TEST(ClipExportPlanner, DuplicateRemovalKeepsTheFirstOfEachKey)
{
    // Holds just the values that the cases vary. The defaults let a case leave out the ones that
    // play no part in it.
    struct Plan {
        std::vector<std::pair<std::int64_t, std::int64_t>> channels; // essence, channel
        std::int64_t start = 0;
        std::int64_t end = 100;
        std::int64_t reference = 0;
    };
    struct Case {
        const char* what;
        ClipExportExtent extent;
        std::vector<Plan> plans;
        std::vector<std::int64_t> kept; // positions in `plans`
    };
    const auto timeline = ClipExportExtent::timeline(0);
    const auto full = ClipExportExtent::fullSourceExtent();
    const std::vector<Case> cases = {
        {"the same span twice", timeline, {{{{0, 1}}}, {{{0, 1}}}}, {0}},
        {"another channel of the essence", timeline, {{{{0, 1}}}, {{{0, 2}}}}, {0, 1}},
        {"another essence", timeline, {{{{0, 1}}}, {{{1, 1}}}}, {0, 1}},
        {"the channels in another order", timeline, {{{{0, 1}, {1, 1}}}, {{{1, 1}, {0, 1}}}}, {0, 1}},
        {"one channel more", timeline, {{{{0, 1}}}, {{{0, 1}, {1, 1}}}, {{{0, 1}}}}, {0, 1}},
        {"another start", timeline, {{{{0, 1}}, 0}, {{{0, 1}}, 10}}, {0, 1}},
        {"another end", timeline, {{{{0, 1}}, 0, 100}, {{{0, 1}}, 0, 90}}, {0, 1}},
        {"another place on the timeline", timeline, {{{{0, 1}}, 0, 100, 0}, {{{0, 1}}, 0, 100, 5}}, {0, 1}},
        {"whole sources ignore the span and the place", full,
            {{{{0, 1}}, 0, 100, 0}, {{{0, 1}}, 10, 90, 5}, {{{1, 1}}, 0, 100, 0}}, {0, 2}},
        {"duplicates among others", timeline,
            {{{{0, 1}}}, {{{1, 1}}}, {{{0, 1}}}, {{{2, 1}}}, {{{1, 1}}}, {{{2, 1}}}, {{{3, 1}}}}, {0, 1, 3, 6}},
        {"nothing", timeline, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ClipExportPlan> plans;
        for (std::size_t i = 0; i < c.plans.size(); ++i) {
            ClipExportPlan plan;
            // Id and name differ for each plan though its key may not. They must not prevent a
            // match, and they show in the comparison below which of the duplicates was kept.
            plan.clipID = static_cast<std::int64_t>(i);
            plan.clipName = "Clip " + std::to_string(i);
            // The last value is the number of channels already added, taken before push_back adds
            // this one, so track channels run 0, 1 and so on.
            for (const auto& [essence, channel] : c.plans[i].channels)
                plan.channels.push_back({essence, "/stage/" + std::to_string(essence) + ".wav", channel,
                    static_cast<std::int64_t>(plan.channels.size())});
            plan.startFrame = c.plans[i].start;
            plan.endFrame = c.plans[i].end;
            plan.timeReferenceFrames = c.plans[i].reference;
            plans.push_back(std::move(plan));
        }
        std::vector<ClipExportPlan> expected;
        for (const std::int64_t position : c.kept) expected.push_back(plans[static_cast<std::size_t>(position)]);
        EXPECT_EQ(removeDuplicatePlans(plans, c.extent), expected) << c.what;
    }

    // Many plans over a few spans: the first of each, in order.
    std::vector<ClipExportPlan> many;
    // The cycles 7, 3 and 11 share no factor, so every combination turns up within the first 7 * 3
    // * 11 = 231 plans.
    for (std::int64_t i = 0; i < 5000; ++i) {
        ClipExportPlan plan;
        plan.clipID = i;
        plan.channels = {{i % 7, "/stage/x.wav", 1 + i % 3, 0}};
        plan.startFrame = (i % 11) * 48000;
        plan.endFrame = plan.startFrame + 48000;
        many.push_back(std::move(plan));
    }
    const auto kept = removeDuplicatePlans(many, full);
    ASSERT_EQ(kept.size(), 21u); // 7 essences x 3 channels
    // Essence and channel first repeat together at i = 21, so the plans kept are exactly ids 0 to
    // 20, in order.
    for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k].clipID, static_cast<std::int64_t>(k));
    EXPECT_EQ(removeDuplicatePlans(many, timeline).size(), 231u); // and 11 spans each
}

// The sheet's plans are the export's, unnamed and without the staged paths.
TEST(ClipExportPlanner, SheetPlansAreTheExportsWithoutNamesOrPaths)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 480000);
    resolver.stage(1, 44100, 441000);
    resolver.stage(2, 48000, 480000);
    TimelineTrack track;
    track.id = 10;
    // Clips 1 and 3 have the same source but different places, so both remain with a timeline
    // extent. Clip 2 brings in another sample rate, and clip 4 an exclusion.
    track.clips = {clip(1, 0, 0, 1000, {sref(0), sref(2, 2)}), clip(2, 2000, 500, 1000, {sref(1)}),
        clip(3, 4000, 0, 1000, {sref(0), sref(2, 2)}), clip(4, 6000, 0, 1000, {sref(5)})};
    TimelineDocument doc;
    doc.tracks = {track};
    const std::vector<ExportClipSelection> selection = {{10, 1}, {10, 2}, {10, 3}, {10, 4}};
    // Both layouts are tried, since splitting to mono changes the plans and their names.
    for (const auto layout : {ExportChannelLayout::interleaved, ExportChannelLayout::separateMono}) {
        AudioExportOptions options = handles(250);
        options.channels = layout;
        const auto exported = buildClipExportPlanSet(selection, doc, options, true, resolver);
        const auto sheet = buildClipExportPlanSet(selection, doc, options, true, resolver, ClipExportPlanUse::sheet);
        auto expected = exported;
        // Clearing names and paths on the export side leaves every other field to be compared in
        // full, so a difference in span, format or channel fails the test.
        for (auto& plan : expected.plans) {
            plan.fileName.clear();
            for (auto& channel : plan.channels) channel.url.clear();
        }
        EXPECT_EQ(sheet.plans, expected.plans);
        EXPECT_EQ(sheet.exclusions, expected.exclusions);
        // The size estimate has to work without names and paths, as the sheet's plans have
        // neither.
        EXPECT_EQ(estimatedAudioBytes(sheet.plans), estimatedAudioBytes(exported.plans));
    }
}

TEST(ClipExportPlanner, EstimatesAndSummaries)
{
    ClipExportPlan stereo;
    stereo.channels = {{}, {}};
    stereo.startFrame = 0;
    stereo.endFrame = 48000;
    stereo.sampleRateHz = 48000;
    stereo.outputSampleRateHz = 96000;
    stereo.outputFormat = BWFSampleFormat::int24;
    // One second of source becomes 96000 output frames: 96000 * 2 channels * 3 bytes = 576000.
    EXPECT_EQ(estimatedAudioBytes({stereo}), 576000);
    // Frames are counted in the source's rate and once per plan, whatever the channels or the
    // output rate: 2 * 48000 = 96000.
    EXPECT_EQ(totalPlannedFrames({stereo, stereo}), 96000);

    // Values are sorted and listed once, and the unknown depth 0 is left out.
    EXPECT_EQ(sourceFormatSummary({24, 16, 24, 0}, {48000, 44100}), "16 / 24-bit \u00B7 44.1 / 48 kHz");
    EXPECT_EQ(sourceFormatSummary({}, {96000}), "96 kHz");
    EXPECT_EQ(sourceFormatSummary({0}, {88200, 0}), "88.2 kHz");
    EXPECT_EQ(sourceFormatSummary({16}, {}), "16-bit");
    // With no usable depth or rate there is no text at all, rather than a blank one.
    EXPECT_EQ(sourceFormatSummary({0}, {-1}), std::nullopt);
    // Each rate in the one form every rate text has, rates that read alike once.
    EXPECT_EQ(sourceFormatSummary({24}, {48001, 47999, 48000, 22050}), "24-bit \u00B7 22.1 / 48 kHz");
}

// A file tells the samples of its media that are not sound, staged and so
// written as silence: each medium of its channels once, a mono file its own.
TEST(ClipExportPlanner, FilesCarryTheirMediasSilencedSamples)
{
    FakeResolver resolver;
    resolver.stage(0, 48000, 480000);
    resolver.stage(1, 48000, 480000);
    resolver.stage(2, 48000, 480000);
    // Set after staging, because stage() replaces the whole entry.
    resolver.staged[0].silencedSamples = 8000;
    resolver.staged[1].silencedSamples = 1;
    const auto doc = document({clip(1, 0, 0, 1000, {sref(0, 1), sref(0, 2), sref(1)}),
        clip(2, 2000, 0, 1000, {sref(2)}), clip(3, 4000, 0, 1000, {sref(1), sref(2)})});
    // Clip 1 takes two channels from essence 0 and one from essence 1. Its file counts each medium
    // once, 8000 + 1 = 8001, while both mono files of essence 0 report the full 8000. The count
    // belongs to the whole medium and is not cut down to the clip's span.
    const struct Row {
        std::size_t clipAt;
        std::int64_t file;                      // the clip's file
        std::vector<std::int64_t> monoFiles;    // its files split to mono
    } rows[] = {
        {0, 8001, {8000, 8000, 1}},
        {1, 0, {0}},
        {2, 1, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clipAt);
        const ClipExportPlan plan = planOf(doc, handles(0), resolver, row.clipAt);
        EXPECT_EQ(plan.silencedSamples(), row.file);
        std::vector<std::int64_t> mono;
        for (const ClipExportPlan& split : splitIntoMonoPlans({plan})) mono.push_back(split.silencedSamples());
        EXPECT_EQ(mono, row.monoFiles);
    }
}

// "Same as source" keeps 16 and 24-bit integers; the sheet tells what it
// writes every other size as, and each size is written as told.
TEST(ClipExportPlanner, SameAsSourceTellsWhatItDoesNotKeep)
{
    // Depths 16, 24 and the unknown 0 need no mention. The others are sorted, listed once and
    // grouped by what they are written as, so {64, 16, 32, 64} gives one phrase for 32 and 64.
    const struct Row {
        std::vector<std::int64_t> depths;
        std::optional<std::string> told;
    } rows[] = {
        {{}, std::nullopt},
        {{16, 24, 0}, std::nullopt},
        {{24, 32}, "32-bit written as 32-bit float"},
        {{64, 16, 32, 64}, "32 and 64-bit written as 32-bit float"},
        {{8, 20, 24, 32, 64},
            "8-bit written as 16-bit; 20-bit written as 24-bit; 32 and 64-bit written as 32-bit float"},
    };
    for (const Row& row : rows) EXPECT_EQ(sameAsSourceConversionText(row.depths), row.told) << row.told.value_or("");

    // Ties the format really chosen to the wording above: 8 becomes 16-bit, 20 becomes 24-bit, and
    // 32 and 64 become float. A change to either side has to be made to both.
    const std::pair<std::int64_t, BWFSampleFormat> written[] = {{8, BWFSampleFormat::int16},
        {16, BWFSampleFormat::int16}, {20, BWFSampleFormat::int24}, {24, BWFSampleFormat::int24},
        {32, BWFSampleFormat::float32}, {64, BWFSampleFormat::float32}};
    for (const auto& [bits, format] : written) EXPECT_EQ(sameAsSourceFormat(bits), format) << bits;
}

} // namespace
} // namespace turnvale
