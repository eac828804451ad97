/*
 * Drives ExportHandOff through an export with a fake run and a fake host, from the command and its
 * sheet to the final report. Confirming the sheet does not start the run at once: the start is
 * posted to the host after the sheet has been dismissed, and the tests call pump to let it happen.
 * While the run is going, the host's ticker publishes progress; the run then ends through the
 * callback it was given at its start. Rig ties the three together, and the tests read the
 * hand-off's public fields after each step.
 */
#include "Turnvale/main-window/ExportHandOff.h"

#include "tests/Turnvale/main-window/HandlerTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace turnvale {
namespace {

// The outcome the run hands back; the hand-off only passes it on.
struct FakeOutcome {
    std::string headline;
    // Lets EXPECT_EQ compare the outcome held by the hand-off with the expected one.
    bool operator==(const FakeOutcome&) const = default;
};

// A run that does no work. It keeps the callback it was started with until the test calls end, so
// the test decides when the export finishes and can change things in between.
class FakeRun final : public ExportRunPort<FakeOutcome> {
public:
    std::vector<ExportMode> starts;
    bool startSucceeds = true;
    std::function<void(ExportRunEnd<FakeOutcome>)> finished;
    std::optional<std::string> title;
    std::string detail;
    std::optional<double> fraction;
    int ticks = 0;
    int cancels = 0;

    // The attempt is recorded even when startSucceeds is false, but then no title is set, so a
    // refused start has no progress to show.
    bool start(ExportMode mode, const DocumentSession&, std::function<void(ExportRunEnd<FakeOutcome>)> done) override
    {
        starts.push_back(mode);
        finished = std::move(done);
        if (startSucceeds)
            title = mode == ExportMode::aaf ? "Exporting AAF\u2026" : "Exporting audio files\u2026";
        return startSucceeds;
    }
    std::optional<std::string> progressTitle() const override { return title; }
    std::string progressDetail() const override { return detail; }
    std::optional<double> progressFraction() const override { return fraction; }
    void tick() override { ++ticks; }
    void cancel() override { ++cancels; }
    void end(ExportRunEnd<FakeOutcome> how)
    {
        // The title goes before the callback runs, so whoever reads the progress from inside the
        // callback finds the run already over.
        title.reset();
        finished(std::move(how));
    }
};

// Holds posted work and the ticker's function instead of running them, so each test decides when
// the event loop turns and when a tick comes.
class FakeExportHost final : public ExportHandOffHost {
public:
    bool terminating = false;
    bool canExport = true;
    std::optional<TimelineDocument> document;
    std::optional<DocumentSession> open;
    std::deque<std::function<void()>> posted;
    std::function<void()> tick;
    int tickersStopped = 0;
    std::vector<Uuid> provedSessions;

