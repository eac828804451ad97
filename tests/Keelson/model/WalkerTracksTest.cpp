/*
 * Builds small AAF files, walks them with Walker and compares the resulting JSON with tables of
 * expected positions, indices and errors. TrackFile and SourcesFile assemble the objects, opening
 * them gives a document, and a Walker made on that document returns tracks while collecting errors
 * in its own list. The opened document must outlive its walker. Besides whole track walks, some
 * cases call emitClip and chooseComposition directly, and the last one runs two ways of linking
 * clips to essences on identical files and requires equal results.
 */
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Component.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSegments.h"
#include "Keelson/model/WalkerTracks.h"
#include "tests/support/WalkerSourcesFixture.h"

// Audio tracks, clip descent and composition choice over small built files.
namespace keelson::walkertest {
namespace {

using testsupport::Json;

using K = AAFClassKind;

const MobID kComposition = testsupport::testMobID(0x01);
const MobID kMaster = testsupport::testMobID(0x02);
const AUID kCombinerOp = testsupport::testAUID(0x40);
const AUID kUsageTopLevel = AUID::parse("0d010102-0101-0700-060e-2b3404010101");
const AUID kUsageSubClip = AUID::parse("0d010102-0101-0500-060e-2b3404010101");

// A file with one master mob (slot 1) that the clips name, and a composition
// whose slots are given.
class TrackFile {
public:
    // The definition and the master are added before open() adds the composition, so groups can
    // name kCombinerOp and clips can name slot 1 of kMaster without further setup. The master's
    // slot leads to no source mob, which lets the last test use it as the unlinked master.
    TrackFile() {
        f.file.addDefinition(DefinitionSet::operationDefinitions, modeltest::cls::operationDef, kCombinerOp,
                             "Audio Channel Combiner");
        f.addMob(K::masterMob, kMaster, obj(K::masterMob).list(0x4403, {timelineSlot(1, clip(1000))}));
    }

    // A SourceClip into the master mob, or into nothing.
    Obj clip(std::int64_t length, bool resolvable = true) {
        return sourceClip(f.sound(), length, resolvable ? std::optional<MobID>(kMaster) : std::nullopt, 1);
    }
    Obj transition(std::int64_t length) { return obj(K::transition, {f.sound(), mp::i64(0x0202, length)}); }
    Obj filler(std::int64_t length) { return obj(K::filler, {f.sound(), mp::i64(0x0202, length)}); }
    Obj group(std::int64_t length, std::optional<AUID> operation, std::vector<Obj> inputs) {
        Obj g = obj(K::operationGroup, {f.sound(), mp::i64(0x0202, length)});
        if (operation) {
            g.with(AAFTestFile::definitionRef(0x0B01, DefinitionSet::operationDefinitions, *operation));
        }
        g.list(0x0B02, std::move(inputs));
        return g;
    }

    // Adds the composition and opens the file, so a case builds its objects first and calls this
    // once: a second call would add another mob under the same ID.
    modeltest::OpenedDocument open(std::vector<Obj> slots) {
        f.addMob(K::compositionMob, kComposition, obj(K::compositionMob).list(0x4403, std::move(slots)));
        return f.open();
    }

