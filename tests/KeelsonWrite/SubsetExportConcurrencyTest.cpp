/*
 * Runs whole exports in temporary folders and checks how each one ends: cancelled midway,
 * cancelled before it starts, blocked by a destination that turns up during the copy, or
 * completed. The progress callback is the way into a running export; it triggers the stop, creates
 * the rival file or records the phases. Three tests build their source with SubsetFixture, and the
 * last one uses a real file when it is present. All of them finish by looking for leftover partial
 * files as well as at the destination.
 */
#include "KeelsonWrite/SubsetExport.h"

#include "CFBWriteTestSupport.h"
#include "SubsetFixture.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <fstream>
#include <stop_token>

// The export's writer runs on its own thread; a stop request from the caller reaches
// it only through the lock-guarded flag.
namespace {

using namespace keelsonwrite;
using namespace subsettest;
namespace fs = std::filesystem;

AAFWriteIdentification identification()
{
    return {"Turnvale", "Turnvale", "1.0", std::vector<std::uint8_t>(16, 7)};
}

bool holdsPartialFile(const fs::path& folder)
{
    // Looks only at direct entries of the folder, which is enough because a partial file is
    // created beside its destination. The marker must stay equal to the one partialFilePath puts
    // into the name.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".keelson-partial-") != std::string::npos)
            return true;
    return false;
}

// The slot's single clip references mob 2, and the only essence, 9 MiB long, belongs to that mob.
// That leaves the copy pass plenty of data still to go when the first report arrives.
TEST(SubsetExportCancellation, StopDuringCopyingEndsCancelledWithNoFileLeft)
{
    // Large essence so the copy pass reports several chunks.
    SubsetFixture fixture({{0, 1, timelineMobSlotClassID, 1, soundKey, {{100, 2}}, {}, false}}, {{1, 2, {}}},
        {{0, 2, cfbwritetest::patternBytes(9 * 1024 * 1024, 3)}}, 4096);
    cfbwritetest::TempDir dir;
    const auto source = dir.file("source.aaf");
    // The stream in the next statement is a temporary, so the source is flushed and closed before
    // the export opens it.
    const auto bytes = fixture.builder.build().bytes;
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));

    // mobIDHex(1) matches the fixture's default composition ID, and {1} is the slot ID to keep,
    // not a local key.
    AAFSubsetExportRequest request{source, dir.file("out.aaf"), mobIDHex(1), {1}, identification(), {}, {}};
    std::stop_source stop;
    // Atomic because the callback may run on the writer's thread.
    std::atomic<int> copyingReports{0};
    try {
        exportAAFSubset(
            request,
            [&](const AAFSubsetProgress& progress) {
                // Waiting for a nonzero byte count means the stop arrives after data has been
                // written, so there is something to clean up. fetch_add returns the old value, so
                // only the first such report asks for the stop.
                if (progress.phase() == AAFSubsetProgress::Phase::copying && progress.bytesCopied() > 0
                    && copyingReports.fetch_add(1) == 0)
                    stop.request_stop();
            },
            stop.get_token());
        FAIL() << "expected cancelled";
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.kind(), AAFSubsetExportError::Kind::cancelled);
        EXPECT_EQ(error.description(), "export cancelled");
    }
    // Neither the finished name nor the temporary one may remain after a cancel.
    EXPECT_FALSE(fs::exists(dir.file("out.aaf")));
    EXPECT_FALSE(holdsPartialFile(dir.path()));
}

TEST(SubsetExportCancellation, AlreadyStoppedCallerWritesNothing)
{
    SubsetFixture fixture({{0, 1, timelineMobSlotClassID, 1, soundKey, {{100, {}}}, {}, false}});
    cfbwritetest::TempDir dir;
    const auto source = dir.file("source.aaf");
    const auto bytes = fixture.builder.build().bytes;
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
    std::stop_source stop;
    // The token is already signalled when the export receives it, so this covers the check made
    // before any copying.
    stop.request_stop();
    AAFSubsetExportRequest request{source, dir.file("out.aaf"), mobIDHex(1), {1}, identification(), {}, {}};
    try {
        exportAAFSubset(request, {}, stop.get_token());
        FAIL() << "expected cancelled";
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.kind(), AAFSubsetExportError::Kind::cancelled);
    }
    EXPECT_FALSE(fs::exists(dir.file("out.aaf")));
    EXPECT_FALSE(holdsPartialFile(dir.path()));
}

