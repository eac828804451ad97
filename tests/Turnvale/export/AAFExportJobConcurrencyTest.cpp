/*
 * Forces a stop request to arrive in the middle of a running AAF export and checks how the job
 * ends. The job runs on a worker thread, and its progress callback and the test thread hand
 * control to each other through two semaphores, so the order of events is fixed. Results come back
 * through atomics that are read after the join.
 */
#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/AAFExportJob.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

// Cancelling from another thread while the writer runs on the job's thread:
// the job ends with cancelled, publishes nothing, leaves no temporary item and
// releases the lease and the scope once each.
TEST(AAFExportJobConcurrency, CancelFromAnotherThreadLeavesNothing)
{
    const fs::path fixture = fs::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "pt_session_48k.aaf";
    if (!fs::exists(fixture))
        GTEST_SKIP() << "fixture absent: " << fixture;
    exporttest::ScratchFolder dir;
    const fs::path source = dir.folder("home/src") / "Cut.aaf";
    fs::copy_file(fixture, source);
    const fs::path out = dir.folder("home/out");
    const TimelineDocument document =
        mapParsedDocument(keelson::AAFNativeParser().parse(source).document, source).document;
    std::vector<ExportClipSelection> selection;
    for (const auto& track : document.tracks)
        for (const auto& clip : track.clips)
            selection.push_back({track.id, clip.id});

    ExportDestinationPolicy policy;
    policy.homeDirectory = dir.path / "home";
    // Fixed volume facts keep the destination check independent of the file system that holds the
    // scratch folder.
    policy.volumeFacts = [](const fs::path&) { return ExportVolumeFacts{"uuid:1", false, true, true, true, false}; };
    AAFExportJob job;
    job.authorization = checkAAFDestination(out / "Cut (subset).aaf", policy, {});
    job.sourceURL = source;
    job.sourceIdentity = FileIdentity::probePath(source).identity;
    job.compositionMobIDHex = document.compositionMobIDHex.value_or("");
    job.plan = buildClipSubsetExportPlan(selection, document);
    std::atomic<int> leases {0};
    std::atomic<int> scopes {0};
    job.releaseLease = [&] { ++leases; };
    job.releaseScope = [&] { ++scopes; };

    std::binary_semaphore copying {0};
    std::binary_semaphore stopped {0};
    std::atomic<bool> signalled {false};
    job.progress = [&](const AAFExportProgress& p) {
        // exchange returns the old value, so just the first copying report enters. A second one
        // would wait on stopped, which is released once.
        if (p.phase == AAFExportProgress::Phase::copying && !signalled.exchange(true)) {
            copying.release();
            stopped.acquire(); // hold the writer until the stop is requested
        }
    };

    std::stop_source stop;
    std::atomic<int> ending {0}; // 1 cancelled, 2 published, 3 other
    // An exception leaving a thread function ends the process, so each ending is caught here and
    // turned into a number.
    std::jthread worker([&] {
        try {
            (void)runAAFExport(job, stop.get_token());
            ending = 2;
        } catch (const AAFExportError& e) {
            ending = e.kind() == AAFExportError::Case::cancelled ? 1 : 3;
        } catch (...) {
            ending = 3;
        }
    });
    // Waits for the copying report, so the run has to reach that phase for the test to go on. The
    // stop is requested before the writer is let go, so the token is already set when it resumes.
    copying.acquire();
    stop.request_stop();
    stopped.release();
    // Joined by hand because jthread would otherwise join at the end of the scope, after the
    // checks below.
    worker.join();

    EXPECT_EQ(ending.load(), 1);
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(leases.load(), 1);
    EXPECT_EQ(scopes.load(), 1);
}

} // namespace
} // namespace turnvale