    SourcesFile f;
};

// Returns on the first pass of the loop, so it yields the document's first composition, or null if
// there is none. A TrackFile opened through open() has one, hence the callers dereference the
// result without a check.
CompositionMob* compositionOf(AAFDocument& document) {
    for (CompositionMob* mob : document.compositionMobs()) {
        return mob;
    }
    return nullptr;
}

// The clip numbers are one-based, with 0 where no clip stands on that side, and at is the position
// where the overlap ends. For two clips of 100 under a transition of 20, the second starts at 80
// and at is 100.
struct CrossfadeRow {
    std::string what;
    std::int64_t previous;
    std::int64_t next;
    std::int64_t at;
};

struct TransitionRow {
    std::string name;
    // The table's lambdas convert to this plain function pointer because they capture nothing. The
    // TrackFile arrives as an argument, so each row builds its objects in a file of its own.
    std::vector<Obj> (*sequence)(TrackFile&);
    std::vector<std::int64_t> clipStarts;
    std::vector<CrossfadeRow> crossfades;
    // (clip index, key, duration) of fades written from transitions.
    std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> fades;
};

// The expected starts follow from one rule: a transition takes its length off the running
// position. In the last row the group ends at 100, the transition of 20 brings the position to 80
// and C starts there, while the crossfade keeps 100. In "T A" the same rule gives 0 - 10, so a
// start can be negative.
TEST(WalkerTracksTest, TransitionsBecomeFadesOrCrossfades) {
    const std::vector<TransitionRow> rows = {
        // Two clips overlapped by a transition: one crossfade, B starts d earlier.
        {"A T B", [](TrackFile& t) { return std::vector<Obj>{t.clip(100), t.transition(20), t.clip(100)}; },
         {0, 80}, {{"crossfade", 1, 2, 100}}, {}},
        // A transition after filler fades the next clip in.
        {"F T A", [](TrackFile& t) { return std::vector<Obj>{t.filler(10), t.transition(10), t.clip(50)}; },
         {0}, {}, {{1, "fade_in", 10}}},
        // A transition before filler fades the previous clip out.
        {"A T F", [](TrackFile& t) { return std::vector<Obj>{t.clip(50), t.transition(10), t.filler(10)}; },
         {0}, {}, {{1, "fade_out", 10}}},
        // Between two fillers a transition writes nothing.
        {"F T F", [](TrackFile& t) { return std::vector<Obj>{t.filler(10), t.transition(5), t.filler(10)}; },
         {}, {}, {}},
        // A leading transition has no previous clip.
        {"T A", [](TrackFile& t) { return std::vector<Obj>{t.transition(10), t.clip(50)}; },
         {-10}, {{"crossfade", 0, 1, 0}}, {}},
        // A record that yields two clips: the crossfade joins the second (the
        // one that ends at the transition), not the first.
        {"OG[A B] T C",
         [](TrackFile& t) {
             Obj inner = sequence(t.f.sound(), {t.clip(50), t.clip(50)}, 100);
             return std::vector<Obj>{t.group(100, std::nullopt, {std::move(inner)}), t.transition(20), t.clip(100)};
         },
         {0, 50, 80}, {{"crossfade", 2, 3, 100}}, {}},
    };
    for (const TransitionRow& row : rows) {
        SCOPED_TRACE(row.name);
        TrackFile t;
        auto opened = t.open({timelineSlot(1, sequence(t.f.sound(), row.sequence(t)))});
        Walker walker(opened.doc());
        const Json tracks = walker.walkAudioTracks(*compositionOf(opened.doc()));
        ASSERT_EQ(tracks.size(), 1u);
        const Json& clips = tracks[0].at("clips");
        ASSERT_EQ(clips.size(), row.clipStarts.size());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i].at("clip_index"), i + 1);
            EXPECT_EQ(clips[i].at("timeline_start_edit_units"), row.clipStarts[i]);
        }
        const Json& crossfades = tracks[0].at("crossfades");
        ASSERT_EQ(crossfades.size(), row.crossfades.size());
        for (std::size_t i = 0; i < crossfades.size(); ++i) {
            EXPECT_EQ(crossfades[i].at("previous_clip_index"), row.crossfades[i].previous);
            EXPECT_EQ(crossfades[i].at("next_clip_index"), row.crossfades[i].next);
            EXPECT_EQ(crossfades[i].at("fade").at("timeline_start_edit_units"), row.crossfades[i].at);
            // A crossfade's fade object has 12 fields against 8 for a clip's own fade below, so a
            // field gained or lost in either form fails the test.
            EXPECT_EQ(crossfades[i].at("fade").size(), 12u);
        }
        // Counting the present fades over the clips catches one that the row does not list. The
        // loop below then checks the listed ones by clip and key, stepping down by one because
        // clip indices start at 1.
        std::size_t presentFades = 0;
        for (const Json& clip : clips) {
            presentFades += clip.at("fade_in").at("present").get<bool>() ? 1 : 0;
            presentFades += clip.at("fade_out").at("present").get<bool>() ? 1 : 0;
        }
        EXPECT_EQ(presentFades, row.fades.size());
        for (const auto& [index, key, duration] : row.fades) {
            const Json& fade = clips.at(static_cast<std::size_t>(index - 1)).at(key);
            EXPECT_EQ(fade.at("kind"), key);
            EXPECT_EQ(fade.at("duration_edit_units"), duration);
            EXPECT_EQ(fade.size(), 8u);
        }
    }
}

