// The writer's leaf readers on real files: every clip the reading library reports
// resolves on the raw storages, and linked WAV essence plans its embedding.
#include "KeelsonWrite/ClipComponentResolution.h"
#include "KeelsonWrite/EmbedPlan.h"

#include "tests/KeelsonWrite/SourceNavigation.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using keelsonwrite::SubsetSource;
using subsetsourcetest::SourceNavigation;
namespace fs = std::filesystem;

namespace {

// The pointer goes into the caller's document and is valid only as long as that lives. A topmost
// composition without a mob ID is passed over, and null tells the caller to skip the file.
const keelson::AAFParsedCompositionInfo* topmost(const keelson::AAFParsedDocument& document)
{
    for (const auto& composition : document.compositions) {
        if (composition.isTopmost && composition.mobID)
            return &composition;
    }
    return nullptr;
}

TEST(SubsetLeafFixtures, EveryParsedClipPathResolvesToAComponentWithDataDefinitionAndLength)
{
    if (!fs::exists(testsupport::aafFixturesFolder()))
        GTEST_SKIP() << "fixtures absent: " << testsupport::aafFixturesFolder();
    int resolved = 0;
    for (const char* folder : {"editors", "generated"}) {
        for (const auto& file : fs::directory_iterator(testsupport::aafFixturesFolder() / folder)) {
            if (file.path().extension() != ".aaf" || file.path().filename() == "large_32x400.aaf")
                continue;
            keelson::AAFNativeParser parser;
            // The optional lets the result outlive the try block, which keeps a refusal in parsing
            // apart from failures of the resolving code below.
            std::optional<keelson::AAFNativeParseResult> parsed;
            try {
                parsed = parser.parse(file.path());
            } catch (const keelson::AAFNativeParserError&) {
                continue; // files the reading library refuses have no clips to export
            }
            const auto* composition = topmost(parsed->document);
            if (!composition)
                continue;
            SubsetSource source(file.path());
            SourceNavigation navigation(source);
            // Looks slots up by SlotID; the raw slot found is the starting point from which
            // component paths are counted.
            const auto slots = navigation.slotsOfMob(composition->mobID->hex);
            for (const auto& track : parsed->document.tracks) {
                // The assertion ends the test when the SlotID is absent, so the dereferences below
                // have a value.
                ASSERT_TRUE(track.slotID) << file.path();
                const auto slot = slots.find(*track.slotID);
                ASSERT_NE(slot, slots.end()) << file.path() << " slot " << *track.slotID;
                // A clip can stand for several components: its own path, if it has one, and those
                // of the components it absorbed. Each must resolve separately.
                std::vector<std::vector<std::int64_t>> paths;
                for (const auto& clip : track.clips) {
                    if (clip.componentPath)
                        paths.push_back(*clip.componentPath);
                    for (const auto& absorbed : clip.absorbedComponents.value_or(std::vector<keelson::AAFParsedAbsorbedComponent>{}))
                        paths.push_back(absorbed.componentPath);
                }
                for (const auto& path : paths) {
                    const std::string where = file.path().filename().string() + " slot " + std::to_string(*track.slotID)
                        + " path " + ::testing::PrintToString(path);
                    try {
                        const auto result = keelsonwrite::resolveClipComponent(source, slot->second, *track.slotID, path);
                        // The chain holds one name more than the path has steps: the empty path
                        // stands for the Segment itself and gives one, {0} gives two.
                        EXPECT_EQ(result.storageNames.size(), path.size() + 1) << where;
                        const auto properties = keelsonwrite::readPropertiesStream(result.terminal, source);
                        ASSERT_TRUE(properties) << where;
                        EXPECT_TRUE(properties->property(0x0201)) << where << ": no DataDefinition";
                        EXPECT_TRUE(properties->property(0x0202)) << where << ": no Length";
                        ++resolved;
                    } catch (const std::exception& e) {
                        // An exception becomes a recorded failure, so the loop goes on to the
                        // remaining paths.
                        ADD_FAILURE() << where << ": " << e.what();
                    }
                }
            }
        }
    }
    // Without this the test would pass when every file was skipped and nothing was resolved.
    EXPECT_GT(resolved, 0);
}

TEST(SubsetLeafFixtures, LinkedWAVEssenceOfARealFilePlansItsEmbedding)
{
    const fs::path file = testsupport::aafFixturesFolder() / "generated" / "mc_linked_wav.aaf";
    const fs::path media = testsupport::aafFixturesFolder() / "generated" / "mc_linked_wav_media";
    if (!fs::exists(file) || !fs::exists(media))
        GTEST_SKIP() << "fixture absent: " << file;
    keelson::AAFNativeParser parser;
    const auto parsed = parser.parse(file);
    std::map<std::string, fs::path> supplied;
    // Both containers get the same mobs here, so the plan has a WAV for each one it must embed.
    std::set<std::string> required;
    for (const auto& essence : parsed.document.essences) {
        if (essence.isEmbedded || !essence.sourceMobID)
            continue;
        required.insert(essence.sourceMobID->hex);
        // Just the file name of the link is used; the media folder takes the place of its
        // directory, so the recorded location need not exist.
        const std::string linked = essence.usableFilePath.value_or(essence.originalFilePath.value_or(""));
        const fs::path wav = media / fs::path(linked).filename();
        ASSERT_TRUE(fs::exists(wav)) << linked;
        supplied.emplace(essence.sourceMobID->hex, wav);
    }
    ASSERT_FALSE(supplied.empty());

    SubsetSource source(file);
    SourceNavigation navigation(source);
    const auto plan = keelsonwrite::buildEmbedPlan(source, navigation.keepEverythingPlan(), supplied, required);
    ASSERT_EQ(plan.injections.size(), supplied.size());
    // Rebuilds the expected byte count: the new index stream, if one is created, plus the essence
    // and property bytes of each injection.
    std::uint64_t total = plan.createEssenceIndex ? plan.createEssenceIndex->bytes.size() : 0;
    for (const auto& injection : plan.injections) {
        // at() throws for a mob that was not supplied, so this also catches an injection nobody
        // asked for.
        EXPECT_EQ(supplied.at(injection.mobIDHex), injection.wavURL);
        // The copied range must lie within the WAV: offset 44 with 956 bytes just fits a file of
        // 1000.
        EXPECT_LE(injection.streamOffset + injection.streamByteCount, fs::file_size(injection.wavURL));
        total += injection.streamByteCount + injection.propertiesStream.size();
    }
    EXPECT_EQ(plan.totalInjectedBytes, total);
    // Every rewritten descriptor still parses and has lost its Locator vector.
    int descriptors = 0;
    for (const auto& [path, bytes] : plan.streamReplacements) {
        // Depth tells descriptors from the other property streams: /a/b/c/d/properties has five
        // slashes and is checked, /a/b/c/properties has four and is skipped.
        if (!path.ends_with("/properties") || std::count(path.begin(), path.end(), '/') < 5)
            continue; // the ContentStorage or an index
        const auto properties = keelsonwrite::RawPropertyStream::parse(bytes);
        const auto locator = properties.property(0x2F01);
        // Fails only when the property is present in the 0x32 form; an absent property or another
        // form passes.
        EXPECT_FALSE(locator && locator->format == 0x32) << path;
        ++descriptors;
    }
    EXPECT_EQ(descriptors, static_cast<int>(plan.injections.size()));
    EXPECT_FALSE(plan.skipPaths.empty());
}

} // namespace
