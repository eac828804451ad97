/*
 * Checks walked fixture files against descriptions of what they should contain. In the generated
 * folder a JSON truth file names its AAF file, the walk turns that file into a dictionary, and
 * tracks, clips, transitions and fillers are compared pairwise by position, so both sides must
 * list them in the same order. Clip sources are compared by essence name. A second test walks the
 * AAF files below the fixtures folder and looks at walker errors alone. Both tests skip when their
 * folder is absent.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"
#include <nlohmann/json.hpp>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/FixturePaths.h"
#include "tests/Keelson/model/WalkedFixture.h"

// The walked tracks, clips, crossfades, fillers and gains of the generated
// fixtures against their truth files, and a zero-error walk of every fixture.
namespace keelson {
namespace {

using testsupport::Json;

namespace fs = std::filesystem;

using testsupport::aafFilesBelow;
using testsupport::aafFixturesFolder;

using keelson::test::rationalFromText;
using keelson::test::walkFixtureFile;
using keelson::test::WalkedDocument;

// Follows the clip's first source reference to an essence by zero-based index. A reference without
// an integer index gives a marker text, so the mismatch reads clearly in the failure output; a
// clip with no references makes at(0) throw.
std::string essenceNameOf(const Json& clip, const Json& essences) {
    const Json& reference = clip.at("source_references").at(0);
    const Json& index = reference.at("essence_index");
    if (!index.is_number_integer()) {
        return "<no essence>";
    }
    return essences.at(index.get<std::size_t>()).value("name", "<unnamed>");
}

// A failed ASSERT in here leaves this function, not the calling test, so the remaining tracks are
// still compared after a size mismatch. Those macros need the void return type.
void expectTrackMatchesTruth(const Json& track, const Json& truth,
                             const Json& essences) {
    EXPECT_EQ(track.at("slot_id"), truth.at("slot_id"));
    EXPECT_EQ(track.at("name"), truth.at("name"));

    const Json& clips = track.at("clips");
    ASSERT_EQ(clips.size(), truth.at("clips").size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE("clip " + std::to_string(i + 1));
        const Json& clip = clips[i];
        const Json& expected = truth.at("clips")[i];
        EXPECT_EQ(clip.at("clip_index"), i + 1);
        EXPECT_EQ(clip.at("timeline_start_edit_units"), expected.at("start"));
        EXPECT_EQ(clip.at("timeline_duration_edit_units"), expected.at("length"));
        EXPECT_EQ(clip.at("source_start_edit_units"), expected.at("source_start"));
        EXPECT_EQ(essenceNameOf(clip, essences), expected.at("source").get<std::string>());
        // A truth clip without a gain entry is a statement too: the walked clip must then report
        // that it has none. The same holds for automation below.
        if (expected.contains("gain")) {
            EXPECT_EQ(clip.at("static_gain").at("present"), true);
            EXPECT_EQ(clip.at("static_gain").at("constant_value_rational"),
                      rationalFromText(expected.at("gain").get<std::string>()));
        } else {
            EXPECT_EQ(clip.at("static_gain").at("present"), false);
        }
        if (expected.contains("automation")) {
            const Json& points = clip.at("gain_automation").at("points");
            ASSERT_EQ(points.size(), expected.at("automation").size());
            for (std::size_t p = 0; p < points.size(); ++p) {
                const Json time = rationalFromText(expected.at("automation")[p][0].get<std::string>());
                // The point's time is a floating value, so the truth's fraction is divided out,
                // 1/4 becoming 0.25, and compared within a few units in the last place. The
                // point's value stays rational and must match exactly.
                EXPECT_DOUBLE_EQ(points[p].at("time_norm").get<double>(),
                                 time.at("num").get<double>() / time.at("den").get<double>());
                EXPECT_EQ(points[p].at("value_rational"),
                          rationalFromText(expected.at("automation")[p][1].get<std::string>()));
            }
        } else {
            EXPECT_EQ(clip.at("gain_automation").at("present"), false);
        }
    }

    // The truth gives a transition by where its overlap begins; the crossfade
    // record stands at the overlap's end.
    const Json& crossfades = track.at("crossfades");
    ASSERT_EQ(crossfades.size(), truth.at("transitions").size());
    for (std::size_t i = 0; i < crossfades.size(); ++i) {
        const Json& fade = crossfades[i].at("fade");
        const Json& expected = truth.at("transitions")[i];
        const std::int64_t duration = fade.at("duration_edit_units").get<std::int64_t>();
        EXPECT_EQ(duration, expected.at("length").get<std::int64_t>());
        // For an overlap of 20 whose crossfade record stands at 100, the truth has start 80.
        EXPECT_EQ(fade.at("timeline_start_edit_units").get<std::int64_t>() - duration,
                  expected.at("start").get<std::int64_t>());
        // Each crossfade joins the clip ending at its end and the clip starting at its overlap.
        const auto previous = crossfades[i].at("previous_clip_index").get<std::size_t>();
        const auto next = crossfades[i].at("next_clip_index").get<std::size_t>();
        // Clip indices are one-based, with 0 for no clip on that side. Stopping here keeps
        // previous - 1 from wrapping round to a huge unsigned value, and it means a fixture with a
        // leading transition cannot pass.
        ASSERT_GE(previous, 1u);
        ASSERT_GE(next, 1u);
        const Json& before = clips.at(previous - 1);
        EXPECT_EQ(before.at("timeline_start_edit_units").get<std::int64_t>() +
                      before.at("timeline_duration_edit_units").get<std::int64_t>(),
                  fade.at("timeline_start_edit_units").get<std::int64_t>());
        EXPECT_EQ(clips.at(next - 1).at("timeline_start_edit_units").get<std::int64_t>(),
                  expected.at("start").get<std::int64_t>());
        EXPECT_EQ(fade.at("previous_clip_index"), crossfades[i].at("previous_clip_index"));
        EXPECT_EQ(fade.at("next_clip_index"), crossfades[i].at("next_clip_index"));
    }

    const Json& fillers = track.at("filler_segments");
    ASSERT_EQ(fillers.size(), truth.at("fillers").size());
    for (std::size_t i = 0; i < fillers.size(); ++i) {
        EXPECT_EQ(fillers[i].at("start_edit_units"), truth.at("fillers")[i].at("start"));
        EXPECT_EQ(fillers[i].at("duration_edit_units"), truth.at("fillers")[i].at("length"));
    }
}

TEST(WalkerTruthTest, GeneratedFixturesMatchTheirTruthFiles) {
    const fs::path folder = aafFixturesFolder() / "generated";
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "fixtures absent: " << folder;
    }
    std::vector<fs::path> truths;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The suffix is 11 characters long, so the size test drops a file whose whole name is the
        // suffix.
        if (name.size() > 11 && name.ends_with(".truth.json")) {
            truths.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order, so sorting keeps the order of failures the same
    // from run to run. A folder without truth files fails instead of passing with nothing checked.
    std::sort(truths.begin(), truths.end());
    ASSERT_FALSE(truths.empty());
    for (const fs::path& truthPath : truths) {
        SCOPED_TRACE(truthPath.filename().string());
        std::ifstream in(truthPath);
        const Json truth = Json::parse(in);
        // The file entry is relative to the generated folder. The walked document has to stay in
        // scope, since d and tracks refer into it.
        const WalkedDocument walked = walkFixtureFile(folder / truth.at("file").get<std::string>());
        const Json& d = walked.dictionary;
        EXPECT_TRUE(d.at("_walker_errors").empty());
        const Json& tracks = d.at("tracks");
        ASSERT_EQ(tracks.size(), truth.at("tracks").size());
        const Json expectedRate = rationalFromText(truth.at("edit_rate").get<std::string>());
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            SCOPED_TRACE("track " + std::to_string(t + 1));
            EXPECT_EQ(tracks[t].at("number"), t + 1);
            EXPECT_EQ(tracks[t].at("edit_rate"), expectedRate);
            EXPECT_EQ(tracks[t].at("format"), "mono");
            EXPECT_EQ(tracks[t].at("channel_count"), 1);
            expectTrackMatchesTruth(tracks[t], truth.at("tracks")[t], d.at("essences"));
        }
    }
}

// Every fixture walks without walker errors, except the one that holds two
// compositions declaring themselves top-level, which must say so.
TEST(WalkerTruthTest, EveryFixtureWalksWithoutWalkerErrors) {
    const fs::path folder = aafFixturesFolder();
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "fixtures absent: " << folder;
    }
    for (const fs::path& path : aafFilesBelow(folder)) {
        SCOPED_TRACE(path.filename().string());
        const WalkedDocument walked = walkFixtureFile(path);
        const Json& errors = walked.dictionary.at("_walker_errors");
        // The count is asserted before errors[0] is read. Matching just the beginning of the
        // message leaves out the composition names that follow in it.
        if (path.filename() == "multiple_top_level_mobs.aaf") {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].at("_at"), "compositions");
            EXPECT_TRUE(errors[0].at("_pyaaf2_error").get<std::string>().starts_with("AmbiguousTopLevel: 2 "));
        } else {
            EXPECT_TRUE(errors.empty()) << errors.dump();
        }
    }
}

} // namespace
} // namespace keelson