// Track numbers count sound slots from 1, while physical_slot_index is the zero-based place among
// all slots. Slot 7 holds picture, so slot 8 becomes track 1 with physical index 1 and slot 9
// becomes track 2 with physical index 2. The slot IDs differ from both counts, so a mix-up shows.
TEST(WalkerTracksTest, SoundSlotsAreNumberedAndKeepTheirSlotPosition) {
    TrackFile t;
    auto opened = t.open({timelineSlot(7, sourceClip(t.f.picture(), 10, std::nullopt, 1)),
                          timelineSlot(8, sequence(t.f.sound(), {t.filler(5), t.clip(20)})),
                          timelineSlot(9, t.clip(30, false), 48000, 1)});
    Walker walker(opened.doc());
    const Json tracks = walker.walkAudioTracks(*compositionOf(opened.doc()));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].at("number"), 1);
    EXPECT_EQ(tracks[0].at("physical_slot_index"), 1);
    EXPECT_EQ(tracks[0].at("slot_id"), 8);
    EXPECT_EQ(tracks[0].at("filler_segments"), Json::parse(R"([{"start_edit_units":0,"duration_edit_units":5}])"));
    // Paths hold zero-based component positions: the filler is component 0, so the clip has path
    // [1].
    EXPECT_EQ(tracks[0].at("clips")[0].at("component_path"), Json::parse("[1]"));
    EXPECT_EQ(tracks[0].at("format"), "mono");
    EXPECT_EQ(tracks[1].at("number"), 2);
    EXPECT_EQ(tracks[1].at("physical_slot_index"), 2);
    EXPECT_EQ(tracks[1].at("edit_rate"), Json::parse(R"({"num":48000,"den":1})"));
    // A single SourceClip segment is one clip with an empty path; an unresolved
    // source leaves no source reference.
    const Json& lone = tracks[1].at("clips")[0];
    EXPECT_EQ(lone.at("component_path"), Json::array());
    EXPECT_TRUE(lone.at("source_references").empty());
    const Json& reference = tracks[0].at("clips")[0].at("source_references")[0];
    EXPECT_EQ(reference.at("master_mob_id").at("hex"), *canonicalMobIDHex(kMaster.description()));
    EXPECT_TRUE(reference.at("essence_index").is_null());
}

// The combiner's inputs become channels of one clip rather than clips of their own. With the
// filler skipped, the third input is channel 2, so channels are not numbered by input position,
// and a count of 2 gives the format stereo.
TEST(WalkerTracksTest, ChannelCombinerMakesOneMultichannelClip) {
    TrackFile t;
    // Inputs: clip, filler, clip. The filler is no channel.
    auto opened = t.open({timelineSlot(
        1, sequence(t.f.sound(), {t.group(40, kCombinerOp, {t.clip(40), t.filler(40), t.clip(40)})}))});
    Walker walker(opened.doc());
    const Json tracks = walker.walkAudioTracks(*compositionOf(opened.doc()));
    ASSERT_EQ(tracks.size(), 1u);
    const Json& clips = tracks[0].at("clips");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].at("channel_count"), 2);
    EXPECT_EQ(clips[0].at("_pyaaf2_op"), "Audio Channel Combiner");
    EXPECT_FALSE(clips[0].contains("_subclip_hops"));
    ASSERT_EQ(clips[0].at("source_references").size(), 2u);
    EXPECT_EQ(clips[0].at("source_references")[1].at("channel"), 2);
    EXPECT_EQ(tracks[0].at("format"), "stereo");
    EXPECT_EQ(tracks[0].at("channel_count"), 2);
}

TEST(WalkerTracksTest, DeepNestingIsCutWithOneErrorAndDiagnostic) {
    TrackFile t;
    // 300 nested Sequences: a corrupt or cyclic graph as far as the descent can tell.
    Obj nested = t.clip(10);
    for (int i = 0; i < 300; ++i) {
        nested = sequence(t.f.sound(), {std::move(nested)}, 10);
    }
    auto opened = t.open({timelineSlot(1, std::move(nested))});
    Walker walker(opened.doc());
    MobSlot* slot = compositionOf(opened.doc())->slots().at(0);
    // Calling emitClip on the slot's segment shows the descent's own result. The limit of 256
    // levels cuts it off before the clip below the 300th Sequence, so no record comes back, and
    // returning through the levels above must not report the cut again.
    const Json records = emitClip(walker, slot->segment(), 0, *slot, 1, {}, false, 0);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(walker.errors.size(), 1u);
    EXPECT_EQ(Json(walker.errors)[0].at("_at"), "emitClip");
    EXPECT_EQ(Json(walker.errors)[0].at("_pyaaf2_error"),
              "segment nesting exceeded 256 levels; truncating descent (corrupt or cyclic object graph)");
    // Entries are counted by code, since the sink may hold others. The location must be the slot's
    // storage path, not that of the nested object where the descent stopped.
    std::size_t diagnostics = 0;
    for (const auto& entry : opened.sink->entries()) {
        if (entry.code == "sequence.depth_exceeded") {
            ++diagnostics;
            EXPECT_EQ(entry.detail.at("limit"), "256");
            EXPECT_EQ(entry.at, slot->storagePath());
        }
    }
    EXPECT_EQ(diagnostics, 1u);
}

