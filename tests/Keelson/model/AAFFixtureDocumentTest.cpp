/*
 * Opens AAF files from the fixtures folder and checks the model against real content instead of
 * built bytes. The first test applies general rules to each file found: a complete chain from root
 * to mobs, working lookups by MobID and no diagnostics. The second compares one generated turnover
 * with a JSON description of its tracks and clips, following each clip to its master mob. Both
 * skip when their files are absent, so a pass on such a machine proves nothing about the model.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/FixturePaths.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;

using testsupport::aafFilesBelow;
using testsupport::aafFixturesFolder;

// The clip of a component: itself, or the first input of a gain effect.
SourceClip* clipOf(Component* component) {
    // A clip is tried first, then an effect, of which only the first input is looked at. An effect
    // without inputs, or whose first input is not a clip, gives null, and effects are not searched
    // any deeper.
    if (auto* clip = aafCast<SourceClip>(component)) {
        return clip;
    }
    if (auto* effect = aafCast<OperationGroup>(component)) {
        const auto inputs = effect->inputSegments();
        return inputs.empty() ? nullptr : aafCast<SourceClip>(inputs[0]);
    }
    return nullptr;
}

// The clips of a slot's sequence (or the slot's single clip), in order.
std::vector<SourceClip*> clipsOf(MobSlot& slot) {
    std::vector<SourceClip*> clips;
    Segment* segment = slot.segment();
    if (auto* sequence = aafCast<Sequence>(segment)) {
        // Components without a clip, such as gaps, are left out. Positions in the result therefore
        // count clips and do not match positions in the sequence.
        for (Component* c : sequence->components()) {
            if (SourceClip* clip = clipOf(c)) {
                clips.push_back(clip);
            }
        }
    } else if (SourceClip* clip = clipOf(segment)) {
        clips.push_back(clip);
    }
    return clips;
}

TEST(AAFFixtureDocumentTest, EveryFixtureOpensWithItsMobsListed) {
    const std::vector<fs::path> files = aafFilesBelow(aafFixturesFolder());
    if (files.empty()) {
        GTEST_SKIP() << "no AAF fixtures under " << aafFixturesFolder();
    }
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        DiagnosticsSink sink;
        std::unique_ptr<AAFDocument> doc = AAFDocument::open(file, sink);
        ASSERT_NE(doc, nullptr);
        AAFObject* root = doc->object("/");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->classKind(), AAFClassKind::rootObject);
        auto* header = aafCast<AAFRootObject>(root)->header();
        ASSERT_NE(header, nullptr);
        ContentStorage* content = header->content();
        ASSERT_NE(content, nullptr);

        // The three lists hold exact classes only, so a mob of another class would be missing from
        // the sum and the comparison with the full set would fail.
        const std::size_t listed = doc->compositionMobs().size() + doc->masterMobs().size() + doc->sourceMobs().size();
        EXPECT_EQ(listed, content->mobs().size());
        EXPECT_FALSE(doc->referencedPropertiesTable().empty());
        for (Mob* mob : content->mobs()) {
            const std::optional<MobID> id = mob->mobID();
            ASSERT_TRUE(id.has_value()) << mob->storagePath();
            // each mob is found by its own MobID (files here have no duplicates)
            EXPECT_EQ(doc->mob(*id), mob) << mob->storagePath();
            for (MobSlot* slot : mob->slots()) {
                if (Segment* segment = slot->segment()) {
                    // every segment's data definition resolves through the weak-reference table
                    EXPECT_NE(segment->dataDefinition(), nullptr) << segment->storagePath();
                }
            }
        }
        // Adds one failure for each diagnostic, with its place and message, so that a bad file
        // shows the whole list at once.
        for (const AAFParsedDiagnostic& d : sink.entries()) {
            ADD_FAILURE() << d.code << " at " << d.at << ": " << d.message;
        }
    }
}

TEST(AAFFixtureDocumentTest, TurnoverMatchesItsTruth) {
    const fs::path aaf = aafFixturesFolder() / "generated" / "mc_turnover_25fps.aaf";
    const fs::path truthPath = aafFixturesFolder() / "generated" / "mc_turnover_25fps.truth.json";
    if (!fs::exists(aaf) || !fs::exists(truthPath)) {
        GTEST_SKIP() << "fixture mc_turnover_25fps is absent";
    }
    std::ifstream truthStream(truthPath);
    const nlohmann::json truth = nlohmann::json::parse(truthStream);

    DiagnosticsSink sink;
    std::unique_ptr<AAFDocument> doc = AAFDocument::open(aaf, sink);
    const auto compositions = doc->compositionMobs();
    ASSERT_EQ(compositions.size(), 1u);
    CompositionMob* comp = compositions[0];

    std::set<std::string> sources;
    for (const auto& [name, info] : truth["sources"].items()) {
        sources.insert(name);
    }
    // Names go into a set, so master mobs with equal names count once. A mob without a name
    // becomes an empty string and shows up as a difference instead of being passed over.
    std::set<std::string> masterNames;
    for (MasterMob* master : doc->masterMobs()) {
        masterNames.insert(master->name().value_or(""));
    }
    EXPECT_EQ(masterNames, sources);

    std::map<std::uint32_t, TimelineMobSlot*> slotsByID;
    for (MobSlot* slot : comp->slots()) {
        // Only timeline slots are kept. A track whose slot has another class is then reported as
        // absent by the check on its id.
        if (auto* timeline = aafCast<TimelineMobSlot>(slot)) {
            slotsByID[timeline->slotID()] = timeline;
        }
    }
    for (const auto& track : truth["tracks"]) {
        const auto slotID = track["slot_id"].get<std::uint32_t>();
        SCOPED_TRACE("slot " + std::to_string(slotID));
        // Must come before the subscript below, which would insert a null pointer for an unknown
        // id.
        ASSERT_TRUE(slotsByID.contains(slotID));
        TimelineMobSlot* slot = slotsByID[slotID];
        EXPECT_EQ(slot->slotName(), track["name"].get<std::string>());
        EXPECT_EQ(slot->editRate(), (AAFRational{25, 1}));
        ASSERT_NE(slot->segment(), nullptr);
        ASSERT_NE(slot->segment()->dataDefinition(), nullptr);
        EXPECT_EQ(slot->segment()->dataDefinition()->bareName(), "Sound");

        const std::vector<SourceClip*> clips = clipsOf(*slot);
        // Equal counts are required before the loop, because it uses one index for both the clips
        // and the JSON list.
        ASSERT_EQ(clips.size(), track["clips"].size());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const auto& expected = track["clips"][i];
            EXPECT_EQ(clips[i]->length(), expected["length"].get<std::int64_t>()) << "clip " << i;
            EXPECT_EQ(clips[i]->startTime(), expected["source_start"].get<std::int64_t>()) << "clip " << i;
            // the clip names a master mob by MobID; that mob carries the source's name
            Mob* master = clips[i]->sourceMob();
            ASSERT_NE(master, nullptr) << "clip " << i;
            EXPECT_EQ(master->classKind(), AAFClassKind::masterMob);
            EXPECT_EQ(master->name(), expected["source"].get<std::string>()) << "clip " << i;
        }
    }
    // Checked last, because properties are decoded on demand and the reads above could still have
    // added diagnostics.
    EXPECT_TRUE(sink.entries().empty());
}

} // namespace
} // namespace keelson
