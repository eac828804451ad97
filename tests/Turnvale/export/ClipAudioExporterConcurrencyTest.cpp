/*
 * Exercises a cancel that arrives from a different thread than the one exporting. The worker runs
 * three plans and stores progress in the inbox, while the test thread polls the inbox and requests
 * a stop once audio has been written. Either outcome is accepted, a cancel or a finished run,
 * because the timing is not fixed.
 */
#include "Turnvale/export/ClipAudioExporter.h"

#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

// The exporter on its own thread, progress through the locked inbox, a
// cancel from the reading thread: the export stops between chunks, leaves no
// scratch item and publishes nothing it had not finished.
TEST(ClipAudioExporterConcurrency, CancelFromAnotherThreadWhileWriting)
{
    exporttest::ScratchFolder dir;
    const auto staged = dir.path / "staged.wav";
    exporttest::writeStagedFile(staged, 2, 600000);
    const auto out = dir.folder("home/Out");
    const auto policy = exporttest::testPolicy(dir.path / "home");
    const auto location = policy.evaluate(out, ApprovedLocation::DirectoryRole::destination);
    std::vector<ClipExportPlan> plans;
    for (const char* name : {"A", "B", "C"}) {
        ClipExportPlan plan;
        plan.clipName = name;
        plan.fileName = std::string(name) + ".wav";
        // The third value is the channel in the staged file, counted from 1; the fourth is the
        // position in the output, counted from 0.
        plan.channels = {{0, staged, 1, 0}, {0, staged, 2, 1}};
        plan.sampleRateHz = 48000;
        plan.bitsPerSample = 24;
        plan.outputSampleRateHz = 48000;
        plan.endFrame = 600000;
        plans.push_back(plan);
    }
    const auto authorization =
        authorizeAudioOutputs(location, {"A.wav", "B.wav", "C.wav"}, {}, policy, ProtectedSourceSet());

    ExportProgressInbox inbox;
    std::stop_source stop;
    std::atomic<bool> done = false;
    // Written by the worker and read only after join, which is why report and error need no lock.
    std::optional<ClipExportReport> report;
    std::optional<ClipExportError> error;
    std::thread worker([&] {
        try {
            report = ClipAudioExporter::run(
                plans, {}, authorization, [&](const ClipExportProgress& p) { inbox.storeAudio(p); }, stop.get_token());
        } catch (const ClipExportError& e) {
            error = e;
        }
        // Set after both outcomes, so the polling loop also ends when the export finishes before
        // any progress is seen.
        done = true;
    });
    while (!done) {
        const auto latest = inbox.latest();
        // Waiting for written frames makes the cancel land during the writing rather than before
        // it.
        if (const auto* p = std::get_if<ClipExportProgress>(&latest); p != nullptr && p->framesWritten > 0) {
            stop.request_stop();
            break;
        }
        std::this_thread::yield();
    }
    worker.join();

    EXPECT_TRUE(exporttest::scratchItems(out).empty());
    if (error) {
        EXPECT_EQ(error->kind(), ClipExportError::Case::cancelled);
        // A file counted as published must be whole, at its full 600000 frames.
        for (const auto& file : error->published)
            EXPECT_EQ(AudioFile::openForReading(out / file.fileName)->length(), 600000u);
        EXPECT_LT(error->published.size(), 3u);
    } else {
        ASSERT_TRUE(report); // finished before the cancel arrived
        EXPECT_EQ(report->written.size(), 3u);
    }
}

} // namespace
} // namespace turnvale