struct ChoiceRow {
    std::string name;
    // (usage, name, slot count, segment length) per composition, in document order.
    std::vector<std::tuple<std::optional<AUID>, std::optional<std::string>, int, std::int64_t>> mobs;
    // A zero-based mob index, which can go to mobAt as it is because these files hold no mobs but
    // the listed compositions.
    std::size_t chosen;
    std::size_t walkerErrors;
    std::string namesText;
};

// Compositions marked as subclips drop out while another candidate remains, and one declaring
// top-level use comes before an undeclared one. Among equals the slot count decides, then the
// length, then document order. In the last row two compositions declare themselves, so the one
// with two slots is picked and the ambiguity is reported as well.
TEST(WalkerTracksTest, TopLevelChoice) {
    const std::vector<ChoiceRow> rows = {
        {"no usage: more slots win", {{std::nullopt, "a", 1, 500}, {std::nullopt, "b", 2, 10}}, 1, 0, ""},
        {"no usage: equal slots, longer wins", {{std::nullopt, "a", 1, 10}, {std::nullopt, "b", 1, 20}}, 1, 0, ""},
        {"equal keys: first wins", {{std::nullopt, "a", 1, 10}, {std::nullopt, "b", 1, 10}}, 0, 0, ""},
        {"subclip is no candidate", {{kUsageSubClip, "a", 3, 10}, {kUsageTopLevel, "b", 1, 10}}, 1, 0, ""},
        {"declaring beats bigger", {{std::nullopt, "a", 3, 10}, {kUsageTopLevel, "b", 1, 10}}, 1, 0, ""},
        {"all subclips: ranked", {{kUsageSubClip, "a", 1, 10}, {kUsageSubClip, "b", 2, 10}}, 1, 0, ""},
        {"ambiguous", {{kUsageTopLevel, "", 1, 10}, {kUsageTopLevel, std::nullopt, 2, 10}}, 1, 1, ", <unnamed>"},
    };
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.name);
        SourcesFile f;
        for (std::size_t m = 0; m < row.mobs.size(); ++m) {
            const auto& [usage, name, slots, length] = row.mobs[m];
            Obj mob = obj(K::compositionMob);
            if (usage) mob.with(mp::auid(0x4408, *usage));
            if (name) mob.with(mp::string(0x4402, *name));
            std::vector<Obj> slotObjects;
            for (int s = 0; s < slots; ++s) {
                // The given length goes to the first slot and the others get 0, so extra slots
                // raise the slot count without adding length.
                slotObjects.push_back(timelineSlot(static_cast<std::uint32_t>(s + 1),
                                                   obj(K::filler, {f.sound(), mp::i64(0x0202, s == 0 ? length : 0)})));
            }
            mob.list(0x4403, std::move(slotObjects));
            f.addMob(K::compositionMob, testsupport::testMobID(static_cast<std::uint8_t>(0x30 + m)), mob);
        }
        auto opened = f.open();
        Walker walker(opened.doc());
        CompositionMob* chosen = chooseComposition(topLevelCompositionCandidates(opened.doc()), &walker);
        EXPECT_EQ(chosen, mobAt(opened.doc(), static_cast<std::uint32_t>(row.chosen)));
        ASSERT_EQ(walker.errors.size(), row.walkerErrors);
        if (row.walkerErrors > 0) {
            EXPECT_EQ(Json(walker.errors)[0].at("_pyaaf2_error"),
                      "AmbiguousTopLevel: 2 compositions declare Usage_TopLevel (" + row.namesText +
                          "); picked by slot count");
            bool diagnosed = false;
            for (const auto& entry : opened.sink->entries()) {
                if (entry.code == "sequence.ambiguous_top_level") {
                    diagnosed = true;
                    EXPECT_EQ(entry.detail.at("count"), "2");
                    EXPECT_EQ(entry.detail.at("names"), row.namesText);
                }
            }
            EXPECT_TRUE(diagnosed);
        }
    }
}