    bool isTerminating() override { return terminating; }
    // Points into the optional above, so the pointer is good only until the test resets or
    // replaces the document.
    const TimelineDocument* displayedDocument() override { return document ? &*document : nullptr; }
    const DocumentSession* session() override { return open ? &*open : nullptr; }
    bool canExportSelection() override { return canExport; }
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    std::function<void()> startTicker(std::function<void()> t) override
    {
        tick = std::move(t);
        // Calling the returned function stops the ticker. An empty tick is thus how the tests see
        // that no ticker is running.
        return [this] {
            tick = nullptr;
            ++tickersStopped;
        };
    }
    // A fixed time, so that the completion time in the report can be compared exactly.
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::time_point{} + std::chrono::hours(7); }
    void changed() override {}
    std::optional<ProtectedSourceSet> protectedSources(const DocumentSession& session) override
    {
        // Notes which session was asked about. The set returned is empty but present, which is
        // enough for the report to count as protected.
        provedSessions.push_back(session.id);
        return ProtectedSourceSet{};
    }
    void pump()
    {
        while (!posted.empty()) {
            // The work is moved out and removed before it runs, so it may post more without
            // disturbing the queue. Whatever it adds is run in the same pump.
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }
};

DocumentSession sessionNamed(const std::string& path)
{
    DocumentSession session;
    session.url = path;
    TimelineDocument document;
    document.fileURL = std::filesystem::path(path);
    session.document = std::make_shared<const TimelineDocument>(std::move(document));
    // A new ID on each call, so two sessions can be told apart by ID and not just by path.
    session.id = Uuid::random();
    return session;
}

// The order of the members matters: handOff is built from host and run, so both have to be
// declared before it.
struct Rig {
    FakeExportHost host;
    FakeRun run;
    ExportHandOff<FakeOutcome> handOff{host, run};
    Rig()
    {
        host.open = sessionNamed("/media/Interview.aaf");
        host.document = *host.open->document;
    }
};

// The first three attempts each fail one condition while the other two are met: an exportable
// selection, a host that is not terminating, and a displayed document. The fourth meets them all.
TEST(ExportHandOffTest, TheCommandShowsTheSheetOnlyWithAnExportableSelection)
{
    Rig rig;
    rig.host.canExport = false;
    rig.handOff.beginExportSelected();
    EXPECT_FALSE(rig.handOff.isExportSheetPresented);
    rig.host.canExport = true;
    rig.host.terminating = true;
    rig.handOff.beginExportSelected();
    EXPECT_FALSE(rig.handOff.isExportSheetPresented);
    rig.host.terminating = false;
    rig.host.document.reset();
    rig.handOff.beginExportSelected();
    EXPECT_FALSE(rig.handOff.isExportSheetPresented);
    rig.host.document = *rig.host.open->document;
    rig.handOff.beginExportSelected();
    EXPECT_TRUE(rig.handOff.isExportSheetPresented);

    // Esc: the sheet closes and nothing starts.
    rig.handOff.cancelExportSheet();
    rig.handOff.exportSheetDismissed();
    rig.host.pump();
    EXPECT_TRUE(rig.run.starts.empty());

    // Export: exactly one run, after the sheet has gone.
    rig.handOff.beginExportSelected();
    rig.handOff.exportMode = ExportMode::aaf;
    rig.handOff.confirmExportSheet();
    EXPECT_FALSE(rig.handOff.isExportSheetPresented);
    rig.handOff.exportSheetDismissed();
    rig.handOff.exportSheetDismissed();
    // Two dismissals and still no start, as the start waits in the host's queue. After the pump
    // there is exactly one, so the second dismissal added nothing.
    EXPECT_TRUE(rig.run.starts.empty());
    rig.host.pump();
    EXPECT_EQ(rig.run.starts, std::vector<ExportMode>{ExportMode::aaf});
    EXPECT_EQ(rig.handOff.exportProgressTitle, "Exporting AAF\u2026");
}

TEST(ExportHandOffTest, TickerPublishesProgressUntilTheRunEnds)
{
    Rig rig;
    // Starts the run directly, without the sheet or the queue, so no pump is needed.
    rig.handOff.startPendingExport(ExportMode::audioFiles);
    // An assertion that ends the test, since calling an empty std::function further down would
    // throw.
    ASSERT_TRUE(rig.host.tick);
    EXPECT_EQ(rig.handOff.exportProgressDetail, "");
    EXPECT_EQ(rig.handOff.exportProgressFraction, std::nullopt); // indeterminate until progress arrives
    rig.run.detail = "File 1 of 3";
    rig.run.fraction = 0.25;
    // One tick reaches the run once and then copies its detail and fraction into the hand-off's
    // fields.
    rig.host.tick();
    EXPECT_EQ(rig.run.ticks, 1);
    EXPECT_EQ(rig.handOff.exportProgressDetail, "File 1 of 3");
    EXPECT_EQ(rig.handOff.exportProgressFraction, 0.25);

    // Cancelling is passed on to the run; the export is over when the run calls back through end.
    rig.handOff.cancelRunningExport();
    EXPECT_EQ(rig.run.cancels, 1);
    rig.run.end({}); // cancelled: no sheet at all
    EXPECT_FALSE(rig.handOff.exportProgressTitle);
    EXPECT_FALSE(rig.host.tick);
    EXPECT_FALSE(rig.handOff.exportOutcome);
    EXPECT_FALSE(rig.handOff.exportFailure);

    rig.handOff.startPendingExport(ExportMode::audioFiles);
    UserFacingFailure failure;
    failure.title = "Export failed";
    rig.run.end({std::nullopt, failure});
    EXPECT_EQ(rig.handOff.exportFailure, failure);
    EXPECT_FALSE(rig.handOff.exportOutcome);

    rig.run.startSucceeds = false; // refused before starting: no ticker
    rig.handOff.startPendingExport(ExportMode::audioFiles);
    EXPECT_FALSE(rig.host.tick);
    EXPECT_FALSE(rig.handOff.exportProgressTitle);
}

TEST(ExportHandOffTest, TheReportIsGuardedByTheExportedSession)
{
    Rig rig;
    // Kept before the session is swapped below, to compare with the session the report asks about.
    const Uuid exported = rig.host.open->id;
    rig.handOff.startPendingExport(ExportMode::audioFiles);
    // Another document is opened while the export runs.
    rig.host.open = sessionNamed("/media/Other.aaf");
    rig.host.document = *rig.host.open->document;
    rig.run.end({FakeOutcome{"3 files written."}, std::nullopt});
    EXPECT_EQ(rig.handOff.exportOutcome, FakeOutcome{"3 files written."});
    // One question, and about the session that was exported, although another one is open by now.
    EXPECT_EQ(rig.host.provedSessions, std::vector<Uuid>{exported});
    EXPECT_TRUE(rig.handOff.exportReportProtected);
    EXPECT_EQ(rig.handOff.exportReportSource, "Interview.aaf");
    EXPECT_EQ(rig.handOff.exportReportCompletedAt, rig.host.now());

    // Finished after the document was closed: still the exported one's name.
    rig.handOff.clearExportOutcome();
    // This second run starts with Other.aaf open, which is why the report names that file and not
    // Interview.aaf.
    rig.handOff.startPendingExport(ExportMode::audioFiles);
    rig.host.open.reset();
    rig.host.document.reset();
    rig.run.end({FakeOutcome{"done"}, std::nullopt});
    EXPECT_EQ(rig.handOff.exportReportSource, "Other.aaf");
    EXPECT_TRUE(rig.handOff.exportOutcome);
}

TEST(ExportHandOffTest, SelectionFactsCountClipsAndTracks)
{
    using testing_handlers::clipAt;
    using testing_handlers::secs;
    TimelineDocument document = testing_handlers::documentWithTracks(
        {{clipAt(1, secs(0), secs(1)), clipAt(2, secs(1), secs(1))}, {clipAt(3, secs(0), secs(1))}});
    document.compositionName = "Reel 1";

    // Track 10 holds clips 1 and 2, track 11 holds clip 3, and clip 99 does not exist. The clip
    // count is of what was selected, so it is 3, while foundClips holds just the two that exist,
    // on two tracks.
    const auto facts = ExportSelectionFacts::make(&document, TimelineSelection::ofClips({{10, 2}, {11, 3}, {10, 99}}));
    EXPECT_EQ(facts.selectedClipCount, 3);
    EXPECT_EQ(facts.selectedTrackCount, 2);
    EXPECT_EQ(facts.foundClips, (std::vector<TimelineClipSelection>{{10, 2}, {11, 3}})); // a missing clip adds nothing
    EXPECT_EQ(facts.openedSequenceName, "Reel 1");
    EXPECT_EQ(facts.sourceAAFBytes, std::nullopt);

    // A time range selects no clips here, even though two clips lie within 0-1 s.
    const auto range = ExportSelectionFacts::make(&document, TimelineSelection::ofTimeRange({secs(0), secs(1)}));
    EXPECT_EQ(range.selectedClipCount, 0);
    EXPECT_TRUE(range.foundClips.empty());
    EXPECT_EQ(ExportSelectionFacts::make(nullptr, std::nullopt), ExportSelectionFacts{});
}

} // namespace
} // namespace turnvale