TEST(SubsetExportDestination, AppearingDuringTheExportIsNeverOverwritten)
{
    // No stop token is passed in this test, so the export can only fail because of the
    // destination.
    SubsetFixture fixture({{0, 1, timelineMobSlotClassID, 1, soundKey, {{100, {}}}, {}, false}});
    cfbwritetest::TempDir dir;
    const auto source = dir.file("source.aaf");
    const auto bytes = fixture.builder.build().bytes;
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
    const auto destination = dir.file("out.aaf");

    // Someone else creates the destination while the copy runs.
    AAFSubsetExportRequest request{source, destination, mobIDHex(1), {1}, identification(), {}, {}};
    try {
        // The exists check makes the callback write the rival file once. The temporary stream
        // closes within the statement, so the content is on disk before the export goes on.
        exportAAFSubset(request, [&](const AAFSubsetProgress& progress) {
            if (progress.phase() == AAFSubsetProgress::Phase::copying && !fs::exists(destination))
                std::ofstream(destination) << "theirs";
        });
        FAIL() << "expected destinationUnwritable";
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.kind(), AAFSubsetExportError::Kind::destinationUnwritable);
        // Only the start of the message is fixed; the reason after the path is left open.
        EXPECT_TRUE(error.description().starts_with("destination unwritable: " + destination.string() + ": "))
            << error.description();
    }
    std::ifstream in(destination);
    std::string text;
    in >> text;
    // Comparing the content, and not just the presence of the file, shows that the other writer's
    // data survived.
    EXPECT_EQ(text, "theirs");
    EXPECT_FALSE(holdsPartialFile(dir.path()));

    // A destination that exists before the call is refused before anything is written.
    try {
        // The file made during the first run is still there, so the same request now fails with
        // the other error, the one for a destination that existed beforehand.
        exportAAFSubset(request, {});
        FAIL() << "expected destinationExists";
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.description(), "destination already exists: " + destination.string());
    }
}

TEST(SubsetExportClips, RealFixtureThroughThePublicEntryReportsPhasesInOrder)
{
    const fs::path fixture = fs::path(TURNVALE_FIXTURES_DIR) / "aaf" / "editors" / "one_audio_clip.aaf";
    // Skips instead of failing when the sample file is not on this machine.
    if (!fs::exists(fixture))
        GTEST_SKIP() << "fixture absent: " << fixture;
    keelson::AAFNativeParser parser;
    const auto document = parser.parse(fixture).document;
    std::string composition;
    // Picks the ID of the topmost composition; entries that are not topmost or have no ID are
    // passed over.
    for (const auto& info : document.compositions)
        if (info.isTopmost && info.mobID)
            composition = info.mobID->hex;
    // Keeps each clip of the tracks that have a slot ID, which is why the dropped count is
    // expected to be zero below.
    std::map<std::uint32_t, std::set<ComponentPath>> kept;
    for (const auto& track : document.tracks)
        if (track.slotID)
            for (const auto& clip : track.clips)
                kept[*track.slotID].insert(*clip.componentPath);
    ASSERT_FALSE(kept.empty());

    cfbwritetest::TempDir dir;
    std::vector<AAFSubsetProgress> reports;
    // The callback can run on another thread while the export works, so appending is locked. The
    // checks below read the list after the call has returned and take no lock.
    std::mutex lock;
    const auto summary =
        exportAAFClipSubset({fixture, dir.file("Reel1.aaf"), composition, kept, identification(), {}, {}, {}},
            [&](const AAFSubsetProgress& progress) {
                std::lock_guard guard(lock);
                reports.push_back(progress);
            });
    EXPECT_EQ(summary.outputFileBytes, fs::file_size(dir.file("Reel1.aaf")));
    EXPECT_EQ(summary.droppedClipCount, 0);
    EXPECT_GE(summary.elapsedSeconds, 0.0);
    EXPECT_FALSE(holdsPartialFile(dir.path()));

    ASSERT_GE(reports.size(), 3u);
    // Pinned exactly, because the loop below starts at index 1 and only compares a report with the
    // one before it.
    EXPECT_EQ(reports.front(), AAFSubsetProgress(AAFSubsetProgress::Phase::planning, 0, 0));
    EXPECT_EQ(reports.back().phase(), AAFSubsetProgress::Phase::finishing);
    EXPECT_EQ(reports.back().bytesCopied(), reports.back().totalBytes());
    int finishing = 0;
    for (std::size_t i = 1; i < reports.size(); ++i) {
        // Relies on the enum values rising in phase order; repeated phases are fine, going back is
        // not.
        EXPECT_GE(static_cast<int>(reports[i].phase()), static_cast<int>(reports[i - 1].phase()));
        // Adds the comparison as 0 or 1, so the sum counts the finishing reports.
        finishing += reports[i].phase() == AAFSubsetProgress::Phase::finishing;
    }
    EXPECT_EQ(finishing, 1);

    // Parses the output afresh, so the file must be readable and have as many tracks as the
    // source.
    const auto result = keelson::AAFNativeParser().parse(dir.file("Reel1.aaf")).document;
    EXPECT_EQ(result.tracks.size(), document.tracks.size());
}

} // namespace