// The references that the clip builders note stand for the passes over every
// clip: the same master set, links and dropped renderings, in every shape a
// reference reaches a clip (own, combined, rendered, nested renderings), and
// the full passes again when the walk reads its mobs afresh.
TEST(WalkerTracksTest, NotedReferencesMatchTheFullPasses) {
    // These two form the chain that kMaster lacks: a clip names linkedMaster, whose slot names
    // linkedSource, which carries a sound descriptor. Each row uses both masters, so a walk meets
    // one that leads to an essence and one that does not.
    const MobID linkedMaster = testsupport::testMobID(0x03);
    const MobID linkedSource = testsupport::testMobID(0x04);
    struct Row {
        std::string what;
        std::vector<Obj> (*sequence)(TrackFile&, const MobID&);
        bool walkFlag;
    };
    const std::vector<Row> rows = {
        {"own references, linked, unlinked and unresolved",
         [](TrackFile& t, const MobID& m) {
             return std::vector<Obj>{sourceClip(t.f.sound(), 100, m, 1), t.clip(50), t.clip(20, false)};
         },
         true},
        {"linked rendering is kept",
         [](TrackFile& t, const MobID& m) {
             Obj g = t.group(100, std::nullopt, {t.clip(100)});
             g.ref(0x0B05, sourceClip(t.f.sound(), 100, m, 1));
             return std::vector<Obj>{std::move(g), sourceClip(t.f.sound(), 10, m, 1)};
         },
         true},
        {"unlinked rendering is dropped",
         [](TrackFile& t, const MobID& m) {
             Obj g = t.group(100, std::nullopt, {sourceClip(t.f.sound(), 100, m, 1)});
             g.ref(0x0B05, t.clip(100));
             return std::vector<Obj>{std::move(g)};
         },
         true},
        {"inner rendering wins, outer one names another master",
         [](TrackFile& t, const MobID& m) {
             Obj inner = t.group(100, std::nullopt, {t.clip(100)});
             inner.ref(0x0B05, sourceClip(t.f.sound(), 100, m, 1));
             Obj outer = t.group(100, std::nullopt, {std::move(inner)});
             outer.ref(0x0B05, t.clip(100));
             return std::vector<Obj>{std::move(outer)};
         },
         true},
        {"channel combiner",
         [](TrackFile& t, const MobID& m) {
             return std::vector<Obj>{t.group(50, kCombinerOp, {sourceClip(t.f.sound(), 50, m, 1), t.clip(50)})};
         },
         true},
        {"mobs read afresh",
         [](TrackFile& t, const MobID& m) {
             Obj g = t.group(100, std::nullopt, {sourceClip(t.f.sound(), 100, m, 1)});
             g.ref(0x0B05, sourceClip(t.f.sound(), 100, m, 1));
             return std::vector<Obj>{sourceClip(t.f.sound(), 100, m, 1), std::move(g), t.clip(10)};
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Walks a fresh copy of the file: the passes after the walk change it.
        const auto walk = [&](bool noted) {
            TrackFile t;
            Obj master = obj(K::masterMob);
            master.list(0x4403, {timelineSlot(1, sourceClip(t.f.sound(), 1000, linkedSource, 1))});
            t.f.addMob(K::masterMob, linkedMaster, master);
            Obj source = obj(K::sourceMob);
            source.list(0x4403, {timelineSlot(1, sourceClip(t.f.sound(), 1000, std::nullopt, 0))});
            source.ref(0x4701, obj(K::soundDescriptor));
            t.f.addMob(K::sourceMob, linkedSource, source);
            auto opened = t.open({timelineSlot(1, sequence(t.f.sound(), row.sequence(t, linkedMaster)))});
            Walker walker(opened.doc());
            // The flag is raised just for the walk and lowered before the passes run. With
            // walkFlag false it stays down throughout, and the noted calls must still give the
            // full result.
            opened.doc().setSequenceWalkActive(row.walkFlag);
            DictValue tracks = walker.walkAudioTracks(*compositionOf(opened.doc()));
            opened.doc().setSequenceWalkActive(false);
            // The noted calls rely on what this walker recorded during walkAudioTracks, so they
            // need the same walker and the same tracks. The static usedMasterMobHexes works from
            // the tracks alone.
            const std::set<std::string> used =
                noted ? walker.walkedMasterMobHexes(tracks) : Walker::usedMasterMobHexes(tracks);
            // The order matters: the used set selects the essences to walk, and linking comes last
            // because it ties the references in tracks to those essences.
            walker.walkEssences(used);
            if (noted) {
                walker.linkWalkedSourceReferences(tracks);
            } else {
                walker.linkSourceReferences(tracks);
            }
            return Json{{"used", used}, {"tracks", Json(tracks)}, {"essences", Json(walker.essences)}};
        };
        const Json full = walk(false);
        const Json noted = walk(true);
        EXPECT_EQ(noted, full);
        // Two empty walks would also compare equal. Both masters are named in each row, so the set
        // must hold 2, and one of them leads to a source mob, so there must be 1 essence.
        EXPECT_EQ(full.at("used").size(), 2u);
        EXPECT_EQ(full.at("essences").size(), 1u);
    }
}

} // namespace
} // namespace keelson::walkertest
