/*
 * Walks the AAF fixtures on disk and checks the resulting dictionaries in two ways. Generated
 * files are compared value by value with the JSON truth file beside them, covering essences,
 * linked sources, markers and timecode. Every fixture, generated or not, is then checked for
 * walker errors and for essence indices that fit together. Both tests skip themselves when their
 * fixtures are not there.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"
#include <nlohmann/json.hpp>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Mob.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/Keelson/model/WalkedFixture.h"
#include "tests/support/FixturePaths.h"

namespace keelson {
namespace {

using testsupport::Json;

namespace fs = std::filesystem;

using testsupport::aafFilesBelow;
using testsupport::aafFixturesFolder;

using keelson::test::rationalFromText;
using keelson::test::WalkedDocument;

// The walked fixture with an empty marker list where the walk wrote none.
WalkedDocument walkFile(const fs::path& path) {
    WalkedDocument walked = keelson::test::walkFixtureFile(path);
    // With the list filled in, a file without markers compares as zero markers against an empty
    // truth list, and the tests can read the key without asking whether it exists.
    if (!walked.dictionary.contains("markers")) {
        walked.dictionary["markers"] = Json::array();
    }
    return walked;
}

// Without a slash, find_last_of returns npos, and adding one wraps to 0, so the whole string comes
// back.
std::string fileName(const std::string& url) { return url.substr(url.find_last_of('/') + 1); }

} // namespace

// Essences, linked sources, markers and timecode of the generated turnovers
// against what their generator wrote down.
TEST(WalkerSourcesTruthTest, GeneratedFilesAgreeWithTruth) {
    const fs::path folder = aafFixturesFolder() / "generated";
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "fixtures not found at " << folder;
    }
    // Counts the files really compared, so that a folder without a single truth file fails at the
    // end instead of passing with nothing checked.
    int compared = 0;
    for (const fs::path& path : aafFilesBelow(folder)) {
        fs::path truthPath = path;
        // The whole extension is replaced, so cut.aaf is paired with cut.truth.json. Files without
        // such a partner are passed over.
        truthPath.replace_extension(".truth.json");
        if (!fs::exists(truthPath)) continue;
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(truthPath);
        const nlohmann::json truth = nlohmann::json::parse(in);
        const WalkedDocument walked = walkFile(path);
        const Json& d = walked.dictionary;
        const bool linked = truth["linked"].get<bool>();
        ++compared;

        // A set, because several clips may play the same source while the walker is expected to
        // list its essence under one name.
        std::set<std::string> used;
        for (const auto& track : truth["tracks"]) {
            for (const auto& clip : track["clips"]) used.insert(clip["source"].get<std::string>());
        }
        std::set<std::string> essenceNames;
        for (const auto& essence : d["essences"]) {
            const std::string name = essence["name"].get<std::string>();
            essenceNames.insert(name);
            SCOPED_TRACE(name);
            const double seconds = truth["sources"][name]["seconds"].get<double>();
            EXPECT_EQ(essence["sample_rate_hz"], 48000);
            EXPECT_EQ(essence["sample_size_bits"], 24);
            EXPECT_EQ(essence["channel_count"], 1);
            // The product is cut to a whole number of samples: 1.5 seconds gives 72000.
            EXPECT_EQ(essence["length_samples_per_channel"], static_cast<std::int64_t>(seconds * 48000));
            EXPECT_EQ(essence["is_embedded"], !linked);
            EXPECT_EQ(essence["is_float"], false);
            if (linked) {
                ASSERT_TRUE(essence["original_file_path"].is_string());
                EXPECT_EQ(fileName(essence["original_file_path"].get<std::string>()), name + ".wav");
            }
        }
        // The sets must match both ways: each source a clip plays has an essence, and a source no
        // clip plays has none, whether the media is embedded or linked.
        EXPECT_EQ(essenceNames, used);

        // Linked sources are the external files no clip plays.
        std::set<std::string> linkedFiles;
        for (const auto& source : d["linked_sources"]) linkedFiles.insert(fileName(source["path"].get<std::string>()));
        std::set<std::string> unused;
        // In a file with embedded media the expected set stays empty, so any linked source there
        // fails. In a linked file, a source "b" that no clip uses is expected as "b.wav".
        if (linked) {
            for (const auto& [name, info] : truth["sources"].items()) {
                if (!used.contains(name)) unused.insert(name + ".wav");
            }
        }
        EXPECT_EQ(linkedFiles, unused);

        const Json& markers = d["markers"];
        // The counts must agree before the loop, which pairs the two lists by position; the order
        // of the markers is therefore checked as well.
        ASSERT_EQ(markers.size(), truth["markers"].size());
        for (std::size_t i = 0; i < markers.size(); ++i) {
            EXPECT_EQ(markers[i]["position_edit_units"], truth["markers"][i]["position"].get<std::int64_t>()) << i;
            EXPECT_EQ(markers[i]["comment"], truth["markers"][i]["comment"].get<std::string>()) << i;
            EXPECT_EQ(markers[i]["edit_rate"], rationalFromText(truth["edit_rate"].get<std::string>())) << i;
        }

        const Json& composition = d["composition"];
        const Json& timecode = composition["timecode"];
        // A null start in the truth file means the composition has no timecode, so only the
        // presence flag is checked; start and rate are compared just when there is one.
        if (truth["tc_start_frames"].is_null()) {
            EXPECT_EQ(timecode["present"], false);
        } else {
            EXPECT_EQ(timecode["present"], true);
            EXPECT_EQ(timecode["start_edit_units"], truth["tc_start_frames"].get<std::int64_t>());
            EXPECT_EQ(timecode["fps"], truth["tc_fps"].get<std::int64_t>());
        }
        EXPECT_EQ(composition["dominant_sample_rate_hz"], 48000);
        EXPECT_EQ(composition["dominant_sample_size_bits"], 24);
        EXPECT_EQ(composition["length_edit_rate"], rationalFromText(truth["edit_rate"].get<std::string>()));
    }
    EXPECT_GT(compared, 0);
}

// Every fixture walks to the end; the only walker error is the ambiguous
// top-level choice of the file made to have two top-level compositions.
// Essence indices and the clips' links into them stay consistent.
TEST(WalkerSourcesTruthTest, EveryFixtureWalksConsistently) {
    const std::vector<fs::path> files = aafFilesBelow(aafFixturesFolder());
    if (files.empty()) {
        GTEST_SKIP() << "fixtures not found at " << aafFixturesFolder();
    }
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const WalkedDocument walked = walkFile(path);
        const Json& d = walked.dictionary;
        const Json& errors = d["_walker_errors"];
        if (path.filename() == "multiple_top_level_mobs.aaf") {
            ASSERT_EQ(errors.size(), 1u);
            // Searching backwards from position 0 can match only at the very start, so this tests
            // a prefix and leaves the rest of the message free.
            EXPECT_EQ(errors[0]["_pyaaf2_error"].get<std::string>().rfind("AmbiguousTopLevel", 0), 0u);
        } else {
            EXPECT_TRUE(errors.empty()) << errors.dump();
        }
        const Json& essences = d["essences"];
        for (std::size_t i = 0; i < essences.size(); ++i) {
            // The stored index equals the position in the list, counted from zero, which is what
            // lets a clip's essence_index be used directly as a subscript.
            EXPECT_EQ(essences[i]["index"], static_cast<std::int64_t>(i));
            // The list of format properties the file leaves out comes only where it leaves one out,
            // and a sound descriptor's BlockAlign only where it carries one.
            const std::size_t optional =
                (essences[i].contains("missing_format") ? 1u : 0u) + (essences[i].contains("block_align") ? 1u : 0u);
            // An essence record has 24 fixed fields plus up to two optional ones. Adding a fixed
            // field to the walker's record means raising this number.
            EXPECT_EQ(essences[i].size(), 24u + optional);
            if (essences[i].contains("block_align")) {
                EXPECT_TRUE(essences[i]["block_align"].is_number_integer());
            }
            if (essences[i].contains("missing_format")) {
                EXPECT_FALSE(essences[i]["missing_format"].empty());
            }
        }
        // A dictionary may lack tracks, and a track or clip may lack its list; the defaults below
        // turn those cases into empty loops.
        if (!d.contains("tracks")) continue;
        for (const auto& track : d["tracks"]) {
            for (const auto& clip : track.value("clips", Json::array())) {
                for (const auto& reference : clip.value("source_references", Json::array())) {
                    const Json& index = reference["essence_index"];
                    // A null index marks a reference without an essence in the list, so there is
                    // no link to check.
                    if (index.is_null()) continue;
                    ASSERT_TRUE(index.is_number_integer());
                    // With three essences, 2 is the highest index a clip may hold.
                    EXPECT_LT(index.get<std::int64_t>(), static_cast<std::int64_t>(essences.size()));
                }
            }
        }
    }
}

} // namespace keelson
